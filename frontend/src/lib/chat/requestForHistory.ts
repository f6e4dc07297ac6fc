// The windowed history as the request's messages, cut to the context the running server has
// (a vision model's start or the model itself may cap it), never more than the configured one.
import type { UserContent } from 'ai';

import {
  buildChatRequest,
  type ChatRequest,
  contextSizeFor,
  fitWindowToBudget,
  selectHistoryWindow,
  systemPromptFor,
} from '@/lib/chat/buildChatRequest';
import { isImagePart } from '@/lib/chat/outgoingMessage';
import type { ChatMessage } from '@/lib/chatMessage';
import { convertImageToPng, dataUrlToBytes, estimateTokens, promptBudget, truncateForContext } from '@/lib/context';
import type { LocalConfig } from '@/stores/defaultLocalConfig';

type Log = Pick<Console, 'log'>;

// Images go only to a model that can see them: one without a projector refuses the whole
// request, and every later one of the chat, as the history holds them.
async function userContent(
  message: ChatMessage,
  contextSize: number,
  withImages: boolean,
  log: Log,
): Promise<UserContent> {
  const content: Exclude<UserContent, string> = [];
  if (message.content) {
    const cut = truncateForContext(message.content, contextSize);
    if (cut.wasTruncated) {
      log.log(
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

function contentTokens(content: UserContent | undefined): number {
  if (typeof content === 'string') return estimateTokens(content);
  return (content ?? []).reduce((sum, part) => sum + (part.type === 'text' ? estimateTokens(part.text) : 0), 0);
}

export async function requestForHistory(
  history: ChatMessage[],
  config: LocalConfig,
  serverCtxSize: number | null | undefined,
  withImages: boolean,
  log: Log,
): Promise<ChatRequest> {
  const contextSize = Math.min(serverCtxSize || Infinity, contextSizeFor(config));
  const window = selectHistoryWindow(history, config.maxHistoryMessages);
  const contents = new Map<ChatMessage, UserContent>();
  await Promise.all(
    window
      .filter((m) => m.role === 'user')
      .map(async (m) => contents.set(m, await userContent(m, contextSize, withImages, log))),
  );
  const fitted = fitWindowToBudget(window, promptBudget(contextSize), estimateTokens(systemPromptFor(config)), (m) =>
    m.role === 'user' ? contentTokens(contents.get(m)) : estimateTokens(m.content),
  );
  return buildChatRequest(config, fitted, (m) => contents.get(m) ?? []);
}
