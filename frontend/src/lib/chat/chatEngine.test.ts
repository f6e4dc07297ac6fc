import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { kCrashError } from '@/hooks/useCrashRecovery';
import type { Persistence } from '@/hooks/usePersistence';
import type { ChatMessage } from '@/lib/chatMessage';
import { defaultLocalConfig } from '@/stores/defaultLocalConfig';
import { useStreamStore } from '@/stores/useStreamStore';

import type { AnswerStream } from './answerStream';
import type { ChatRequest } from './buildChatRequest';
import { ChatEngine, kNotRunning } from './chatEngine';
import { kConnectionLostSuffix, kCrashGraceMs, kCrashSuffix, kTimeoutSuffix } from './generationRecord';
import type { OutgoingMessage } from './outgoingMessage';
import { kSystemClock } from './streamingBuffer';

type Answer = (stream: AnswerStream) => Promise<{ usage: { outputTokens?: number }; finishReason: string }>;

const finished =
  (chunks: string[], finishReason = 'stop'): Answer =>
  async (stream) => {
    for (const chunk of chunks) stream.onChunk(chunk);
    stream.onTextEnd();
    return { usage: { outputTokens: chunks.length }, finishReason };
  };

// An answer that streams `text` and then waits: for an abort, which it throws as the real
// request does, or for `fail`.
function held(text: string) {
  let reached = () => {};
  const streaming = new Promise<void>((resolve) => (reached = resolve));
  let end: (error: unknown) => void = () => {};
  const answer: Answer = (stream) =>
    new Promise((_resolve, reject) => {
      if (text) stream.onChunk(text);
      end = (error) => {
        stream.onTextEnd();
        reject(error);
      };
      const { signal } = stream.watchdog.controller;
      signal.addEventListener('abort', () => end(signal.reason));
      reached();
    });
  return { answer, streaming, fail: (error: unknown) => end(error) };
}
type Held = ReturnType<typeof held>;

const stored = (id: string, role: 'user' | 'assistant'): ChatMessage => ({
  id,
  role,
  content: id,
  parts: [{ type: 'text', text: id }],
  createdAt: new Date(0),
});

// One chat's engine, mounted, over a store that keeps `earlier` (each save taking `saveMs`) and a
// server that answers `answer`.
function makeChat({ answer = finished([]), running = true, earlier = [] as ChatMessage[], saveMs = 0 } = {}) {
  const events: string[] = [];
  const saved: ChatMessage[] = [];
  const requests: { stream: AnswerStream; request: ChatRequest }[] = [];
  const persistence: Persistence = {
    createConversation: async (title) => void events.push(`create ${title}`),
    saveMessage: async (message) => {
      if (saveMs > 0) await new Promise((resolve) => setTimeout(resolve, saveMs));
      events.push(`save ${message.role}`);
      saved.push(message);
    },
    loadMessages: async () => earlier,
    conversationExists: async () => earlier.length > 0,
  };
  const transport = vi.fn(async () => ({
    streamAnswer: (stream: AnswerStream, request: ChatRequest) => {
      events.push('request');
      requests.push({ stream, request });
      return answer(stream);
    },
  }));
  const notify = { error: vi.fn(), warning: vi.fn(), info: vi.fn() };
  const engine = new ChatEngine({
    chatId: 'chat-1',
    inputs: () => ({
      server: { isRunning: running, apiUrl: 'http://127.0.0.1:18081', apiKey: 'key', ctxSize: null, vision: null },
      persistence,
    }),
    config: () => defaultLocalConfig,
    streams: useStreamStore,
    watchDeletion: () => () => {},
    transport,
    notify,
    log: { log: vi.fn(), error: vi.fn() },
    clock: kSystemClock,
  });
  const changes = vi.fn();
  engine.subscribe(changes);
  const unmount = engine.mount();
  return { engine, events, saved, requests, transport, notify, changes, unmount };
}

const contents = (messages: ChatMessage[]) => messages.map((m) => [m.role, m.content]);

beforeEach(() => {
  useStreamStore.setState({ activeStreams: new Map() });
});
afterEach(() => vi.useRealTimers());

