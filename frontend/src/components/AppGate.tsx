// Waits for the settings file, then shows the setup wizard until setup is complete, else the
// main screen. Owns the page-wide listeners that live from the first render on.
import { Suspense, lazy, useEffect, useState } from 'react';
import { BrowserRouter } from 'react-router';

import { ErrorBoundary } from '@/components/ErrorBoundary';
import { SetupErrorFallback } from '@/components/ErrorFallbacks';
import MainLayout from '@/components/MainLayout';
import { setLandingAddress } from '@/components/NewChatRedirect';
import { PageLoader } from '@/components/PageLoader';
import { WindowDragStrip } from '@/components/WindowDragStrip';
import { useDeepLinks } from '@/hooks/useDeepLinks';
import { useDownloadProgressListener } from '@/hooks/useDownloadProgressListener';
import { warmFonts } from '@/lib/warmFonts';
import { preloadChatPage } from '@/routes/loadChatPage';
import { refreshModelLoaded } from '@/services/modelLoaded';
import { watchWizardHandover } from '@/services/wizardHandover';
import { applyAccentColor } from '@/stores/accentColors';
import { useConversationStore } from '@/stores/useConversationStore';
import { openSettingsFile } from '@/stores/settingsStorage';
import { useSettingsStore } from '@/stores/useSettingsStore';
import { useSetupStore } from '@/stores/useSetupStore';

/** The settings file gets this long to open; past it the page goes on with defaults. */
export const kSettingsOpenLimitMs = 5000;
export const kSettleAfterOpenMs = 50;

// The wizard is needed once per install, so its code loads only when it shows.
const SetupWizard = lazy(() => import('@/components/wizard/SetupWizard'));

// The wizard completes the setup itself; the gate follows the store.
function ignoreCompletion(): void {}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// An unreadable or silent store must never keep the page on the loading screen. The main
// screen's fonts are looked up while the gate waits.
async function settingsReady(): Promise<void> {
  await Promise.race([openSettingsFile().catch(() => undefined), sleep(kSettingsOpenLimitMs)]);
  const settled = sleep(kSettleAfterOpenMs);
  if (useSetupStore.getState().completed) warmFonts();
  await settled;
}

// The main screen sets its address once, as it mounts, before its router reads it.
function MainScreen() {
  useState(setLandingAddress);
  return (
    <>
      <WindowDragStrip className="fixed inset-x-0 top-0 z-50 h-8" />
      <BrowserRouter>
        <MainLayout />
      </BrowserRouter>
    </>
  );
}

function LoadingScreen() {
  return (
    <div className="flex h-screen w-screen items-center justify-center">
      <PageLoader />
    </div>
  );
}

export function AppGate() {
  const [loading, setLoading] = useState(true);
  const completed = useSetupStore((state) => state.completed);
  const accentColor = useSettingsStore((state) => state.accentColor);

  useEffect(() => {
    let alive = true;
    void settingsReady().then(() => {
      // The stored flag is from the last run: the server says what holds now.
      refreshModelLoaded();
      if (alive) setLoading(false);
    });
    return () => {
      alive = false;
    };
  }, []);

  useDownloadProgressListener();
  useDeepLinks();
  useEffect(() => watchWizardHandover(), []);

  useEffect(() => applyAccentColor(accentColor), [accentColor]);

  // Setup is complete, so the main screen comes next: the chat's code and the sidebar's list
  // load while the gate waits (the sidebar's own fetch then joins the one running).
  useEffect(() => {
    if (!completed) return;
    preloadChatPage();
    const conversations = useConversationStore.getState();
    if (!conversations.initialized) void conversations.fetchConversations();
  }, [completed]);

  if (loading) return <LoadingScreen />;

  if (!completed) {
    return (
      <div className="h-screen w-screen overflow-y-auto">
        <BrowserRouter>
          <ErrorBoundary fallback={<SetupErrorFallback />}>
            <Suspense fallback={<PageLoader pageName="Setup" />}>
              <SetupWizard onComplete={ignoreCompletion} />
            </Suspense>
          </ErrorBoundary>
        </BrowserRouter>
      </div>
    );
  }

  return <MainScreen />;
}
