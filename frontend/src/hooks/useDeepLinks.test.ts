import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { NativeFailure, installFakeShell, leaveShell, settle } from '@/test/fakeShell';
import { useImportStore } from '@/stores/useImportStore';

import { useDeepLinks } from './useDeepLinks';

const kA = 'quorvanta://models/hf/llm/org/a';
const kB = 'quorvanta://models/hf/llm/org/b';
const kRejected = 'quorvanta://models/hf/gguf/org/c';

const pending = () => useImportStore.getState().pendingHfImport;
const sendLinks = (payload: unknown) => act(() => window.__qvEvent?.('deep-link://new-url', JSON.stringify(payload)));

// The window transport: events arrive through window.__qvEvent, calls through the stubbed fetch.
function windowShell(launch: unknown) {
  const shell = installFakeShell({ 'deep_link.get_current': () => launch });
  window.__QV_SHELL__ = { transport: 'window' };
  return shell;
}

describe('useDeepLinks', () => {
  beforeEach(() => useImportStore.setState({ pendingHfImport: null }));
  afterEach(() => {
    leaveShell();
    vi.restoreAllMocks();
  });

  it('opens the last accepted launch link, then every later one, and drops rejected links', async () => {
    const shell = windowShell([kA, kRejected, kB, 'not a url']);
    const { unmount } = renderHook(() => useDeepLinks());
    await act(() => settle());
    expect(shell.calls).toEqual([{ command: 'deep_link.get_current', args: {} }]);
    expect(pending()).toEqual({ kind: 'llm', modelId: 'org/b', rawUrl: kB });

    await sendLinks([kRejected]);
    expect(pending()?.modelId).toBe('org/b');
    await sendLinks([kA]);
    expect(pending()).toEqual({ kind: 'llm', modelId: 'org/a', rawUrl: kA });

    unmount();
    await sendLinks([kB]);
    expect(pending()?.modelId).toBe('org/a');
  });

  it.each([
    { name: 'outside the shell', inShell: false, enabled: true },
    { name: 'when not enabled', inShell: true, enabled: false },
  ])('does nothing $name', async ({ inShell, enabled }) => {
    const shell = windowShell([kA]);
    if (!inShell) leaveShell();
    renderHook(() => useDeepLinks(enabled));
    await act(() => settle());
    await sendLinks([kB]);
    expect(shell.calls).toEqual([]);
    expect(pending()).toBeNull();
  });

  it('logs a failed launch-link request and still takes later links', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installFakeShell({ 'deep_link.get_current': () => new NativeFailure('no service') });
    window.__QV_SHELL__ = { transport: 'window' };
    renderHook(() => useDeepLinks());
    await act(() => settle());
    expect(errors).toHaveBeenCalledWith('[DeepLinks] getCurrent failed', 'no service');
    await sendLinks([kA]);
    expect(pending()?.modelId).toBe('org/a');
  });
});
