// Turns the chat's settings and its message list into what one streamed request sends: the
// generation settings (unset ones left out, so the body carries no empty "stop" or "seed") and
// the model messages, the system prompt first, then the history window.
import type { ModelMessage, UserContent } from 'ai';

import type { ChatMessage } from '@/lib/chatMessage';
import { defaultSystemPrompt, kUnsetRepeatPenalty, type LocalConfig } from '@/stores/defaultLocalConfig';

export const kDefaultHistoryWindow = 20;
export const kDefaultContextSize = 8192;
/** The provider name of the chat client, under which settings of llama-server's own travel. */
export const kProviderName = 'llama-server';

export type ChatSettings = Partial<
  Pick<
    LocalConfig,
    | 'maxHistoryMessages'
    | 'numCtx'
    | 'systemPrompt'
    | 'temperature'
    | 'topP'
    | 'maxTokens'
    | 'frequencyPenalty'
    | 'presencePenalty'
    | 'repeatPenalty'
    | 'stopSequences'
    | 'seed'
  >
>;

export interface GenerationSettings {
  maxOutputTokens?: number;
  temperature?: number;
  topP?: number;
  frequencyPenalty: number;
  presencePenalty: number;
  stopSequences?: string[];
  seed?: number;
  /** Settings the OpenAI form lacks, sent as they are in the request body. */
  providerOptions?: { [kProviderName]: { repeat_penalty: number } };
}

export interface ChatRequest extends GenerationSettings {
  messages: ModelMessage[];
}

/** The last `limit` messages (the new user message counted); 0 or less keeps them all. */
export function selectHistoryWindow<T>(messages: readonly T[], limit: number | undefined): T[] {
  const n = limit ?? kDefaultHistoryWindow;
  if (n <= 0 || messages.length <= n) return [...messages];
  console.log(`[useLlamaServerChat] Sliding window: keeping last ${n} of ${messages.length} messages`);
  return messages.slice(messages.length - n);
}

export function contextSizeFor(settings: ChatSettings): number {
  return settings.numCtx ? settings.numCtx : kDefaultContextSize;
}

export function systemPromptFor(settings: ChatSettings): string {
  return settings.systemPrompt ? settings.systemPrompt : defaultSystemPrompt;
}

/**
 * The newest messages of `window` whose estimated tokens (`tokens` of each, plus `fixed` for the
 * system prompt) fit `budget`: the oldest go first, the last one (the new user message) always
 * stays, and the kept part starts with a user message.
 */
export function fitWindowToBudget(
  window: readonly ChatMessage[],
  budget: number,
  fixed: number,
  tokens: (message: ChatMessage) => number,
): ChatMessage[] {
  let used = fixed;
  let start = window.length;
  while (start > 0) {
    const cost = tokens(window[start - 1]!);
    if (start < window.length && used + cost > budget) break;
    used += cost;
    start -= 1;
  }
  while (start > 0 && start < window.length - 1 && window[start]?.role === 'assistant') start += 1;
  if (start === 0) return [...window];
  console.log(
    `[useLlamaServerChat] Context budget: keeping last ${window.length - start} of ${window.length} messages (${budget} tokens)`,
  );
  return window.slice(start);
}

export function generationSettings(settings: ChatSettings): GenerationSettings {
  const out: GenerationSettings = {
    frequencyPenalty: settings.frequencyPenalty ?? 0,
    presencePenalty: settings.presencePenalty ?? 0,
    providerOptions: { [kProviderName]: { repeat_penalty: settings.repeatPenalty ?? kUnsetRepeatPenalty } },
  };
  if (settings.maxTokens != null) out.maxOutputTokens = settings.maxTokens;
  if (settings.temperature != null) out.temperature = settings.temperature;
  if (settings.topP != null) out.topP = settings.topP;
  if (settings.stopSequences && settings.stopSequences.length > 0) out.stopSequences = [...settings.stopSequences];
  if (settings.seed != null) out.seed = settings.seed;
  return out;
}

/**
 * `userContent` gives a windowed user message's content parts (text cut to the context, images
 * as PNG bytes); answers go as their text, never cut.
 */
export function buildChatRequest(
  settings: ChatSettings,
  window: readonly ChatMessage[],
  userContent: (message: ChatMessage) => UserContent,
): ChatRequest {
  const messages: ModelMessage[] = [{ role: 'system', content: systemPromptFor(settings) }];
  for (const message of window) {
    if (message.role === 'assistant') messages.push({ role: 'assistant', content: message.content });
    else messages.push({ role: 'user', content: userContent(message) });
  }
  return { ...generationSettings(settings), messages };
}
