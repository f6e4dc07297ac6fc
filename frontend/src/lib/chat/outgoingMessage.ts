// A message the input bar sends, and what a send makes of it: its text, its pictures as the
// store keeps them, and the user message the chat shows.
import type { ImageInput } from '@/hooks/usePersistence';
import type { ChatMessage, ChatMessagePart } from '@/lib/chatMessage';

export interface OutgoingMessage {
  role?: 'user';
  content?: string;
  parts?: ChatMessagePart[];
}

/** How the sender hears of a send's progress. */
export interface SendOptions {
  /** Called once the user's message is stored, just before its request is made; never on a refusal. */
  onSaved?: () => void;
}

export function messageText(message: OutgoingMessage): string {
  if (message.content) return message.content;
  return (message.parts ?? [])
    .filter((part) => part.type === 'text')
    .map((part) => part.text ?? '')
    .join('');
}

export function isImagePart(part: ChatMessagePart): boolean {
  return part.type === 'file' && (part.mediaType ?? '').startsWith('image/');
}

/** The inline pictures the validation looks at. */
export function inlineImages(message: OutgoingMessage): string[] {
  return (message.parts ?? [])
    .filter(isImagePart)
    .map((part) => part.url ?? '')
    .filter((url) => url.startsWith('data:image/'));
}

export function imagesToStore(message: OutgoingMessage): ImageInput[] {
  return (message.parts ?? []).filter(isImagePart).map((part) => {
    const url = part.url ?? '';
    const at = url.indexOf(';base64,');
    return { base64: at >= 0 ? url.slice(at + 8) : url, mediaType: part.mediaType || 'image/png' };
  });
}

/** The user message with the validated text `clean`, made at `now`. */
export function userMessageFor(message: OutgoingMessage, clean: string, now: number): ChatMessage {
  return {
    id: `user-${now}`,
    role: 'user',
    content: clean,
    parts: message.parts && message.parts.length > 0 ? message.parts : [{ type: 'text', text: clean }],
    createdAt: new Date(now),
  };
}
