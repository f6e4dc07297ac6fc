import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { HfModelListing } from '@/lib/hf/hubApi';
import { serverController } from '@/services/serverController';
import { useImportStore } from '@/stores/useImportStore';
import { useModelStore } from '@/stores/useModelStore';

import { HuggingFaceImportDialog } from './HuggingFaceImportDialog';

vi.mock('sonner', () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), info: vi.fn(), success: vi.fn() }) }));

// Hub answers the test ends by hand, per repository.
const hub = vi.hoisted(() => {
  const later = <T,>() => {
    let resolve!: (value: T) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  };
  return { later, listings: new Map<string, ReturnType<typeof later<HfModelListing>>>() };
});
vi.mock('@/lib/hf/hubApi', () => ({
  getHfGgufListing: (repoId: string) => {
    const held = hub.later<HfModelListing>();
    hub.listings.set(repoId, held);
    return held.promise;
  },
  resolveHfDownloadUrl: async (repoId: string, file: string) => `https://hub.test/${repoId}/resolve/main/${file}`,
  probeContentLength: async () => undefined,
}));

const downloads = vi.hoisted(() => ({ model: vi.fn(), vision: vi.fn() }));
vi.mock('@/services/ModelDownloadService', () => ({
  ModelDownloadService: { downloadModel: downloads.model, downloadVisionModel: downloads.vision },
}));

const server = vi.hoisted(() => ({ status: vi.fn(), stop: vi.fn() }));
vi.mock('@/lib/commandBindings', () => ({
  commandBindings: { llamaServerStatus: server.status, llamaServerStop: server.stop },
}));

const kMiB = 1_048_576;
// Waits long enough for a busy machine.
const kWait = { timeout: 5000 };
const listingOf = (repoId: string, files: Array<[string, number?]>): HfModelListing => ({
  modelId: repoId,
  ggufFiles: files.map(([filename, sizeBytes]) => ({ filename, sizeBytes, isMmproj: filename.includes('mmproj') })),
});

const open = (modelId: string) =>
  act(() => useImportStore.getState().openHfImport(modelId, `quorvanta://models/hf/llm/${modelId}`));
const answerListing = (repoId: string, listing: HfModelListing) =>
  act(async () => {
    hub.listings.get(repoId)?.resolve(listing);
    await Promise.resolve();
  });
const downloadButton = () => screen.getByRole('button', { name: 'Download' });

