import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ModelCatalogue } from '@/lib/models/ModelCatalogue';
import { NativeFailure, installFakeShell, leaveShell, settle } from '@/test/fakeShell';
import { useModelStore } from '@/stores/useModelStore';

import { downloadCatalogueModel, loadModelByName, unloadModel } from './modelActions';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), info: vi.fn(), warning: vi.fn(), error: vi.fn() } }));

const gemma = ModelCatalogue['google/gemma-3']!;
const notRunning = { category: 'model', message: 'llama-server is not running', recoverable: true };

describe('the Models tab actions', () => {
  beforeEach(() => {
    vi.clearAllMocks();
    useModelStore.setState({ activeDownloads: {}, llamaCppModelPath: '/m/kept.gguf' });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => leaveShell());

  it('joins a second download of the same file instead of writing it twice', async () => {
    let finish: (path: string) => void = () => undefined;
    const shell = installFakeShell({
      download_gguf_model: () => new Promise<string>((resolve) => (finish = resolve)),
    });
    const refreshed = vi.fn();
    const first = downloadCatalogueModel(gemma, refreshed);
    const second = downloadCatalogueModel(gemma, refreshed);
    await settle();
    expect(shell.callsOf('download_gguf_model')).toHaveLength(1);
    expect(Object.keys(useModelStore.getState().activeDownloads)).toEqual(['gemma-3-270m-it-Q4_K_M.gguf']);
    finish('/data/models/gemma-3-270m-it-Q4_K_M.gguf');
    await Promise.all([first, second]);
    expect(vi.mocked(toast.success)).toHaveBeenCalledWith('Gemma 3 downloaded!');
    expect(refreshed).toHaveBeenCalledTimes(2);
    expect(useModelStore.getState().activeDownloads).toEqual({});
  });

  it.each([
    { name: 'a stop', answer: null, success: ['AI stopped'], error: [] },
    { name: 'a server already stopped', answer: new NativeFailure(notRunning), success: [], error: [] },
    {
      name: 'another failure',
      answer: new NativeFailure({ ...notRunning, message: 'kill failed' }),
      success: [],
      error: ['Failed to stop AI'],
    },
  ])('unload after $name', async ({ answer, success, error }) => {
    installFakeShell({ llama_server_stop: () => answer });
    await unloadModel();
    expect(vi.mocked(toast.success).mock.calls.map((c) => c[0])).toEqual(success);
    expect(vi.mocked(toast.error).mock.calls.map((c) => c[0])).toEqual(error);
  });

  it('keeps the model path when the chosen file is gone', async () => {
    installFakeShell({ get_model_path: () => new NativeFailure({ ...notRunning, message: 'Model not found' }) });
    await loadModelByName('gone.gguf');
    expect(vi.mocked(toast.error)).toHaveBeenCalledWith('Failed to select model');
    expect(useModelStore.getState().llamaCppModelPath).toBe('/m/kept.gguf');
  });
});
