import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import { streamText } from 'ai';
import { describe, expect, it, vi } from 'vitest';

import type { ChatMessage } from '@/lib/chatMessage';
import { defaultSystemPrompt } from '@/stores/defaultLocalConfig';
import { conversation as chat } from '@/test/conversation';

import {
  buildChatRequest,
  contextSizeFor,
  fitWindowToBudget,
  selectHistoryWindow,
  type ChatSettings,
} from './buildChatRequest';

const text = (message: ChatMessage) => [{ type: 'text' as const, text: message.content }];

// Sends the built request through the real provider and returns the JSON body it posted.
async function postedBody(settings: ChatSettings, messages: ChatMessage[]): Promise<{ raw: string; headers: Headers }> {
  let raw = '';
  let headers = new Headers();
  const fetch = vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
    raw = String(init?.body);
    headers = new Headers(init?.headers);
    const events = ['data: {"choices":[{"delta":{"content":"hi"},"finish_reason":"stop"}]}', 'data: [DONE]', ''];
    return new Response(events.join('\n\n'), { headers: { 'content-type': 'text/event-stream' } });
  });
  const provider = createOpenAICompatible({
    name: 'llama-server',
    baseURL: 'http://127.0.0.1:1/v1',
    apiKey: 'k3y',
    fetch,
  });
  const request = buildChatRequest(settings, messages, text);
  const result = streamText({ model: provider('local-model'), ...request });
  await result.consumeStream();
  return { raw, headers };
}

describe('buildChatRequest', () => {
  it('posts the fields in order, without empty stop or seed, the shown repeat penalty and the default system prompt', async () => {
    const { raw, headers } = await postedBody(
      { maxTokens: 100, temperature: 0.2, topP: 0.9, systemPrompt: '', stopSequences: [], seed: null },
      chat(2),
    );
    const body = JSON.parse(raw);
    expect(Object.keys(body)).toEqual([
      'model',
      'max_tokens',
      'temperature',
      'top_p',
      'frequency_penalty',
      'presence_penalty',
      'repeat_penalty',
      'messages',
      'stream',
    ]);
    expect(body.frequency_penalty).toBe(0);
    expect(body.presence_penalty).toBe(0);
    expect(body.repeat_penalty).toBe(1.1);
    expect(body.messages).toEqual([
      { role: 'system', content: defaultSystemPrompt },
      { role: 'user', content: 'message 0' },
      { role: 'assistant', content: 'message 1' },
    ]);
    expect(headers.get('authorization')).toBe('Bearer k3y');
  });

  it('sends stop, seed and the repeat penalty when set, in their place', async () => {
    const { raw } = await postedBody(
      {
        maxTokens: 5,
        systemPrompt: 'Be brief.',
        stopSequences: ['###'],
        seed: 0,
        frequencyPenalty: 0.1,
        presencePenalty: 0.2,
        repeatPenalty: 1.3,
      },
      chat(1),
    );
    const body = JSON.parse(raw);
    expect(Object.keys(body)).toEqual([
      'model',
      'max_tokens',
      'frequency_penalty',
      'presence_penalty',
      'stop',
      'seed',
      'repeat_penalty',
      'messages',
      'stream',
    ]);
    expect(body).toMatchObject({
      stop: ['###'],
      seed: 0,
      frequency_penalty: 0.1,
      presence_penalty: 0.2,
      repeat_penalty: 1.3,
    });
    expect(body.messages[0]).toEqual({ role: 'system', content: 'Be brief.' });
  });

  it('sends a user message with an image as a content list', async () => {
    const withImage = (message: ChatMessage) => [
      { type: 'text' as const, text: message.content },
      { type: 'image' as const, image: new Uint8Array([1, 2, 3]), mediaType: 'image/png' },
    ];
    let raw = '';
    const fetch = vi.fn(async (_u: RequestInfo | URL, init?: RequestInit) => {
      raw = String(init?.body);
      return new Response('data: [DONE]\n\n', { headers: { 'content-type': 'text/event-stream' } });
    });
    const provider = createOpenAICompatible({ name: 'llama-server', baseURL: 'http://127.0.0.1:1/v1', fetch });
    await streamText({ model: provider('local-model'), ...buildChatRequest({}, chat(1), withImage) }).consumeStream();
    expect(JSON.parse(raw).messages[1]).toEqual({
      role: 'user',
      content: [
        { type: 'text', text: 'message 0' },
        { type: 'image_url', image_url: { url: 'data:image/png;base64,AQID' } },
      ],
    });
  });
});

describe('selectHistoryWindow', () => {
  it.each([
    { limit: undefined, total: 21, kept: 20, first: 'm1' },
    { limit: 20, total: 20, kept: 20, first: 'm0' },
    { limit: 0, total: 45, kept: 45, first: 'm0' },
    { limit: -1, total: 3, kept: 3, first: 'm0' },
    { limit: 1, total: 3, kept: 1, first: 'm2' },
  ])('window $limit over $total messages keeps $kept', ({ limit, total, kept, first }) => {
    const window = selectHistoryWindow(chat(total), limit);
    expect(window).toHaveLength(kept);
    expect(window[0]?.id).toBe(first);
  });

  it.each([
    [undefined, 8192],
    [0, 8192],
    [4096, 4096],
  ])('context size of numCtx %s is %i', (numCtx, size) => {
    expect(contextSizeFor({ numCtx })).toBe(size);
  });
});

describe('fitWindowToBudget', () => {
  // Five messages of 10 tokens each (user, assistant, ...), a system prompt of 5.
  const window = chat(5);
  const tokens = () => 10;
  it.each([
    { budget: 55, kept: ['m0', 'm1', 'm2', 'm3', 'm4'] },
    { budget: 54, kept: ['m2', 'm3', 'm4'], why: 'the oldest go, and the window then starts with a user message' },
    { budget: 35, kept: ['m2', 'm3', 'm4'] },
    { budget: 34, kept: ['m4'] },
    { budget: 0, kept: ['m4'], why: 'the new message always goes' },
  ])('a budget of $budget keeps $kept', ({ budget, kept }) => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    expect(fitWindowToBudget(window, budget, 5, tokens).map((m) => m.id)).toEqual(kept);
  });
});
