// The list measures its rows only as they render, so its height moves under the view: right
// after a conversation opens, and when the stored answer replaces the streamed one in a new row.
// For a short while after the last row appears or changes (while the view is at the end), and
// until the user scrolls or presses a key, the list is kept at its end.
import { useEffect, useRef } from 'react';

export const kEndPinMs = 1500;
const kUserInput = ['wheel', 'touchstart', 'keydown', 'pointerdown'] as const;

/**
 * `lastKey` names the last row (null without rows); `atBottom` whether the view is at the end.
 * Answers whether the view should still be kept at the end.
 */
export function useEndPin(scrollParent: HTMLElement | null, lastKey: string | null, atBottom: boolean): () => boolean {
  const pinned = useRef(false);
  const atBottomRef = useRef(atBottom);
  atBottomRef.current = atBottom;
  useEffect(() => {
    if (lastKey === null || !atBottomRef.current) return;
    pinned.current = true;
    const release = () => {
      pinned.current = false;
    };
    const timer = setTimeout(release, kEndPinMs);
    const target: EventTarget = scrollParent ?? window;
    for (const name of kUserInput) target.addEventListener(name, release, { passive: true });
    return () => {
      clearTimeout(timer);
      release();
      for (const name of kUserInput) target.removeEventListener(name, release);
    };
  }, [scrollParent, lastKey]);
  return () => pinned.current;
}
