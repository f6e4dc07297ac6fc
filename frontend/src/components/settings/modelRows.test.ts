import { describe, expect, it } from 'vitest';

import { ModelCatalogue, modelFileName } from '@/lib/models/ModelCatalogue';
import type { DownloadProgressState } from '@/services/ModelDownloadService';

import { deriveModelRows } from './modelRows';

const catalogueIds = Object.keys(ModelCatalogue);
const gemma = modelFileName(ModelCatalogue['google/gemma-3']!);
const qwenVl = modelFileName(ModelCatalogue['qwen/qwen3-vl-4b-instruct']!);
const qwenVlProjector = 'mmproj-Qwen3VL-4B-Instruct-F16.gguf';
const glm = modelFileName(ModelCatalogue['zai/glm-4.6v-flash']!);

const progress = (filename: string, percentage: number): DownloadProgressState => ({
  filename,
  percentage,
  speed: 1.5,
  downloaded: percentage,
  total: 100,
  phase: filename.startsWith('mmproj-') ? 'mmproj' : 'model',
});

const ids = (rows: ReturnType<typeof deriveModelRows>) => rows.map((row) => row.id);

describe('deriveModelRows', () => {
  it('lists every catalogue model in order, none downloaded or active, when nothing is stored', () => {
    const rows = deriveModelRows([], null, {});
    expect(ids(rows)).toEqual(catalogueIds);
    expect(rows).toHaveLength(12);
    expect(rows.every((row) => !row.downloaded && !row.active && row.download === undefined)).toBe(true);
    expect(rows[0]).toMatchObject({
      provider: 'zai',
      fileName: glm,
      projectorFileName: 'mmproj-GLM-4.6V-Flash-F16.gguf',
    });
  });

  it.each([
    {
      name: 'an outside file named like a catalogue file makes that row active and first',
      downloaded: [],
      path: `/elsewhere/${gemma}`,
      first: ['google/gemma-3'],
      active: ['google/gemma-3'],
      count: 12,
    },
    {
      name: 'an outside file of another name makes no row active',
      downloaded: [],
      path: '/elsewhere/mine.gguf',
      first: ['zai/glm-4.6v-flash'],
      active: [],
      count: 12,
    },
    {
      name: 'active rows, then downloaded catalogue rows, custom rows, the rest; projectors get no row',
      downloaded: ['b-custom.gguf', qwenVlProjector, 'mmproj-F16.gguf', gemma, 'a-custom.gguf', glm],
      path: '/data/models/a-custom.gguf',
      first: [
        'custom/a-custom.gguf',
        'zai/glm-4.6v-flash',
        'google/gemma-3',
        'custom/b-custom.gguf',
        'deepseek/deepseek-r1-0528-qwen3-8b',
      ],
      active: ['custom/a-custom.gguf'],
      count: 14,
    },
    {
      name: 'an active catalogue row that is not downloaded comes before the custom rows',
      downloaded: ['x.gguf'],
      path: `/m/${gemma}`,
      first: ['google/gemma-3', 'custom/x.gguf', 'zai/glm-4.6v-flash'],
      active: ['google/gemma-3'],
      count: 13,
    },
  ])('$name', ({ downloaded, path, first, active, count }) => {
    const rows = deriveModelRows(downloaded, path, {});
    expect(ids(rows).slice(0, first.length)).toEqual(first);
    expect(rows.filter((row) => row.active).map((row) => row.id)).toEqual(active);
    expect(rows.filter((row) => row.fileName.startsWith('mmproj-'))).toEqual([]);
    expect(rows).toHaveLength(count);
  });

  it('gives a custom row its file name and no entry, and counts a catalogue file as the catalogue model', () => {
    const rows = deriveModelRows([gemma, 'mine.gguf'], null, {});
    expect(rows.find((row) => row.id === 'custom/mine.gguf')).toEqual({
      id: 'custom/mine.gguf',
      fileName: 'mine.gguf',
      downloaded: true,
      active: false,
    });
    expect(rows.filter((row) => row.fileName === gemma)).toHaveLength(1);
    expect(rows.find((row) => row.fileName === gemma)).toMatchObject({ id: 'google/gemma-3', downloaded: true });
  });

  it.each([
    { name: 'the model file below 100', downloads: { [qwenVl]: progress(qwenVl, 40) }, shown: [qwenVl, 40] },
    {
      name: 'the model file at 100 before the projector starts',
      downloads: { [qwenVl]: progress(qwenVl, 100) },
      shown: [qwenVl, 100],
    },
    {
      name: 'the projector once the model is full',
      downloads: { [qwenVl]: progress(qwenVl, 100), [qwenVlProjector]: progress(qwenVlProjector, 7) },
      shown: [qwenVlProjector, 7],
    },
  ])('a vision download shows $name', ({ downloads, shown }) => {
    const row = deriveModelRows([], null, downloads).find((r) => r.id === 'qwen/qwen3-vl-4b-instruct');
    expect([row?.download?.filename, row?.download?.percentage]).toEqual(shown);
    expect(row?.download?.phase).toBe(shown[0] === qwenVlProjector ? 'mmproj' : 'model');
  });
});
