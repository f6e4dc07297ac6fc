// Window-wide key shortcuts, also while the user types in a text field.
import { useEffect, useRef } from 'react';

export interface KeyboardShortcut {
  key: string;
  ctrl?: boolean;
  meta?: boolean;
  shift?: boolean;
  alt?: boolean;
  handler: (event: KeyboardEvent) => void;
  description: string;
}

/** The first entry whose set modifier flags equal the keys held and whose key matches, ignoring case. */
export function matchShortcut(
  shortcuts: readonly KeyboardShortcut[],
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>,
): KeyboardShortcut | undefined {
  return shortcuts.find(
    (s) =>
      (s.ctrl === undefined || s.ctrl === event.ctrlKey) &&
      (s.meta === undefined || s.meta === event.metaKey) &&
      (s.shift === undefined || s.shift === event.shiftKey) &&
      (s.alt === undefined || s.alt === event.altKey) &&
      s.key.toLowerCase() === event.key.toLowerCase(),
  );
}

export function useKeyboardShortcuts(shortcuts: readonly KeyboardShortcut[]): void {
  const latest = useRef(shortcuts);
  latest.current = shortcuts;

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const match = matchShortcut(latest.current, event);
      if (!match) return;
      event.preventDefault();
      match.handler(event);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
