// The main screen: the sidebar beside the content column with the routes. Owns the shortcuts,
// the tray's "New Chat" and the notification check while it is shown.
import { type ComponentType, lazy, Suspense, useEffect, useState } from 'react';
import { Navigate, Route, Routes, useNavigate, useParams } from 'react-router';
import { v4 as uuidv4 } from 'uuid';

import { ChatSkeleton } from '@/components/ChatSkeleton';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { ChatErrorFallback, SettingsErrorFallback, SidebarErrorFallback } from '@/components/ErrorFallbacks';
import { NewChatRedirect } from '@/components/NewChatRedirect';
import { PageLoader } from '@/components/PageLoader';
import { WindowDragStrip } from '@/components/WindowDragStrip';
import { AppSidebar } from '@/components/sidebar/AppSidebar';
import { SidebarProvider } from '@/components/ui/sidebar';
import { useAppShortcuts } from '@/hooks/useAppShortcuts';
import { preloadResponse } from '@/components/chat/loadResponse';
import { preloadAnswerStream } from '@/lib/chat/loadAnswerStream';
import { type ChunkLoader, chunkLoader } from '@/lib/chunkLoader';
import { chatPageChunk } from '@/routes/loadChatPage';
import { kChatRoute, kSettingsRoute } from '@/routes/paths';
import { initNotifications } from '@/services/notifications';
import { listenTrayNewChat, stopTrayNewChatListener } from '@/services/trayEvents';

const settingsPageChunk = chunkLoader('Settings page', () => import('@/routes/SettingsPage'));

// Once its code is loaded a page renders at once: a lazy component suspends on its first
// render even then, and React holds back the content that follows a fallback. The choice is
// made once per opening, so the page is never mounted anew while it is shown.
function routePage(chunk: ChunkLoader<{ default: ComponentType }>) {
  const LazyPage = lazy(chunk.load);
  return function RoutePage() {
    const [Page] = useState(() => chunk.loaded()?.default ?? LazyPage);
    return <Page />;
  };
}

const ChatPage = routePage(chatPageChunk);
const SettingsPage = routePage(settingsPageChunk);

/**
 * This long after the main screen's first frame, the settings page's, the chat request's and the
 * answer renderer's code are fetched ahead of their use: after the first paint, and well before
 * a model server started with the chat page is ready (its start waits a fixed second), when the
 * chat's message box comes.
 */
export const kSettingsPreloadMs = 200;

// A new conversation id clears an error caught for the previous one.
function ChatRoute() {
  const { id } = useParams();
  return (
    <ErrorBoundary fallback={<ChatErrorFallback />} resetKey={id}>
      <Suspense fallback={<ChatSkeleton />}>
        <ChatPage />
      </Suspense>
    </ErrorBoundary>
  );
}

function SettingsRoute() {
  return (
    <ErrorBoundary fallback={<SettingsErrorFallback />}>
      <Suspense fallback={<PageLoader pageName="Settings" />}>
        <SettingsPage />
      </Suspense>
    </ErrorBoundary>
  );
}

export default function MainLayout() {
  const navigate = useNavigate();
  useAppShortcuts();

  useEffect(() => {
    void listenTrayNewChat(() => navigate(`/chat/${uuidv4()}`));
    return stopTrayNewChatListener;
  }, [navigate]);

  useEffect(() => {
    void initNotifications();
  }, []);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        settingsPageChunk.preload();
        preloadAnswerStream();
        preloadResponse();
      }, kSettingsPreloadMs);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);

  return (
    <SidebarProvider>
      <ErrorBoundary fallback={<SidebarErrorFallback />}>
        <AppSidebar />
      </ErrorBoundary>
      <main className="flex min-w-0 flex-1 flex-col">
        <WindowDragStrip className="h-7" />
        <div className="min-h-0 flex-1">
          <Suspense fallback={<PageLoader />}>
            <Routes>
              <Route path="/" element={<NewChatRedirect />} />
              <Route path={kChatRoute} element={<ChatRoute />} />
              <Route path={kSettingsRoute} element={<SettingsRoute />} />
              <Route path="*" element={<Navigate to="/" replace />} />
            </Routes>
          </Suspense>
        </div>
      </main>
    </SidebarProvider>
  );
}
