import { afterEach, describe, expect, it, vi } from 'vitest';

import type { EventHandler, UnlistenFn } from '@/lib/bridge';

const pending: Array<{ resolve: (fn: UnlistenFn) => void; handler: EventHandler<unknown> }> = [];
const listen = vi.fn(
  (_name: string, handler: EventHandler<unknown>) =>
    new Promise<UnlistenFn>((resolve) => pending.push({ resolve, handler })),
);
vi.mock('@/lib/bridge', () => ({ listen: (name: string, handler: EventHandler<unknown>) => listen(name, handler) }));

const { listenTrayNewChat, stopTrayNewChatListener } = await import('./trayEvents');

afterEach(() => {
  stopTrayNewChatListener();
  pending.length = 0;
});

describe('tray "New Chat" subscription', () => {
  it('ends at once a subscription that resolves after its owner went away', async () => {
    const handler = vi.fn();
    const unlisten = vi.fn();
    const started = listenTrayNewChat(handler);
    stopTrayNewChatListener();
    pending[0]!.resolve(unlisten);
    await started;
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('keeps only the latest of two overlapping subscriptions (strict-mode mount, unmount, mount)', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const a = listenTrayNewChat(() => undefined);
    const b = listenTrayNewChat(() => undefined);
    pending[1]!.resolve(second);
    pending[0]!.resolve(first);
    await Promise.all([a, b]);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
    stopTrayNewChatListener();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('calls the handler on every event and logs a failed subscription', async () => {
    const handler = vi.fn();
    const started = listenTrayNewChat(handler);
    pending[0]!.resolve(() => undefined);
    await started;
    pending[0]!.handler({ event: 'tray-new-chat', payload: null });
    pending[0]!.handler({ event: 'tray-new-chat', payload: null });
    expect(handler).toHaveBeenCalledTimes(2);

    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    listen.mockImplementationOnce(() => Promise.reject(new Error('no stream')));
    await listenTrayNewChat(handler);
    expect(errors).toHaveBeenCalledWith('Failed to set up tray events:', expect.any(Error));
  });
});
