import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { kEndPinMs, useEndPin } from './useEndPin';

afterEach(() => vi.useRealTimers());

describe('useEndPin', () => {
  const parent = document.createElement('div');

  it('keeps the end once rows are shown, and lets go after a while', () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ last }) => useEndPin(parent, last, true), {
      initialProps: { last: null as string | null },
    });
    expect(result.current()).toBe(false);
    rerender({ last: 'a' });
    expect(result.current()).toBe(true);
    act(() => vi.advanceTimersByTime(kEndPinMs - 1));
    expect(result.current()).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current()).toBe(false);
  });

  it('keeps the end again when the last row changes at the end, but not when the user scrolled away', () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ last, atBottom }) => useEndPin(parent, last, atBottom), {
      initialProps: { last: 'streaming', atBottom: true },
    });
    act(() => vi.advanceTimersByTime(kEndPinMs));
    rerender({ last: 'stored', atBottom: true });
    expect(result.current()).toBe(true);
    act(() => vi.advanceTimersByTime(kEndPinMs));
    rerender({ last: 'stored', atBottom: false });
    rerender({ last: 'next', atBottom: false });
    expect(result.current()).toBe(false);
  });

  it('carries a running hold over to the next last row, and holds for the own message wherever the view is', () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ last, atBottom, own }) => useEndPin(parent, last, atBottom, own), {
      initialProps: { last: 'answer', atBottom: true, own: 'question' },
    });
    // The answer grew past the view in one step: the list reports the view off the end.
    rerender({ last: 'stored', atBottom: false, own: 'question' });
    expect(result.current()).toBe(true);
    act(() => vi.advanceTimersByTime(kEndPinMs));
    expect(result.current()).toBe(false);
    // The next question and the start of its answer come in one render.
    rerender({ last: 'reply', atBottom: false, own: 'next question' });
    expect(result.current()).toBe(true);
    act(() => vi.advanceTimersByTime(kEndPinMs));
    rerender({ last: 'reply stored', atBottom: false, own: 'next question' });
    expect(result.current()).toBe(false);
  });

  it.each(['wheel', 'touchstart', 'keydown', 'pointerdown'])('lets go at once on %s in the list', (name) => {
    const { result } = renderHook(() => useEndPin(parent, 'a', true));
    expect(result.current()).toBe(true);
    parent.dispatchEvent(new Event(name));
    expect(result.current()).toBe(false);
  });
});