// The dialog's first render loads its primitives: slow on a busy machine.
describe('HuggingFaceImportDialog', { timeout: 20_000 }, () => {
  beforeEach(() => {
    useImportStore.setState({ pendingHfImport: null });
    useModelStore.setState({ activeDownloads: {}, mmprojPairs: {}, llamaCppModelPath: null });
    hub.listings.clear();
    vi.clearAllMocks();
  });
  afterEach(() => vi.restoreAllMocks());

  it('preselects the preferred file, and drops a listing that comes after the id changed', async () => {
    render(<HuggingFaceImportDialog />);
    await open('org/first');
    expect(screen.getByText('Fetching model metadata…')).toBeTruthy();
    await open('org/second');
    await answerListing(
      'org/second',
      listingOf('org/second', [
        ['b-Q8_0.gguf', 9 * kMiB],
        ['b-Q4_K_M.gguf', 5 * kMiB],
        ['mmproj-b.gguf', kMiB],
      ]),
    );
    await answerListing('org/first', listingOf('org/first', [['a-Q4_K_M.gguf', 5]]));

    expect(screen.getByText('org/second')).toBeTruthy();
    expect(screen.getByRole('combobox', { name: 'Model file' }).textContent).toBe('b-Q4_K_M.gguf · Recommended');
    expect(screen.getByText('b-Q4_K_M.gguf (Q4_K_M)')).toBeTruthy();
    expect(screen.queryByText(/a-Q4_K_M/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Not included' })).toBeTruthy();
    await waitFor(() => expect(screen.getByText('Size: 5 MB')).toBeTruthy(), kWait);
  });

  it('shows the listing failure and the repository without model files', async () => {
    render(<HuggingFaceImportDialog />);
    await open('org/missing');
    await act(async () => {
      hub.listings.get('org/missing')?.reject(new Error('Hugging Face API error (not_found): 404'));
      await Promise.resolve();
    });
    expect(screen.getByText('Hugging Face API error (not_found): 404')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open on Hugging Face' })).toBeTruthy();
    expect((downloadButton() as HTMLButtonElement).disabled).toBe(true);

    await open('org/empty');
    await answerListing('org/empty', listingOf('org/empty', [['mmproj-only.gguf', 1]]));
    expect(screen.getByText(/files found in this repo\./).textContent).toBe('No .gguf files found in this repo.');
    expect((downloadButton() as HTMLButtonElement).disabled).toBe(true);
  });

  it('stores the projector pair of a vision download, and "Use now" stops a running server', async () => {
    downloads.vision.mockResolvedValue({ modelPath: '/models/m-Q4_K_M.gguf', mmprojPath: '/models/mmproj-m-f16.gguf' });
    server.status.mockResolvedValue({ status: 'ok', data: { running: true } });
    server.stop.mockResolvedValue({ status: 'ok', data: null });
    render(<HuggingFaceImportDialog />);
    await open('org/vision');
    await answerListing(
      'org/vision',
      listingOf('org/vision', [
        ['m-Q4_K_M.gguf', 5],
        ['mmproj-m-f16.gguf', 1],
      ]),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Not included' }));
    await waitFor(() => expect((downloadButton() as HTMLButtonElement).disabled).toBe(false), kWait);
    await act(async () => fireEvent.click(downloadButton()));
    await screen.findByText('Download complete. Model is ready to use.', undefined, kWait);
    expect(downloads.vision).toHaveBeenCalledWith(
      'https://hub.test/org/vision/resolve/main/m-Q4_K_M.gguf',
      'https://hub.test/org/vision/resolve/main/mmproj-m-f16.gguf',
    );
    expect(toast.info).toHaveBeenCalledWith('Downloading model (and vision projector)...');
    expect(toast.success).toHaveBeenCalledWith('Download complete');
    expect(useModelStore.getState().mmprojPairs).toEqual({ 'm-Q4_K_M.gguf': 'mmproj-m-f16.gguf' });

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Use now' })));
    expect(useModelStore.getState().llamaCppModelPath).toBe('/models/m-Q4_K_M.gguf');
    expect(server.stop).toHaveBeenCalledTimes(1);
    expect(toast.success).toHaveBeenCalledWith('Model selected');
    expect(useImportStore.getState().pendingHfImport).toBeNull();
  });

  it('"Use now" stops the server only after the start the controller is running has ended', async () => {
    downloads.model.mockResolvedValue('/models/n-Q4_K_M.gguf');
    server.status.mockResolvedValue({ status: 'ok', data: { running: true } });
    server.stop.mockResolvedValue({ status: 'ok', data: null });
    render(<HuggingFaceImportDialog />);
    await open('org/plain');
    await answerListing('org/plain', listingOf('org/plain', [['n-Q4_K_M.gguf', 5]]));
    await waitFor(() => expect((downloadButton() as HTMLButtonElement).disabled).toBe(false), kWait);
    await act(async () => fireEvent.click(downloadButton()));
    await screen.findByText('Download complete. Model is ready to use.', undefined, kWait);

    let endStart!: () => void;
    const start = serverController.run(() => new Promise<void>((resolve) => (endStart = resolve)));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Use now' })));
    expect(server.stop).not.toHaveBeenCalled();
    await act(async () => {
      endStart();
      await start;
    });
    await waitFor(() => expect(server.stop).toHaveBeenCalledTimes(1), kWait);
    expect(toast.success).toHaveBeenCalledWith('Model selected');
  });

  it('downloads every part of a split model, and a download that ends after the id changed offers nothing', async () => {
    let finish!: (path: string) => void;
    downloads.model.mockImplementationOnce(() => new Promise<string>((resolve) => (finish = resolve)));
    downloads.model.mockResolvedValue('/models/part-2');
    render(<HuggingFaceImportDialog />);
    await open('org/split');
    await answerListing(
      'org/split',
      listingOf('org/split', [
        ['s-Q4_K_M-00002-of-00002.gguf', 3 * kMiB],
        ['s-Q4_K_M-00001-of-00002.gguf', 4 * kMiB],
      ]),
    );
    expect(screen.getByRole('combobox', { name: 'Model file' }).textContent).toBe(
      's-Q4_K_M-00001-of-00002.gguf · 2 parts · Recommended',
    );
    await waitFor(() => expect(screen.getByText('Size: 7 MB')).toBeTruthy(), kWait);
    await act(async () => fireEvent.click(downloadButton()));
    expect(screen.getByRole('button', { name: 'Downloading...' })).toBeTruthy();

    useModelStore.getState().updateDownloadProgress('s-Q4_K_M-00001-of-00002.gguf', {
      filename: 's-Q4_K_M-00001-of-00002.gguf',
      percentage: 42.25,
      speed: 1.5,
      downloaded: 1,
      total: 2,
      phase: 'model',
    });
    await screen.findByText('Downloading: 42.3% (1.5 MB/s)', undefined, kWait);
    expect(screen.getByText('Download in progress')).toBeTruthy();

    await open('org/next');
    await act(async () => {
      finish('/models/s-Q4_K_M-00001-of-00002.gguf');
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(downloads.model.mock.calls.map(([url]) => url)).toEqual([
      'https://hub.test/org/split/resolve/main/s-Q4_K_M-00001-of-00002.gguf',
      'https://hub.test/org/split/resolve/main/s-Q4_K_M-00002-of-00002.gguf',
    ]);
    expect(toast.success).toHaveBeenCalledWith('Download complete');
    expect(useModelStore.getState().activeDownloads).toEqual({});
    // The dialog shows the new request: still loading, nothing to use.
    expect(screen.getByText('org/next')).toBeTruthy();
    expect(screen.getByText('Fetching model metadata…')).toBeTruthy();
    expect(screen.queryByText('Download complete. Model is ready to use.')).toBeNull();
    expect((screen.getByRole('button', { name: 'Use now' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
