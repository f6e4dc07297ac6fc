import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { type IpcHandler, NativeFailure, installFakeShell, leaveShell, settle } from '@/test/fakeShell';

import { UpdateNotification } from './UpdateNotification';

const kNotes = [
  '**Faster** start-up, see [the notes](https://example.org/notes).',
  '',
  '| a | b |',
  '| - | - |',
  '| 1 | 2 |',
  '',
  '<b>raw</b><img src="x" onerror="alert(1)">',
].join('\n');

const offer = (body: string | null = kNotes) => ({
  rid: 1,
  currentVersion: '0.1.3',
  version: '0.1.4',
  date: null,
  body,
});

/** The native updater: check answers `check()`; the installation runs `install(channel)`. */
function shellWith(
  check: () => unknown,
  install?: (channel: number) => unknown,
  extra: Record<string, IpcHandler> = {},
) {
  const shell = installFakeShell({
    'updater.check': () => check(),
    'updater.download_and_install': ({ onEvent }) => install?.(Number(onEvent)) ?? null,
    'process.restart': () => null,
    'opener.open_url': () => null,
    ...extra,
  });
  window.__QV_SHELL__ = { transport: 'window' };
  return shell;
}

const sendEvent = (channel: number, event: string, data: object) =>
  window.__qvEvent?.('update-download', JSON.stringify({ channel, event, data }));

async function mount() {
  const view = render(<UpdateNotification />);
  await act(() => settle());
  return view;
}

// The notes' Markdown renderer loads on demand: slow on a busy machine.
describe('UpdateNotification', { timeout: 20_000 }, () => {
  afterEach(() => {
    leaveShell();
    vi.restoreAllMocks();
  });

  it('shows nothing and logs nothing when no update is offered', async () => {
    const consoleError = vi.spyOn(console, 'error');
    const shell = shellWith(() => null);
    const { container } = await mount();
    expect(container.innerHTML).toBe('');
    expect(shell.callsOf('updater.check')).toHaveLength(1);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('offers the version with its notes as Markdown, raw HTML as text and links sent to the opener', async () => {
    const shell = shellWith(() => offer());
    await mount();
    expect(screen.getByText('Update Available')).toBeTruthy();
    expect(screen.getByText('Version 0.1.4 is ready to install')).toBeTruthy();
    const notes = await screen.findByTestId('update-notes', {}, { timeout: 10_000 }); // loaded on demand
    expect(notes.querySelector('strong')?.textContent).toBe('Faster');
    expect(notes.querySelector('table td')?.textContent).toBe('1');
    expect(notes.querySelector('b, img, script')).toBeNull();
    expect(notes.textContent).toContain('<b>raw</b>');

    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    fireEvent(screen.getByText('the notes'), click);
    expect(click.defaultPrevented).toBe(true);
    await act(() => settle());
    expect(shell.callsOf('opener.open_url').map((c) => c.args.url)).toEqual(['https://example.org/notes']);
    expect(screen.getByText('Install Now')).toBeTruthy();
    expect(screen.getByText('Later')).toBeTruthy();
  });

  it('has no notes box without notes, and stays hidden once dismissed by Later or the cross', async () => {
    shellWith(() => offer(null));
    const later = await mount();
    expect(screen.getByText('Version 0.1.4 is ready to install')).toBeTruthy();
    expect(screen.queryByTestId('update-notes')).toBeNull();
    fireEvent.click(screen.getByText('Later'));
    expect(later.container.innerHTML).toBe('');
    later.unmount();

    const cross = await mount();
    fireEvent.click(screen.getByLabelText('Dismiss'));
    expect(cross.container.innerHTML).toBe('');
  });

  it.each([
    { contentLength: 1000, shown: ['0%', '25%', '100%'] },
    { contentLength: null, shown: ['0%', '0%', '0%'] },
  ])(
    'downloads with a progress bar and no way out, then restarts (length $contentLength)',
    async ({ contentLength, shown }) => {
      let channel = 0;
      let finish: (value: null) => void = () => undefined;
      const shell = shellWith(
        () => offer(),
        (c) => {
          channel = c;
          return new Promise((resolve) => (finish = resolve));
        },
      );
      await mount();
      fireEvent.click(screen.getByText('Install Now'));
      await act(() => settle());
      expect(screen.getByText('Downloading Update')).toBeTruthy();
      expect(screen.queryByLabelText('Dismiss')).toBeNull();
      expect(screen.queryByText('Install Now')).toBeNull();
      expect(screen.queryByText('Later')).toBeNull();

      act(() => sendEvent(channel, 'Started', { contentLength }));
      expect(screen.getByText(shown[0]!)).toBeTruthy();
      act(() => sendEvent(channel, 'Progress', { chunkLength: 250 }));
      expect(screen.getByText(shown[1]!)).toBeTruthy();
      act(() => sendEvent(channel, 'Progress', { chunkLength: 750 }));
      expect(screen.getByText(shown[2]!)).toBeTruthy();
      expect(screen.getByRole('progressbar')).toBeTruthy();

      await act(async () => {
        finish(null);
        await settle();
      });
      expect(shell.callsOf('process.restart')).toHaveLength(1);
    },
  );

  it('shows the error with Retry, which checks again and offers or hides the card', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let offered: unknown = offer();
    const shell = shellWith(
      () => offered,
      () => new NativeFailure('the package does not verify'),
    );
    const { container } = await mount();
    fireEvent.click(screen.getByText('Install Now'));
    await act(() => settle());
    expect(screen.getByText('Update Error')).toBeTruthy();
    expect(screen.getByText('Failed to install update')).toBeTruthy();
    expect(screen.queryByText(/does not verify/)).toBeNull();
    expect(shell.callsOf('process.restart')).toHaveLength(0);

    fireEvent.click(screen.getByText('Retry'));
    await act(() => settle());
    expect(screen.getByText('Update Available')).toBeTruthy();
    expect(screen.queryByText('Failed to install update')).toBeNull();

    fireEvent.click(screen.getByText('Install Now'));
    await act(() => settle());
    offered = null;
    fireEvent.click(screen.getByText('Retry'));
    await act(() => settle());
    expect(container.innerHTML).toBe('');
    expect(shell.callsOf('updater.download_and_install')).toHaveLength(2);
  });
});
