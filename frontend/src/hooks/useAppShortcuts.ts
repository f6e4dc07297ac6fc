// The main screen's shortcuts. Control+Alt stands for the desktop's Control+Command pair.
import { useMemo } from 'react';
import { useNavigate } from 'react-router';

import { type KeyboardShortcut, useKeyboardShortcuts } from './useKeyboardShortcuts';

export function useAppShortcuts(): void {
  const navigate = useNavigate();
  const shortcuts = useMemo<KeyboardShortcut[]>(
    () => [
      { key: 'n', ctrl: true, alt: true, description: 'New Chat', handler: () => navigate('/') },
      { key: ',', ctrl: true, alt: true, description: 'Open Settings', handler: () => navigate('/settings') },
      {
        key: 'k',
        ctrl: true,
        alt: true,
        description: 'Open Model Selector',
        handler: () => {
          const combobox = document.querySelector<HTMLElement>('[role="combobox"]');
          combobox?.focus();
          combobox?.click();
        },
      },
      // The models live in a tab of the settings page.
      { key: 'm', ctrl: true, alt: true, description: 'Open Models', handler: () => navigate('/settings') },
      {
        key: 'Escape',
        description: 'Close Dialogs',
        handler: (event) => {
          if (document.querySelector('[data-radix-collection-item]')) event.stopPropagation();
        },
      },
    ],
    [navigate],
  );
  useKeyboardShortcuts(shortcuts);
}
