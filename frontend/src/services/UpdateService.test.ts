import { afterEach, describe, expect, it, vi } from 'vitest';

import { type IpcHandler, NativeFailure, installFakeShell, leaveShell } from '@/test/fakeShell';

import { UpdateService } from './UpdateService';

const kOffer = { rid: 3, currentVersion: '0.1.3', version: '0.1.4', date: '2025-06-01', body: '**New**' };

/** A native updater whose installation sends `events` on the page's channel, then answers. */
function updaterShell(events: unknown[], extra: Record<string, IpcHandler> = {}) {
  const shell = installFakeShell({
    'updater.check': () => kOffer,
    'updater.download_and_install': ({ onEvent }) => {
      window.__qvEvent?.(
        'update-download',
        JSON.stringify({ channel: Number(onEvent) + 1, event: 'Progress', data: { chunkLength: 99 } }),
      );
      for (const event of events)
        window.__qvEvent?.('update-download', JSON.stringify({ channel: onEvent, ...(event as object) }));
      return null;
    },
    'process.restart': () => null,
    ...extra,
  });
  window.__QV_SHELL__ = { transport: 'window' };
  return shell;
}

describe('UpdateService', () => {
  afterEach(() => {
    leaveShell();
    vi.restoreAllMocks();
  });

  it('answers the offered release, and no update when there is none or the check fails', async () => {
    installFakeShell({ 'updater.check': () => kOffer });
    expect(await UpdateService.checkForUpdates()).toEqual({
      available: true,
      version: '0.1.4',
      notes: '**New**',
      date: '2025-06-01',
    });

    installFakeShell({ 'updater.check': () => ({ ...kOffer, body: null, date: null }) });
    expect(await UpdateService.checkForUpdates()).toEqual({ available: true, version: '0.1.4' });

    installFakeShell({ 'updater.check': () => null });
    expect(await UpdateService.checkForUpdates()).toEqual({ available: false });

    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installFakeShell({ 'updater.check': () => new NativeFailure('update check failed: 404 Not Found') });
    expect(await UpdateService.checkForUpdates()).toEqual({ available: false });
    expect(consoleError).toHaveBeenCalledWith('Failed to check for updates:', 'update check failed: 404 Not Found');

    leaveShell();
    expect(await UpdateService.checkForUpdates()).toEqual({ available: false });
  });

  it.each([
    { contentLength: 300, total: 300, percentages: [0, 50, 100] },
    { contentLength: null, total: 0, percentages: [0, 0, 0] },
  ])(
    'reports progress of its own download (length $contentLength), then restarts',
    async ({ contentLength, total, percentages }) => {
      const shell = updaterShell([
        { event: 'Started', data: { contentLength } },
        { event: 'Progress', data: { chunkLength: 150 } },
        { event: 'Progress', data: { chunkLength: 150 } },
        { event: 'Finished', data: {} },
      ]);
      const reports: unknown[] = [];
      await UpdateService.downloadAndInstall((progress) => reports.push(progress));
      expect(reports).toEqual([
        { downloaded: 0, total, percentage: percentages[0] },
        { downloaded: 150, total, percentage: percentages[1] },
        { downloaded: 300, total, percentage: percentages[2] },
      ]);
      expect(shell.calls.map((c) => c.command)).toEqual([
        'updater.check',
        'updater.download_and_install',
        'process.restart',
      ]);
      expect(shell.callsOf('updater.download_and_install')[0]?.args.rid).toBe(3);
    },
  );

  it('fails without restarting when nothing is offered any more or the installation fails', async () => {
    let shell = updaterShell([], { 'updater.check': () => null });
    await expect(UpdateService.downloadAndInstall()).rejects.toThrow('No update available');
    expect(shell.callsOf('updater.download_and_install')).toHaveLength(0);

    shell = updaterShell([], {
      'updater.download_and_install': () =>
        new NativeFailure("Update not installed: the package's signature does not verify"),
    });
    await expect(UpdateService.downloadAndInstall()).rejects.toBe(
      "Update not installed: the package's signature does not verify",
    );
    expect(shell.callsOf('process.restart')).toHaveLength(0);
  });
});
