// The input bar: the text box, the model menu, send and stop. Enter sends while the chat is
// ready; a send the engine refuses (no server) gives the text back and says why.
import { ArrowUp, CircleStop } from 'lucide-react';
import { type FormEvent, type KeyboardEvent, useEffect, useLayoutEffect, useRef } from 'react';
import { toast } from 'sonner';

import type { ChatStatus, OutgoingMessage } from '@/hooks/useLlamaServerChat';
import type { ChatMessage } from '@/lib/chatMessage';
import { cn } from '@/lib/utils';
import { useModelStore } from '@/stores/useModelStore';

import { ModelMenu } from './ModelMenu';
import { SuggestedActions } from './SuggestedActions';

interface ChatInputProps {
  chatId: string;
  input: string;
  setInput: (text: string) => void;
  status: ChatStatus;
  stop: () => void;
  sendMessage: (message: OutgoingMessage) => Promise<void>;
  messages: ChatMessage[];
}

export function ChatInput({ input, setInput, status, stop, sendMessage, messages }: ChatInputProps) {
  const isModelLoaded = useModelStore((state) => state.isModelLoaded);
  const box = useRef<HTMLTextAreaElement>(null);
  const blank = input.trim() === '';

  useEffect(() => box.current?.focus(), []);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    element.style.height = 'auto';
    const height = Math.min(200, Math.max(24, element.scrollHeight));
    element.style.height = `${height}px`;
    element.style.overflowY = element.scrollHeight > 200 ? 'auto' : 'hidden';
  }, [input]);

  const send = () => {
    if (status !== 'ready' || blank) return;
    const text = input;
    // Attachments join here: their parts follow the text part once the attachment tools exist.
    const pending = sendMessage({ content: text, parts: [{ type: 'text', text }] });
    setInput('');
    pending.catch((error: unknown) => {
      setInput(text);
      toast.error('AI engine is not running', {
        description: error instanceof Error ? error.message : 'Start the AI engine and try again.',
      });
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  };
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    send();
  };

  return (
    <div className="flex flex-col gap-3">
      {messages.length === 0 && (
        <SuggestedActions
          onPick={(prompt) => {
            setInput(prompt);
            box.current?.focus();
          }}
        />
      )}
      <form onSubmit={onSubmit} className="rounded-2xl border bg-background p-3 shadow-sm">
        {/* Attachment tray: waiting images and documents show here. */}
        <textarea
          ref={box}
          aria-label="Message"
          placeholder="Message Quorvanta..."
          rows={1}
          value={input}
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={onKeyDown}
          className="w-full resize-none bg-transparent text-sm outline-none"
        />
        <div className="mt-2 flex items-center gap-2">
          <ModelMenu />
          {/* Attachment tools ("Attach images", "Attach documents") go here. */}
          <div className="ml-auto flex items-center gap-2">
            {/* Context meter (compact) goes here. */}
            {status === 'ready' ? (
              <button
                type="submit"
                aria-label="Submit"
                disabled={!isModelLoaded || blank}
                title={isModelLoaded ? undefined : 'Select a model to start'}
                className={cn(
                  'flex size-8 items-center justify-center rounded-full bg-primary text-primary-foreground disabled:opacity-50',
                  !isModelLoaded && 'cursor-not-allowed bg-muted text-muted-foreground',
                )}
              >
                <ArrowUp className="size-4" />
              </button>
            ) : (
              <button
                type="button"
                aria-label="Stop"
                onClick={stop}
                className="flex size-8 items-center justify-center rounded-full bg-foreground text-background"
              >
                <CircleStop className="size-4" />
              </button>
            )}
          </div>
        </div>
      </form>
    </div>
  );
}
