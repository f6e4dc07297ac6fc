import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createStreamWatchdog, kStreamInactivityMessage } from './watchdog';

describe('createStreamWatchdog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stays alive while chunks come within the time-out and aborts after a silence', () => {
    const { controller, resetTimeout } = createStreamWatchdog(new AbortController(), 60_000);
    for (let i = 0; i < 5; i += 1) {
      vi.advanceTimersByTime(59_000);
      resetTimeout();
    }
    expect(controller.signal.aborted).toBe(false);
    vi.advanceTimersByTime(60_000);
    expect(controller.signal.aborted).toBe(true);
    expect((controller.signal.reason as Error).message).toBe(kStreamInactivityMessage);
  });

  it('follows an outer abort without the inactivity reason and never fires afterwards', () => {
    const outer = new AbortController();
    const { controller } = createStreamWatchdog(outer, 60_000);
    outer.abort();
    expect(controller.signal.aborted).toBe(true);
    expect((controller.signal.reason as Error).name).toBe('AbortError');
    expect((controller.signal.reason as Error).message).not.toBe(kStreamInactivityMessage);
    const reason: unknown = controller.signal.reason;
    vi.advanceTimersByTime(120_000);
    expect(controller.signal.reason).toBe(reason);
  });

  it('fires no more after cleanup, and an outer abort after cleanup is not followed', () => {
    const outer = new AbortController();
    const { controller, cleanup } = createStreamWatchdog(outer, 1000);
    cleanup();
    vi.advanceTimersByTime(5000);
    outer.abort();
    expect(controller.signal.aborted).toBe(false);
  });
});
