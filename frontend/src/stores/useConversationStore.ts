// The sidebar's list of conversations, in the native order (pinned first, then latest update).
import { create } from 'zustand';

import { ConversationService } from '@/lib/ConversationService';
import type { Conversation } from '@/lib/types';

export interface ConversationState {
  conversations: Conversation[];
  isLoading: boolean;
  initialized: boolean;
  fetchConversations: () => Promise<void>;
  addConversation: (conversation: Conversation) => void;
  removeConversation: (id: string) => void;
  clearConversations: () => void;
}

export const useConversationStore = create<ConversationState>()((set, get) => ({
  conversations: [],
  isLoading: false,
  initialized: false,
  fetchConversations: async () => {
    if (get().isLoading) return;
    set({ isLoading: true });
    try {
      const conversations = await ConversationService.listConversations(false);
      set({ conversations, isLoading: false, initialized: true });
    } catch (error) {
      console.error('Failed to fetch conversations:', error);
      set({ isLoading: false, initialized: true });
    }
  },
  addConversation: (conversation) => set((state) => ({ conversations: [conversation, ...state.conversations] })),
  removeConversation: (id) => set((state) => ({ conversations: state.conversations.filter((c) => c.id !== id) })),
  clearConversations: () => set({ conversations: [] }),
}));

/**
 * Calls `onRemoved` whenever the conversation `id` leaves the list (deleted from the sidebar,
 * or every conversation deleted at once). Answers the function that ends the watch.
 */
export function watchConversationRemoval(id: string, onRemoved: () => void): () => void {
  return useConversationStore.subscribe((state, previous) => {
    if (state.conversations === previous.conversations) return;
    const had = previous.conversations.some((c) => c.id === id);
    if (had && !state.conversations.some((c) => c.id === id)) onRemoved();
  });
}
