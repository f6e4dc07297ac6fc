import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ChatMessage } from '@/lib/chatMessage';

const saved: ChatMessage[] = [];
const created: string[] = [];
const server = { crashInfo: null as unknown, ctxSize: null as number | null };

vi.mock('sonner', () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), warning: vi.fn() }) }));
vi.mock('@/hooks/useLlamaServer', () => ({
  useLlamaServer: () => ({
    status: { running: true, api_key: 'secret' },
    isRunning: true,
    isStarting: false,
    error: null,
    crashInfo: server.crashInfo,
    ctxSize: server.ctxSize,
    apiUrl: 'http://127.0.0.1:18081',
    start: vi.fn(),
    stop: vi.fn(),
  }),
  isEngineNotFound: () => false,
}));
vi.mock('@/hooks/usePersistence', () => {
  const persistence = {
    createConversation: async (title: string) => void created.push(title),
    saveMessage: async (message: ChatMessage) => void saved.push(message),
    loadMessages: async () => [],
    conversationExists: async () => false,
  };
  return { usePersistence: () => persistence };
});

import { toast } from 'sonner';

import { useConversationStore } from '@/stores/useConversationStore';
import { useModelStore } from '@/stores/useModelStore';
import { useStreamStore } from '@/stores/useStreamStore';

import { useLlamaServerChat } from './useLlamaServerChat';

function sse(events: string[], hold = false, signal?: AbortSignal | null): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const event of events) controller.enqueue(encoder.encode(`data: ${event}\n\n`));
      if (!hold) controller.close();
      // Like a real fetch, an abort ends the body with the signal's reason.
      signal?.addEventListener('abort', () => controller.error(signal.reason));
    },
  });
  return new Response(body, { headers: { 'content-type': 'text/event-stream' } });
}
const chunk = (text: string) => JSON.stringify({ choices: [{ delta: { content: text }, finish_reason: null }] });

beforeEach(() => {
  saved.length = 0;
  created.length = 0;
  vi.mocked(toast.error).mockClear();
  server.ctxSize = null;
});
afterEach(() => vi.unstubAllGlobals());

