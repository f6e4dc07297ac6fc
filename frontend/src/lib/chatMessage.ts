// The page's message record, as the chat engine, the message list and the store share it.

export type ChatRole = 'user' | 'assistant';

/** A part of a message as the page holds it; absent fields are simply missing. */
export interface ChatMessagePart {
  type: 'text' | 'file';
  text?: string;
  url?: string;
  mediaType?: string;
  filename?: string;
  size?: number;
  fileType?: string;
}

export interface ChatMessageMetadata {
  createdAt?: string;
  totalTime?: number;
  totalTokens?: number;
  inputTokens?: number;
  outputTokens?: number;
  tokensPerSecond?: number;
  timeToFirstToken?: number;
  finishReason?: string;
  isWaitingForFirstToken?: boolean;
  /** The answer is still arriving: its unfinished Markdown is completed while it shows. */
  isStreaming?: boolean;
}

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  parts?: ChatMessagePart[];
  createdAt: Date;
  metadata?: ChatMessageMetadata;
}
