import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useStreamingBuffer } from './useStreamingBuffer';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-07T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('useStreamingBuffer', () => {
  it('shows the first chunk at once, then at most every 50 ms, and everything at the flush', () => {
    const { result } = renderHook(() => useStreamingBuffer());
    const setter = vi.fn();
    const onFirst = vi.fn();
    const buffer = result.current;
    buffer.resetStreamingState();
    vi.advanceTimersByTime(120);

    // 20 chunks, one every 10 ms.
    for (let i = 0; i < 20; i += 1) {
      act(() => buffer.processToken(`${i},`, setter, i === 0 ? onFirst : undefined));
      act(() => vi.advanceTimersByTime(10));
    }
    expect(onFirst).toHaveBeenCalledWith(120);
    expect(buffer.getTtft()).toBe(120);
    expect(setter.mock.calls[0]).toEqual(['0,']);
    // First chunk plus one update per 50 ms over the 200 ms that followed.
    expect(setter).toHaveBeenCalledTimes(5);
    // Never older than the last chunk appended before the update ran.
    for (const [shown] of setter.mock.calls) expect(buffer.contentRef.current.startsWith(shown as string)).toBe(true);

    act(() => buffer.processToken('end', setter));
    buffer.flushAndCleanup(setter);
    const full = Array.from({ length: 20 }, (_, i) => `${i},`).join('') + 'end';
    expect(setter).toHaveBeenLastCalledWith(full);
    const calls = setter.mock.calls.length;
    act(() => vi.advanceTimersByTime(200));
    expect(setter).toHaveBeenCalledTimes(calls);
    // The text stays readable after the flush until the next reset.
    expect(buffer.contentRef.current).toBe(full);
    buffer.resetStreamingState();
    expect(buffer.contentRef.current).toBe('');
    expect(buffer.getTtft()).toBeNull();
  });

  it('shows the first chunk with visible text at once, even right after white space', () => {
    const { result } = renderHook(() => useStreamingBuffer());
    const setter = vi.fn();
    result.current.resetStreamingState();
    act(() => result.current.processToken('\n', setter));
    act(() => vi.advanceTimersByTime(5));
    act(() => result.current.processToken(' ', setter));
    act(() => result.current.processToken('Hello', setter));
    act(() => result.current.processToken(' there', setter));
    expect(setter.mock.calls).toEqual([['\n'], ['\n Hello']]);
    act(() => vi.advanceTimersByTime(50));
    expect(setter).toHaveBeenLastCalledWith('\n Hello there');
    expect(setter).toHaveBeenCalledTimes(3);
  });

  it('cleanup cancels a pending update, and no time to first token is measured before a reset', () => {
    const { result } = renderHook(() => useStreamingBuffer());
    const setter = vi.fn();
    const onFirst = vi.fn();
    act(() => result.current.processToken('a', setter, onFirst));
    act(() => result.current.processToken('b', setter));
    result.current.cleanup();
    act(() => vi.advanceTimersByTime(100));
    expect(setter.mock.calls).toEqual([['a']]);
    expect(onFirst).not.toHaveBeenCalled();
    expect(result.current.getTtft()).toBeNull();
  });
});
