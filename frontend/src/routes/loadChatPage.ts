// The chat route's code: its own chunk, fetched as soon as the stored setup says the main screen
// comes (so it loads while the page waits for the native side), or at the route's first render.
import { chunkLoader } from '@/lib/chunkLoader';

export const chatPageChunk = chunkLoader('Chat page', () => import('@/routes/ChatPage'));
export const preloadChatPage = chatPageChunk.preload;
