import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useChatDraft } from './useChatDraft';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('useChatDraft', () => {
  it('writes 500 ms after the last change, and clearing removes the key at once', () => {
    const { result } = renderHook(() => useChatDraft('a'));
    act(() => result.current.setDraft('he'));
    act(() => vi.advanceTimersByTime(400));
    act(() => result.current.setDraft('hello'));
    act(() => vi.advanceTimersByTime(499));
    expect(localStorage.getItem('chat-draft-a')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(localStorage.getItem('chat-draft-a')).toBe('hello');

    act(() => result.current.setDraft('hello!'));
    act(() => result.current.setDraft(''));
    expect(localStorage.getItem('chat-draft-a')).toBeNull();
    act(() => vi.advanceTimersByTime(1000));
    expect(localStorage.getItem('chat-draft-a')).toBeNull();
    expect(result.current.draft).toBe('');
  });

  it('reads each chat its own draft, and leaving within 500 ms drops the last change', () => {
    localStorage.setItem('chat-draft-b', 'draft of b');
    const { result, rerender, unmount } = renderHook(({ id }) => useChatDraft(id), { initialProps: { id: 'a' } });
    expect(result.current.draft).toBe('');
    act(() => result.current.setDraft('typed in a'));
    rerender({ id: 'b' });
    expect(result.current.draft).toBe('draft of b');
    act(() => vi.advanceTimersByTime(1000));
    expect(localStorage.getItem('chat-draft-a')).toBeNull();

    act(() => result.current.setDraft('more of b'));
    unmount();
    act(() => vi.advanceTimersByTime(1000));
    expect(localStorage.getItem('chat-draft-b')).toBe('draft of b');
  });

  it('lives in memory when storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const { result } = renderHook(() => useChatDraft('a'));
    act(() => result.current.setDraft('kept'));
    act(() => vi.advanceTimersByTime(600));
    expect(result.current.draft).toBe('kept');
  });
});
