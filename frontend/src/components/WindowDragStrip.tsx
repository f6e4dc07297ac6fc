// A strip that moves the window (the title bar is drawn over the page): a press starts the
// shell's window drag, a double click toggles maximise.
import type { MouseEvent } from 'react';

import { isInShell } from '@/lib/bridge';
import { windowStartDragging, windowToggleMaximize } from '@/lib/pageServices';
import { cn } from '@/lib/utils';

// The loopback shell has no window to move: its refusal is expected and not worth a line.
function ignore(): void {}

export function WindowDragStrip({ className }: { className?: string }) {
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || event.detail > 1 || !isInShell()) return;
    windowStartDragging().catch(ignore);
  };
  const onDoubleClick = () => {
    if (isInShell()) windowToggleMaximize().catch(ignore);
  };
  return (
    <div
      data-qv-drag-region=""
      aria-hidden
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
      className={cn('w-full shrink-0 select-none', className)}
    />
  );
}
