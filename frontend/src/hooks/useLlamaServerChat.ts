// The engine behind one open chat: loads its messages, streams answers straight from the local
// llama-server, saves both sides, and ends every generation as finished, interrupted, crashed or
// failed. One GenerationRecord per send owns the partial answer, so it is saved at most once.
// First, so that it runs before the SDK's modules build their schemas.
import '@/lib/zodWithoutEval';

import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import { streamText, type UserContent } from 'ai';
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';

import { kCrashError } from '@/hooks/useCrashRecovery';
import { useLlamaServer } from '@/hooks/useLlamaServer';
import { usePersistence, type ImageInput } from '@/hooks/usePersistence';
import { useStreamingBuffer } from '@/hooks/useStreamingBuffer';
import {
  buildChatRequest,
  contextSizeFor,
  fitWindowToBudget,
  selectHistoryWindow,
  systemPromptFor,
} from '@/lib/chat/buildChatRequest';
import { failureReport, failureText } from '@/lib/chat/failureBranch';
import { answerMessage, GenerationRecord, kTimeoutSuffix } from '@/lib/chat/generationRecord';
import type { ChatMessage, ChatMessagePart } from '@/lib/chatMessage';
import {
  ValidationError,
  convertImageToPng,
  createStreamWatchdog,
  dataUrlToBytes,
  estimateTokens,
  promptBudget,
  truncateForContext,
  validateChatInput,
} from '@/lib/context';
import { watchConversationDeletion } from '@/stores/useConversationStore';
import { useModelStore } from '@/stores/useModelStore';
import { useStreamStore } from '@/stores/useStreamStore';

export const kNotRunning = 'llama-server is not running';
const kWatchdogMs = 60_000;
const kDefaultApiUrl = 'http://127.0.0.1:18081';

export interface OutgoingMessage {
  role?: 'user';
  content?: string;
  parts?: ChatMessagePart[];
}

export type ChatStatus = 'ready' | 'submitted' | 'streaming';

function messageText(message: OutgoingMessage): string {
  if (message.content) return message.content;
  return (message.parts ?? [])
    .filter((part) => part.type === 'text')
    .map((part) => part.text ?? '')
    .join('');
}

function isImagePart(part: ChatMessagePart): boolean {
  return part.type === 'file' && (part.mediaType ?? '').startsWith('image/');
}

async function userContent(message: ChatMessage, contextSize: number): Promise<UserContent> {
  const content: Exclude<UserContent, string> = [];
  if (message.content) {
    const cut = truncateForContext(message.content, contextSize);
    if (cut.wasTruncated) {
      console.log(
        `[useLlamaServerChat] Truncated content: ${cut.originalTokens} -> ${cut.finalTokens} tokens (removed ${cut.tokensRemoved})`,
      );
    }
    content.push({ type: 'text', text: cut.text });
  }
  for (const part of message.parts ?? []) {
    if (!isImagePart(part) || !part.url?.startsWith('data:')) continue;
    const png = await convertImageToPng(part.url);
    content.push({ type: 'image', image: dataUrlToBytes(png), mediaType: png.slice(5, png.indexOf(';')) });
  }
  return content;
}

