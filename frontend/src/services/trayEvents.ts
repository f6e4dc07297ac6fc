// The page's one subscription to the tray's "New Chat" event.
import { type UnlistenFn, listen } from '@/lib/bridge';

let unlisten: UnlistenFn | null = null;
// Bumped by every listen and stop; a subscription that resolves for an older generation
// belongs to a caller that already went away and is ended at once.
let generation = 0;

/** Ends an earlier subscription, then calls `handler` on every "tray-new-chat" (payload ignored). */
export async function listenTrayNewChat(handler: () => void): Promise<void> {
  stopTrayNewChatListener();
  const mine = generation;
  try {
    const fn = await listen<unknown>('tray-new-chat', () => handler());
    if (mine !== generation) {
      fn();
      return;
    }
    unlisten = fn;
  } catch (error) {
    console.error('Failed to set up tray events:', error);
  }
}

/** Ends the subscription, also one that is still being set up. */
export function stopTrayNewChatListener(): void {
  generation += 1;
  unlisten?.();
  unlisten = null;
}
