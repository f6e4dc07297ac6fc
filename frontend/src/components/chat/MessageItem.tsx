// One message: the user's bubble with its images and document chips, or the answer rendered
// as Markdown (or the waiting dots before its first token).
import { Code, File, FileSpreadsheet, FileText, Sparkles, type LucideIcon } from 'lucide-react';
import { type ComponentProps, lazy, memo, Suspense } from 'react';

import type { ChatMessage, ChatMessagePart } from '@/lib/chatMessage';
import { deepEqual } from '@/lib/deepEqual';
import { cn } from '@/lib/utils';
import { messageColorFor } from '@/stores/accentColors';
import { useSettingsStore } from '@/stores/useSettingsStore';

import { formatAttachmentSize } from './messageFormat';
import { responseChunk } from './loadResponse';
import type { Response } from './Response';

const kDocumentKinds: Record<string, { icon: LucideIcon; tint: string; label: string }> = {
  pdf: { icon: FileText, tint: 'bg-red-500/15 text-red-600', label: 'PDF' },
  excel: { icon: FileSpreadsheet, tint: 'bg-green-500/15 text-green-600', label: 'Excel' },
  code: { icon: Code, tint: 'bg-blue-500/15 text-blue-600', label: 'Code' },
  text: { icon: Code, tint: 'bg-blue-500/15 text-blue-600', label: 'Text' },
};
const kOtherKind = { icon: File, tint: 'bg-muted text-muted-foreground', label: 'File' };

function imageSource(part: ChatMessagePart): string | null {
  if (!part.url) return null;
  if (!part.url.startsWith('data:')) return part.url;
  const base64 = part.url.slice(part.url.indexOf(',') + 1);
  return `data:${part.mediaType || 'image/png'};base64,${base64}`;
}

function FilePart({ part }: { part: ChatMessagePart }) {
  const source = part.mediaType?.startsWith('image/') ? imageSource(part) : null;
  if (source) {
    return <img src={source} alt={part.filename || 'Image'} className="max-w-[200px] rounded-lg" />;
  }
  const kind = kDocumentKinds[part.fileType ?? ''] ?? kOtherKind;
  const Icon = kind.icon;
  return (
    <div
      data-testid="document-chip"
      className="flex max-w-[200px] items-center gap-2 rounded-lg border bg-background p-2"
    >
      <div className={cn('flex size-8 shrink-0 items-center justify-center rounded-md', kind.tint)}>
        <Icon className="size-4" />
      </div>
      <div className="min-w-0">
        <div className="truncate text-sm">{part.filename}</div>
        <div className="text-xs text-muted-foreground">{`${kind.label} • ${formatAttachmentSize(part.size ?? 0)}`}</div>
      </div>
    </div>
  );
}

function UserMessage({ message }: { message: ChatMessage }) {
  const userMessageColor = useSettingsStore((state) => state.userMessageColor);
  const color = messageColorFor(userMessageColor);
  const parts = message.parts ?? [{ type: 'text' as const, text: message.content }];
  const files = parts.filter((part) => part.type === 'file');
  const texts = parts.filter((part) => part.type === 'text' && part.text?.trim());
  const isClass = color.background.startsWith('bg-');
  return (
    <div className="flex max-w-[80%] flex-col items-end gap-2">
      {files.map((part, index) => (
        <FilePart key={index} part={part} />
      ))}
      {texts.map((part, index) => (
        <div
          key={index}
          className={cn(
            'whitespace-pre-wrap break-words rounded-2xl px-4 py-2',
            isClass && [color.background, color.text],
          )}
          style={isClass ? undefined : { background: color.background, color: color.text }}
        >
          {part.text}
        </div>
      ))}
    </div>
  );
}

const LazyResponse = lazy(() => responseChunk.load().then((module) => ({ default: module.Response })));

// An answer that comes before the renderer's code (fetched ahead of the first answer) shows as
// plain text in its row until the code is there.
function AnswerText(props: ComponentProps<typeof Response>) {
  const Loaded = responseChunk.loaded()?.Response;
  if (Loaded) return <Loaded {...props} />;
  return (
    <Suspense fallback={<div className="whitespace-pre-wrap break-words">{props.children}</div>}>
      <LazyResponse {...props} />
    </Suspense>
  );
}

function AssistantMessage({ message }: { message: ChatMessage }) {
  const parts = message.parts ?? [{ type: 'text' as const, text: message.content }];
  const texts = parts.filter((part) => part.type === 'text');
  const waiting = message.metadata?.isWaitingForFirstToken === true;
  const streaming = message.metadata?.isStreaming === true;
  const full = texts.some((part) => part.text?.trim());
  return (
    <>
      <div className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-muted">
        <Sparkles className="size-4" />
      </div>
      <div className={cn('min-w-0', full && 'w-full')}>
        {texts.map((part, index) =>
          waiting ? (
            <div key={index} data-testid="generating" className="flex items-center gap-2 text-muted-foreground">
              <span className="flex gap-1">
                {[0, 150, 300].map((delay) => (
                  <span
                    key={delay}
                    className="size-1.5 animate-bounce rounded-full bg-current"
                    style={{ animationDelay: `${delay}ms` }}
                  />
                ))}
              </span>
              Generating
            </div>
          ) : (
            <AnswerText key={index} streaming={streaming}>
              {part.text ?? ''}
            </AnswerText>
          ),
        )}
      </div>
    </>
  );
}

export const MessageItem = memo(
  function MessageItem({ message }: { message: ChatMessage }) {
    const isUser = message.role === 'user';
    return (
      <div data-role={message.role} className={cn('flex w-full gap-3 py-3', isUser ? 'justify-end' : 'justify-start')}>
        {isUser ? <UserMessage message={message} /> : <AssistantMessage message={message} />}
      </div>
    );
  },
  (previous, next) =>
    previous.message.id === next.message.id &&
    deepEqual(previous.message.parts, next.message.parts) &&
    deepEqual(previous.message.metadata, next.message.metadata),
);
