// Saves the partial answer when the local server crashes while a generation streams.
import { type MutableRefObject, useEffect, useRef } from 'react';

import { answerMessage, kCrashSuffix } from '@/lib/chat/generationRecord';
import type { ChatMessage } from '@/lib/chatMessage';
import type { LlamaServerCrashEvent } from '@/lib/types';

export const kCrashError = 'Server crashed during generation';

export interface CrashRecoveryInput {
  crashInfo: LlamaServerCrashEvent | null;
  isStreaming: boolean;
  streamingContentRef: MutableRefObject<string>;
  onAddMessage: (message: ChatMessage) => void;
  onSaveMessage: (message: ChatMessage) => Promise<void> | void;
  onError: (error: string) => void;
  onResetStreaming: () => void;
}

export function useCrashRecovery({
  crashInfo,
  isStreaming,
  streamingContentRef,
  onAddMessage,
  onSaveMessage,
  onError,
  onResetStreaming,
}: CrashRecoveryInput): void {
  const handledRef = useRef<LlamaServerCrashEvent | null>(null);

  useEffect(() => {
    if (!crashInfo || crashInfo.was_intentional || handledRef.current === crashInfo) return;
    // Whatever happens, an event is looked at once: one that arrived while idle is never acted
    // upon later, also not when a new generation starts.
    handledRef.current = crashInfo;
    if (!isStreaming) return;

    console.error('[useCrashRecovery] Server crashed during streaming');
    const partial = streamingContentRef.current;
    if (partial) {
      const message = answerMessage(partial, kCrashSuffix);
      onAddMessage(message);
      void onSaveMessage(message);
    }
    onResetStreaming();
    onError(kCrashError);
  }, [crashInfo, isStreaming, streamingContentRef, onAddMessage, onSaveMessage, onError, onResetStreaming]);
}
