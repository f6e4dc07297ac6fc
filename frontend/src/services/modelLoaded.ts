// The "model loaded" flag follows the server: the stored value is a guess from the last run, so
// the page reads the server's status when it starts and wherever it polls. A failed read
// changes nothing. A status that arrives before the store has taken its stored state waits for
// it, since taking it would otherwise put last run's guess back over the answer.
import { commandBindings } from '@/lib/commandBindings';
import type { LlamaServerStatus } from '@/lib/types';
import { useModelStore } from '@/stores/useModelStore';

/**
 * Sets the flag from a status answer (also one arriving late). An answer that agrees with the
 * flag changes nothing, so the poll does not rewrite the settings file every time.
 */
export function noteServerStatus(status: LlamaServerStatus): void {
  const note = () => {
    const model = useModelStore.getState();
    if (model.isModelLoaded !== status.running) model.setModelLoaded(status.running);
  };
  const { persist } = useModelStore;
  if (persist.hasHydrated()) {
    note();
    return;
  }
  const stop = persist.onFinishHydration(() => {
    stop();
    note();
  });
}

/** Reads the server's status once and sets the flag from it. */
export function refreshModelLoaded(): void {
  commandBindings.llamaServerStatus().then(
    (result) => {
      if (result.status === 'ok') noteServerStatus(result.data);
    },
    () => undefined,
  );
}
