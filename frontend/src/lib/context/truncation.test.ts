import { describe, expect, it } from 'vitest';

import { estimateTokens, kTruncationMarker, truncateForContext, truncateToTokenBudget } from './truncation';

// A text whose every position is identifiable, so head and tail can be checked exactly.
const sample = (length: number) => Array.from({ length }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');

const hasLoneSurrogate = (text: string) =>
  /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);

describe('estimateTokens', () => {
  it.each([
    ['abcde', 2],
    ['', 0],
    [undefined, 0],
    ['abcd', 1],
  ])('%j is %d tokens', (text, tokens) => expect(estimateTokens(text)).toBe(tokens));
});

describe('truncateForContext', () => {
  it('keeps a text that fits an 8,192 context and cuts one character more into head, marker, tail', () => {
    const fits = sample(14_384);
    expect(truncateForContext(fits, 8192)).toEqual({
      text: fits,
      wasTruncated: false,
      originalTokens: 3596,
      finalTokens: 3596,
      tokensRemoved: 0,
    });
    const long = sample(14_385);
    const cut = truncateForContext(long, 8192);
    expect(cut.text).toBe(long.slice(0, 1436) + kTruncationMarker + long.slice(-12_897));
    expect(cut).toMatchObject({ wasTruncated: true, originalTokens: 3597, finalTokens: 3596, tokensRemoved: 1 });
  });

  it.each([
    [16_384, 47_152],
    [32_768, 112_688],
    [131_072, 505_904],
  ])('cuts for a %d context to exactly %d characters', (context, length) => {
    const cut = truncateForContext(sample(length * 2), context);
    expect(cut.text).toHaveLength(length);
    expect(cut.text).toContain(kTruncationMarker);
  });

  it.each([2048, 4096, 4608])('leaves room in a small %d context and keeps a text that fits', (context) => {
    const cut = truncateForContext(sample(100_000), context);
    expect(cut.wasTruncated).toBe(true);
    expect(cut.text).toContain(kTruncationMarker);
    // The cut text and the reserved answer fit inside the context.
    expect(cut.finalTokens).toBeGreaterThan(context / 2);
    expect(cut.finalTokens + context / 4).toBeLessThanOrEqual(context);
    const short = sample(cut.text.length);
    expect(truncateForContext(short, context).text).toBe(short);
  });

  it('never splits a surrogate pair at the head or the tail cut', () => {
    const emoji = '😀'; // two UTF-16 units
    const long = emoji.repeat(10_000); // 20,000 units
    for (const context of [2048, 8192]) {
      const cut = truncateForContext(long, context);
      expect(cut.wasTruncated).toBe(true);
      expect(hasLoneSurrogate(cut.text)).toBe(false);
      const [head, tail] = cut.text.split(kTruncationMarker);
      expect((head!.length % 2) + (tail!.length % 2)).toBe(0);
    }
    // An odd head budget: 1,436 units would end in the middle of an emoji.
    const mixed = 'x' + emoji.repeat(8000);
    expect(hasLoneSurrogate(truncateForContext(mixed, 8192).text)).toBe(false);
  });
});

describe('truncateToTokenBudget', () => {
  it('keeps only the head and the marker when the tail has no room', () => {
    const text = sample(100);
    const cut = truncateToTokenBudget(text, { maxTokens: 13, numKeep: 1 });
    expect(cut.text).toBe(text.slice(0, 1) + kTruncationMarker);
  });

  it('drops the marker when the budget cannot even hold it', () => {
    const text = sample(100);
    const cut = truncateToTokenBudget(text, { maxTokens: 5, numKeep: 1 });
    expect(cut.text).toBe(text.slice(0, 4) + text.slice(-16));
  });

  it('leaves the marker out on request', () => {
    const text = sample(100);
    expect(truncateToTokenBudget(text, { maxTokens: 10, numKeep: 2, addIndicator: false }).text).toBe(
      text.slice(0, 8) + text.slice(-32),
    );
  });
});
