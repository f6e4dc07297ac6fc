// One chat's road to the conversation store: create the conversation once, save messages
// with their images, load them back, and ask whether the conversation exists. Failures are
// logged and swallowed; nothing here throws at its caller.
import { useCallback, useEffect, useRef } from 'react';

import type { ChatMessage, ChatMessagePart, ChatRole } from '@/lib/chatMessage';
import { commandBindings } from '@/lib/commandBindings';
import { fallbackTextPart, fromStoredPart, kSentTextType, sentTextPart, toStoredPart } from '@/lib/storedParts';
import type { Message } from '@/lib/types';
import { deletionSettled, useConversationStore, watchConversationDeletion } from '@/stores/useConversationStore';

export interface ImageInput {
  base64: string;
  mediaType: string;
}

export interface Persistence {
  createConversation: (title: string) => Promise<void>;
  saveMessage: (message: ChatMessage, images?: ImageInput[]) => Promise<void>;
  loadMessages: () => Promise<ChatMessage[]>;
  conversationExists: () => Promise<boolean>;
}

async function loadPart(part: ChatMessagePart): Promise<ChatMessagePart> {
  if (part.type !== 'file' || !part.url?.startsWith('file://')) return part;
  try {
    const result = await commandBindings.loadFileContent(part.url);
    if (result.status !== 'ok') return part;
    const { base64, mediaType } = result.data;
    return { ...part, url: `data:${mediaType};base64,${base64}`, size: Math.round(base64.length * 0.75) };
  } catch (error) {
    console.error('[usePersistence] Failed to load file content:', error);
    return part;
  }
}

function parseParts(stored: Message): unknown[] {
  try {
    const parsed: unknown = JSON.parse(stored.parts);
    if (!Array.isArray(parsed)) throw new Error('parts are not a list');
    return parsed;
  } catch (error) {
    console.error('[usePersistence] Failed to parse parts:', error);
    return [];
  }
}

const isSentText = (part: { type?: string | null }): boolean => part.type === kSentTextType;

function shownText(parts: readonly ChatMessagePart[]): string {
  return parts
    .filter((part) => part.type === 'text')
    .map((part) => part.text ?? '')
    .join('');
}

const isImage = (part: { type: string | null; mediaType: string | null }): boolean =>
  part.type === 'file' && (part.mediaType ?? '').startsWith('image/');

// The content is what the message sent when that was kept, else its text parts joined.
async function toChatMessage(stored: Message): Promise<ChatMessage> {
  const read = parseParts(stored).map(fromStoredPart);
  const sent = read.find(isSentText);
  const parts = await Promise.all(read.filter((part) => !isSentText(part)).map(loadPart));
  const content = sent?.text ?? shownText(parts);
  return { id: stored.id, role: stored.role as ChatRole, content, parts, createdAt: new Date(stored.created_at) };
}

export function usePersistence(chatId: string, modelId: string): Persistence {
  const createdRef = useRef(false);
  const creatingRef = useRef<Promise<void> | null>(null);
  const addConversation = useConversationStore((state) => state.addConversation);

  // A new chat id, or the conversation deleted while open: the next message creates it again.
  useEffect(() => {
    createdRef.current = false;
    creatingRef.current = null;
    return watchConversationDeletion(chatId, () => {
      createdRef.current = false;
    });
  }, [chatId]);

  const createConversation = useCallback(
    async (title: string) => {
      if (createdRef.current) return;
      // A creation already running is joined, so the sidebar never gets the entry twice.
      if (creatingRef.current) return creatingRef.current;
      const run = (async () => {
        try {
          // Created again after a delete: the old row must be gone before the new one is made.
          await deletionSettled(chatId);
          const result = await commandBindings.createConversation({
            id: chatId,
            title: title || 'New Chat',
            model_id: modelId,
            backend: 'llamacpp',
          });
          if (result.status === 'ok') {
            createdRef.current = true;
            addConversation(result.data);
            console.log('[usePersistence] Conversation created:', result.data.id);
          } else {
            console.error('[usePersistence] Failed to create conversation:', result.error);
          }
        } catch (error) {
          console.error('[usePersistence] Error creating conversation:', error);
        } finally {
          creatingRef.current = null;
        }
      })();
      creatingRef.current = run;
      return run;
    },
    [chatId, modelId, addConversation],
  );

  const saveMessage = useCallback(
    async (message: ChatMessage, images?: ImageInput[]) => {
      try {
        const pageParts = (message.parts ?? []).map(toStoredPart);
        let parts: object[] = pageParts;
        if (images && images.length > 0) {
          const saved = await commandBindings.saveAttachments(message.id, images);
          if (saved.status === 'ok') {
            // The stored image files replace the inline pictures; texts and documents' tiles stay.
            parts = [...saved.data, ...pageParts.filter((part) => !isImage(part))];
            console.log('[usePersistence] Saved', saved.data.length, 'attachment(s)');
          } else {
            console.error('[usePersistence] Failed to save attachments:', saved.error);
          }
        }
        if (parts.length === 0 && message.content) parts = [fallbackTextPart(message.content)];
        else if (message.role === 'user' && message.content && message.content !== shownText(message.parts ?? [])) {
          parts = [...parts, sentTextPart(message.content)];
        }
        const result = await commandBindings.saveMessage({
          conversation_id: chatId,
          role: message.role,
          parts: JSON.stringify(parts),
          model_used: message.role === 'assistant' ? modelId : null,
        });
        if (result.status === 'ok') console.log('[usePersistence] Message saved:', message.role);
        else console.error('[usePersistence] Failed to save message:', result.error);
      } catch (error) {
        console.error('[usePersistence] Error saving message:', error);
      }
    },
    [chatId, modelId],
  );

  const loadMessages = useCallback(async (): Promise<ChatMessage[]> => {
    try {
      const result = await commandBindings.loadMessages(chatId);
      if (result.status !== 'ok') {
        console.error('[usePersistence] Failed to load messages:', result.error);
        return [];
      }
      const messages = await Promise.all(result.data.map(toChatMessage));
      console.log('[usePersistence] Loaded', messages.length, 'messages');
      return messages;
    } catch (error) {
      console.error('[usePersistence] Error loading messages:', error);
      return [];
    }
  }, [chatId]);

  const conversationExists = useCallback(async (): Promise<boolean> => {
    try {
      const result = await commandBindings.getConversation(chatId);
      if (result.status === 'ok' && result.data) {
        createdRef.current = true;
        return true;
      }
      return false;
    } catch {
      return false;
    }
  }, [chatId]);

  return { createConversation, saveMessage, loadMessages, conversationExists };
}
