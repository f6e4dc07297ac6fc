// Subscribes to a native event from a synchronous cleanup world (effects): the returned
// function ends the subscription, also one that is still being set up.
import { type EventHandler, listen } from './bridge';

export function subscribeEvent<T>(
  event: string,
  handler: EventHandler<T>,
  onError: (error: unknown) => void,
): () => void {
  let ended = false;
  let unlisten: (() => void) | undefined;
  listen<T>(event, handler)
    .then((fn) => {
      if (ended) fn();
      else unlisten = fn;
    })
    .catch(onError);
  return () => {
    ended = true;
    unlisten?.();
  };
}
