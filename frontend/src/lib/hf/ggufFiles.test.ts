import { describe, expect, it } from 'vitest';

import { type HfGgufFile, compareGgufFiles, fileBaseName, isPreferredQuant, modelChoices } from './ggufFiles';

describe('fileBaseName', () => {
  it.each([
    ['model.gguf', 'model.gguf'],
    ['Q4_K_M/model-00001-of-00002.gguf', 'model-00001-of-00002.gguf'],
    ['folder/', 'folder/'],
    ['', ''],
  ])('%s gives %s', (path, base) => expect(fileBaseName(path)).toBe(base));
});

describe('isPreferredQuant', () => {
  it.each([
    ['model-Q4_K_M.gguf', true],
    ['model-q4-k-m.gguf', true],
    ['model-Q4KM.gguf', true],
    ['Q4_K_M/model-00001-of-00002.gguf', false],
    ['sub/model-Q4_K_M-00001-of-00002.gguf', true],
    ['model-Q4_K_S.gguf', false],
    ['model-Q4_K_XL.gguf', false],
    ['model-Q5_K_M.gguf', false],
    ['model-Q4_0.gguf', false],
  ])('%s: %s', (name, preferred) => expect(isPreferredQuant(name)).toBe(preferred));
});

const file = (filename: string, sizeBytes?: number): HfGgufFile => ({
  filename,
  sizeBytes,
  isMmproj: filename.toLowerCase().includes('mmproj'),
});

describe('the listing order', () => {
  it.each([
    {
      name: 'models before projectors, smaller first',
      files: [file('model-Q8_0.gguf', 1e9), file('mmproj-model-f16.gguf', 3e8), file('model-Q4_K_M.gguf', 5e8)],
      order: ['model-Q4_K_M.gguf', 'model-Q8_0.gguf', 'mmproj-model-f16.gguf'],
    },
    {
      name: 'an unknown size after every size, equal sizes by name',
      files: [file('c.gguf'), file('b.gguf', 10), file('a.gguf', 10), file('MMPROJ-x.gguf', 1)],
      order: ['a.gguf', 'b.gguf', 'c.gguf', 'MMPROJ-x.gguf'],
    },
  ])('$name', ({ files, order }) => {
    expect([...files].sort(compareGgufFiles).map((f) => f.filename)).toEqual(order);
  });
});

describe('modelChoices', () => {
  it('offers a split model as one choice of all its parts, and drops one with a part missing', () => {
    const choices = modelChoices([
      file('model-Q4_K_M.gguf', 5),
      file('Q8_0/model-Q8_0-00002-of-00002.gguf', 7),
      file('Q8_0/model-Q8_0-00001-of-00002.gguf', 8),
      file('big-00001-of-00003.gguf', 1),
      file('big-00003-of-00003.gguf', 1),
    ]);
    expect(choices).toEqual([
      { ...file('model-Q4_K_M.gguf', 5), parts: ['model-Q4_K_M.gguf'] },
      {
        ...file('Q8_0/model-Q8_0-00001-of-00002.gguf', 15),
        parts: ['Q8_0/model-Q8_0-00001-of-00002.gguf', 'Q8_0/model-Q8_0-00002-of-00002.gguf'],
      },
    ]);
    expect(
      modelChoices([file('a-00001-of-00002.gguf', 1), file('a-00002-of-00002.gguf')])[0]?.sizeBytes,
    ).toBeUndefined();
  });
});
