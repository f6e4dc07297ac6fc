// The conversation as a virtualised log that follows new output only while the view is at
// the bottom, with a greeting when empty and a button back to the bottom. A new chat's list is
// mounted while it is still empty, so that its first send only adds rows: mounting the list in
// the send's render put its set-up and its first measuring on the first answer's path.
import { ArrowDown } from 'lucide-react';
import { memo, useEffect, useRef, useState } from 'react';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';

import type { ChatMessage } from '@/lib/chatMessage';
import { deepEqual } from '@/lib/deepEqual';

import { SkeletonRows } from '@/components/ChatSkeleton';

import { useResponseReady } from './loadResponse';
import { MessageItem } from './MessageItem';
import { greetingForHour } from './messageFormat';
import { useEndPin } from './useEndPin';

// A one-line row: the bubble's line and padding and the row's own.
const kRowEstimatePx = 64;

interface MessageListProps {
  messages: ChatMessage[];
  scrollParent: HTMLElement | null;
  /** The conversation's stored messages have been read. */
  loaded: boolean;
}

function Greeting() {
  const { text, icon: Icon } = greetingForHour(new Date().getHours());
  return (
    <div data-testid="greeting" className="flex h-full flex-col items-center justify-center gap-2 text-center">
      <div className="flex items-center gap-2 text-muted-foreground">
        <Icon className="size-5" />
        <span>{text}</span>
      </div>
      <div className="text-2xl font-semibold">How can I help you?</div>
    </div>
  );
}

function MessageListView({ messages, scrollParent, loaded }: MessageListProps) {
  const virtuoso = useRef<VirtuosoHandle>(null);
  const [atBottom, setAtBottom] = useState(true);
  const shown = messages.filter((message) => message.content !== '' || message.role === 'user');
  const ownKey = shown.findLast((message) => message.role === 'user')?.id ?? null;
  const pinned = useEndPin(scrollParent, shown[shown.length - 1]?.id ?? null, atBottom, ownKey);
  // The user's own message scrolls into view at once: the list would not follow it when the
  // view had been left above the end.
  useEffect(() => {
    if (ownKey !== null) virtuoso.current?.scrollToIndex({ index: 'LAST', align: 'end' });
  }, [ownKey]);
  // A stored conversation is measured once, with its answers rendered: until the renderer is
  // there, placeholder rows stand in. (A streamed answer shows as plain text meanwhile.)
  const storedAnswers = shown.some((m) => m.role === 'assistant' && m.metadata?.isStreaming !== true);
  const rendererReady = useResponseReady(storedAnswers);
  // A list mounted empty opens at its top; a stored conversation read into it at once gets a
  // list of its own, which opens at its end.
  const [listKey, setListKey] = useState(0);
  const [rowsBefore, setRowsBefore] = useState(shown.length);
  if (rowsBefore !== shown.length) {
    setRowsBefore(shown.length);
    if (rowsBefore === 0 && shown.length > 2) setListKey((key) => key + 1);
  }
  if (messages.length === 0 && !loaded) return <Greeting />;
  if (storedAnswers && !rendererReady) {
    return (
      <div className="py-6" aria-busy="true">
        <SkeletonRows />
      </div>
    );
  }

  return (
    <div className="relative h-full">
      {messages.length === 0 && <Greeting />}
      <Virtuoso
        key={listKey}
        ref={virtuoso}
        data={shown}
        customScrollParent={scrollParent ?? undefined}
        style={scrollParent ? undefined : { height: '100%' }}
        // A longer stored conversation opens at its end; a list mounted empty or with a first
        // question and its answer's row starts at the top.
        initialTopMostItemIndex={shown.length > 2 ? shown.length - 1 : 0}
        // Rows count as one line high until measured, so rows added to a list that has measured
        // its viewport are built in the render that adds them; without an estimate the list
        // first builds one row alone to measure it, a render pass and a frame each.
        defaultItemHeight={kRowEstimatePx}
        atBottomThreshold={100}
        increaseViewportBy={200}
        atBottomStateChange={setAtBottom}
        totalListHeightChanged={() => {
          if (pinned()) virtuoso.current?.scrollToIndex({ index: 'LAST', align: 'end' });
        }}
        followOutput={() => (atBottom ? 'smooth' : false)}
        role="log"
        aria-live="polite"
        aria-label="Chat messages"
        data-testid="message-list"
        computeItemKey={(_index, message) => message.id}
        itemContent={(_index, message) => (
          <article aria-label={message.role === 'user' ? 'Your message' : 'AI response'}>
            <MessageItem message={message} />
          </article>
        )}
      />
      {!atBottom && (
        <button
          type="button"
          aria-label="Scroll to bottom"
          onClick={() => virtuoso.current?.scrollToIndex({ index: shown.length - 1, align: 'end', behavior: 'smooth' })}
          className="sticky bottom-4 left-1/2 mx-auto flex size-9 -translate-x-1/2 items-center justify-center rounded-full border bg-background shadow"
        >
          <ArrowDown className="size-4" />
        </button>
      )}
    </div>
  );
}

export const MessageList = memo(
  MessageListView,
  (previous, next) =>
    previous.scrollParent === next.scrollParent &&
    previous.loaded === next.loaded &&
    previous.messages.length === next.messages.length &&
    deepEqual(previous.messages, next.messages),
);
