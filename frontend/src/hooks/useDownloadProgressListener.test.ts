import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { leaveShell } from '@/test/fakeShell';
import type { ModelCatalogueEntry } from '@/lib/models/ModelCatalogue';
import { ModelDownloadService } from '@/services/ModelDownloadService';
import { runModelDownload } from '@/services/runModelDownload';
import { useModelStore } from '@/stores/useModelStore';

import { useDownloadProgressListener } from './useDownloadProgressListener';

const send = (filename: string, percentage: number) =>
  act(() =>
    window.__qvEvent?.(
      'download-progress',
      JSON.stringify({ downloaded: percentage * 10, total: 1000, percentage, filename, speed_mbps: 2.5 }),
    ),
  );

describe('useDownloadProgressListener', () => {
  afterEach(leaveShell);

  it('keeps one entry per file with its phase, and stops copying after unmount', async () => {
    window.__QV_SHELL__ = { transport: 'window' };
    const { unmount } = renderHook(() => useDownloadProgressListener());
    await act(async () => {});
    await send('Qwen3VL-4B-Instruct-Q4_K_M.gguf', 10);
    await send('Qwen3VL-4B-Instruct-Q4_K_M.gguf', 40);
    await send('mmproj-Qwen3VL-4B-Instruct-F16.gguf', 5);
    const downloads = useModelStore.getState().activeDownloads;
    expect(downloads['Qwen3VL-4B-Instruct-Q4_K_M.gguf']).toEqual({
      filename: 'Qwen3VL-4B-Instruct-Q4_K_M.gguf',
      percentage: 40,
      speed: 2.5,
      downloaded: 400,
      total: 1000,
      phase: 'model',
    });
    expect(downloads['mmproj-Qwen3VL-4B-Instruct-F16.gguf']?.phase).toBe('mmproj');
    unmount();
    await send('late.gguf', 1);
    expect(useModelStore.getState().activeDownloads['late.gguf']).toBeUndefined();
  });

  it("drops the last events of a download that ended here, and follows the file's next download", async () => {
    window.__QV_SHELL__ = { transport: 'window' };
    renderHook(() => useDownloadProgressListener());
    await act(async () => {});
    const entry = { downloadUrl: 'https://models.example/org/repo/resolve/main/tiny.gguf' } as ModelCatalogueEntry;
    let finish = (_path: string) => {};
    vi.spyOn(ModelDownloadService, 'downloadModel').mockImplementation(
      () => new Promise<string>((resolve) => (finish = resolve)),
    );
    const first = runModelDownload(entry);
    await send('tiny.gguf', 60);
    expect(useModelStore.getState().activeDownloads['tiny.gguf']?.percentage).toBe(60);
    finish('/models/tiny.gguf');
    await first;
    // The transfer's last events come after its answer.
    await send('tiny.gguf', 99);
    await send('tiny.gguf', 100);
    expect(useModelStore.getState().activeDownloads['tiny.gguf']).toBeUndefined();

    const second = runModelDownload(entry);
    await send('tiny.gguf', 20);
    expect(useModelStore.getState().activeDownloads['tiny.gguf']?.percentage).toBe(20);
    finish('/models/tiny.gguf');
    await second;
    vi.restoreAllMocks();
  });
});
