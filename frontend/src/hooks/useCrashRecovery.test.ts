import { renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { LlamaServerCrashEvent } from '@/lib/types';

import { type CrashRecoveryInput, useCrashRecovery } from './useCrashRecovery';

const crash = (): LlamaServerCrashEvent => ({ exit_code: 139, model_path: '/m.gguf', was_intentional: false });

function setup(initial: Partial<CrashRecoveryInput>) {
  const callbacks = { onAddMessage: vi.fn(), onSaveMessage: vi.fn(), onError: vi.fn(), onResetStreaming: vi.fn() };
  const props: CrashRecoveryInput = {
    crashInfo: null,
    isStreaming: false,
    streamingContentRef: { current: '' },
    ...callbacks,
    ...initial,
  };
  const hook = renderHook((p: CrashRecoveryInput) => useCrashRecovery(p), { initialProps: props });
  return {
    ...callbacks,
    props,
    rerender: (change: Partial<CrashRecoveryInput>) => hook.rerender({ ...props, ...change }),
  };
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('useCrashRecovery', () => {
  it('saves the partial answer once when the server crashes while streaming', () => {
    const partial = 'x'.repeat(120);
    const { rerender, onAddMessage, onSaveMessage, onError, onResetStreaming } = setup({
      isStreaming: true,
      streamingContentRef: { current: partial },
    });
    const event = crash();
    rerender({ crashInfo: event, isStreaming: true });
    rerender({ crashInfo: event, isStreaming: false });
    rerender({ crashInfo: event, isStreaming: true });

    expect(onAddMessage).toHaveBeenCalledTimes(1);
    const saved = onAddMessage.mock.calls[0]![0];
    expect(saved).toMatchObject({
      role: 'assistant',
      content: `${partial}\n\n[Generation interrupted - server crashed]`,
      parts: [{ type: 'text', text: `${partial}\n\n[Generation interrupted - server crashed]` }],
    });
    expect(saved.id).toMatch(/^assistant-\d+$/);
    expect(onSaveMessage).toHaveBeenCalledWith(saved);
    expect(onResetStreaming).toHaveBeenCalledTimes(1);
    expect(onError).toHaveBeenCalledWith('Server crashed during generation');
    expect(onResetStreaming.mock.invocationCallOrder[0]).toBeLessThan(onError.mock.invocationCallOrder[0]!);
  });

  it.each([
    { name: 'while idle, also when a later generation starts', streaming: false, event: crash() },
    { name: 'for an intentional stop', streaming: true, event: { ...crash(), was_intentional: true } },
  ])('does nothing for a crash $name', ({ streaming, event }) => {
    const { rerender, onAddMessage, onError } = setup({ streamingContentRef: { current: 'abc' } });
    rerender({ crashInfo: event, isStreaming: streaming });
    rerender({ crashInfo: event, isStreaming: true });
    expect(onAddMessage).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });

  it('with nothing received yet resets and reports without saving', () => {
    const { rerender, onAddMessage, onError } = setup({ isStreaming: true });
    rerender({ crashInfo: crash(), isStreaming: true });
    expect(onAddMessage).not.toHaveBeenCalled();
    expect(onError).toHaveBeenCalledWith('Server crashed during generation');
  });
});
