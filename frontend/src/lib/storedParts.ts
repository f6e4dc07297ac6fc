// The form in which message parts are stored: a JSON list of part objects.
import type { ChatMessagePart } from './chatMessage';

/** A page part as stored: exactly these seven keys in this order, a missing one as null. */
export interface StoredPart {
  type: string | null;
  text: string | null;
  url: string | null;
  mediaType: string | null;
  filename: string | null;
  size: number | null;
  fileType: string | null;
}

const kStoredKeys = ['type', 'text', 'url', 'mediaType', 'filename', 'size', 'fileType'] as const;

export function toStoredPart(part: ChatMessagePart): StoredPart {
  return {
    type: part.type ?? null,
    text: part.text ?? null,
    url: part.url ?? null,
    mediaType: part.mediaType ?? null,
    filename: part.filename ?? null,
    size: part.size ?? null,
    fileType: part.fileType ?? null,
  };
}

/** The text part stored for a message that has no parts of its own. */
export function fallbackTextPart(content: string) {
  return { type: 'text', text: content, url: null, mediaType: null, filename: null };
}

/**
 * The type of the part that keeps what the model was sent for a user message when that differs
 * from what the message shows (the typed text with the documents' blocks), so that later
 * requests, reloads and restarts carry the documents as the first request did. The message list
 * never shows it; older stored messages simply lack it.
 */
export const kSentTextType = 'sent';

/** The stored part of the text a user message sent, in the seven-key form. */
export function sentTextPart(text: string): StoredPart {
  return { type: kSentTextType, text, url: null, mediaType: null, filename: null, size: null, fileType: null };
}

/** Reads a stored part back: the same seven keys, null read as absent. */
export function fromStoredPart(stored: unknown): ChatMessagePart {
  const source = (typeof stored === 'object' && stored !== null ? stored : {}) as Record<string, unknown>;
  const part: Record<string, unknown> = {};
  for (const key of kStoredKeys) {
    const value = source[key];
    if (value !== null && value !== undefined) part[key] = value;
  }
  return part as unknown as ChatMessagePart;
}
