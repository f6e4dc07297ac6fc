// The settings route: the tab list at the left and the chosen tab at the right. While shown it
// names the window after itself and follows the server's state every 5 s.
import { ChevronRight, Database, HardDrive, Palette, Sliders, Sparkles, type LucideIcon } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';

import { AppearanceTab } from '@/components/settings/AppearanceTab';
import { CacheHistoryTab } from '@/components/settings/CacheHistoryTab';
import { type DataBusy, DataExportTab } from '@/components/settings/DataExportTab';
import { ModelsTab } from '@/components/settings/ModelsTab';
import { ResponseStyleTab } from '@/components/settings/ResponseStyleTab';
import { windowSetTitle } from '@/lib/pageServices';
import { cn } from '@/lib/utils';
import { ModelDownloadService } from '@/services/ModelDownloadService';
import { refreshModelLoaded } from '@/services/modelLoaded';

export const kSettingsTitle = 'Quorvanta.app - Settings';
export const kAppTitle = 'Quorvanta.app';
export const kStatusPollMs = 5000;

type TabKey = 'models' | 'inference' | 'cache' | 'appearance' | 'data';

const kTabs: readonly { key: TabKey; label: string; icon: LucideIcon }[] = [
  { key: 'models', label: 'Models', icon: HardDrive },
  { key: 'inference', label: 'Response Style', icon: Sliders },
  { key: 'cache', label: 'Cache & History', icon: Sparkles },
  { key: 'appearance', label: 'Appearance', icon: Palette },
  { key: 'data', label: 'Data & Export', icon: Database },
];

function useWindowTitle(): void {
  useEffect(() => {
    windowSetTitle(kSettingsTitle).catch((error: unknown) => console.error('Failed to set window title:', error));
    return () => {
      windowSetTitle(kAppTitle).catch((error: unknown) => console.error('Failed to restore window title:', error));
    };
  }, []);
}

export default function SettingsPage() {
  const [tab, setTab] = useState<TabKey>('models');
  const [simpleMode, setSimpleMode] = useState(true);
  const [clearing, setClearing] = useState(false);
  const [dataBusy, setDataBusy] = useState<DataBusy>({ exporting: false, deleting: false, dialogOpen: false });
  const [downloaded, setDownloaded] = useState<string[]>([]);
  const [stopping, setStopping] = useState(false);

  useWindowTitle();

  const refreshList = useCallback(async () => {
    try {
      setDownloaded(await ModelDownloadService.listDownloadedModels());
    } catch (error) {
      console.error('Failed to list downloaded models:', error);
    }
  }, []);

  useEffect(() => {
    void refreshList().then(refreshModelLoaded);
    const timer = setInterval(refreshModelLoaded, kStatusPollMs);
    return () => clearInterval(timer);
  }, [refreshList]);

  const onDataBusy = useCallback((change: Partial<DataBusy>) => setDataBusy((busy) => ({ ...busy, ...change })), []);

  return (
    <div data-testid="settings-page" className="flex h-full min-h-0">
      <nav aria-label="Settings" className="flex w-60 shrink-0 flex-col gap-1 border-r p-4">
        <h1 className="text-xl font-semibold">Settings</h1>
        <p className="mb-4 text-sm text-muted-foreground">Manage your preferences</p>
        <div role="tablist" aria-orientation="vertical" className="flex flex-col gap-1">
          {kTabs.map(({ key, label, icon: Icon }) => {
            const selected = key === tab;
            return (
              <button
                key={key}
                type="button"
                role="tab"
                id={`settings-tab-${key}`}
                aria-selected={selected}
                aria-controls="settings-panel"
                onClick={() => setTab(key)}
                className={cn(
                  'flex items-center gap-2 rounded-md px-3 py-2 text-left text-sm hover:bg-accent',
                  selected && 'bg-accent font-medium',
                )}
              >
                <Icon className="size-4" aria-hidden />
                <span className="flex-1">{label}</span>
                {selected && <ChevronRight className="size-4" aria-hidden />}
              </button>
            );
          })}
        </div>
      </nav>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div
          id="settings-panel"
          role="tabpanel"
          aria-labelledby={`settings-tab-${tab}`}
          className="mx-auto flex max-w-3xl flex-col gap-6 p-6"
        >
          {tab === 'models' && (
            <ModelsTab
              downloaded={downloaded}
              stopping={stopping}
              onStopping={setStopping}
              onDownloaded={() => void refreshList()}
            />
          )}
          {tab === 'inference' && <ResponseStyleTab simpleMode={simpleMode} onSimpleMode={setSimpleMode} />}
          {tab === 'cache' && <CacheHistoryTab clearing={clearing} onClearing={setClearing} />}
          {tab === 'appearance' && <AppearanceTab />}
          {tab === 'data' && <DataExportTab busy={dataBusy} onBusy={onDataBusy} />}
        </div>
      </div>
    </div>
  );
}
