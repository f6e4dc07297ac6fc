import { describe, expect, it } from 'vitest';

import { buildRecommendation, maxModelSizeOf } from './buildRecommendation';
import { compatibilityNote } from './modelChoice';
import { memoryFigure } from './systemEstimate';

const kLimited = 'Limited memory detected. We recommend the Lite model for your system.';
const kMinimum = (gb: number) =>
  `Your system meets minimum requirements. For best performance, ${gb}GB+ RAM is recommended.`;

describe('buildRecommendation', () => {
  it.each([
    { memory: 3, id: 'google/gemma-3', gpuLayers: 0, contextSize: 1024, warning: kLimited, size: '7B' },
    { memory: 4, id: 'qwen/qwen3-vl-4b-instruct', gpuLayers: 35, contextSize: 2048, warning: kMinimum(8), size: '4B' },
    { memory: 8, id: 'zai/glm-4.6v-flash', gpuLayers: 35, contextSize: 2048, warning: kMinimum(16), size: '7B' },
    { memory: 16, id: 'zai/glm-4.6v-flash', gpuLayers: 999, contextSize: 128_000, warning: undefined, size: '7B' },
  ])('at $memory GB recommends $id', ({ memory, id, gpuLayers, contextSize, warning, size }) => {
    const recommendation = buildRecommendation(memory);
    expect(recommendation).toEqual({ maxModelSize: size, recommendedModelId: id, gpuLayers, contextSize, warning });
    expect('warning' in recommendation).toBe(warning !== undefined);
  });

  it('takes 16 GB when the web view gives no memory figure or 0, and rounds a given one', () => {
    expect(memoryFigure({})).toBe(16);
    expect(memoryFigure({ deviceMemory: 0 })).toBe(16);
    expect(memoryFigure({ deviceMemory: 3.6 })).toBe(4);
    expect(buildRecommendation(memoryFigure({})).recommendedModelId).toBe('zai/glm-4.6v-flash');
  });

  it.each([
    ['qwen/qwen3-vl-4b-instruct', '4B'],
    ['some/model-12B', '12B'],
    ['vendor/tiny 3b chat', '3B'],
    ['google/gemma-3', '7B'],
    ['zai/glm-4.6v-flash', '7B'],
    ['x/abc4b', '7B'],
  ])('reads the size of %s as %s', (key, size) => {
    expect(maxModelSizeOf(key)).toBe(size);
  });
});

describe("the model cards' compatibility note", () => {
  // The cards judge by 0.8 of the memory figure.
  it.each([
    { memory: 12.8, id: 'zai/glm-4.6v-flash', note: 'Works but may be slower (16GB+ recommended)' },
    { memory: 12.8, id: 'google/gemma-3', note: undefined },
    { memory: 3.2, id: 'qwen/qwen3-vl-4b-instruct', note: 'May run slowly on your computer' },
    { memory: 2.4, id: 'google/gemma-3', note: 'May run slowly on your computer' },
  ])('$id at $memory GB: $note', ({ memory, id, note }) => {
    expect(compatibilityNote(id, memory)).toBe(note);
  });
});
