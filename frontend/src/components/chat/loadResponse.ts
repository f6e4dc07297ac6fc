// An answer's Markdown renderer (Streamdown with its HTML parser and Markdown pipeline, about
// 400 KB of script) is needed only once a chat shows an answer, so it is a chunk of its own: a
// new, empty chat paints without it, and it is fetched ahead of the first answer.
import { useEffect, useState } from 'react';

import { chunkLoader } from '@/lib/chunkLoader';

export const responseChunk = chunkLoader('Answer renderer', () => import('./Response'));
export const preloadResponse = responseChunk.preload;

/**
 * Whether the renderer is there; while `wanted` and it is not, fetches it. A failed fetch is
 * thrown at the next render, for the chat's error screen.
 */
export function useResponseReady(wanted: boolean): boolean {
  const [, setLoaded] = useState(false);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  const ready = responseChunk.loaded() !== undefined;
  useEffect(() => {
    if (!wanted || ready) return;
    let alive = true;
    responseChunk.load().then(
      () => alive && setLoaded(true),
      (error: unknown) => alive && setFailure({ error }),
    );
    return () => {
      alive = false;
    };
  }, [wanted, ready]);
  if (failure) throw failure.error;
  return ready;
}
