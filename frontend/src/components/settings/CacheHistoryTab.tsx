// The "Cache & History" tab: the running server's context cache with its Clear Cache button,
// and the cache and history choices.
import { AlertTriangle, Database, Trash2, Zap } from 'lucide-react';
import { toast } from 'sonner';

import { commandBindings } from '@/lib/commandBindings';
import { failureCode } from '@/lib/errors';
import type { LocalConfig } from '@/stores/defaultLocalConfig';
import { useModelStore } from '@/stores/useModelStore';

import { cacheSizeChoices, historyChoices } from './settingFields';
import { ActionButton, ChoiceSetting, SettingRow, SettingsCard, Toggle, whileBusy } from './settingsUi';

/** Asks the running server to forget its slot's cached context, and says how it went. */
export async function clearContextCache(): Promise<void> {
  try {
    const result = await commandBindings.llamaServerSlotErase();
    if (result.status === 'ok') {
      toast.success('Context cache cleared');
      return;
    }
    reportClearFailure(result.error);
  } catch (error) {
    reportClearFailure(error);
  }
}

function reportClearFailure(failure: unknown): void {
  if (failureCode(failure) === 'server-not-running') toast.info('AI is not running');
  else toast.error('Failed to clear cache');
}

export function CacheHistoryTab({ clearing, onClearing }: { clearing: boolean; onClearing: (busy: boolean) => void }) {
  const config = useModelStore((state) => state.localConfig) as Partial<LocalConfig>;
  const isModelLoaded = useModelStore((state) => state.isModelLoaded);
  const setKvCacheEnabled = useModelStore((state) => state.setKvCacheEnabled);
  const setMaxSessionTokens = useModelStore((state) => state.setMaxSessionTokens);
  const setMaxHistoryMessages = useModelStore((state) => state.setMaxHistoryMessages);
  const kvCache = config.kvCacheEnabled ?? true;

  return (
    <>
      {kvCache && isModelLoaded && (
        <section
          aria-label="Context Cache"
          className="flex items-center justify-between gap-4 rounded-xl border border-primary/30 bg-primary/5 px-5 py-4"
        >
          <div className="flex items-center gap-3">
            <Zap className="size-5 text-primary" aria-hidden />
            <div>
              <div className="text-sm text-muted-foreground-tinted">Context Cache</div>
              <div className="text-lg font-semibold">Enabled</div>
              <p className="text-xs text-muted-foreground-tinted">Conversation memory active</p>
            </div>
          </div>
          <ActionButton
            variant="danger"
            busy={clearing}
            disabled={clearing}
            icon={<Trash2 className="size-4" aria-hidden />}
            onClick={() => void whileBusy(onClearing, clearContextCache)}
          >
            Clear Cache
          </ActionButton>
        </section>
      )}
      <SettingsCard
        icon={<Database className="size-5 text-muted-foreground" aria-hidden />}
        title="Cache & History"
        description="Manage session storage and performance"
      >
        <SettingRow label="KV Cache" description="Speed up continued conversations by caching context">
          <Toggle label="KV Cache" checked={kvCache} onChange={() => setKvCacheEnabled(!kvCache)} />
        </SettingRow>
        {kvCache ? (
          <>
            <ChoiceSetting
              label="Max Cache Size"
              description="How much to remember per chat"
              value={config.maxSessionTokens ?? 2048}
              choices={cacheSizeChoices}
              onChange={setMaxSessionTokens}
            />
            <ChoiceSetting
              label="History Limit"
              description="Messages sent to model. More the messages -> more context gets used."
              value={config.maxHistoryMessages ?? 20}
              choices={historyChoices}
              onChange={setMaxHistoryMessages}
            />
          </>
        ) : (
          <div
            role="note"
            className="my-3 flex items-start gap-2 rounded-md bg-amber-500/10 p-3 text-sm text-amber-700"
          >
            <AlertTriangle className="mt-0.5 size-4 shrink-0" aria-hidden />
            KV Cache is disabled. Conversations will be slower as context is reprocessed each time.
          </div>
        )}
      </SettingsCard>
    </>
  );
}