function contentTokens(content: UserContent | undefined): number {
  if (typeof content === 'string') return estimateTokens(content);
  return (content ?? []).reduce((sum, part) => sum + (part.type === 'text' ? estimateTokens(part.text) : 0), 0);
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
  const buffer = useStreamingBuffer();

  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [isLoading, setIsLoading] = useState(false);
  const [isStreaming, setIsStreaming] = useState(false);
  const [streamingContent, setStreamingContent] = useState('');
  const [timeToFirstToken, setTimeToFirstToken] = useState<number | null>(null);
  const [engineError, setEngineError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);

  const messagesRef = useRef<ChatMessage[]>([]);
  const knownRef = useRef(false);
  const deletedRef = useRef(false);
  const mountedRef = useRef(true);
  const generationRef = useRef<GenerationRecord | null>(null);
  const handledCrashRef = useRef<unknown>(null);
  messagesRef.current = messages;

  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
    };
  }, []);

  // Opening the chat: load it once, and show a generation of an earlier engine still running.
  useEffect(() => {
    if (loaded) return;
    let cancelled = false;
    void (async () => {
      if (await persistence.conversationExists()) {
        knownRef.current = true;
        const stored = await persistence.loadMessages();
        if (cancelled) return;
        if (stored.length > 0) setMessages(stored);
        if (useStreamStore.getState().activeStreams.has(chatId)) {
          setIsStreaming(true);
          setStreamingContent('Continuing generation...');
        }
      }
      if (!cancelled) setLoaded(true);
    })();
    return () => {
      cancelled = true;
    };
  }, [chatId, loaded, persistence]);

  // The conversation deleted while open: the page keeps showing it until the next message,
  // which starts it afresh (stored again, titled after that message, without the old history).
  useEffect(
    () =>
      watchConversationDeletion(chatId, () => {
        knownRef.current = false;
        deletedRef.current = true;
      }),
    [chatId],
  );

  // When this chat's generation leaves the stream store, settle on the stored messages.
  useEffect(() => {
    let present = useStreamStore.getState().activeStreams.has(chatId);
    return useStreamStore.subscribe((state) => {
      const now = state.activeStreams.has(chatId);
      if (present && !now && mountedRef.current) {
        void persistence.loadMessages().then((stored) => {
          if (!mountedRef.current) return;
          if (stored.length > 0) setMessages(stored);
          setIsStreaming(false);
          setStreamingContent('');
        });
      }
      present = now;
    });
  }, [chatId, persistence]);

  const appendMessage = useCallback((message: ChatMessage) => {
    if (mountedRef.current) setMessages((previous) => [...previous, message]);
  }, []);

  // A crash while this engine streams: the record saves the partial answer once, whichever of
  // the event and the dropped connection comes first.
  const crashInfo = server.crashInfo;
  useEffect(() => {
    if (!crashInfo || crashInfo.was_intentional || handledCrashRef.current === crashInfo) return;
    handledCrashRef.current = crashInfo;
    const generation = generationRef.current;
    if (!generation) return;
    console.error('[useCrashRecovery] Server crashed during streaming');
    void generation.crashed();
    if (mountedRef.current) {
      setIsLoading(false);
      setIsStreaming(false);
      setStreamingContent('');
      setEngineError(kCrashError);
    }
  }, [crashInfo]);

  const { isRunning, apiUrl, status, ctxSize: serverCtxSize } = server;
  const sendMessage = useCallback(
    async (message: OutgoingMessage): Promise<void> => {
      useStreamStore.getState().abortAllStreams();
      if (!isRunning) throw new Error(kNotRunning);

      const provider = createOpenAICompatible({
        name: 'llama-server',
        baseURL: `${apiUrl ?? kDefaultApiUrl}/v1`,
        apiKey: status?.api_key ?? 'no-key',
      });
      const imageParts = (message.parts ?? []).filter(isImagePart);
      const images = imageParts.map((part) => part.url ?? '').filter((url) => url.startsWith('data:image/'));
      let clean: string;
      try {
        clean = validateChatInput(messageText(message), images);
      } catch (error) {
        if (error instanceof ValidationError) {
          toast.error(error.message, { duration: 5000 });
          return;
        }
        throw error;
      }
      const stored: ImageInput[] = imageParts.map((part) => {
        const url = part.url ?? '';
        const at = url.indexOf(';base64,');
        return { base64: at >= 0 ? url.slice(at + 8) : url, mediaType: part.mediaType || 'image/png' };
      });
      const userMessage: ChatMessage = {
        id: `user-${Date.now()}`,
        role: 'user',
        content: clean,
        parts: message.parts && message.parts.length > 0 ? message.parts : [{ type: 'text', text: clean }],
        createdAt: new Date(),
      };
      // Only a chat without a stored conversation is unknown: a new one, or one deleted while open.
      const afresh = !knownRef.current && deletedRef.current;
      if (!knownRef.current) {
        knownRef.current = true;
        deletedRef.current = false;
        await persistence.createConversation(clean.slice(0, 50) || 'New Chat');
        onConversationCreated?.();
      }
      await persistence.saveMessage(userMessage, stored.length > 0 ? stored : undefined);

      const history = [...(afresh ? [] : messagesRef.current), userMessage];
      messagesRef.current = history;
      if (mountedRef.current) {
        setMessages(history);
        setIsLoading(true);
        setIsStreaming(true);
        setStreamingContent('');
        setEngineError(null);
        setTimeToFirstToken(null);
      }
      buffer.resetStreamingState();

      const controller = new AbortController();
      const watchdog = createStreamWatchdog(controller, kWatchdogMs);
      const generation = new GenerationRecord(
        chatId,
        controller,
        () => buffer.contentRef.current,
        (answer) => persistence.saveMessage(answer),
        appendMessage,
      );
      generation.watchdog = { stop: watchdog.cleanup };
      generationRef.current = generation;
      useStreamStore.getState().startStreaming(chatId, controller);
      const showText = (text: string) => mountedRef.current && setStreamingContent(text);
      const showTtft = (ms: number) => mountedRef.current && setTimeToFirstToken(ms);

      let serverError: unknown = null;
      try {
        const config = useModelStore.getState().localConfig;
        // The budget is the context the running server has (a vision model's start or the
        // model itself may cap it), never more than the configured one.
        const contextSize = Math.min(serverCtxSize || Infinity, contextSizeFor(config));
        const window = selectHistoryWindow(history, config.maxHistoryMessages);
        const contents = new Map<ChatMessage, UserContent>();
        await Promise.all(
          window.filter((m) => m.role === 'user').map(async (m) => contents.set(m, await userContent(m, contextSize))),
        );
        const fitted = fitWindowToBudget(
          window,
          promptBudget(contextSize),
          estimateTokens(systemPromptFor(config)),
          (m) => (m.role === 'user' ? contentTokens(contents.get(m)) : estimateTokens(m.content)),
        );
        const request = buildChatRequest(config, fitted, (m) => contents.get(m) ?? []);
        const result = streamText({
          model: provider('local-model'),
          ...request,
          maxRetries: 2,
          abortSignal: watchdog.controller.signal,
          onError: ({ error }) => {
            serverError = error;
          },
        });
        for await (const chunk of result.textStream) {
          watchdog.resetTimeout();
          buffer.processToken(chunk, showText, showTtft);
        }
        buffer.flushAndCleanup(showText);
        watchdog.cleanup();
        // An abort can end the text without an error: its cause is decided like any early end.
        if (watchdog.controller.signal.aborted) throw watchdog.controller.signal.reason;
        if (serverError) throw serverError;
        const [usage, finishReason] = await Promise.all([result.usage, result.finishReason]);
        await finishAnswer(generation, buffer, usage, finishReason, persistence.saveMessage, appendMessage, mountedRef);
      } catch (thrown) {
        await endEarly(generation, watchdog.controller.signal, serverError, thrown, mountedRef, setEngineError);
      } finally {
        generation.dispose();
        buffer.cleanup();
        if (generationRef.current === generation) generationRef.current = null;
        useStreamStore.getState().stopStreaming(chatId);
        if (mountedRef.current) {
          setIsLoading(false);
          setIsStreaming(false);
          setStreamingContent('');
        }
      }
    },
    [isRunning, apiUrl, status, serverCtxSize, persistence, chatId, onConversationCreated, buffer, appendMessage],
  );

  const stopGeneration = useCallback(() => {
    const generation = generationRef.current;
    if (!generation) return;
    generation.stop();
  }, []);

  const startServer = useCallback(async () => {
    if (modelPath) await server.start(modelPath);
  }, [modelPath, server]);

  return {
    messages,
    isLoading,
    isStreaming,
    streamingContent,
    timeToFirstToken,
    status: (isStreaming ? 'streaming' : isLoading ? 'submitted' : 'ready') as ChatStatus,
    error: server.error ?? engineError,
    /** The context in tokens the request budget uses while the server runs, null when unknown. */
    contextSize: server.ctxSize ? Math.min(server.ctxSize, contextSizeFor(localConfig)) : null,
    isServerRunning: server.isRunning,
    isServerStarting: server.isStarting,
    serverStatus: server.status,
    sendMessage,
    stopGeneration,
    startServer,
    stopServer: server.stop,
  };
}