describe('useLlamaServerChat', () => {
  it('reports a context overflow from the server text and stores only the user message', async () => {
    const overflow = {
      error: {
        code: 400,
        message: 'request (5000 tokens) exceeds the available context size (4096 tokens), try increasing it',
      },
    };
    vi.stubGlobal(
      'fetch',
      vi.fn(
        async () =>
          new Response(JSON.stringify(overflow), { status: 400, headers: { 'content-type': 'application/json' } }),
      ),
    );
    const { result } = renderHook(() => useLlamaServerChat('chat-1'));
    await act(() => result.current.sendMessage({ content: 'hello' }));
    expect(toast.error).toHaveBeenCalledWith('Context limit exceeded', expect.objectContaining({ duration: 8000 }));
    expect(result.current.error).toBe('Conversation too long for model context');
    expect(saved.map((m) => m.role)).toEqual(['user']);
    expect(created).toEqual(['hello']);
  });

  it('finishes an answer with the bearer key and saves it', async () => {
    const fetch = vi.fn(async () =>
      sse([
        chunk('Hi'),
        chunk(' there'),
        JSON.stringify({ choices: [{ delta: {}, finish_reason: 'stop' }] }),
        '[DONE]',
      ]),
    );
    vi.stubGlobal('fetch', fetch);
    const { result } = renderHook(() => useLlamaServerChat('chat-2'));
    await act(() => result.current.sendMessage({ content: 'hello' }));
    const headers = new Headers((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].headers);
    expect(headers.get('authorization')).toBe('Bearer secret');
    expect(saved.map((m) => [m.role, m.content])).toEqual([
      ['user', 'hello'],
      ['assistant', 'Hi there'],
    ]);
    expect(saved[1]?.metadata?.finishReason).toBe('stop');
  });

  it.each([
    {
      name: 'deleted from the sidebar',
      remove: (id: string) => useConversationStore.getState().removeConversation(id),
    },
    { name: 'every conversation deleted', remove: () => useConversationStore.getState().clearConversations() },
  ])('starts the conversation afresh with the next message after it was $name', async ({ remove }) => {
    const done = () => sse([JSON.stringify({ choices: [{ delta: {}, finish_reason: 'stop' }] }), '[DONE]']);
    const fetch = vi.fn(async () => done());
    vi.stubGlobal('fetch', fetch);
    const { result } = renderHook(() => useLlamaServerChat('chat-deleted'));
    await act(() => result.current.sendMessage({ content: 'first' }));
    await act(() => result.current.sendMessage({ content: 'kept in the same conversation' }));
    act(() => remove('chat-deleted'));
    await act(() => result.current.sendMessage({ content: 'after the delete' }));
    expect(created).toEqual(['first', 'after the delete']);
    const asked = result.current.messages.filter((m) => m.role === 'user').map((m) => m.content);
    expect(asked).toEqual(['after the delete']);
    const sent = (fetch.mock.calls[2] as unknown as [string, RequestInit])[1].body;
    const history = (JSON.parse(String(sent)) as { messages: { role: string }[] }).messages.map((m) => m.role);
    expect(history).toEqual(['system', 'user']);
  });

  it('keeps the partial answer without marker when stopped', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init?: RequestInit) => sse([chunk('partial')], true, init?.signal)),
    );
    const { result } = renderHook(() => useLlamaServerChat('chat-3'));
    let sending: Promise<void> = Promise.resolve();
    act(() => {
      sending = result.current.sendMessage({ content: 'hello' });
    });
    await waitFor(() => expect(result.current.streamingContent).toBe('partial'));
    await act(async () => {
      result.current.stopGeneration();
      await sending;
    });
    expect(saved.map((m) => m.content)).toEqual(['hello', 'partial']);
    expect(toast.error).not.toHaveBeenCalled();
  });

  it('a send while an answer streams stops that answer, keeping its part, and shows the new one', async () => {
    const replies = ['partial', 'second'];
    const fetch = vi.fn(async (_url: string, init?: RequestInit) =>
      sse([chunk(replies.shift() ?? '')], true, init?.signal),
    );
    vi.stubGlobal('fetch', fetch);
    const { result } = renderHook(() => useLlamaServerChat('chat-again'));
    let first: Promise<void> = Promise.resolve();
    let second: Promise<void> = Promise.resolve();
    act(() => {
      first = result.current.sendMessage({ content: 'hello' });
    });
    await waitFor(() => expect(result.current.streamingContent).toBe('partial'));
    await act(async () => {
      second = result.current.sendMessage({ content: 'again' });
      await first;
    });
    // The first answer's end must not end the display or the stream entry of the second.
    await waitFor(() => expect(result.current.streamingContent).toBe('second'));
    expect(result.current.status).toBe('streaming');
    expect(useStreamStore.getState().activeStreams.has('chat-again')).toBe(true);
    await act(async () => {
      result.current.stopGeneration();
      await second;
    });
    expect(saved.map((m) => m.content)).toEqual(['hello', 'partial', 'again', 'second']);
    const sent = JSON.parse(String((fetch.mock.calls[1] as unknown as [string, RequestInit])[1].body)) as {
      messages: { role: string; content: string }[];
    };
    expect(sent.messages.slice(1).map((m) => m.content)).toEqual(['hello', 'partial', 'again']);
    expect(result.current.status).toBe('ready');
    expect(useStreamStore.getState().activeStreams.has('chat-again')).toBe(false);
  });

  // 50,000 characters fit the budget of a 65,536 context but not that of 16,384 (47,152
  // characters) or 8,192 (14,384 characters).
  it.each([
    { started: 16384, configured: 65536, sentLength: 47152 },
    { started: null, configured: 65536, sentLength: 50000 },
    { started: 65536, configured: 8192, sentLength: 14384 },
  ])(
    'cuts user text to the smaller of the running and the configured context ($started, configured $configured)',
    async ({ started, configured, sentLength }) => {
      server.ctxSize = started;
      useModelStore.getState().setNumCtx(configured);
      const fetch = vi.fn(async () =>
        sse([JSON.stringify({ choices: [{ delta: {}, finish_reason: 'stop' }] }), '[DONE]']),
      );
      vi.stubGlobal('fetch', fetch);
      const { result } = renderHook(() => useLlamaServerChat(`chat-ctx-${started}`));
      await act(() => result.current.sendMessage({ content: 'x'.repeat(50_000) }));
      const body = JSON.parse(String((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].body)) as {
        messages: { role: string; content: string }[];
      };
      const sent = body.messages.find((m) => m.role === 'user')?.content ?? '';
      expect(sent.length).toBe(sentLength);
      expect(sent.includes('[...content truncated to fit context window...]')).toBe(sentLength < 50000);
    },
  );
});
