// Generations in progress, by conversation id. Every change builds a new map.
import { useEffect, useState } from 'react';
import { create } from 'zustand';

export interface ActiveStream {
  conversationId: string;
  startedAt: number;
  abortController: AbortController;
}

export interface StreamState {
  activeStreams: Map<string, ActiveStream>;
  startStreaming: (conversationId: string, abortController: AbortController) => void;
  stopStreaming: (conversationId: string) => void;
  abortAllStreams: () => void;
}

export const useStreamStore = create<StreamState>()((set, get) => ({
  activeStreams: new Map(),
  startStreaming: (conversationId, abortController) =>
    set((state) => {
      const next = new Map(state.activeStreams);
      next.set(conversationId, { conversationId, startedAt: Date.now(), abortController });
      return { activeStreams: next };
    }),
  stopStreaming: (conversationId) =>
    set((state) => {
      const next = new Map(state.activeStreams);
      next.delete(conversationId);
      return { activeStreams: next };
    }),
  // Every send calls this first: with nothing running the map stays, so no list re-renders.
  abortAllStreams: () => {
    const { activeStreams } = get();
    if (activeStreams.size === 0) return;
    for (const stream of activeStreams.values()) stream.abortController.abort();
    set({ activeStreams: new Map() });
  },
}));

/**
 * The generations in progress, rendered at the priority of the change that made them. The
 * store's own hook renders at once, so a send's registration would render its reader before the
 * send's chat request is made; this one renders with the send.
 */
export function useActiveStreams(): ReadonlyMap<string, ActiveStream> {
  const [streams, setStreams] = useState(() => useStreamStore.getState().activeStreams);
  useEffect(() => {
    setStreams(useStreamStore.getState().activeStreams);
    return useStreamStore.subscribe((state) => setStreams(state.activeStreams));
  }, []);
  return streams;
}
