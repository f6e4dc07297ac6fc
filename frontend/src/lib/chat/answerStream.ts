// The one request to the local server's chat interface: streams the answer's text chunk by
// chunk and ends with its usage and finish reason, or throws when it ended early.
// First, so that it runs before the SDK's modules build their schemas.
import '@/lib/zodWithoutEval';

import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import { type LanguageModel, streamText } from 'ai';

import { type ChatRequest, kProviderName } from '@/lib/chat/buildChatRequest';
import type { StreamWatchdog } from '@/lib/context';

export type Usage = { inputTokens?: number; outputTokens?: number; totalTokens?: number };

export interface AnswerStream {
  /** The server's OpenAI-compatible base, ending in "/v1". */
  baseURL: string;
  apiKey: string;
  /** Cancels the request; each chunk restarts it. */
  watchdog: StreamWatchdog;
  onChunk: (chunk: string) => void;
  /** The text ended, before the end is checked for an abort or an error. */
  onTextEnd: () => void;
  /** The error the library reported while streaming, which may end the text without a throw. */
  serverError: unknown;
}

// One model per server address and key: a model builds its stream's chunk schemas, and zod
// prepares a schema on its first use, so a new model on every send did both on the first token's
// path. A server restarted on another port or with another key gets a new one.
let cached: { baseURL: string; apiKey: string; model: LanguageModel } | null = null;

function modelFor(baseURL: string, apiKey: string): LanguageModel {
  if (cached?.baseURL !== baseURL || cached.apiKey !== apiKey) {
    const provider = createOpenAICompatible({ name: kProviderName, baseURL, apiKey });
    cached = { baseURL, apiKey, model: provider('local-model') };
  }
  return cached.model;
}

export async function streamAnswer(
  stream: AnswerStream,
  request: ChatRequest,
): Promise<{ usage: Usage; finishReason: string }> {
  const { watchdog } = stream;
  const result = streamText({
    model: modelFor(stream.baseURL, stream.apiKey),
    ...request,
    maxRetries: 2,
    abortSignal: watchdog.controller.signal,
    onError: ({ error }) => {
      stream.serverError = error;
    },
  });
  // One reading of the full stream gives the text and the end's usage and reason. The library's
  // usage and reason promises would read a second copy of the stream, which holds every part
  // since the text was taken, and push all of them through at the end in one long task.
  let finish: { usage: Usage; finishReason: string } | null = null;
  for await (const part of result.fullStream) {
    watchdog.resetTimeout();
    if (part.type === 'text-delta') stream.onChunk(part.text);
    else if (part.type === 'finish') finish = { usage: part.totalUsage, finishReason: part.finishReason };
  }
  stream.onTextEnd();
  watchdog.cleanup();
  // An abort can end the text without an error: its cause is decided like any early end.
  if (watchdog.controller.signal.aborted) throw watchdog.controller.signal.reason;
  if (stream.serverError) throw stream.serverError;
  if (finish) return finish;
  const [usage, finishReason] = await Promise.all([result.usage, result.finishReason]);
  return { usage, finishReason };
}
