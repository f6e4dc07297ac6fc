import { afterEach, expect, it, vi } from 'vitest';

import { createStreamWatchdog } from '@/lib/context';

import { type AnswerStream, streamAnswer } from './answerStream';

const event = (delta: object, finish: string | null, usage?: object) =>
  `data: ${JSON.stringify({
    id: 'c1',
    object: 'chat.completion.chunk',
    created: 1,
    model: 'local-model',
    choices: [{ index: 0, delta, finish_reason: finish }],
    ...(usage && { usage }),
  })}\n\n`;

function serve(events: string[]) {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const text of events) controller.enqueue(encoder.encode(text));
      controller.close();
    },
  });
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(body, { headers: { 'Content-Type': 'text/event-stream' } })),
  );
}

afterEach(() => vi.unstubAllGlobals());

const streamTo = (baseURL: string, apiKey: string, chunks: string[] = []): AnswerStream => ({
  baseURL,
  apiKey,
  watchdog: createStreamWatchdog(new AbortController(), 5000),
  onChunk: (chunk) => chunks.push(chunk),
  onTextEnd: () => {},
  serverError: null,
});

const kRequest = { messages: [{ role: 'user' as const, content: 'Hi' }], frequencyPenalty: 0, presencePenalty: 0 };

it('hands over every text chunk and ends with the usage and finish reason of the stream', async () => {
  serve([
    event({ role: 'assistant', content: 'Hel' }, null),
    event({ content: 'lo' }, null),
    event({}, 'length', { prompt_tokens: 5, completion_tokens: 2, total_tokens: 7 }),
    'data: [DONE]\n\n',
  ]);
  const chunks: string[] = [];
  let ended = false;
  const stream = { ...streamTo('http://127.0.0.1:18081/v1', 'key', chunks), onTextEnd: () => (ended = true) };
  const { usage, finishReason } = await streamAnswer(stream, kRequest);
  expect(chunks.join('')).toBe('Hello');
  expect(ended).toBe(true);
  expect(finishReason).toBe('length');
  expect(usage).toMatchObject({ inputTokens: 5, outputTokens: 2, totalTokens: 7 });
});

it('sends each request to the server and with the key it is given, also after a restart', async () => {
  const sent: [string, string | null][] = [];
  const servers: [string, string][] = [
    ['http://127.0.0.1:18081/v1', 'first'],
    ['http://127.0.0.1:18081/v1', 'first'],
    ['http://127.0.0.1:18081/v1', 'second'],
    ['http://127.0.0.1:18082/v1', 'second'],
  ];
  for (const [baseURL, apiKey] of servers) {
    serve([event({ content: 'ok' }, 'stop'), 'data: [DONE]\n\n']);
    const chunks: string[] = [];
    await streamAnswer(streamTo(baseURL, apiKey, chunks), kRequest);
    expect(chunks.join('')).toBe('ok');
    const [url, init] = vi.mocked(fetch).mock.calls[0] ?? [];
    sent.push([String(url), new Headers(init?.headers).get('Authorization')]);
  }
  expect(sent).toEqual([
    ['http://127.0.0.1:18081/v1/chat/completions', 'Bearer first'],
    ['http://127.0.0.1:18081/v1/chat/completions', 'Bearer first'],
    ['http://127.0.0.1:18081/v1/chat/completions', 'Bearer second'],
    ['http://127.0.0.1:18082/v1/chat/completions', 'Bearer second'],
  ]);
});
