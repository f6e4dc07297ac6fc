import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { holdsWord, StreamingBuffer } from './streamingBuffer';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-07T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('StreamingBuffer', () => {
  it('shows the first chunk at once, then at most every 50 ms, and everything at the flush', () => {
    const buffer = new StreamingBuffer();
    const setter = vi.fn();
    const onFirst = vi.fn();
    buffer.resetStreamingState();
    vi.advanceTimersByTime(120);

    // 20 chunks, one every 10 ms.
    for (let i = 0; i < 20; i += 1) {
      buffer.processToken(`${i},`, setter, i === 0 ? onFirst : undefined);
      vi.advanceTimersByTime(10);
    }
    expect(onFirst).toHaveBeenCalledWith(120);
    expect(buffer.getTtft()).toBe(120);
    expect(setter.mock.calls[0]).toEqual(['0,']);
    // First chunk plus one update per 50 ms over the 200 ms that followed.
    expect(setter).toHaveBeenCalledTimes(5);
    // Never older than the last chunk appended before the update ran.
    for (const [shown] of setter.mock.calls) expect(buffer.content.startsWith(shown as string)).toBe(true);

    buffer.processToken('end', setter);
    buffer.flushAndCleanup(setter);
    const full = Array.from({ length: 20 }, (_, i) => `${i},`).join('') + 'end';
    expect(setter).toHaveBeenLastCalledWith(full);
    const calls = setter.mock.calls.length;
    vi.advanceTimersByTime(200);
    expect(setter).toHaveBeenCalledTimes(calls);
    // The text stays readable after the flush until the next reset.
    expect(buffer.content).toBe(full);
    buffer.resetStreamingState();
    expect(buffer.content).toBe('');
    expect(buffer.getTtft()).toBeNull();
  });

  it.each([
    { opening: 'a line break', first: '\n', second: ' ' },
    { opening: 'a quote', first: '>', second: ' ' },
    { opening: 'a heading', first: '#', second: '# ' },
    { opening: 'bold text', first: '*', second: '*' },
  ])('shows the first chunk with a word in it at once, after $opening', ({ first, second }) => {
    const buffer = new StreamingBuffer();
    const setter = vi.fn();
    buffer.resetStreamingState();
    buffer.processToken(first, setter);
    vi.advanceTimersByTime(5);
    buffer.processToken(second, setter);
    buffer.processToken('Hello', setter);
    buffer.processToken(' there', setter);
    expect(setter.mock.calls).toEqual([[first], [`${first}${second}Hello`]]);
    vi.advanceTimersByTime(50);
    expect(setter).toHaveBeenLastCalledWith(`${first}${second}Hello there`);
    expect(setter).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['Hello', true],
    ['42', true],
    ['Über', true],
    ['海', true],
    ['🌊', true],
    ['\n \t', false],
    ['> ## **_`~- |', false],
  ])('holdsWord(%j) is %s', (text, expected) => {
    expect(holdsWord(text)).toBe(expected);
  });

  it('cleanup cancels a pending update, and no time to first token is measured before a reset', () => {
    const buffer = new StreamingBuffer();
    const setter = vi.fn();
    const onFirst = vi.fn();
    buffer.processToken('a', setter, onFirst);
    buffer.processToken('b', setter);
    buffer.cleanup();
    vi.advanceTimersByTime(100);
    expect(setter.mock.calls).toEqual([['a']]);
    expect(onFirst).not.toHaveBeenCalled();
    expect(buffer.getTtft()).toBeNull();
  });
});
