import { describe, expect, it, vi } from 'vitest';

import type { CommandResult } from '@/lib/commandBindings';
import type { LlamaServerStatus } from '@/lib/types';

import { type StartDeps, startFirstServer } from './startFirstServer';
import { serverStatus } from '@/test/serverStatus';

const status = (running: boolean): CommandResult<LlamaServerStatus> => ({
  status: 'ok',
  data: serverStatus({ running, port: 18081 }),
});

function fakeDeps(statuses: boolean[], started: CommandResult<number> = { status: 'ok', data: 18081 }) {
  const log: string[] = [];
  const deps: StartDeps = {
    commands: {
      llamaServerStatus: vi.fn(async () => {
        log.push('status');
        return status(statuses.shift() ?? false);
      }),
      llamaServerStop: vi.fn(async () => {
        log.push('stop');
        return { status: 'ok', data: null } as const;
      }),
      llamaServerStart: vi.fn(async () => {
        log.push('start');
        return started;
      }),
    },
    sleep: vi.fn(async (ms: number) => {
      log.push(`wait ${ms}`);
    }),
  };
  return { deps, log };
}

const kStart = { modelPath: '/m/own.gguf', contextSize: 2048, gpuLayers: 35, mmprojPath: null };

describe('startFirstServer', () => {
  it('stops a running server, waits 500 ms, starts with the arguments in order and polls until running', async () => {
    const { deps, log } = fakeDeps([true, false, false, true]);
    const rows: string[] = [];
    await startFirstServer(kStart, (row, state) => rows.push(`${row}:${state}`), deps);
    expect(log).toEqual([
      'status',
      'stop',
      'wait 500',
      'start',
      'status',
      'wait 500',
      'status',
      'wait 500',
      'status',
      'wait 300',
    ]);
    expect(deps.commands.llamaServerStart).toHaveBeenCalledWith('/m/own.gguf', null, 2048, 35, null, null, null);
    expect(rows).toEqual([
      'server:loading',
      'server:done',
      'model:loading',
      'model:done',
      'ready:loading',
      'ready:done',
    ]);
  });

  it('gives up after ten polls', async () => {
    const { deps, log } = fakeDeps([false]);
    const failure = startFirstServer(kStart, () => undefined, deps);
    await expect(failure).rejects.toThrow('Server failed to become ready');
    expect(String(await failure.catch((e: unknown) => e))).toBe('Error: Server failed to become ready');
    expect(log.filter((entry) => entry === 'status')).toHaveLength(11);
    expect(log).not.toContain('stop');
  });

  it("fails with the start command's message", async () => {
    const { deps } = fakeDeps([false], {
      status: 'error',
      error: { category: 'model', message: 'Model file not found', recoverable: false },
    });
    await expect(startFirstServer(kStart, () => undefined, deps)).rejects.toThrow('Model file not found');
  });
});
