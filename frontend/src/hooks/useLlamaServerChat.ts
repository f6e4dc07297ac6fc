// The engine behind one open chat: loads its messages, streams answers straight from the local
// llama-server, saves both sides, and ends every generation as finished, interrupted, crashed or
// failed. One GenerationRecord per send owns the partial answer, so it is saved at most once.
// What it shows is one state (chatEngineState): the hook turns what happens into its actions.
import type { UserContent } from 'ai';
import { useCallback, useEffect, useReducer, useRef } from 'react';
import { toast } from 'sonner';

import { kCrashError } from '@/hooks/useCrashRecovery';
import { useLlamaServer } from '@/hooks/useLlamaServer';
import { usePersistence, type ImageInput } from '@/hooks/usePersistence';
import { useStreamingBuffer } from '@/hooks/useStreamingBuffer';
import type { AnswerStream, Usage } from '@/lib/chat/answerStream';
import {
  buildChatRequest,
  type ChatRequest,
  contextSizeFor,
  fitWindowToBudget,
  selectHistoryWindow,
  systemPromptFor,
} from '@/lib/chat/buildChatRequest';
import {
  type ChatEngineAction,
  chatEngineReducer,
  chatEngineView,
  kInitialChatEngineState,
} from '@/lib/chat/chatEngineState';
import { failureReport, failureText } from '@/lib/chat/failureBranch';
import { answerMessage, GenerationRecord, kTimeoutSuffix } from '@/lib/chat/generationRecord';
import { loadAnswerStream } from '@/lib/chat/loadAnswerStream';
import { RequestWarmup } from '@/lib/chat/requestWarmup';
import type { ChatMessage, ChatMessagePart } from '@/lib/chatMessage';
import {
  ValidationError,
  convertImageToPng,
  createStreamWatchdog,
  dataUrlToBytes,
  type StreamWatchdog,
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
// One for the page, as the web view keeps one preflight answer per URL for all its chats.
const requestWarmup = new RequestWarmup();

export interface OutgoingMessage {
  role?: 'user';
  content?: string;
  parts?: ChatMessagePart[];
}

export type { ChatStatus } from '@/lib/chat/chatEngineState';

// Whether the conversation is in the store: 'new' until the first send creates it, 'stored' once
// found or created, 'deleted' when removed while open (the next send starts it afresh).
type ConversationRecord = 'new' | 'stored' | 'deleted';

interface RunningGeneration {
  id: number;
  record: GenerationRecord;
  /** Settles once the generation has ended and its answer is saved. */
  ended: Promise<void>;
  markEnded: () => void;
}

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

// Images go only to a model that can see them: one without a projector refuses the whole
// request, and every later one of the chat, as the history holds them.
async function userContent(message: ChatMessage, contextSize: number, withImages: boolean): Promise<UserContent> {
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
  for (const part of withImages ? (message.parts ?? []) : []) {
    if (!isImagePart(part) || !part.url?.startsWith('data:')) continue;
    const png = await convertImageToPng(part.url);
    content.push({ type: 'image', image: dataUrlToBytes(png), mediaType: png.slice(5, png.indexOf(';')) });
  }
  return content;
}

// A refused message is told in a toast and rejects with its ValidationError, so that the input
// bar gives the typed text back.
function checkedText(message: OutgoingMessage): string {
  const images = (message.parts ?? [])
    .filter(isImagePart)
    .map((part) => part.url ?? '')
    .filter((url) => url.startsWith('data:image/'));
  try {
    return validateChatInput(messageText(message), images);
  } catch (error) {
    if (error instanceof ValidationError) toast.error(error.message, { duration: 5000 });
    throw error;
  }
}

function imagesToStore(message: OutgoingMessage): ImageInput[] {
  return (message.parts ?? []).filter(isImagePart).map((part) => {
    const url = part.url ?? '';
    const at = url.indexOf(';base64,');
    return { base64: at >= 0 ? url.slice(at + 8) : url, mediaType: part.mediaType || 'image/png' };
  });
}

function userMessageFor(message: OutgoingMessage, clean: string): ChatMessage {
  return {
    id: `user-${Date.now()}`,
    role: 'user',
    content: clean,
    parts: message.parts && message.parts.length > 0 ? message.parts : [{ type: 'text', text: clean }],
    createdAt: new Date(),
  };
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
  const [state, dispatch] = useReducer(chatEngineReducer, kInitialChatEngineState);
  const { messages, loaded } = state;

  // The list a send extends: it reads it after awaits, when the rendered value may be older.
  const messagesRef = useRef<ChatMessage[]>([]);
  // Read and set by a send before its first await, so two quick sends create one conversation.
  const conversationRef = useRef<ConversationRecord>('new');
  // A generation goes on after the page has gone: it then saves but shows nothing.
  const mountedRef = useRef(true);
  // The running generation, for the stop button and the crash event, which come from outside the send.
  const runningRef = useRef<RunningGeneration | null>(null);
  // Numbers the sends, so the actions of a replaced generation are told apart.
  const sendsRef = useRef(0);
  // Each crash event is handled once, however often the server hook renders it.
  const handledCrashRef = useRef<unknown>(null);
  messagesRef.current = messages;

  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
    };
  }, []);

  const show = useCallback((action: ChatEngineAction) => {
    if (mountedRef.current) dispatch(action);
  }, []);

  // Opening the chat: load it once, and show a generation of an earlier engine still running.
  useEffect(() => {
    if (loaded) return;
    let cancelled = false;
    void (async () => {
      let stored: ChatMessage[] = [];
      let continuing = false;
      if (await persistence.conversationExists()) {
        conversationRef.current = 'stored';
        stored = await persistence.loadMessages();
        if (cancelled) return;
        continuing = useStreamStore.getState().activeStreams.has(chatId);
      }
      if (!cancelled) dispatch({ type: 'opened', stored, continuing });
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
        conversationRef.current = 'deleted';
      }),
    [chatId],
  );

  // When this chat's generation leaves the stream store, settle on the stored messages.
  useEffect(() => {
    let present = useStreamStore.getState().activeStreams.has(chatId);
    return useStreamStore.subscribe((streams) => {
      const now = streams.activeStreams.has(chatId);
      if (present && !now && mountedRef.current) {
        void persistence.loadMessages().then((stored) => show({ type: 'settled', stored }));
      }
      present = now;
    });
  }, [chatId, persistence, show]);

  // The mirror follows at once: a send that waited for this answer extends the list with it.
  const appendMessage = useCallback((message: ChatMessage) => {
    if (!mountedRef.current) return;
    messagesRef.current = [...messagesRef.current, message];
    dispatch({ type: 'appended', message });
  }, []);

  // A crash while this engine streams: the record saves the partial answer once, whichever of
  // the event and the dropped connection comes first.
  const crashInfo = server.crashInfo;
  useEffect(() => {
    if (!crashInfo || crashInfo.was_intentional || handledCrashRef.current === crashInfo) return;
    handledCrashRef.current = crashInfo;
    const running = runningRef.current;
    if (!running) return;
    console.error('[useCrashRecovery] Server crashed during streaming');
    void running.record.crashed();
    show({ type: 'crashed', generation: running.id, error: kCrashError });
  }, [crashInfo, show]);

  // The first message of a new or deleted conversation stores it, titled after that message.
  // Answers whether the send starts afresh, without the history of a deleted conversation.
  const ensureConversation = useCallback(
    async (clean: string): Promise<boolean> => {
      const record = conversationRef.current;
      if (record === 'stored') return false;
      conversationRef.current = 'stored';
      await persistence.createConversation(clean.slice(0, 50) || 'New Chat');
      onConversationCreated?.();
      return record === 'deleted';
    },
    [persistence, onConversationCreated],
  );

  // Shows the send, and registers its generation with the stream store (one at a time in all chats).
  const beginGeneration = useCallback(
    (history: ChatMessage[]): { running: RunningGeneration; watchdog: StreamWatchdog } => {
      const id = ++sendsRef.current;
      messagesRef.current = history;
      show({ type: 'sent', generation: id, history });
      buffer.resetStreamingState();
      const controller = new AbortController();
      const watchdog = createStreamWatchdog(controller, kWatchdogMs);
      const record = new GenerationRecord(
        chatId,
        controller,
        () => buffer.contentRef.current,
        (answer) => persistence.saveMessage(answer),
        appendMessage,
      );
      record.watchdog = { stop: watchdog.cleanup };
      let markEnded = () => {};
      const ended = new Promise<void>((resolve) => (markEnded = resolve));
      const running = { id, record, ended, markEnded };
      runningRef.current = running;
      useStreamStore.getState().startStreaming(chatId, controller);
      return { running, watchdog };
    },
    [show, buffer, chatId, persistence, appendMessage],
  );

  // Last, however the generation ended. Removes only its own entry from the stream store: the
  // chat opened again may have sent meanwhile and registered its own.
  const endGeneration = useCallback(
    (running: RunningGeneration) => {
      const { id, record } = running;
      record.dispose();
      buffer.cleanup();
      if (runningRef.current === running) runningRef.current = null;
      if (useStreamStore.getState().activeStreams.get(chatId)?.abortController === record.controller) {
        useStreamStore.getState().stopStreaming(chatId);
      }
      show({ type: 'ended', generation: id });
      running.markEnded();
    },
    [buffer, chatId, show],
  );

  const { isRunning, apiUrl, status, ctxSize: serverCtxSize, vision } = server;
  const sendMessage = useCallback(
    async (message: OutgoingMessage): Promise<void> => {
      useStreamStore.getState().abortAllStreams();
      if (!isRunning) throw new Error(kNotRunning);
      const clean = checkedText(message);
      // Usually fetched long before; else it loads while the user's message is saved.
      const answerCode = loadAnswerStream();
      answerCode.catch(() => {});
      // A send while this engine's answer streams: that answer, aborted above, is saved first and
      // hands the streaming buffer over once it has ended.
      const replaced = runningRef.current;
      if (replaced) await replaced.ended;
      const images = imagesToStore(message);
      if (images.length > 0 && vision === false) {
        toast.info('This model cannot see images', {
          description: 'The images stay in the chat but are not sent to it. Load a vision model to ask about them.',
          duration: 6000,
        });
      }
      const userMessage = userMessageFor(message, clean);
      const afresh = await ensureConversation(clean);
      await persistence.saveMessage(userMessage, images.length > 0 ? images : undefined);

      const history = [...(afresh ? [] : messagesRef.current), userMessage];
      const { running, watchdog } = beginGeneration(history);
      const { id, record } = running;
      const showText = (text: string) => show({ type: 'streamed', generation: id, text });
      const showTtft = (ms: number) => show({ type: 'firstToken', generation: id, ms });
      const stream: AnswerStream = {
        baseURL: `${apiUrl ?? kDefaultApiUrl}/v1`,
        apiKey: status?.api_key ?? 'no-key',
        watchdog,
        onChunk: (chunk) => buffer.processToken(chunk, showText, showTtft),
        onTextEnd: () => buffer.flushAndCleanup(showText),
        onResponse: () => requestWarmup.answered(),
        serverError: null,
      };
      try {
        const request = await requestFor(history, serverCtxSize, vision !== false);
        const { streamAnswer } = await answerCode;
        const { usage, finishReason } = await streamAnswer(stream, request);
        await finishAnswer(record, buffer, usage, finishReason, persistence.saveMessage, appendMessage, mountedRef);
      } catch (thrown) {
        const showError = (error: string) => show({ type: 'failed', generation: id, error });
        await endEarly(record, watchdog.controller.signal, stream.serverError, thrown, mountedRef, showError);
      } finally {
        endGeneration(running);
      }
    },
    [
      isRunning,
      apiUrl,
      status,
      serverCtxSize,
      vision,
      persistence,
      buffer,
      show,
      appendMessage,
      ensureConversation,
      beginGeneration,
      endGeneration,
    ],
  );

  // The message box changed: the chat request's preflight is asked ahead of the send.
  const prepareRequest = useCallback(
    (text: string) => {
      const url = `${apiUrl ?? kDefaultApiUrl}/v1/chat/completions`;
      requestWarmup.typed(text, isRunning ? { url, apiKey: status?.api_key ?? 'no-key' } : null);
    },
    [isRunning, apiUrl, status],
  );
  useEffect(() => {
    if (!isRunning) requestWarmup.stop();
  }, [isRunning]);
  useEffect(() => () => requestWarmup.stop(), []);

  const stopGeneration = useCallback(() => {
    runningRef.current?.record.stop();
  }, []);

  const startServer = useCallback(async () => {
    if (modelPath) await server.start(modelPath);
  }, [modelPath, server]);

  const { isLoading, isStreaming, streamingContent, status: chatStatus } = chatEngineView(state.phase);
  return {
    messages,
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
    sendMessage,
    prepareRequest,
    stopGeneration,
    startServer,
    stopServer: server.stop,
  };
}

// The windowed history as the request's messages, cut to the context the running server has
// (a vision model's start or the model itself may cap it), never more than the configured one.
async function requestFor(
  history: ChatMessage[],
  serverCtxSize: number | null | undefined,
  withImages: boolean,
): Promise<ChatRequest> {
  const config = useModelStore.getState().localConfig;
  const contextSize = Math.min(serverCtxSize || Infinity, contextSizeFor(config));
  const window = selectHistoryWindow(history, config.maxHistoryMessages);
  const contents = new Map<ChatMessage, UserContent>();
  await Promise.all(
    window
      .filter((m) => m.role === 'user')
      .map(async (m) => contents.set(m, await userContent(m, contextSize, withImages))),
  );
  const fitted = fitWindowToBudget(window, promptBudget(contextSize), estimateTokens(systemPromptFor(config)), (m) =>
    m.role === 'user' ? contentTokens(contents.get(m)) : estimateTokens(m.content),
  );
  return buildChatRequest(config, fitted, (m) => contents.get(m) ?? []);
}

type Buffer = ReturnType<typeof useStreamingBuffer>;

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
