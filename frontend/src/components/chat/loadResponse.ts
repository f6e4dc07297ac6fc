// An answer's Markdown renderer (Streamdown with its HTML parser and Markdown pipeline, about
// 400 KB of script) is needed only once a chat shows an answer, so it is a chunk of its own: a
// new, empty chat paints without it, and it is fetched ahead of the first answer.
import { chunkLoader } from '@/lib/chunkLoader';

export const responseChunk = chunkLoader('Answer renderer', () => import('./Response'));
export const preloadResponse = responseChunk.preload;
