// A stand-in for the native side behind the real bridge module: fetch is stubbed so that
// /__ipc/<command> calls reach handlers written by the test.
import { vi } from 'vitest';

export type IpcHandler = (args: Record<string, unknown>) => unknown;

export interface IpcCall {
  command: string;
  args: Record<string, unknown>;
}

/** A failure answer: the value rejects the call as the native side would (status 500). */
export class NativeFailure {
  constructor(
    readonly value: unknown,
    readonly status = 500,
  ) {}
}

// The call's arguments; a binary call's bytes come back under their key as a Uint8Array.
function argsOf(init: RequestInit | undefined): Record<string, unknown> {
  const headers = new Headers(init?.headers);
  const bytesKey = headers.get('X-Qv-Bytes-Key');
  if (!bytesKey) return JSON.parse(String(init?.body ?? '{}')) as Record<string, unknown>;
  const args = JSON.parse(decodeURIComponent(headers.get('X-Qv-Args') ?? '{}')) as Record<string, unknown>;
  return { ...args, [bytesKey]: init?.body };
}

/** Handlers answer values as JSON; a Uint8Array goes back raw, as the native side answers a file's bytes. */
export function installFakeShell(handlers: Record<string, IpcHandler>) {
  window.__QV_SHELL__ = { transport: 'loopback' };
  const calls: IpcCall[] = [];
  const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
    const command = decodeURIComponent(String(url).replace('/__ipc/', ''));
    const args = argsOf(init);
    calls.push({ command, args });
    const handler = handlers[command];
    if (!handler) return new Response(JSON.stringify(`Command ${command} not found`), { status: 400 });
    try {
      const value = await handler(args);
      if (value instanceof NativeFailure) return new Response(JSON.stringify(value.value), { status: value.status });
      if (value instanceof Uint8Array) {
        return new Response(value as Uint8Array<ArrayBuffer>, {
          status: 200,
          headers: { 'Content-Type': 'application/octet-stream' },
        });
      }
      return new Response(JSON.stringify(value ?? null), { status: 200 });
    } catch (error) {
      return new Response(JSON.stringify(String(error)), { status: 500 });
    }
  });
  vi.stubGlobal('fetch', fetchMock);
  return { calls, fetchMock, callsOf: (command: string) => calls.filter((c) => c.command === command) };
}

/** A native key-value file for the settings store: entries by key, writes recorded in order. */
export function fakeKeyValueStore(initial: Record<string, unknown> = {}, { failOpen = false } = {}) {
  const entries = new Map(Object.entries(initial));
  const handlers: Record<string, IpcHandler> = {
    'store.load': () => (failOpen ? new NativeFailure('settings.json could not be read') : null),
    'store.keys': () => [...entries.keys()],
    'store.get': ({ key }) => entries.get(String(key)) ?? null,
    'store.set': ({ key, value }) => {
      entries.set(String(key), value);
      return null;
    },
    'store.delete': ({ key }) => {
      entries.delete(String(key));
      return null;
    },
  };
  return { entries, handlers };
}

export function leaveShell(): void {
  delete window.__QV_SHELL__;
}

/** Lets pending promise callbacks and zero-delay timers run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}
