import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { CommandResult } from '@/lib/commandBindings';
import type { LlamaServerStatus } from '@/lib/types';

import { ServerController, type StartRequest } from './serverController';

const ok = <T>(data: T): CommandResult<T> => ({ status: 'ok', data });
const fail = (message: string): CommandResult<never> => ({
  status: 'error',
  error: { message, category: 'model', recoverable: true } as never,
});

// A native side with one server: starts take `startMs`, failures come from `startFailures`.
function fakeNative({
  startMs = 100,
  startFailures = [] as string[],
  servedCtx = undefined as number | null | undefined,
} = {}) {
  const log: string[] = [];
  let running: string | null = null;
  const failures = [...startFailures];
  const status = (): LlamaServerStatus => ({
    running: running !== null,
    port: running ? 18081 : null,
    model_path: running,
    api_url: running ? 'http://127.0.0.1:18081' : null,
    slot_cache_enabled: false,
    slot_save_path: null,
    api_key: running ? 'key' : null,
    ...(servedCtx === undefined ? {} : { ctx_size: running ? servedCtx : null }),
  });
  const bindings = {
    llamaServerStatus: vi.fn(async () => ok(status())),
    llamaServerStop: vi.fn(async () => {
      log.push(`stop ${running}`);
      if (running === null) return fail('llama-server is not running');
      running = null;
      return ok(null);
    }),
    llamaServerStart: vi.fn(async (modelPath: string, ...rest: unknown[]) => {
      log.push(`start ${modelPath} ${JSON.stringify(rest)}`);
      await new Promise((resolve) => setTimeout(resolve, startMs));
      const failure = failures.shift();
      if (failure !== undefined) return fail(failure);
      if (running !== null) return fail('llama-server is already running');
      running = modelPath;
      log.push(`ready ${modelPath}`);
      return ok(18081);
    }),
  };
  return { log, bindings, crash: () => (running = null) };
}

const request = (modelPath: string, extra: Partial<StartRequest> = {}): StartRequest => ({
  modelPath,
  port: 18081,
  ctxSize: 8192,
  visionModelMaxContext: 32768,
  ...extra,
});

