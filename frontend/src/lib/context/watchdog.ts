// Cancels a streamed request after a period without data. The inner controller's abort
// reason tells the causes apart: the inactivity error for the time-out, none for an abort
// of the outer controller.

export const kStreamInactivityMessage = 'Stream inactivity timeout: server stopped responding';

export interface StreamWatchdog {
  controller: AbortController;
  resetTimeout: () => void;
  cleanup: () => void;
}

export function createStreamWatchdog(outer: AbortController, timeoutMs: number): StreamWatchdog {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const clear = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const onOuterAbort = () => {
    clear();
    if (!controller.signal.aborted) controller.abort();
  };
  if (outer.signal.aborted) onOuterAbort();
  else outer.signal.addEventListener('abort', onOuterAbort, { once: true });

  const resetTimeout = () => {
    clear();
    if (controller.signal.aborted) return;
    timer = setTimeout(() => {
      timer = undefined;
      if (!controller.signal.aborted) controller.abort(new Error(kStreamInactivityMessage));
    }, timeoutMs);
  };
  const cleanup = () => {
    clear();
    outer.signal.removeEventListener('abort', onOuterAbort);
  };
  resetTimeout();
  return { controller, resetTimeout, cleanup };
}
