import { afterEach, describe, expect, it, vi } from 'vitest';

import { installFakeShell, leaveShell } from '@/test/fakeShell';
import { ModelDownloadService } from '@/services/ModelDownloadService';

import { findMmprojPath } from './findMmprojPath';

function access(downloaded: string[]) {
  return {
    listDownloadedModels: async () => downloaded,
    getModelPath: async (name: string) => `/models/${name}`,
  };
}

describe('findMmprojPath', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, string, string[], string | undefined]>([
    [
      'the catalogue match without a vision word',
      'Qwen3VL-4B-Instruct-Q4_K_M.gguf',
      ['Qwen3VL-4B-Instruct-Q4_K_M.gguf', 'mmproj-Qwen3VL-4B-Instruct-F16.gguf'],
      'mmproj-Qwen3VL-4B-Instruct-F16.gguf',
    ],
    [
      'the stored name of a generic projector, before the generic one',
      'GLM-4.6V-Flash-Q4_K_M.gguf',
      ['mmproj-F16.gguf', 'mmproj-GLM-4.6V-Flash-F16.gguf'],
      'mmproj-GLM-4.6V-Flash-F16.gguf',
    ],
    [
      'a generic projector stored under the old name',
      'GLM-4.6V-Flash-Q4_K_M.gguf',
      ['mmproj-F16.gguf'],
      'mmproj-F16.gguf',
    ],
    [
      'the base keeping "-UD-Q4_K_XL"',
      'Qwen2.5-VL-7B-Instruct-UD-Q4_K_XL.gguf',
      ['mmproj-Qwen2.5-VL-7B-Instruct-UD-Q4_K_XL-F16.gguf', 'mmproj-F16.gguf'],
      'mmproj-Qwen2.5-VL-7B-Instruct-UD-Q4_K_XL-F16.gguf',
    ],
    ['no vision word and no catalogue match', 'Qwen2.5-7B-Instruct-Q4_K_M.gguf', ['mmproj-F16.gguf'], undefined],
    ['a vision word with a generic projector', 'my-vision-Q8.gguf', ['mmproj-f16.gguf'], 'mmproj-f16.gguf'],
    ['a case-insensitive name', 'Foo-VL-Q4_K_M.gguf', ['MMPROJ-FOO-VL-F16.GGUF'], 'MMPROJ-FOO-VL-F16.GGUF'],
    [
      'a fuzzy match',
      'my-vision-model-Q5_K_M.gguf',
      ['a.gguf', 'mmproj-My_Vision_Model-q8.gguf'],
      'mmproj-My_Vision_Model-q8.gguf',
    ],
    ['a vision word inside another word', 'evaluation-VLM-Q4_K_M.gguf', ['mmproj-F16.gguf'], undefined],
  ])('finds %s', async (_label, model, downloaded, found) => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    expect(await findMmprojPath(model, access(downloaded))).toBe(found && `/models/${found}`);
  });

  const kPaired = { 'model-Q4_K_M.gguf': 'mmproj-model-f16.gguf', 'Foo-VL-Q4_K_M.gguf': 'mmproj-other.gguf' };
  it.each<[string, string, string[], string | undefined]>([
    // Neither a vision word nor a catalogue entry: only the stored pair finds it.
    ['a paired projector', 'model-Q4_K_M.gguf', ['mmproj-model-f16.gguf'], 'mmproj-model-f16.gguf'],
    [
      'a paired projector before the usual names',
      'Foo-VL-Q4_K_M.gguf',
      ['mmproj-Foo-VL-F16.gguf', 'mmproj-other.gguf'],
      'mmproj-other.gguf',
    ],
    [
      'the usual names when the paired file is gone',
      'Foo-VL-Q4_K_M.gguf',
      ['mmproj-Foo-VL-F16.gguf'],
      'mmproj-Foo-VL-F16.gguf',
    ],
    ['nothing for a model without a pair', 'model-Q8_0.gguf', ['mmproj-model-f16.gguf'], undefined],
  ])('finds %s', async (_label, model, downloaded, found) => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const paired = { ...access(downloaded), pairedMmproj: (name: string) => kPaired[name as keyof typeof kPaired] };
    expect(await findMmprojPath(model, paired)).toBe(found && `/models/${found}`);
  });

  it('answers nothing after a warning when the list cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const failing = { ...access([]), listDownloadedModels: () => Promise.reject(new Error('boom')) };
    expect(await findMmprojPath('Foo-VL.gguf', failing)).toBeUndefined();
    expect(warn).toHaveBeenCalledWith('Failed to check for mmproj file:', expect.any(Error));
  });
});

describe('ModelDownloadService.downloadVisionModel', () => {
  afterEach(() => {
    leaveShell();
    vi.unstubAllGlobals();
  });

  it('stores a generic projector under the model-derived name, after the model', async () => {
    const shell = installFakeShell({
      download_gguf_model: ({ url, fileName }) =>
        `/models/${String(fileName ?? String(url).split('/').pop()?.split('?')[0])}`,
    });
    const hub = 'https://huggingface.co/unsloth/GLM-4.6V-Flash-GGUF/resolve/main/';
    const result = await ModelDownloadService.downloadVisionModel(
      `${hub}GLM-4.6V-Flash-Q4_K_M.gguf?download=true`,
      `${hub}mmproj-F16.gguf?download=true`,
    );
    expect(result).toEqual({
      modelPath: '/models/GLM-4.6V-Flash-Q4_K_M.gguf',
      mmprojPath: '/models/mmproj-GLM-4.6V-Flash-F16.gguf',
    });
    expect(shell.callsOf('download_gguf_model').map((c) => c.args)).toEqual([
      { url: `${hub}GLM-4.6V-Flash-Q4_K_M.gguf?download=true` },
      { url: `${hub}mmproj-F16.gguf?download=true`, fileName: 'mmproj-GLM-4.6V-Flash-F16.gguf' },
    ]);
  });

  it('joins a second download of a file already in progress', async () => {
    let finish: (path: string) => void = () => undefined;
    const shell = installFakeShell({
      download_gguf_model: () => new Promise<string>((resolve) => (finish = resolve)),
    });
    const url = 'https://huggingface.co/a/b/resolve/main/m-Q4_K_M.gguf?download=true';
    const first = ModelDownloadService.downloadModel(url);
    const second = ModelDownloadService.downloadModel(url);
    await vi.waitFor(() => expect(shell.callsOf('download_gguf_model')).toHaveLength(1));
    finish('/models/m-Q4_K_M.gguf');
    expect(await Promise.all([first, second])).toEqual(['/models/m-Q4_K_M.gguf', '/models/m-Q4_K_M.gguf']);
    // Once it ended, the same file can be downloaded again.
    const again = ModelDownloadService.downloadModel(url);
    await vi.waitFor(() => expect(shell.callsOf('download_gguf_model')).toHaveLength(2));
    finish('/models/m-Q4_K_M.gguf');
    await again;
  });
});
