// The chat route's screen: the not-ready panel, the preparing screen, or the conversation with
// its input bar. The draft of the text box survives a reload through useChatDraft.
import { Loader2, PowerOff } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useParams } from 'react-router';

import { ChatInput } from '@/components/chat/ChatInput';
import { MessageList } from '@/components/chat/MessageList';
import { StreamingTimer } from '@/components/chat/StreamingTimer';
import { preloadResponse } from '@/components/chat/loadResponse';
import { useChatDraft } from '@/hooks/useChatDraft';
import { isEngineNotFound } from '@/hooks/useLlamaServer';
import { type OutgoingMessage, type SendOptions, useLlamaServerChat } from '@/hooks/useLlamaServerChat';
import { preloadAnswerStream } from '@/lib/chat/loadAnswerStream';
import type { ChatMessage } from '@/lib/chatMessage';

export const kInitialPromptKey = 'initialPrompt';

export function engineErrorText(error: string): string {
  return isEngineNotFound(error) ? 'AI engine not found. Try restarting the app or reinstalling.' : error;
}

function ChatScreen({ id }: { id: string }) {
  const { draft, setDraft } = useChatDraft(id);
  const chat = useLlamaServerChat(id);
  const [scrollParent, setScrollParent] = useState<HTMLElement | null>(null);
  const [streamStart, setStreamStart] = useState(0);
  const [displayStart, setDisplayStart] = useState<Date | null>(null);
  const initialSent = useRef(false);

  const { sendMessage, status, isServerRunning, isStreaming, streamingContent, messages } = chat;
  // A message typed before the main screen's preload fetches the chat request's and the
  // answer renderer's code too.
  const typeDraft = useCallback(
    (text: string) => {
      preloadAnswerStream();
      preloadResponse();
      setDraft(text);
    },
    [setDraft],
  );
  // The timer starts with the render that shows the send, once its message is stored.
  const send = useCallback(
    async (message: OutgoingMessage, options: SendOptions = {}) => {
      preloadResponse();
      await sendMessage(message, {
        onSaved: () => {
          setStreamStart(Date.now());
          options.onSaved?.();
        },
      });
    },
    [sendMessage],
  );

  // Set in the render that starts or ends the stream: set in an effect, it rendered the whole
  // screen a second time right after the send.
  if (isStreaming !== (displayStart !== null)) setDisplayStart(isStreaming ? new Date() : null);

  useEffect(() => {
    if (initialSent.current || !isServerRunning) return;
    const prompt = sessionStorage.getItem(kInitialPromptKey);
    if (!prompt || status !== 'ready') return;
    initialSent.current = true;
    sessionStorage.removeItem(kInitialPromptKey);
    preloadResponse();
    setStreamStart(Date.now());
    void sendMessage({ content: prompt }).catch((error: unknown) => console.error('Initial prompt failed:', error));
  }, [status, isServerRunning, sendMessage]);

  const shown = useMemo((): ChatMessage[] => {
    if (!isStreaming) return messages;
    const start = displayStart ?? new Date();
    const text = streamingContent || '...';
    return [
      ...messages,
      {
        id: 'streaming-temp',
        role: 'assistant',
        content: text,
        parts: [{ type: 'text', text }],
        createdAt: start,
        metadata: { createdAt: start.toISOString(), isWaitingForFirstToken: !streamingContent, isStreaming: true },
      },
    ];
  }, [messages, isStreaming, streamingContent, displayStart]);

  if (!chat.isServerRunning && !chat.isServerStarting) {
    return (
      <div
        data-testid="chat-page"
        data-chat-id={id}
        className="flex h-full flex-col items-center justify-center gap-4 p-8 text-center"
      >
        <PowerOff className="size-10 text-muted-foreground" />
        <h2 className="text-xl font-semibold">AI Assistant Not Ready</h2>
        <p className="max-w-md text-sm text-muted-foreground">
          The AI engine needs to start before you can chat. Click the button below to get started.
        </p>
        {chat.error && (
          <div role="alert" className="rounded-md border border-destructive/50 px-4 py-2 text-sm text-destructive">
            {engineErrorText(chat.error)}
          </div>
        )}
        <button
          type="button"
          onClick={() => void chat.startServer()}
          className="rounded-lg bg-primary px-6 py-3 text-primary-foreground"
        >
          Start AI Engine
        </button>
        {/* The draft stays reachable while the engine is down, out of the tab order since it is
            not seen. */}
        <textarea
          aria-label="Message"
          tabIndex={-1}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          className="sr-only"
        />
      </div>
    );
  }
  if (chat.isServerStarting) {
    return (
      <div data-testid="chat-page" data-chat-id={id} className="flex h-full flex-col items-center justify-center gap-3">
        <Loader2 className="size-8 animate-spin" />
        <p>Preparing your AI assistant...</p>
        <textarea
          aria-label="Message"
          tabIndex={-1}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          className="sr-only"
        />
      </div>
    );
  }

  const last = messages[messages.length - 1];
  const announcement =
    status !== 'ready' ? 'AI is responding...' : last?.role === 'assistant' ? 'Message complete' : '';
  return (
    <div data-testid="chat-page" data-chat-id={id} data-status={status} className="flex h-full flex-col">
      <div aria-live="polite" aria-atomic="true" className="sr-only">
        {announcement}
      </div>
      <div ref={setScrollParent} data-testid="message-area" className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto h-full max-w-4xl px-4 md:px-8">
          <MessageList messages={shown} scrollParent={scrollParent} loaded={chat.loaded} />
        </div>
      </div>
      <div className="bg-gradient-to-t from-background via-background to-transparent pt-4 pb-4">
        <div className="mx-auto flex max-w-4xl flex-col gap-2 px-4 md:px-8">
          {isStreaming && <StreamingTimer startTime={streamStart} />}
          <ChatInput
            chatId={id}
            input={draft}
            setInput={typeDraft}
            status={status}
            stop={chat.stopGeneration}
            sendMessage={send}
            messages={messages}
            contextSize={chat.contextSize}
          />
        </div>
      </div>
    </div>
  );
}

export default function ChatPage() {
  const { id } = useParams();
  if (!id) return <div>No chat ID provided</div>;
  return <ChatScreen key={id} id={id} />;
}
