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
  /**
   * The conversation `id` was deleted (`settled`: the native delete, while it runs): drops it
   * from the list and tells the chat showing it (`watchConversationDeletion`).
   */
  removeConversation: (id: string, settled?: Promise<unknown>) => void;
  /** Every conversation was deleted: empties the list and tells every open chat. */
  clearConversations: () => void;
}

/** What a deletion took: the conversations with these ids, or every one. */
export type ConversationDeletion = { ids: readonly string[] } | 'all';

const deletionListeners = new Set<(deletion: ConversationDeletion) => void>();
// Native deletes still running, so that creating the same id again waits for its delete.
const pendingDeletes = new Map<string, Promise<unknown>>();

function announceDeletion(deletion: ConversationDeletion): void {
  for (const listener of [...deletionListeners]) listener(deletion);
}

function trackDelete(id: string, settled: Promise<unknown>): void {
  const done = settled
    .catch(() => undefined)
    .finally(() => {
      if (pendingDeletes.get(id) === done) pendingDeletes.delete(id);
    });
  pendingDeletes.set(id, done);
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
  removeConversation: (id, settled) => {
    if (settled) trackDelete(id, settled);
    set((state) => ({ conversations: state.conversations.filter((c) => c.id !== id) }));
    announceDeletion({ ids: [id] });
  },
  clearConversations: () => {
    set({ conversations: [] });
    announceDeletion('all');
  },
}));

/**
 * Calls `onDeleted` whenever the conversation `id` is deleted (from the sidebar, or every
 * conversation at once), whether or not the list held it. Answers the function that ends the watch.
 */
export function watchConversationDeletion(id: string, onDeleted: () => void): () => void {
  const listener = (deletion: ConversationDeletion) => {
    if (deletion === 'all' || deletion.ids.includes(id)) onDeleted();
  };
  deletionListeners.add(listener);
  return () => deletionListeners.delete(listener);
}

/** Resolves once no native delete of `id` is running (at once when none is). */
export function deletionSettled(id: string): Promise<void> {
  return (pendingDeletes.get(id) ?? Promise.resolve()).then(() => undefined);
}
