// The engine behind one open chat: loads its messages, streams answers straight from the local
// llama-server, saves both sides, and ends every generation as finished, interrupted, crashed or
// failed. One GenerationRecord per send owns the partial answer, so it is saved at most once.
// What it shows is one state (chatEngineState), read through subscribe and getSnapshot. All it
// reaches outside itself (the page's inputs, the stores, the request, toasts, the log, the clock)
// is given to it, so the page's hook only ties it to React.
import type { StoreApi } from 'zustand';

import { kCrashError } from '@/hooks/useCrashRecovery';
import type { Persistence } from '@/hooks/usePersistence';
import type { AnswerStream, Usage } from '@/lib/chat/answerStream';
import type { ChatRequest } from '@/lib/chat/buildChatRequest';
import {
  type ChatEngineAction,
  type ChatEngineState,
  chatEngineReducer,
  kInitialChatEngineState,
} from '@/lib/chat/chatEngineState';
import { failureReport, failureText } from '@/lib/chat/failureBranch';
import { answerMessage, GenerationRecord, kTimeoutSuffix } from '@/lib/chat/generationRecord';
import {
  imagesToStore,
  inlineImages,
  messageText,
  type OutgoingMessage,
  type SendOptions,
  userMessageFor,
} from '@/lib/chat/outgoingMessage';
import { requestForHistory } from '@/lib/chat/requestForHistory';
import { StreamingBuffer, type TimerClock } from '@/lib/chat/streamingBuffer';
import type { ChatMessage } from '@/lib/chatMessage';
import { createStreamWatchdog, type StreamWatchdog, ValidationError, validateChatInput } from '@/lib/context';
import type { LlamaServerCrashEvent } from '@/lib/types';
import type { LocalConfig } from '@/stores/defaultLocalConfig';
import type { StreamState } from '@/stores/useStreamStore';

export const kNotRunning = 'llama-server is not running';
const kWatchdogMs = 60_000;
const kDefaultApiUrl = 'http://127.0.0.1:18081';

/** The local server as the page last saw it. */
export interface ServerView {
  isRunning: boolean;
  apiUrl: string | null;
  apiKey: string | null;
  /** The context the running server has, null when unknown. */
  ctxSize: number | null;
  /** Whether it runs with a vision projector, null when unknown. */
  vision: boolean | null;
}

/** What the page last rendered the engine with; a send reads it once, as it starts. */
export interface ChatEngineInputs {
  server: ServerView;
  persistence: Persistence;
  onConversationCreated?: () => void;
}

export interface ChatNotifier {
  error: (title: string, options: { description?: string; duration: number }) => void;
  warning: (title: string, options: { description?: string; duration: number }) => void;
  info: (title: string, options: { description?: string; duration: number }) => void;
}

/** The streamed request's code, fetched at the first send (see loadAnswerStream). */
export type ChatTransport = () => Promise<{
  streamAnswer: (stream: AnswerStream, request: ChatRequest) => Promise<{ usage: Usage; finishReason: string }>;
}>;

export interface ChatEngineDeps {
  chatId: string;
  inputs: () => ChatEngineInputs;
  /** The model settings, read as a request is built. */
  config: () => LocalConfig;
  /** The generations running in all chats, one at a time. */
  streams: Pick<StoreApi<StreamState>, 'getState' | 'subscribe'>;
  /** Calls `onDeleted` when this chat's conversation is deleted; answers the unsubscribe. */
  watchDeletion: (onDeleted: () => void) => () => void;
  transport: ChatTransport;
  notify: ChatNotifier;
  log: Pick<Console, 'log' | 'error'>;
  clock: TimerClock;
}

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

export class ChatEngine {
  private state: ChatEngineState = kInitialChatEngineState;
  private readonly listeners = new Set<() => void>();
  private readonly buffer: StreamingBuffer;
  // Read and set by a send before its first await, so two quick sends create one conversation.
  private conversation: ConversationRecord = 'new';
  // A generation goes on after the page has gone: it then saves but shows nothing.
  private mounted = true;
  // The running generation, for the stop button and the crash event, which come from outside the send.
  private running: RunningGeneration | null = null;
  // Numbers the sends, so the actions of a replaced generation are told apart.
  private sends = 0;
  // Each crash event is handled once, however often the page hands it over.
  private handledCrash: unknown = null;

