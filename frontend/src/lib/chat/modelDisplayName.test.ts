import { describe, expect, it } from 'vitest';

import { modelDisplayName } from './modelDisplayName';

const catalogue = [
  {
    name: 'Gemma 3 4B',
    downloadUrl: 'https://hub.example/org/repo/resolve/main/gemma-3-4b-it-Q4_K_M.gguf?download=true',
  },
  { name: 'Tiny', downloadUrl: 'https://hub.example/org/tiny/resolve/main/tiny.gguf' },
];

describe('modelDisplayName', () => {
  it.each([
    ['gemma-3-4b-it-Q4_K_M.gguf', 'Gemma 3 4B'],
    ['tiny.gguf', 'Tiny'],
    ['Qwen3-VL-4B-Instruct-Q4_K_M.gguf', 'Qwen3 VL 4B Instruct'],
    ['model-q8_k_s.gguf', 'model'],
    ['Model-Q8_0.gguf', 'Model Q8_0'],
    ['a.gguf.gguf', 'a.gguf'],
    ['gemma-3-4b-it-Q4_K_M', 'gemma 3 4b it'],
  ])('%s → %s', (file, name) => {
    expect(modelDisplayName(file, catalogue)).toBe(name);
  });
});