describe('ServerController', () => {
  let now = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const make = (native: ReturnType<typeof fakeNative>, mmproj?: string) =>
    new ServerController({
      bindings: native.bindings,
      findMmprojPath: async () => mmproj,
      now: () => now,
    });

  it('runs overlapping starts one after another: same model once, another model after a stop', async () => {
    const native = fakeNative();
    const controller = make(native);
    const outcomes = Promise.all([
      controller.ensureRunning(request('/m/a.gguf')),
      controller.ensureRunning(request('/m/a.gguf')),
      controller.ensureRunning(request('/m/b.gguf')),
    ]);
    await vi.runAllTimersAsync();
    expect(await outcomes).toEqual([
      { ok: true, ctxSize: 8192, vision: false },
      { ok: true, ctxSize: 8192, vision: false },
      { ok: true, ctxSize: 8192, vision: false },
    ]);
    expect(native.log.map((l) => l.split(' [')[0])).toEqual([
      'start /m/a.gguf',
      'ready /m/a.gguf',
      'stop /m/a.gguf',
      'start /m/b.gguf',
      'ready /m/b.gguf',
    ]);
  });

  it('caps the context of a vision model and passes its projector, absent values as null', async () => {
    const native = fakeNative();
    const outcome = make(native, '/m/mmproj-x.gguf').ensureRunning(
      request('/m/x-VL.gguf', { ctxSize: 65536, visionModelMaxContext: 16384 }),
    );
    await vi.runAllTimersAsync();
    expect(await outcome).toEqual({ ok: true, ctxSize: 16384, vision: true });
    expect(native.bindings.llamaServerStart).toHaveBeenCalledWith(
      '/m/x-VL.gguf',
      18081,
      16384,
      null,
      '/m/mmproj-x.gguf',
      null,
      null,
    );
  });

  it.each([
    { served: 2048, asked: 128000, budget: 2048, why: 'the model allows less than asked' },
    { served: 65536, asked: 8192, budget: 8192, why: 'never more than asked' },
    { served: null, asked: 8192, budget: 8192, why: 'a server that does not say' },
  ])(
    'budgets $budget for a server reporting $served when $asked was asked ($why)',
    async ({ served, asked, budget }) => {
      const native = fakeNative({ servedCtx: served });
      const controller = make(native);
      const started = controller.ensureRunning(request('/m/a.gguf', { ctxSize: asked }));
      await vi.runAllTimersAsync();
      expect(await started).toEqual({ ok: true, ctxSize: budget, vision: false });
      // A later page finds the same server running and gets the same budget.
      const found = make(native).ensureRunning(request('/m/a.gguf', { ctxSize: asked }));
      await vi.runAllTimersAsync();
      expect(await found).toEqual({ ok: true, ctxSize: budget, vision: false });
    },
  );

  it.each([
    [
      'a start time-out, three times in all',
      Array(3).fill('llama-server failed to start within timeout'),
      3,
      [0, 1100, 3200],
    ],
    [
      'a port another program holds, three times in all',
      Array(3).fill('Port 18081 is already in use by another program'),
      3,
      [0, 1100, 3200],
    ],
    ['a missing model file, once', ['Model file not found'], 1, [0]],
    // Texts that hold "port" or "connect" without naming a passing failure.
    ['an unsupported model, once', ['Failed to load model: unsupported architecture'], 1, [0]],
    ['a disconnected model folder, once', ['Model folder disconnected'], 1, [0]],
  ])('retries %s', async (_label, failures, attempts, startedAt) => {
    const native = fakeNative({ startFailures: failures });
    const times: number[] = [];
    const t0 = Date.now();
    native.bindings.llamaServerStart.mockImplementation(async () => {
      times.push(Date.now() - t0);
      await new Promise((resolve) => setTimeout(resolve, 100));
      return fail(failures[times.length - 1]!);
    });
    const outcome = make(native).ensureRunning(request('/m/a.gguf'));
    await vi.runAllTimersAsync();
    expect(await outcome).toEqual({ ok: false, message: failures[attempts - 1] });
    expect(times).toEqual(startedAt);
    const retryWarnings = vi.mocked(console.warn).mock.calls.filter((c) => c.includes('Server start retry'));
    expect(retryWarnings).toHaveLength(attempts - 1);
  });

  it('allows one automatic restart after a crash per minute', () => {
    const controller = make(fakeNative());
    now = 1_000_000;
    expect(controller.claimCrashRestart()).toBe(true);
    now += 59_999;
    expect(controller.claimCrashRestart()).toBe(false);
    now += 1;
    expect(controller.claimCrashRestart()).toBe(true);
  });

  it('stops a running server after the start before it, and leaves a stopped one alone', async () => {
    const native = fakeNative();
    const controller = make(native);
    void controller.ensureRunning(request('/m/a.gguf'));
    const first = controller.stopIfRunning();
    const second = controller.stopIfRunning();
    await vi.runAllTimersAsync();
    await Promise.all([first, second]);
    expect(native.log.map((l) => l.split(' [')[0])).toEqual(['start /m/a.gguf', 'ready /m/a.gguf', 'stop /m/a.gguf']);
    expect(native.bindings.llamaServerStart).toHaveBeenCalledTimes(1);
  });

  it('reports a failed stop with the native text and goes on with the next task', async () => {
    const native = fakeNative();
    const controller = make(native);
    const stopped = controller.stop();
    const started = controller.ensureRunning(request('/m/a.gguf'));
    await vi.runAllTimersAsync();
    expect(await stopped).toBe('llama-server is not running');
    expect(await started).toEqual({ ok: true, ctxSize: 8192, vision: false });
  });
});
