import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { type IpcHandler, NativeFailure, fakeKeyValueStore, installFakeShell, leaveShell } from '@/test/fakeShell';

// The wizard's code loads on demand; under a busy test run that can take seconds.
const kWizardLoad = { timeout: 45_000 };

afterEach(() => {
  leaveShell();
  vi.useRealTimers();
});

async function renderGate(handlers: Record<string, IpcHandler>) {
  vi.resetModules();
  installFakeShell(handlers);
  // Events arrive through the window's entry point; jsdom has no EventSource.
  window.__QV_SHELL__ = { transport: 'window' };
  const { AppGate } = await import('./AppGate');
  render(<AppGate />);
}

describe('AppGate', { timeout: 60_000 }, () => {
  it('leaves the loading screen with the defaults when the settings file cannot be opened', async () => {
    const kv = fakeKeyValueStore({}, { failOpen: true });
    await renderGate(kv.handlers);
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(await screen.findByText('Welcome to Quorvanta', undefined, kWizardLoad)).toBeTruthy();
  });

  it('leaves the loading screen when the store never answers', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const never = () => new Promise<never>(() => undefined);
    await renderGate({ 'store.load': never, 'store.get': never, 'store.keys': never });
    expect(screen.getByText('Loading...')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(5100);
    expect(await screen.findByText('Welcome to Quorvanta', undefined, kWizardLoad)).toBeTruthy();
  });

  it('shows the main screen once the stored setup is complete', async () => {
    const kv = fakeKeyValueStore({
      'setup-storage': JSON.stringify({ state: { completed: true }, version: 1 }),
      'settings-storage': JSON.stringify({ state: { accentColor: 'blue' }, version: 0 }),
    });
    window.history.replaceState(null, '', '/settings');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await renderGate({ ...kv.handlers, list_conversations: () => new NativeFailure('no store') });
    expect(await screen.findByRole('heading', { name: 'Settings' }, kWizardLoad)).toBeTruthy();
    expect(screen.getByText('Quorvanta.app')).toBeTruthy();
    expect(document.documentElement.style.getPropertyValue('--primary')).toBe('oklch(0.623 0.214 259.815)');
  });
});
