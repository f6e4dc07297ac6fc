// The list measures its rows only as they render, so its height moves under the view: right
// after a conversation opens, and when the stored answer replaces the streamed one in a new row.
// For a short while after the last row appears or changes (while the view is at the end, or was
// still being kept there), and until the user scrolls or presses a key, the list is kept at its
// end. The user's own new message is always brought into view, wherever the view was.
import { useEffect, useRef } from 'react';

export const kEndPinMs = 1500;
const kUserInput = ['wheel', 'touchstart', 'keydown', 'pointerdown'] as const;

/**
 * `lastKey` names the last row (null without rows); `atBottom` whether the view is at the end;
 * `ownKey` names the user's latest message (null without one). Answers whether the view should
 * still be kept at the end.
 */
export function useEndPin(
  scrollParent: HTMLElement | null,
  lastKey: string | null,
  atBottom: boolean,
  ownKey: string | null = null,
): () => boolean {
  const pinned = useRef(false);
  const atBottomRef = useRef(atBottom);
  atBottomRef.current = atBottom;
  const shownOwn = useRef(ownKey);
  useEffect(() => {
    // The answer may already be in the same render as the question, so a new own message is
    // told by its key rather than by being the last row.
    const newOwn = ownKey !== null && ownKey !== shownOwn.current;
    shownOwn.current = ownKey;
    // A row that grew past the view in one step leaves the view off the end before the list
    // reports it, so a hold still running carries over to the next last row.
    if (lastKey === null || !(atBottomRef.current || pinned.current || newOwn)) {
      pinned.current = false;
      return;
    }
    pinned.current = true;
    const release = () => {
      pinned.current = false;
    };
    const timer = setTimeout(release, kEndPinMs);
    const target: EventTarget = scrollParent ?? window;
    for (const name of kUserInput) target.addEventListener(name, release, { passive: true });
    return () => {
      clearTimeout(timer);
      for (const name of kUserInput) target.removeEventListener(name, release);
    };
  }, [scrollParent, lastKey, ownKey]);
  return () => pinned.current;
}
