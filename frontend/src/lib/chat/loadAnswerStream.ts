// The chat request's code (the SDK with its schemas) is needed only at the first send, so it is
// its own chunk, fetched ahead of that send.
import { chunkLoader } from '@/lib/chunkLoader';

const answerStream = chunkLoader('Chat request', () => import('@/lib/chat/answerStream'));

export const loadAnswerStream = answerStream.load;
export const preloadAnswerStream = answerStream.preload;
