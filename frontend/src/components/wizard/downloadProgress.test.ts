import { describe, expect, it } from 'vitest';

import type { DownloadProgressState } from '@/services/ModelDownloadService';
import { shownProgress } from '@/services/runModelDownload';

import { remainingTimeText } from './downloadProgress';

const kMiB = 1_048_576;
const entry = (over: Partial<DownloadProgressState>): DownloadProgressState => ({
  filename: 'm.gguf',
  percentage: 0,
  speed: 0,
  downloaded: 0,
  total: 0,
  phase: 'model',
  ...over,
});

describe('remainingTimeText', () => {
  it.each([
    { speed: 0, left: 100 * kMiB, text: 'Calculating...' },
    { speed: -1, left: 100 * kMiB, text: 'Calculating...' },
    { speed: 2, left: 2 * 59.4 * kMiB, text: '59s remaining' },
    { speed: 1, left: 0.4 * kMiB, text: '0s remaining' },
    { speed: 2, left: 2 * 60 * kMiB, text: '1m 0s remaining' },
    { speed: 1, left: 125.6 * kMiB, text: '2m 6s remaining' },
    { speed: 0.5, left: 0.5 * 3601 * kMiB, text: '60m 1s remaining' },
  ])('$left bytes at $speed MB/s: $text', ({ speed, left, text }) => {
    expect(remainingTimeText(entry({ speed, total: left + 1000, downloaded: 1000 }))).toBe(text);
  });
});

describe('shownProgress', () => {
  const model = entry({ filename: 'm.gguf', percentage: 40 });
  const fullModel = entry({ filename: 'm.gguf', percentage: 100 });
  const projector = entry({ filename: 'mmproj-m.gguf', percentage: 5, phase: 'mmproj' });

  it('shows the model until it is full, then the projector, else the model', () => {
    expect(shownProgress({ 'm.gguf': model, 'mmproj-m.gguf': projector }, 'm.gguf', 'mmproj-m.gguf')).toBe(model);
    expect(shownProgress({ 'm.gguf': fullModel, 'mmproj-m.gguf': projector }, 'm.gguf', 'mmproj-m.gguf')).toBe(
      projector,
    );
    expect(shownProgress({ 'm.gguf': fullModel }, 'm.gguf', 'mmproj-m.gguf')).toBe(fullModel);
    expect(shownProgress({ 'mmproj-m.gguf': projector }, 'm.gguf', 'mmproj-m.gguf')).toBe(projector);
    expect(shownProgress({}, 'm.gguf', undefined)).toBeUndefined();
  });
});