  constructor(private readonly deps: ChatEngineDeps) {
    this.buffer = new StreamingBuffer(deps.clock);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ChatEngineState => this.state;

  /**
   * The page shows the chat: it is loaded once (with a generation of an earlier engine still
   * running shown), deletions and the stream store are followed. Answers the page's leaving.
   */
  mount(): () => void {
    this.mounted = true;
    let open = true;
    if (!this.state.loaded) void this.open(() => open);
    // The conversation deleted while open: the page keeps showing it until the next message,
    // which starts it afresh (stored again, titled after that message, without the old history).
    const unwatch = this.deps.watchDeletion(() => {
      this.conversation = 'deleted';
    });
    const unfollow = this.followStreams();
    return () => {
      open = false;
      this.mounted = false;
      unwatch();
      unfollow();
      this.buffer.cleanup();
    };
  }

  sendMessage = async (message: OutgoingMessage, options: SendOptions = {}): Promise<void> => {
    const { server, persistence, onConversationCreated } = this.deps.inputs();
    this.deps.streams.getState().abortAllStreams();
    if (!server.isRunning) throw new Error(kNotRunning);
    const clean = this.checkedText(message);
    // Usually fetched long before; else it loads while the user's message is saved.
    const answerCode = this.deps.transport();
    answerCode.catch(() => {});
    // A send while this engine's answer streams: that answer, aborted above, is saved first and
    // hands the streaming buffer over once it has ended.
    const replaced = this.running;
    if (replaced) await replaced.ended;
    const images = imagesToStore(message);
    if (images.length > 0 && server.vision === false) {
      this.deps.notify.info('This model cannot see images', {
        description: 'The images stay in the chat but are not sent to it. Load a vision model to ask about them.',
        duration: 6000,
      });
    }
    const userMessage = userMessageFor(message, clean, this.deps.clock.now());
    const afresh = await this.ensureConversation(clean, persistence, onConversationCreated);
    await persistence.saveMessage(userMessage, images.length > 0 ? images : undefined);
    options.onSaved?.();

    const history = [...(afresh ? [] : this.state.messages), userMessage];
    const { running, watchdog } = this.beginGeneration(history, persistence);
    const { id, record } = running;
    const showText = (text: string) => this.show({ type: 'streamed', generation: id, text });
    const showTtft = (ms: number) => this.show({ type: 'firstToken', generation: id, ms });
    const stream: AnswerStream = {
      baseURL: `${server.apiUrl ?? kDefaultApiUrl}/v1`,
      apiKey: server.apiKey ?? 'no-key',
      watchdog,
      onChunk: (chunk) => this.buffer.processToken(chunk, showText, showTtft),
      onTextEnd: () => this.buffer.flushAndCleanup(showText),
      serverError: null,
    };
    try {
      const request = await requestForHistory(
        history,
        this.deps.config(),
        server.ctxSize,
        server.vision !== false,
        this.deps.log,
      );
      const { streamAnswer } = await answerCode;
      const { usage, finishReason } = await streamAnswer(stream, request);
      await this.finishAnswer(record, usage, finishReason, persistence);
    } catch (thrown) {
      await this.endEarly(id, record, watchdog.controller.signal, stream.serverError, thrown);
    } finally {
      this.endGeneration(running);
    }
  };

  stopGeneration = (): void => {
    this.running?.record.stop();
  };

  /**
   * A crash while this engine streams: the record saves the partial answer once, whichever of
   * the event and the dropped connection comes first.
   */
  serverCrashed(crash: LlamaServerCrashEvent | null): void {
    if (!crash || crash.was_intentional || this.handledCrash === crash) return;
    this.handledCrash = crash;
    const running = this.running;
    if (!running) return;
    this.deps.log.error('[useCrashRecovery] Server crashed during streaming');
    void running.record.crashed();
    this.show({ type: 'crashed', generation: running.id, error: kCrashError });
  }

  private show(action: ChatEngineAction): void {
    if (!this.mounted) return;
    const next = chatEngineReducer(this.state, action);
    if (next === this.state) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private async open(stillOpen: () => boolean): Promise<void> {
    const { persistence } = this.deps.inputs();
    let stored: ChatMessage[] = [];
    let continuing = false;
    if (await persistence.conversationExists()) {
      this.conversation = 'stored';
      stored = await persistence.loadMessages();
      if (!stillOpen()) return;
      continuing = this.deps.streams.getState().activeStreams.has(this.deps.chatId);
    }
    if (stillOpen()) this.show({ type: 'opened', stored, continuing });
  }

  // When this chat's generation leaves the stream store, settle on the stored messages.
  private followStreams(): () => void {
    const { chatId, streams } = this.deps;
    let present = streams.getState().activeStreams.has(chatId);
    return streams.subscribe((state) => {
      const now = state.activeStreams.has(chatId);
      if (present && !now && this.mounted) {
        void this.deps
          .inputs()
          .persistence.loadMessages()
          .then((stored) => this.show({ type: 'settled', stored }));
      }
      present = now;
    });
  }

  // A refused message is told in a toast and rejects with its ValidationError, so that the input
  // bar keeps the typed text.
  private checkedText(message: OutgoingMessage): string {
    try {
      return validateChatInput(messageText(message), inlineImages(message));
    } catch (error) {
      if (error instanceof ValidationError) this.deps.notify.error(error.message, { duration: 5000 });
      throw error;
    }
  }

  // The first message of a new or deleted conversation stores it, titled after that message.
  // Answers whether the send starts afresh, without the history of a deleted conversation.
  private async ensureConversation(
    clean: string,
    persistence: Persistence,
    onConversationCreated: (() => void) | undefined,
  ): Promise<boolean> {
    const record = this.conversation;
    if (record === 'stored') return false;
    this.conversation = 'stored';
    await persistence.createConversation(clean.slice(0, 50) || 'New Chat');
    onConversationCreated?.();
    return record === 'deleted';
  }

  // The mirror follows at once: a send that waited for this answer extends the list with it.
  private append(message: ChatMessage): void {
    this.show({ type: 'appended', message });
  }

  // Shows the send, and registers its generation with the stream store (one at a time in all chats).
  private beginGeneration(
    history: ChatMessage[],
    persistence: Persistence,
  ): { running: RunningGeneration; watchdog: StreamWatchdog } {
    const { chatId } = this.deps;
    const id = ++this.sends;
    this.show({ type: 'sent', generation: id, history });
    this.buffer.resetStreamingState();
    const controller = new AbortController();
    const watchdog = createStreamWatchdog(controller, kWatchdogMs);
    const record = new GenerationRecord(
      chatId,
      controller,
      () => this.buffer.content,
      (answer) => persistence.saveMessage(answer),
      (answer) => this.append(answer),
    );
    record.watchdog = { stop: watchdog.cleanup };
    let markEnded = () => {};
    const ended = new Promise<void>((resolve) => (markEnded = resolve));
    const running = { id, record, ended, markEnded };
    this.running = running;
    this.deps.streams.getState().startStreaming(chatId, controller);
    return { running, watchdog };
  }

  // Last, however the generation ended. Removes only its own entry from the stream store: the
  // chat opened again may have sent meanwhile and registered its own.
  private endGeneration(running: RunningGeneration): void {
    const { id, record } = running;
    const { chatId, streams } = this.deps;
    record.dispose();
    this.buffer.cleanup();
    if (this.running === running) this.running = null;
    if (streams.getState().activeStreams.get(chatId)?.abortController === record.controller) {
      streams.getState().stopStreaming(chatId);
    }
    this.show({ type: 'ended', generation: id });
    running.markEnded();
  }

  private async finishAnswer(
    record: GenerationRecord,
    usage: Usage,
    finishReason: string,
    persistence: Persistence,
  ): Promise<void> {
    if (record.saved) return;
    record.markSaved();
    const now = this.deps.clock.now();
    const started = this.buffer.streamStartTime;
    const totalTime = started ? (now - started) / 1000 : 0;
    const text = this.buffer.content;
    const outputTokens = usage.outputTokens ?? Math.round(text.length / 4);
    const ttft = this.buffer.getTtft();
    const answer: ChatMessage = {
      ...answerMessage(text),
      metadata: {
        createdAt: new Date(now).toISOString(),
        totalTime,
        totalTokens: usage.totalTokens ?? outputTokens,
        inputTokens: usage.inputTokens,
        outputTokens: usage.outputTokens,
        tokensPerSecond: totalTime > 0 ? outputTokens / totalTime : 0,
        ...(ttft != null ? { timeToFirstToken: ttft } : {}),
        finishReason,
      },
    };
    await persistence.saveMessage(answer);
    if (!this.mounted) return;
    this.append(answer);
    if (finishReason === 'length') {
      this.deps.notify.warning('Response truncated', {
        description: 'The response hit the maximum length limit. You can increase "Response Length" in Settings.',
        duration: 5000,
      });
    }
  }

  private async endEarly(
    id: number,
    record: GenerationRecord,
    requestSignal: AbortSignal,
    serverError: unknown,
    thrown: unknown,
  ): Promise<void> {
    const { log, notify } = this.deps;
    const showError = (error: string) => this.show({ type: 'failed', generation: id, error });
    const cause = record.abortCause(requestSignal);
    if (cause === 'crashed') return;
    if (cause === 'timeout') {
      if (this.mounted) {
        log.error('[useLlamaServerChat] Stream timeout:', requestSignal.reason);
        showError('Server stopped responding');
        notify.error('Generation timed out', {
          description: 'The server stopped responding. It may have crashed or run out of memory.',
          duration: 8000,
        });
      }
      await record.savePartial(kTimeoutSuffix);
      return;
    }
    if (cause === 'stopped' || cause === 'aborted') {
      if (cause === 'stopped') log.log('[useLlamaServerChat] Generation stopped by user');
      await record.savePartial();
      return;
    }
    log.error('[useLlamaServerChat] Error:', thrown);
    if ((await record.failed()) === 'crashed') return;
    if (!this.mounted) return;
    const report = failureReport(failureText(serverError, thrown));
    showError(report.error);
    notify.error(report.title, { description: report.description, duration: report.durationMs });
  }
}
