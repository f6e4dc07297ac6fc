// Generations in progress, by conversation id. Every change builds a new map.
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
  abortAllStreams: () => {
    for (const stream of get().activeStreams.values()) stream.abortController.abort();
    set({ activeStreams: new Map() });
  },
}));