describe('ChatEngine', () => {
  it('saves the question, then asks, streams the answer and saves it', async () => {
    const chat = makeChat({ answer: finished(['Hi', ' there']), saveMs: 5 });
    await chat.engine.sendMessage({ content: ' hello ' }, { onSaved: () => chat.events.push('told saved') });
    expect(chat.events).toEqual(['create hello', 'save user', 'told saved', 'request', 'save assistant']);
    expect(contents(chat.saved)).toEqual([
      ['user', 'hello'],
      ['assistant', 'Hi there'],
    ]);
    expect(chat.saved[1]?.metadata).toMatchObject({ finishReason: 'stop', outputTokens: 2 });
    const [{ stream, request }] = chat.requests as [(typeof chat.requests)[0]];
    expect([stream.baseURL, stream.apiKey]).toEqual(['http://127.0.0.1:18081/v1', 'key']);
    expect(request.messages.map((m) => m.role)).toEqual(['system', 'user']);
    const state = chat.engine.getSnapshot();
    expect(contents(state.messages)).toEqual(contents(chat.saved));
    expect([state.phase, state.engineError]).toEqual([{ name: 'ready' }, null]);
    expect(useStreamStore.getState().activeStreams.size).toBe(0);
    expect(chat.notify.error).not.toHaveBeenCalled();
  });

  it('warns that an answer cut at the length limit was truncated', async () => {
    const chat = makeChat({ answer: finished(['Hi'], 'length') });
    await chat.engine.sendMessage({ content: 'hello' });
    expect(chat.notify.warning).toHaveBeenCalledWith('Response truncated', expect.objectContaining({ duration: 5000 }));
  });

  const overflow = Object.assign(new Error('Bad Request'), {
    responseBody: JSON.stringify({ error: { message: 'request exceeds the available context size' } }),
  });
  it.each([
    {
      end: 'the user stops it',
      text: 'partial',
      act: (engine: ChatEngine) => engine.stopGeneration(),
      kept: 'partial',
    },
    {
      end: 'the server stops answering',
      text: 'partial',
      act: () => vi.advanceTimersByTimeAsync(60_000),
      kept: `partial\n\n${kTimeoutSuffix}`,
      error: 'Server stopped responding',
      toast: 'Generation timed out',
    },
    {
      end: 'the server crashes',
      text: 'partial',
      act: (engine: ChatEngine) =>
        engine.serverCrashed({ exit_code: 139, model_path: '/m/a.gguf', was_intentional: false }),
      kept: `partial\n\n${kCrashSuffix}`,
      error: kCrashError,
    },
    {
      end: 'the connection drops',
      text: 'partial',
      act: (_engine: ChatEngine, answer: Held) => {
        answer.fail(new TypeError('network error'));
        return vi.advanceTimersByTimeAsync(kCrashGraceMs);
      },
      kept: `partial\n\n${kConnectionLostSuffix}`,
      error: 'network error',
      toast: 'Generation failed',
    },
    {
      end: 'the server refuses the request',
      text: '',
      act: (_engine: ChatEngine, answer: Held) => answer.fail(overflow),
      error: 'Conversation too long for model context',
      toast: 'Context limit exceeded',
    },
  ])('ends early when $end, keeping what streamed', async ({ text, act, kept, error = null, toast }) => {
    vi.useFakeTimers();
    const answer = held(text);
    const chat = makeChat({ answer: answer.answer });
    const sending = chat.engine.sendMessage({ content: 'hello' });
    await answer.streaming;
    if (text) expect(chat.engine.getSnapshot().phase).toEqual({ name: 'streaming', text });
    await act(chat.engine, answer);
    await sending;
    expect(contents(chat.saved)).toEqual([['user', 'hello'], ...(kept ? [['assistant', kept]] : [])]);
    const state = chat.engine.getSnapshot();
    expect(contents(state.messages)).toEqual(contents(chat.saved));
    expect([state.phase, state.engineError]).toEqual([{ name: 'ready' }, error]);
    expect(chat.notify.error.mock.calls.map(([title]) => title)).toEqual(toast ? [toast] : []);
    expect(useStreamStore.getState().activeStreams.size).toBe(0);
  });

  // A refused text is told in a toast and rejects with a ValidationError: the input bar keeps it.
  it.each<{ refused: string; running?: boolean; message: OutgoingMessage; reason: string; toast: boolean }>([
    {
      refused: 'while the server is down',
      running: false,
      message: { content: 'hello' },
      reason: kNotRunning,
      toast: false,
    },
    { refused: 'an empty message', message: { content: '  ' }, reason: 'Message cannot be empty', toast: true },
    {
      refused: 'a broken picture',
      message: {
        parts: [
          { type: 'text', text: 'look' },
          { type: 'file', mediaType: 'image/png', url: 'data:image/png' },
        ],
      },
      reason: 'Invalid image data at position 1',
      toast: true,
    },
  ])('refuses $refused before saving or asking anything', async ({ running, message, reason, toast }) => {
    const refused = makeChat({ running });
    const onSaved = vi.fn();
    const sending = refused.engine.sendMessage(message, { onSaved });
    await expect(sending).rejects.toMatchObject({ name: toast ? 'ValidationError' : 'Error', message: reason });
    expect(onSaved).not.toHaveBeenCalled();
    expect(refused.notify.error.mock.calls).toEqual(toast ? [[reason, { duration: 5000 }]] : []);
    expect([refused.events, refused.transport.mock.calls.length]).toEqual([[], 0]);
    expect(refused.engine.getSnapshot().messages).toEqual([]);
  });

  it("opens the stored chat, shows an earlier engine's generation of it until it leaves the stream store", async () => {
    const earlier = [stored('asked', 'user'), stored('answered', 'assistant')];
    useStreamStore.getState().startStreaming('chat-1', new AbortController());
    const opened = makeChat({ earlier });
    await vi.waitFor(() => expect(opened.engine.getSnapshot().loaded).toBe(true));
    expect(opened.engine.getSnapshot()).toMatchObject({ messages: earlier, phase: { name: 'continuing' } });
    useStreamStore.getState().stopStreaming('chat-1');
    await vi.waitFor(() => expect(opened.engine.getSnapshot().phase).toEqual({ name: 'ready' }));
    // The chat is stored: the next send creates nothing and extends the stored history.
    await opened.engine.sendMessage({ content: 'more' });
    expect(opened.events).toEqual(['save user', 'request', 'save assistant']);
    expect(opened.requests[0]?.request.messages.map((m) => m.role)).toEqual(['system', 'user', 'assistant', 'user']);
  });

  it('goes on saving a generation after the page has gone, and shows nothing', async () => {
    const streamed = held('partial');
    const left = makeChat({ answer: streamed.answer });
    const sending = left.engine.sendMessage({ content: 'hello' });
    await streamed.streaming;
    const shown = left.engine.getSnapshot();
    const changes = left.changes.mock.calls.length;
    left.unmount();
    left.engine.stopGeneration();
    await sending;
    expect(contents(left.saved)).toEqual([
      ['user', 'hello'],
      ['assistant', 'partial'],
    ]);
    expect(left.engine.getSnapshot()).toBe(shown);
    expect(left.changes).toHaveBeenCalledTimes(changes);
  });
});
