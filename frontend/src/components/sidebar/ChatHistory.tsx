// The list of past conversations, grouped by the day they were started, with the delete
// confirmation. Above 50 entries only the visible rows are built.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useMatch, useNavigate } from 'react-router';
import { GroupedVirtuoso } from 'react-virtuoso';
import { toast } from 'sonner';

import { ConfirmDialog } from '@/components/ui/ConfirmDialog';
import { useSidebar } from '@/components/ui/sidebar';
import { ConversationService } from '@/lib/ConversationService';
import { useConversationStore } from '@/stores/useConversationStore';
import { useActiveStreams } from '@/stores/useStreamStore';

import { ChatListItem } from './ChatListItem';
import { type ChatListEntry, groupChatsByDate } from './groupChatsByDate';

export const kVirtualListThreshold = 50;
// Rows the virtual list builds in its first render pass, before it has measured anything: about
// as many as its 600 px show, so the first frame after the answer paints them instead of waiting
// for the list to measure its viewport and render again.
const kFirstPassRows = 16;
const kPlaceholderWidths = ['44%', '32%', '28%', '64%', '52%'];

function GroupLabel({ label }: { label: string }) {
  return <div className="bg-sidebar px-2 pt-3 pb-1 text-xs font-medium text-muted-foreground">{label}</div>;
}

function EndOfHistory() {
  return (
    <p className="px-2 py-4 text-center text-xs text-muted-foreground">
      You have reached the end of your chat history.
    </p>
  );
}

export function ChatHistory() {
  const conversations = useConversationStore((state) => state.conversations);
  const isLoading = useConversationStore((state) => state.isLoading);
  const initialized = useConversationStore((state) => state.initialized);
  const fetchConversations = useConversationStore((state) => state.fetchConversations);
  const removeConversation = useConversationStore((state) => state.removeConversation);
  const activeStreams = useActiveStreams();
  const { setOpenMobile } = useSidebar();
  const navigate = useNavigate();
  // The rows' one open callback reads the latest navigation and sidebar functions.
  const latest = useRef({ navigate, setOpenMobile });
  latest.current = { navigate, setOpenMobile };
  const onOpen = useCallback((id: string) => {
    latest.current.setOpenMobile(false);
    void latest.current.navigate(`/chat/${id}`);
  }, []);
  const activeId = useMatch('/chat/:id')?.params.id;

  const [pendingDeleteId, setPendingDeleteId] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    if (!initialized) void fetchConversations();
  }, [initialized, fetchConversations]);

  const entries = useMemo<ChatListEntry[]>(
    () => conversations.map((c) => ({ id: c.id, title: c.title, createdAt: c.created_at })),
    [conversations],
  );
  const grouped = useMemo(() => groupChatsByDate(entries, new Date()), [entries]);

  const onDelete = useCallback((id: string) => {
    setPendingDeleteId(id);
    setDialogOpen(true);
  }, []);

  const confirmDelete = () => {
    const id = pendingDeleteId;
    if (id === null) return;
    const deletion = ConversationService.deleteConversation(id);
    removeConversation(id, deletion);
    setDialogOpen(false);
    setPendingDeleteId(null);
    toast.promise(deletion, {
      loading: 'Deleting chat...',
      success: 'Chat deleted successfully',
      error: 'Failed to delete chat',
    });
  };

  const renderRow = (chat: ChatListEntry) => (
    <ChatListItem
      key={chat.id}
      chat={chat}
      isActive={chat.id === activeId}
      isStreaming={activeStreams.has(chat.id)}
      onDelete={onDelete}
      onOpen={onOpen}
    />
  );

  let body;
  if (isLoading) {
    body = (
      <div data-testid="chat-history-loading">
        <GroupLabel label="Today" />
        {kPlaceholderWidths.map((width) => (
          <div key={width} className="flex h-9 items-center px-2">
            <div className="h-4 animate-pulse rounded bg-muted" style={{ width }} />
          </div>
        ))}
      </div>
    );
  } else if (entries.length === 0) {
    body = (
      <p className="flex h-full items-center justify-center px-4 text-center text-sm text-muted-foreground">
        Your conversations will appear here once you start chatting!
      </p>
    );
  } else if (entries.length > kVirtualListThreshold) {
    body = (
      <GroupedVirtuoso
        data-testid="chat-history-virtual"
        style={{ height: 600 }}
        groupCounts={grouped.groupCounts}
        initialItemCount={kFirstPassRows}
        groupContent={(index) => <GroupLabel label={grouped.groupLabels[index] ?? ''} />}
        itemContent={(index) => {
          const chat = grouped.groupedChats[index];
          return chat ? renderRow(chat) : null;
        }}
        components={{ Footer: EndOfHistory }}
      />
    );
  } else {
    let offset = 0;
    body = (
      <div data-testid="chat-history-plain">
        {grouped.groupLabels.map((label, index) => {
          const count = grouped.groupCounts[index] ?? 0;
          const rows = grouped.groupedChats.slice(offset, offset + count);
          offset += count;
          return (
            <section key={label} aria-label={label}>
              <GroupLabel label={label} />
              {rows.map(renderRow)}
            </section>
          );
        })}
        <EndOfHistory />
      </div>
    );
  }

  return (
    <>
      <div className="min-h-0 flex-1 overflow-y-auto px-2">{body}</div>
      <ConfirmDialog
        open={dialogOpen}
        onOpenChange={setDialogOpen}
        title="Are you absolutely sure?"
        description="This action cannot be undone. This will permanently delete this conversation from your device."
        actionLabel="Continue"
        onAction={confirmDelete}
      />
    </>
  );
}