type Buffer = ReturnType<typeof useStreamingBuffer>;
type Usage = { inputTokens?: number; outputTokens?: number; totalTokens?: number };

async function finishAnswer(
  generation: GenerationRecord,
  buffer: Buffer,
  usage: Usage,
  finishReason: string,
  save: (message: ChatMessage) => Promise<void>,
  append: (message: ChatMessage) => void,
  mounted: { current: boolean },
): Promise<void> {
  if (generation.saved) return;
  generation.markSaved();
  const started = buffer.streamStartTimeRef.current;
  const totalTime = started ? (Date.now() - started) / 1000 : 0;
  const text = buffer.contentRef.current;
  const outputTokens = usage.outputTokens ?? Math.round(text.length / 4);
  const ttft = buffer.getTtft();
  const answer: ChatMessage = {
    ...answerMessage(text),
    metadata: {
      createdAt: new Date().toISOString(),
      totalTime,
      totalTokens: usage.totalTokens ?? outputTokens,
      inputTokens: usage.inputTokens,
      outputTokens: usage.outputTokens,
      tokensPerSecond: totalTime > 0 ? outputTokens / totalTime : 0,
      ...(ttft != null ? { timeToFirstToken: ttft } : {}),
      finishReason,
    },
  };
  await save(answer);
  if (!mounted.current) return;
  append(answer);
  if (finishReason === 'length') {
    toast.warning('Response truncated', {
      description: 'The response hit the maximum length limit. You can increase "Response Length" in Settings.',
      duration: 5000,
    });
  }
}

async function endEarly(
  generation: GenerationRecord,
  requestSignal: AbortSignal,
  serverError: unknown,
  thrown: unknown,
  mounted: { current: boolean },
  setError: (error: string) => void,
): Promise<void> {
  const cause = generation.abortCause(requestSignal);
  if (cause === 'crashed') return;
  if (cause === 'timeout') {
    if (mounted.current) {
      console.error('[useLlamaServerChat] Stream timeout:', requestSignal.reason);
      setError('Server stopped responding');
      toast.error('Generation timed out', {
        description: 'The server stopped responding. It may have crashed or run out of memory.',
        duration: 8000,
      });
    }
    await generation.savePartial(kTimeoutSuffix);
    return;
  }
  if (cause === 'stopped' || cause === 'aborted') {
    if (cause === 'stopped') console.log('[useLlamaServerChat] Generation stopped by user');
    await generation.savePartial();
    return;
  }
  console.error('[useLlamaServerChat] Error:', thrown);
  if ((await generation.failed()) === 'crashed') return;
  if (!mounted.current) return;
  const report = failureReport(failureText(serverError, thrown));
  setError(report.error);
  toast.error(report.title, { description: report.description, duration: report.durationMs });
}
