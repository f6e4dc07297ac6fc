import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { NativeFailure, installFakeShell, leaveShell } from '@/test/fakeShell';

import { ModelDownloadService } from './ModelDownloadService';

const failure = (message: string) => new NativeFailure({ category: 'model', message, recoverable: true });

describe('ModelDownloadService.downloadModel', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    leaveShell();
  });

  // Downloads with the native answers in turn; answers the outcome and the number of calls.
  async function download(answers: unknown[], url = 'https://hub.test/m/model-500M.gguf') {
    const shell = installFakeShell({
      download_gguf_model: () => answers[shell.callsOf('download_gguf_model').length - 1] ?? '/models/x.gguf',
    });
    const outcome = ModelDownloadService.downloadModel(url).then(
      (path) => ({ path }),
      (error: unknown) => ({ error }),
    );
    await vi.runAllTimersAsync();
    return { outcome: await outcome, calls: shell.callsOf('download_gguf_model') };
  }

  it('retries a host error and a broken-off body, then answers the stored path', async () => {
    const { outcome, calls } = await download([
      failure('Download failed with status: 503 Service Unavailable'),
      new NativeFailure({
        category: 'model',
        message: 'Error downloading chunk: Connection reset by peer',
        recoverable: true,
        suggestion: 'Download interrupted. Please try again.',
      }),
      '/models/model-500M.gguf',
    ]);
    expect(outcome).toEqual({ path: '/models/model-500M.gguf' });
    expect(calls.map((c) => c.args)).toEqual(Array(3).fill({ url: 'https://hub.test/m/model-500M.gguf' }));
  });

  it.each([
    'A download of model-500M.gguf is already in progress',
    'Download failed with status: 404 Not Found',
    'Download failed with status: 501 Not Implemented',
  ])('fails at once with "%s", whatever digits its text holds', async (message) => {
    const { outcome, calls } = await download([failure(message)]);
    expect(outcome).toEqual({ error: expect.objectContaining({ message }) });
    expect(calls).toHaveLength(1);
  });
});
