// The unsent input of each chat, kept in local storage under "chat-draft-{chatId}".
import { useCallback, useEffect, useRef, useState } from 'react';

export const kDraftWriteDelayMs = 500;

export function draftKey(chatId: string): string {
  return `chat-draft-${chatId}`;
}

// Storage may be unavailable; every failure is ignored and the draft lives in memory only.
function readDraft(chatId: string): string {
  try {
    return localStorage.getItem(draftKey(chatId)) ?? '';
  } catch {
    return '';
  }
}

function writeDraft(chatId: string, draft: string): void {
  try {
    if (draft === '') localStorage.removeItem(draftKey(chatId));
    else localStorage.setItem(draftKey(chatId), draft);
  } catch {
    // ignored
  }
}

export function useChatDraft(chatId: string): { draft: string; setDraft: (draft: string) => void } {
  const [state, setState] = useState(() => ({ chatId, draft: readDraft(chatId) }));
  const pendingRef = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Another chat: read its own draft (during render, so the old text never shows for it).
  let current = state;
  if (state.chatId !== chatId) {
    current = { chatId, draft: readDraft(chatId) };
    setState(current);
  }

  const cancelPending = useCallback(() => {
    if (pendingRef.current !== null) {
      clearTimeout(pendingRef.current);
      pendingRef.current = null;
    }
  }, []);

  // Leaving the chat drops a write that has not happened yet.
  useEffect(() => cancelPending, [chatId, cancelPending]);

  const setDraft = useCallback(
    (draft: string) => {
      setState({ chatId, draft });
      cancelPending();
      if (draft === '') {
        writeDraft(chatId, '');
        return;
      }
      pendingRef.current = setTimeout(() => {
        pendingRef.current = null;
        writeDraft(chatId, draft);
      }, kDraftWriteDelayMs);
    },
    [chatId, cancelPending],
  );

  return { draft: current.draft, setDraft };
}
