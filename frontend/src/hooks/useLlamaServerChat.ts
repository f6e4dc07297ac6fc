// The chat page's hook over one ChatEngine: starts the server for the chosen model, hands the
// engine this render's server and conversation store, and renders what the engine shows.
import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';
import { flushSync } from 'react-dom';
import { toast } from 'sonner';

import { useLlamaServer } from '@/hooks/useLlamaServer';
import { usePersistence } from '@/hooks/usePersistence';
import { contextSizeFor } from '@/lib/chat/buildChatRequest';
import { ChatEngine, type ChatEngineInputs } from '@/lib/chat/chatEngine';
import { chatEngineView } from '@/lib/chat/chatEngineState';
import { loadAnswerStream } from '@/lib/chat/loadAnswerStream';
import { holdsWord, kSystemClock } from '@/lib/chat/streamingBuffer';
import { watchConversationDeletion } from '@/stores/useConversationStore';
import { useModelStore } from '@/stores/useModelStore';
import { useStreamStore } from '@/stores/useStreamStore';

export { kNotRunning } from '@/lib/chat/chatEngine';
export type { ChatStatus } from '@/lib/chat/chatEngineState';
export type { OutgoingMessage, SendOptions } from '@/lib/chat/outgoingMessage';

function chatEngineFor(chatId: string, inputs: () => ChatEngineInputs): ChatEngine {
  return new ChatEngine({
    chatId,
    inputs,
    config: () => useModelStore.getState().localConfig,
    streams: useStreamStore,
    watchDeletion: (onDeleted) => watchConversationDeletion(chatId, onDeleted),
    transport: loadAnswerStream,
    notify: toast,
    log: console,
    clock: kSystemClock,
  });
}

export function useLlamaServerChat(chatId: string, onConversationCreated?: () => void) {
  const modelPath = useModelStore((state) => state.llamaCppModelPath);
  const localConfig = useModelStore((state) => state.localConfig);
  const server = useLlamaServer({
    modelPath: modelPath || undefined,
    autoStart: Boolean(modelPath),
    ctxSize: localConfig.numCtx,
    nGpuLayers: localConfig.gpuLayers,
    visionModelMaxContext: localConfig.visionModelMaxContext,
  });
  const persistence = usePersistence(chatId, modelPath || 'unknown');

  // What the engine reads when it needs it: the latest render's server and store calls.
  const current: ChatEngineInputs = {
    server: {
      isRunning: server.isRunning,
      apiUrl: server.apiUrl,
      apiKey: server.status?.api_key ?? null,
      ctxSize: server.ctxSize,
      vision: server.vision,
    },
    persistence,
    onConversationCreated,
  };
  const inputs = useRef(current);
  inputs.current = current;
  const engine = useMemo(() => chatEngineFor(chatId, () => inputs.current), [chatId]);
  // Each change renders at the priority of what made it, as a reducer's dispatch does: a store
  // hook (useSyncExternalStore) would render the chat at once, before a send's request goes out.
  const [, changed] = useReducer((count: number) => count + 1, 0);
  // The answer's first word renders at once, in the task that read it: at the stream's priority
  // it waited behind the rest of the chunks already read and the frame already due.
  useEffect(() => {
    let wordShown = false;
    return engine.subscribe(() => {
      const { phase } = engine.getSnapshot();
      const word = phase.name === 'streaming' && (wordShown || holdsWord(phase.text));
      const first = word && !wordShown;
      wordShown = word;
      if (first) flushSync(changed);
      else changed();
    });
  }, [engine]);
  const state = engine.getSnapshot();

  useEffect(() => engine.mount(), [engine]);
  useEffect(() => engine.serverCrashed(server.crashInfo), [engine, server.crashInfo]);

  const startServer = useCallback(async () => {
    if (modelPath) await server.start(modelPath);
  }, [modelPath, server]);

  const { isLoading, isStreaming, streamingContent, status: chatStatus } = chatEngineView(state.phase);
  return {
    messages: state.messages,
    loaded: state.loaded,
    isLoading,
    isStreaming,
    streamingContent,
    timeToFirstToken: state.timeToFirstToken,
    status: chatStatus,
    error: server.error ?? state.engineError,
    /** The context in tokens the request budget uses while the server runs, null when unknown. */
    contextSize: server.ctxSize ? Math.min(server.ctxSize, contextSizeFor(localConfig)) : null,
    isServerRunning: server.isRunning,
    isServerStarting: server.isStarting,
    serverStatus: server.status,
    sendMessage: engine.sendMessage,
    stopGeneration: engine.stopGeneration,
    startServer,
    stopServer: server.stop,
  };
}
