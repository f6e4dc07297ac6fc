import { afterEach, beforeEach, expect, it, vi } from 'vitest';

import {
  kKeepWarmMs,
  kMarginMs,
  kPreflightKeptMs,
  RequestWarmup,
  warmChatRequest,
  type WarmupTarget,
} from './requestWarmup';

const server: WarmupTarget = { url: 'http://127.0.0.1:18081/v1/chat/completions', apiKey: 'k1' };
const kKept = kPreflightKeptMs + kMarginMs;

let warm: ReturnType<typeof vi.fn<(target: WarmupTarget) => Promise<void>>>;
let warmup: RequestWarmup;
const after = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  warm = vi.fn(async () => {});
  warmup = new RequestWarmup(warm, {
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it('warms at the first key with text and a server, then only as each kept answer goes', async () => {
  warmup.typed('Hello', null); // no server
  warmup.typed(' \n', server); // no text
  await after(kKept * 2);
  expect(warm).toHaveBeenCalledTimes(0);

  warmup.typed('H', server);
  await after(1000);
  warmup.typed('He', server); // the answer is kept: nothing to ask
  await after(kKept - 1001);
  expect(warm).toHaveBeenCalledTimes(1);
  await after(1);
  expect(warm).toHaveBeenCalledTimes(2); // gone while the user is still at it: asked again

  // Typing stopped: the warm-ups go on for a while, then stop.
  await after(kKeepWarmMs + kKept);
  const calls = warm.mock.calls.length;
  expect(calls).toBeLessThanOrEqual(2 + Math.ceil(kKeepWarmMs / kKept));
  await after(kKept * 3);
  expect(warm).toHaveBeenCalledTimes(calls);

  // The box emptied (a send) stops them at once.
  warmup.typed('Next question', server);
  expect(warm).toHaveBeenCalledTimes(calls + 1);
  warmup.typed('', server);
  await after(kKept * 3);
  expect(warm).toHaveBeenCalledTimes(calls + 1);
});

it("waits after a chat request's answer until the preflight it may have made has gone", async () => {
  warmup.answered();
  await after(1000);
  warmup.typed('Q', server);
  await after(kKept - 1001);
  expect(warm).toHaveBeenCalledTimes(0);
  await after(1);
  expect(warm).toHaveBeenCalledTimes(1);
  // Another server's URL is asked at once.
  warmup.typed('Qu', { url: 'http://127.0.0.1:18082/v1/chat/completions', apiKey: 'k2' });
  expect(warm).toHaveBeenCalledTimes(2);
});

it("asks with the chat request's URL and headers, and settles on a failure", async () => {
  const fetch = vi.fn(async () => {
    throw new TypeError('Failed to fetch');
  });
  vi.stubGlobal('fetch', fetch);
  await expect(warmChatRequest(server)).resolves.toBeUndefined();
  expect(fetch).toHaveBeenCalledWith(server.url, {
    method: 'OPTIONS',
    headers: { Authorization: 'Bearer k1', 'Content-Type': 'application/json' },
  });
});
