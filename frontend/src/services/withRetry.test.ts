import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { getRetryDelay, isRetryableError, withRetry } from './withRetry';

describe('withRetry', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Runs withRetry with an operation failing `failures` times, recording when each attempt ran.
  async function run(failures: unknown[], options: Parameters<typeof withRetry>[1]) {
    const started: number[] = [];
    const retries: [number, number, number][] = [];
    const t0 = Date.now();
    const promise = withRetry(
      async () => {
        started.push(Date.now() - t0);
        const failure = failures[started.length - 1];
        if (failure !== undefined) throw failure;
        return 'done';
      },
      options,
      (attempt, max, delay) => retries.push([attempt, max, delay]),
    );
    const outcome = promise.then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    await vi.runAllTimersAsync();
    return { outcome: await outcome, started, retries };
  }

  const download = { maxRetries: 3, baseDelay: 2000, retryableErrors: ['503', '500', 'timeout'] };

  it('waits 2, 4 and 8 seconds and rejects with the fourth error', async () => {
    const errors = [1, 2, 3, 4].map((n) => ({ message: `Download failed with status: 503 (${n})` }));
    const { outcome, started, retries } = await run(errors, download);
    expect(started).toEqual([0, 2000, 6000, 14000]);
    expect(retries).toEqual([
      [1, 3, 2000],
      [2, 3, 4000],
      [3, 3, 8000],
    ]);
    expect(outcome).toEqual({ error: errors[3] });
  });

  it('resolves as soon as an attempt succeeds', async () => {
    const { outcome, started } = await run([new Error('timeout')], download);
    expect(outcome).toEqual({ value: 'done' });
    expect(started).toEqual([0, 2000]);
  });

  it.each([
    ['a text that names no passing failure', new Error('Invalid URL: cannot extract filename')],
    ['a ValidationError even with a passing text', Object.assign(new Error('timeout'), { name: 'ValidationError' })],
    ['an AbortError even with a passing text', Object.assign(new Error('503'), { name: 'AbortError' })],
  ])('does not retry %s', async (_label, error) => {
    const { outcome, started } = await run([error], download);
    expect(outcome).toEqual({ error });
    expect(started).toEqual([0]);
  });

  it('caps the wait and keeps it flat when not exponential', () => {
    expect([0, 1, 2, 3, 4].map((i) => getRetryDelay(i, { baseDelay: 1000 }))).toEqual([1000, 2000, 4000, 8000, 10000]);
    expect(getRetryDelay(5, { baseDelay: 700, exponential: false })).toBe(700);
  });

  it('matches as a plain case-insensitive substring, falling back to the text form', () => {
    const options = { retryableErrors: ['500', 'EADDRINUSE'] };
    expect(isRetryableError({ message: 'Download incomplete: received 1500 bytes, expected 9 bytes' }, options)).toBe(
      true,
    );
    expect(isRetryableError('bind: eaddrinuse', options)).toBe(true);
    expect(isRetryableError({ message: '' }, options)).toBe(false);
    expect(isRetryableError(null, options)).toBe(false);
  });
});
