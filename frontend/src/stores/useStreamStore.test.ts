import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';

import { useActiveStreams, useStreamStore } from './useStreamStore';

beforeEach(() => useStreamStore.setState({ activeStreams: new Map() }));

describe('the stream store', () => {
  it('leaves its map alone when nothing runs, and aborts what does', () => {
    const idle = useStreamStore.getState().activeStreams;
    useStreamStore.getState().abortAllStreams();
    expect(useStreamStore.getState().activeStreams).toBe(idle);

    const controller = new AbortController();
    useStreamStore.getState().startStreaming('chat-1', controller);
    useStreamStore.getState().abortAllStreams();
    expect([controller.signal.aborted, useStreamStore.getState().activeStreams.size]).toEqual([true, 0]);
  });

  it('gives its readers every change, including one made before they subscribed', () => {
    let early = true;
    const { result } = renderHook(() => {
      const streams = useActiveStreams();
      // Between the first render and the subscription in its effect.
      if (early) useStreamStore.getState().startStreaming('early', new AbortController());
      early = false;
      return streams;
    });
    expect([...result.current.keys()]).toEqual(['early']);
    act(() => useStreamStore.getState().startStreaming('chat-1', new AbortController()));
    expect([...result.current.keys()]).toEqual(['early', 'chat-1']);
    act(() => useStreamStore.getState().stopStreaming('early'));
    expect([...result.current.keys()]).toEqual(['chat-1']);
  });
});
