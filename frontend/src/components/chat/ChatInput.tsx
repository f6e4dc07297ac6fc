// The input bar: the text box, the attachment tray and its two pickers, the model menu, the
// context meter, send and stop. Enter sends while the chat is ready and no file is being read.
import * as Tooltip from '@radix-ui/react-tooltip';
import { ArrowUp, CircleStop, FileText, ImagePlus, Loader2 } from 'lucide-react';
import {
  type ClipboardEvent,
  type FormEvent,
  type KeyboardEvent,
  type ReactNode,
  useEffect,
  useLayoutEffect,
  useRef,
} from 'react';

import { useContextUsage } from '@/hooks/useContextUsage';
import { useDocumentProcessor } from '@/hooks/useDocumentProcessor';
import { useFileAttachments } from '@/hooks/useFileAttachments';
import { useImageAttachments } from '@/hooks/useImageAttachments';
import type { ChatStatus, OutgoingMessage, SendOptions } from '@/hooks/useLlamaServerChat';
import { composeUserMessage } from '@/lib/attachments/composeUserMessage';
import { pickDocuments, pickImages } from '@/lib/attachments/pickFiles';
import type { ChatMessage } from '@/lib/chatMessage';
import { cn } from '@/lib/utils';
import { useModelStore } from '@/stores/useModelStore';

import { AttachmentTray } from './AttachmentTray';
import { ContextUsageMeter } from './ContextUsageMeter';
import { ModelMenu } from './ModelMenu';
import { SuggestedActions } from './SuggestedActions';

interface ChatInputProps {
  chatId: string;
  input: string;
  setInput: (text: string) => void;
  status: ChatStatus;
  stop: () => void;
  sendMessage: (message: OutgoingMessage, options?: SendOptions) => Promise<void>;
  messages: ChatMessage[];
  /** The context the running server has, when known; the meter's window never exceeds it. */
  contextSize?: number | null;
}

function ToolButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <button
          type="button"
          aria-label={label}
          onClick={onClick}
          className="flex size-8 items-center justify-center rounded-md text-muted-foreground hover:bg-accent"
        >
          {children}
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          side="top"
          sideOffset={6}
          className="z-50 rounded-md bg-foreground px-2 py-1 text-xs text-background"
        >
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export function ChatInput({
  chatId,
  input,
  setInput,
  status,
  stop,
  sendMessage,
  messages,
  contextSize,
}: ChatInputProps) {
  const isModelLoaded = useModelStore((state) => state.isModelLoaded);
  const box = useRef<HTMLTextAreaElement>(null);
  const saving = useRef(false);
  const { attachedFiles, setAttachedFiles, isProcessingFiles, setIsProcessingFiles, removeFile } = useFileAttachments();
  const { getBase64 } = useImageAttachments();
  const { processFile } = useDocumentProcessor();
  const usage = useContextUsage(input, messages, isModelLoaded, contextSize);

  const blank = input.trim() === '';
  const hasFiles = attachedFiles.length > 0;
  const processing = isProcessingFiles || attachedFiles.some((file) => file.isProcessing);

  useEffect(() => box.current?.focus(), []);
  // A stored send renders with the chat's new status and the emptied box: from then on a key sees
  // them, so the bar may compose again.
  useLayoutEffect(() => {
    saving.current = false;
  }, [status]);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    element.style.height = 'auto';
    const height = Math.min(200, Math.max(24, element.scrollHeight));
    element.style.height = `${height}px`;
    element.style.overflowY = element.scrollHeight > 200 ? 'auto' : 'hidden';
  }, [input]);

  const compose = () =>
    void composeUserMessage({
      input,
      attachedFiles,
      isProcessingFiles,
      chatId,
      localConfig: useModelStore.getState().localConfig,
      sendMessage,
      saving,
      setInput,
      setAttachedFiles,
      setIsProcessingFiles,
      processFile,
      getBase64,
    });
  const send = () => {
    if (status !== 'ready' || (blank && !hasFiles) || processing) return;
    compose();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  };
  // A submission goes through even while files are read, so that it says to wait for them.
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (status === 'ready') compose();
  };
  // Pasted files are not attachments: such a paste inserts nothing at all.
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const items = Array.from(event.clipboardData?.items ?? []);
    if ((event.clipboardData?.files.length ?? 0) > 0 || items.some((item) => item.kind === 'file'))
      event.preventDefault();
  };

  const showMeter = isModelLoaded && (messages.length > 0 || !blank);
  return (
    <Tooltip.Provider delayDuration={200}>
      <div className="isolate flex flex-col gap-3">
        {messages.length === 0 && !hasFiles && (
          <SuggestedActions
            onPick={(prompt) => {
              setInput(prompt);
              box.current?.focus();
            }}
          />
        )}
        <AttachmentTray files={attachedFiles} onRemove={removeFile} />
        <form
          onSubmit={onSubmit}
          className="rounded-2xl border bg-background p-3 shadow-sm-image has-[textarea:focus-visible]:ring-2 has-[textarea:focus-visible]:ring-ring"
        >
          <textarea
            ref={box}
            aria-label="Message"
            placeholder="Message Quorvanta..."
            rows={1}
            value={input}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            className="w-full resize-none bg-transparent text-sm outline-none"
          />
          <div className="mt-2 flex items-center gap-2">
            <ModelMenu />
            <ToolButton label="Attach images" onClick={() => void pickImages(setAttachedFiles)}>
              <ImagePlus className="size-4" />
            </ToolButton>
            <ToolButton label="Attach documents" onClick={() => void pickDocuments(setAttachedFiles)}>
              <FileText className="size-4" />
            </ToolButton>
            <div className="ml-auto flex items-center gap-2">
              {showMeter && <ContextUsageMeter {...usage} />}
              {status === 'ready' ? (
                <button
                  type="submit"
                  aria-label="Submit"
                  disabled={!isModelLoaded || (blank && !hasFiles) || processing}
                  title={isModelLoaded ? undefined : 'Select a model to start'}
                  className={cn(
                    'flex size-8 items-center justify-center rounded-full bg-primary text-primary-foreground disabled:opacity-50',
                    !isModelLoaded && 'cursor-not-allowed bg-muted text-muted-foreground',
                  )}
                >
                  {processing ? <Loader2 className="size-4 animate-spin" /> : <ArrowUp className="size-4" />}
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
    </Tooltip.Provider>
  );
}
