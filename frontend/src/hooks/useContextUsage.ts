// The context meter's figures for the open chat plus the text being typed. The window size and
// the conversation's count are memoised apart, so a keystroke only recounts the typed text.
import { useMemo } from 'react';

import type { ChatMessage } from '@/lib/chatMessage';
import {
  type ContextUsage,
  contextUsage,
  contextWindowSize,
  conversationTokens,
  usageTokenCount,
} from '@/lib/contextUsage';
import { ModelCatalogue } from '@/lib/models/ModelCatalogue';
import { useModelStore } from '@/stores/useModelStore';

const kCatalogue = Object.values(ModelCatalogue);

/**
 * `serverContextSize` is the context the running server really has, when known: the window is
 * never larger, as the engine never budgets past it.
 */
export function useContextUsage(
  input: string,
  messages: readonly ChatMessage[],
  isModelLoaded: boolean,
  serverContextSize?: number | null,
): ContextUsage {
  const numCtx = useModelStore((state) => state.localConfig.numCtx);
  const visionModelMaxContext = useModelStore((state) => state.localConfig.visionModelMaxContext);
  const modelPath = useModelStore((state) => state.llamaCppModelPath);

  const maxTokens = useMemo(() => {
    const window = contextWindowSize(numCtx, visionModelMaxContext, modelPath, kCatalogue);
    return serverContextSize ? Math.min(window, serverContextSize) : window;
  }, [numCtx, visionModelMaxContext, modelPath, serverContextSize]);
  const conversation = useMemo(() => conversationTokens(messages), [messages]);
  const tokenCount = usageTokenCount(conversation, input);
  return useMemo(() => contextUsage(tokenCount, maxTokens, isModelLoaded), [tokenCount, maxTokens, isModelLoaded]);
}
