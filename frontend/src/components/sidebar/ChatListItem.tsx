// One row of the conversation list: title (or the busy sheen), click to open, and a menu with
// Export and Delete.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Download, Loader2, MoreHorizontal, Trash2 } from 'lucide-react';
import { memo, useState } from 'react';
import { toast } from 'sonner';

import { ConversationService } from '@/lib/ConversationService';
import { exportFileName } from '@/lib/exportFileNames';
import { cn } from '@/lib/utils';

import type { ChatListEntry } from './groupChatsByDate';

export interface ChatListItemProps {
  chat: ChatListEntry;
  isActive: boolean;
  isStreaming: boolean;
  onDelete: (id: string) => void;
  /** Opens the conversation; stable for the list's life. */
  onOpen: (id: string) => void;
}

// Rows take no router hook: one would redraw every row at each navigation, past the memo.
function ChatListItemView({ chat, isActive, isStreaming, onDelete, onOpen }: ChatListItemProps) {
  const [exporting, setExporting] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);

  const exportChat = async () => {
    setExporting(true);
    try {
      const record = await ConversationService.exportConversation(chat.id);
      await ConversationService.downloadAsJson(record, exportFileName(chat.title, new Date()));
      toast.success('Conversation exported');
    } catch (error) {
      console.error('Export failed:', error);
      toast.error('Failed to export conversation');
    } finally {
      setExporting(false);
    }
  };

  return (
    <div
      data-testid="chat-row"
      data-chat-id={chat.id}
      data-active={isActive ? 'true' : undefined}
      className={cn(
        'group/item relative flex h-9 items-center rounded-md text-sm hover:bg-sidebar-accent',
        isActive && 'bg-sidebar-accent font-medium text-sidebar-accent-foreground',
      )}
    >
      <button
        type="button"
        className="flex h-full min-w-0 flex-1 items-center rounded-md px-2 text-left -outline-offset-2"
        onClick={() => onOpen(chat.id)}
      >
        {isStreaming ? (
          <span
            data-testid="chat-row-busy"
            className="h-3 w-[70%] animate-shimmer rounded bg-linear-to-r from-muted via-primary/30 to-muted bg-size-[200%_100%]"
          />
        ) : (
          <span className="truncate">{chat.title}</span>
        )}
      </button>
      <DropdownMenu.Root modal open={menuOpen} onOpenChange={setMenuOpen}>
        <DropdownMenu.Trigger
          className={cn(
            'mr-1 flex size-6 shrink-0 items-center justify-center rounded-md hover:bg-background',
            !isActive &&
              !menuOpen &&
              'md:opacity-0 md:group-hover/item:opacity-100 md:group-focus-within/item:opacity-100',
          )}
        >
          <MoreHorizontal className="size-4" aria-hidden />
          <span className="sr-only">More</span>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content
            side="bottom"
            align="end"
            className="z-50 min-w-32 rounded-md border bg-popover p-1 text-popover-foreground shadow-md"
          >
            <DropdownMenu.Item
              disabled={exporting}
              onSelect={() => void exportChat()}
              className="flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm -outline-offset-2 data-disabled:opacity-50 data-highlighted:bg-accent"
            >
              {exporting ? (
                <Loader2 className="size-4 animate-spin" aria-hidden />
              ) : (
                <Download className="size-4" aria-hidden />
              )}
              {exporting ? 'Exporting...' : 'Export'}
            </DropdownMenu.Item>
            <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />
            <DropdownMenu.Item
              onSelect={() => onDelete(chat.id)}
              className="flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm text-destructive -outline-offset-2 data-highlighted:bg-accent"
            >
              <Trash2 className="size-4" aria-hidden />
              Delete
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </div>
  );
}

// Redrawn only when its own flags, title or id change.
export const ChatListItem = memo(
  ChatListItemView,
  (a, b) =>
    a.isActive === b.isActive &&
    a.isStreaming === b.isStreaming &&
    a.chat.title === b.chat.title &&
    a.chat.id === b.chat.id,
);
