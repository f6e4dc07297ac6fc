import { describe, expect, it } from 'vitest';

import { type KeyboardShortcut, matchShortcut } from './useKeyboardShortcuts';

const entries: KeyboardShortcut[] = [
  { key: 'n', ctrl: true, alt: true, description: 'New Chat', handler: () => undefined },
  { key: ',', ctrl: true, alt: true, description: 'Open Settings', handler: () => undefined },
  { key: 'Escape', description: 'Close Dialogs', handler: () => undefined },
];

const press = (key: string, mods: { ctrl?: boolean; alt?: boolean; meta?: boolean; shift?: boolean } = {}) => ({
  key,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  metaKey: !!mods.meta,
  shiftKey: !!mods.shift,
});

describe('matchShortcut', () => {
  it.each([
    { name: 'Control+Alt+N', event: press('n', { ctrl: true, alt: true }), match: 'New Chat' },
    {
      name: 'Control+Alt+Shift+N (shift not looked at)',
      event: press('N', { ctrl: true, alt: true, shift: true }),
      match: 'New Chat',
    },
    { name: 'Control+N alone', event: press('n', { ctrl: true }), match: undefined },
    { name: 'Alt+N alone', event: press('n', { alt: true }), match: undefined },
    { name: 'Control+Alt+,', event: press(',', { ctrl: true, alt: true }), match: 'Open Settings' },
    { name: 'Escape with any modifiers', event: press('Escape', { meta: true }), match: 'Close Dialogs' },
    { name: 'a plain letter', event: press('n'), match: undefined },
  ])('$name', ({ event, match }) => {
    expect(matchShortcut(entries, event)?.description).toBe(match);
  });
});
