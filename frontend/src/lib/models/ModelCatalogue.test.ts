import { describe, expect, it } from 'vitest';

import {
  ModelCatalogue,
  checkModelCompatibility,
  formatFileSize,
  getCatalogueEntry,
  mmprojFileName,
  modelFileName,
  recommendModelForRam,
  setupShortlist,
  storedMmprojFileName,
} from './ModelCatalogue';

const entries = Object.values(ModelCatalogue);

describe('ModelCatalogue', () => {
  it('holds the twelve models in table order, each keyed by its own id', () => {
    expect(Object.keys(ModelCatalogue)).toEqual([
      'zai/glm-4.6v-flash',
      'deepseek/deepseek-r1-0528-qwen3-8b',
      'qwen/qwen2.5-3b-instruct',
      'qwen/qwen2.5-7b-instruct',
      'qwen/qwen2.5-14b-instruct',
      'qwen/qwen2.5-vl-7b-instruct',
      'qwen/qwen3-vl-4b-instruct',
      'qwen/qwen3-vl-8b-instruct',
      'qwen/qwen3-vl-30b-a3b-instruct-8bit',
      'openai/gpt-oss-20b',
      'google/gemma-3',
      'allenai/olmocr-2-7b',
    ]);
    for (const [id, entry] of Object.entries(ModelCatalogue)) expect(entry.id).toBe(id);
  });

  it('keeps every entry consistent: URLs, vision inputs, ratings, memory order', () => {
    const url = /^https:\/\/huggingface\.co\/[^/]+\/[^/]+\/resolve\/main\/[^/?]+\.gguf\?download=true$/;
    for (const entry of entries) {
      expect(entry.downloadUrl).toMatch(url);
      if (entry.mmprojUrl !== undefined) expect(entry.mmprojUrl).toMatch(url);
      const vision = entry.mmprojUrl !== undefined;
      expect(entry.modalities).toEqual({ input: vision ? ['text', 'image'] : ['text'], output: ['text'] });
      expect(entry.features.length).toBeGreaterThanOrEqual(3);
      expect(entry.features.length).toBeLessThanOrEqual(4);
      for (const rating of [entry.speedRating, entry.qualityRating]) expect([1, 2, 3, 4, 5]).toContain(rating);
      expect(entry.requirements.minimumRam).toBeLessThan(entry.requirements.recommendedRam);
      expect(entry.tool_call && entry.structured_output && entry.temperature).toBe(true);
    }
    expect(entries.filter((e) => e.mmprojUrl !== undefined).map((e) => e.id)).toEqual([
      'zai/glm-4.6v-flash',
      'qwen/qwen2.5-vl-7b-instruct',
      'qwen/qwen3-vl-4b-instruct',
      'qwen/qwen3-vl-8b-instruct',
      'qwen/qwen3-vl-30b-a3b-instruct-8bit',
      'allenai/olmocr-2-7b',
    ]);
    expect(setupShortlist.every((id) => getCatalogueEntry(id) !== undefined)).toBe(true);
  });

  it('derives file names without the query, and stores each vision model its own projector', () => {
    const glm = ModelCatalogue['zai/glm-4.6v-flash']!;
    expect(modelFileName(glm)).toBe('GLM-4.6V-Flash-Q4_K_M.gguf');
    expect(mmprojFileName(glm)).toBe('mmproj-F16.gguf');
    const stored = entries
      .filter((e) => e.mmprojUrl !== undefined)
      .map((e) => storedMmprojFileName(modelFileName(e), mmprojFileName(e)!));
    expect(stored).toEqual([
      'mmproj-GLM-4.6V-Flash-F16.gguf',
      'mmproj-Qwen2.5-VL-7B-Instruct-UD-Q4_K_XL-F16.gguf',
      'mmproj-Qwen3VL-4B-Instruct-F16.gguf',
      'mmproj-Qwen3VL-8B-Instruct-F16.gguf',
      'mmproj-Qwen3-VL-30B-A3B-Instruct-F16.gguf',
      'mmproj-allenai_olmOCR-7B-0225-preview-f16.gguf',
    ]);
    expect(new Set(stored).size).toBe(stored.length);
  });

  it('looks entries up by exact id only', () => {
    expect(getCatalogueEntry('google/gemma-3')?.name).toBe('Gemma 3');
    expect(getCatalogueEntry('Google/Gemma-3')).toBeUndefined();
    expect(getCatalogueEntry('toString')).toBeUndefined();
  });
});

describe('formatFileSize', () => {
  it.each([
    [0, '0 MB'],
    [1_073_741_823, '1024 MB'],
    [1_073_741_824, '1.0 GB'],
    [6_200_000_000, '5.8 GB'],
    [300_000_000, '286 MB'],
    [1_610_612_736, '1.5 GB'],
    [524_288, '1 MB'],
  ])('%d bytes is %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});

describe('recommendModelForRam', () => {
  it.each([
    [0, 'google/gemma-3'],
    [3.9, 'google/gemma-3'],
    [4, 'qwen/qwen3-vl-4b-instruct'],
    [7.99, 'qwen/qwen3-vl-4b-instruct'],
    [8, 'zai/glm-4.6v-flash'],
    [128, 'zai/glm-4.6v-flash'],
  ])('%d GB gives %s', (ram, id) => expect(recommendModelForRam(ram)).toBe(id));
});

describe('checkModelCompatibility', () => {
  it.each([
    ['zai/glm-4.6v-flash', 12, { compatible: true, reason: 'Works but may be slower (16GB+ recommended)' }],
    ['zai/glm-4.6v-flash', 16, { compatible: true }],
    ['qwen/qwen2.5-14b-instruct', 8, { compatible: false, reason: 'Requires at least 16GB RAM' }],
    [
      'qwen/qwen3-vl-30b-a3b-instruct-8bit',
      32,
      { compatible: true, reason: 'Works but may be slower (64GB+ recommended)' },
    ],
    ['no/such-model', 64, { compatible: false, reason: 'Model metadata not found' }],
  ])('%s with %d GB', (id, ram, verdict) => expect(checkModelCompatibility(id, ram)).toEqual(verdict));
});
