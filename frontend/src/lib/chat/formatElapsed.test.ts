import { describe, expect, it } from 'vitest';

import { formatElapsed } from './formatElapsed';

describe('formatElapsed', () => {
  it.each([
    [0, '0.0s'],
    [12_500, '12.5s'],
    [59_500, '59.5s'],
    [60_000, '1m 0s'],
    [65_200, '1m 5s'],
    [119_600, '2m 0s'],
    [3_599_400, '59m 59s'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});
