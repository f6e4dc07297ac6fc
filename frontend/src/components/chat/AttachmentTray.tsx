// The waiting attachments as a row of square tiles: an image shows itself, a document its
// kind's icon and extension; a spinner while it is read, a check once its text is there.
import * as Tooltip from '@radix-ui/react-tooltip';
import { Check, Code, FileSpreadsheet, FileText, Image, Loader2, Paperclip, X, type LucideIcon } from 'lucide-react';

import { formatAttachmentSize } from '@/components/chat/messageFormat';
import { type AttachedFile, type AttachmentKind, extensionOf } from '@/lib/attachments/attachedFile';
import { cn } from '@/lib/utils';

const kKindIcons: Record<AttachmentKind, { icon: LucideIcon; tint: string }> = {
  image: { icon: Image, tint: 'text-purple-500' },
  pdf: { icon: FileText, tint: 'text-red-500' },
  excel: { icon: FileSpreadsheet, tint: 'text-green-600' },
  code: { icon: Code, tint: 'text-blue-500' },
  text: { icon: Code, tint: 'text-blue-500' },
};

function kindIcon(kind: string) {
  return kKindIcons[kind as AttachmentKind] ?? { icon: Paperclip, tint: 'text-muted-foreground' };
}

function Tile({ attachment, onRemove }: { attachment: AttachedFile; onRemove: (id: string) => void }) {
  const { file, type, preview, isProcessing, extractedContent } = attachment;
  const extension = extensionOf(file.name, type);
  const { icon: Icon, tint } = kindIcon(type);
  const detail = `${type === 'image' ? 'Image' : `.${extension}`} · ${formatAttachmentSize(file.size)}`;
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <div
          data-testid="attachment-tile"
          className="group relative size-14 shrink-0 overflow-visible rounded-lg border bg-muted/40"
          tabIndex={0}
        >
          {type === 'image' && preview ? (
            <img src={preview} alt={file.name} className="size-full rounded-lg object-cover" />
          ) : (
            <div className="flex size-full flex-col items-center justify-center gap-0.5">
              <Icon className={cn('size-5', tint)} />
              <span className="max-w-12 truncate text-[10px] font-medium text-muted-foreground">
                .{extension.toUpperCase()}
              </span>
            </div>
          )}
          {isProcessing && (
            <div
              data-testid="attachment-processing"
              className="absolute inset-0 flex items-center justify-center rounded-lg bg-background/70"
            >
              <Loader2 className="size-5 animate-spin" />
            </div>
          )}
          {type !== 'image' && extractedContent !== undefined && !isProcessing && (
            <span className="absolute -right-1 -bottom-1 flex size-4 items-center justify-center rounded-full bg-green-600 text-white">
              <Check className="size-3" />
            </span>
          )}
          {!isProcessing && (
            <button
              type="button"
              aria-label={`Remove ${file.name}`}
              onClick={() => onRemove(attachment.id)}
              className="absolute -top-1.5 -right-1.5 flex size-5 items-center justify-center rounded-full bg-red-500 text-white opacity-0 group-hover:opacity-100 focus:opacity-100 group-focus-within:opacity-100"
            >
              <X className="size-3" />
            </button>
          )}
        </div>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          side="top"
          sideOffset={6}
          className="z-50 max-w-64 rounded-md bg-foreground px-2 py-1 text-xs text-background"
        >
          <div className="truncate font-medium">{file.name}</div>
          <div className="opacity-80">{detail}</div>
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export function AttachmentTray({
  files,
  onRemove,
}: {
  files: readonly AttachedFile[];
  onRemove: (id: string) => void;
}) {
  if (files.length === 0) return null;
  return (
    <Tooltip.Provider delayDuration={200}>
      <div data-testid="attachment-tray" className="flex flex-wrap gap-2 px-1">
        {files.map((attachment) => (
          <Tile key={attachment.id} attachment={attachment} onRemove={onRemove} />
        ))}
      </div>
    </Tooltip.Provider>
  );
}
