import type { ChatMessage } from '@/lib/chatMessage';

/** `count` messages, the user's and the assistant's in turn, with ids m0, m1, ... */
export function conversation(count: number): ChatMessage[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: `message ${i}`,
    createdAt: new Date(0),
  }));
}
