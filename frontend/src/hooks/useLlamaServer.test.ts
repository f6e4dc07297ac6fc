import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ServerController } from '@/services/serverController';
import { installFakeShell, leaveShell } from '@/test/fakeShell';

import { useLlamaServer } from './useLlamaServer';
import { serverStatus } from '@/test/serverStatus';

const toastError = vi.hoisted(() => vi.fn());
vi.mock('sonner', () => ({ toast: { error: toastError } }));

const stopped = serverStatus();

function setup(startResult: () => unknown = () => 18081) {
  installFakeShell({ llama_server_status: () => stopped });
  window.__QV_SHELL__ = { transport: 'window' };
  let now = 0;
  const controller = new ServerController({
    bindings: {
      llamaServerStatus: async () => ({ status: 'ok', data: stopped }),
      llamaServerStop: async () => ({ status: 'ok', data: null }),
      llamaServerStart: vi.fn(async () => {
        const result = startResult();
        return typeof result === 'string'
          ? { status: 'error' as const, error: { message: result } as never }
          : { status: 'ok' as const, data: 18081 };
      }),
    },
    findMmprojPath: async () => undefined,
    now: () => now,
  });
  const ensure = vi.spyOn(controller, 'ensureRunning');
  return { controller, ensure, advance: (ms: number) => (now += ms) };
}

const crash = (modelPath: string) =>
  act(async () => {
    window.__qvEvent?.(
      'llama-server-crashed',
      JSON.stringify({ exit_code: 1, model_path: modelPath, was_intentional: false }),
    );
    await Promise.resolve();
  });

describe('useLlamaServer', () => {
  beforeEach(() => {
    toastError.mockReset();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    leaveShell();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('starts automatically once per model path; a failure waits for the user or a new path', async () => {
    const { controller, ensure } = setup(() => 'Model file not found');
    const { result, rerender } = renderHook(
      (path: string) => useLlamaServer({ modelPath: path, autoStart: true, controller }),
      { initialProps: '/m/a.gguf' },
    );
    await act(async () => {});
    expect(result.current.error).toBe('Model file not found');
    rerender('/m/a.gguf');
    await act(async () => {});
    expect(ensure).toHaveBeenCalledTimes(1);
    rerender('/m/b.gguf');
    await act(async () => {});
    expect(ensure.mock.calls.map(([r]) => r.modelPath)).toEqual(['/m/a.gguf', '/m/b.gguf']);
    await act(() => result.current.start('/m/b.gguf'));
    expect(ensure).toHaveBeenCalledTimes(3);
    expect(result.current.isStarting).toBe(false);
  });

  it('restarts by itself after a crash at most once a minute and always offers Restart', async () => {
    const { controller, ensure, advance } = setup();
    renderHook(() => useLlamaServer({ modelPath: '/m/a.gguf', autoStart: true, controller }));
    await act(async () => {});
    expect(ensure).toHaveBeenCalledTimes(1);
    await crash('/m/a.gguf');
    await act(async () => {});
    expect(ensure).toHaveBeenCalledTimes(2);
    advance(30_000);
    await crash('/m/a.gguf');
    await act(async () => {});
    expect(ensure).toHaveBeenCalledTimes(2);
    expect(toastError).toHaveBeenCalledTimes(2);
    type ToastOptions = { description: string; action?: { label: string } };
    const [title, options] = toastError.mock.calls[1] as [string, ToastOptions];
    expect(title).toBe('AI server crashed');
    expect(options.description).toBe('Exit code: 1. Click to restart.');
    expect(options.action?.label).toBe('Restart');
    advance(30_000);
    await crash('/m/a.gguf');
    await act(async () => {});
    expect(ensure).toHaveBeenCalledTimes(3);
  });

  it('shows a native start failure as its own text', async () => {
    const { controller } = setup(() => 'AI engine not found');
    const { result } = renderHook(() => useLlamaServer({ modelPath: '/m/a.gguf', autoStart: true, controller }));
    await act(async () => {});
    expect(result.current.error).toBe('AI engine not found');
    expect(result.current.isRunning).toBe(false);
  });
});
