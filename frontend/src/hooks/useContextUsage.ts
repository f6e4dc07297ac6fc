// The context meter's figures for the open chat plus the text being typed. The window size and
// the conversation's count are memoised apart, so a keystroke only recounts the typed text.
import { useMemo } from 'react';

import type { ChatMessage } from '@/lib/chatMessage';
import { type ContextUsage, contextUsage, contextWindowSize, conversationTokens, usageTokenCount } from '@/lib/contextUsage';
import { ModelCatalogue } from '@/lib/models/ModelCatalogue';
import { useModelStore } from '@/stores/useModelStore';

const kCatalogue = Object.values(ModelCatalogue);

export function useContextUsage(input: string, messages: readonly ChatMessage[], isModelLoaded: boolean): ContextUsage {
  const numCtx = useModelStore((state) => state.localConfig.numCtx);
  const visionModelMaxContext = useModelStore((state) => state.localConfig.visionModelMaxContext);
  const modelPath = useModelStore((state) => state.llamaCppModelPath);

  const maxTokens = useMemo(
    () => contextWindowSize(numCtx, visionModelMaxContext, modelPath, kCatalogue),
    [numCtx, visionModelMaxContext, modelPath],
  );
  const conversation = useMemo(() => conversationTokens(messages), [messages]);
  const tokenCount = usageTokenCount(conversation, input);
  return useMemo(() => contextUsage(tokenCount, maxTokens, isModelLoaded), [tokenCount, maxTokens, isModelLoaded]);
}
