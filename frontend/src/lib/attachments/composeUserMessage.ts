// One send of the input bar: extracts the waiting documents, writes their texts into the
// message as tagged blocks (each cut to the context), adds the images as data URLs, hands the
// message to the engine without waiting for the answer, and clears the box and the tray once
// the engine has stored it.
import { toast } from 'sonner';

import type { OutgoingMessage, SendOptions } from '@/hooks/useLlamaServerChat';
import { failureReport } from '@/lib/chat/failureBranch';
import type { ChatMessagePart } from '@/lib/chatMessage';
import { ValidationError, truncateForContext } from '@/lib/context';

import { type AttachedFile, type SetAttachedFiles, isDocumentKind, releasePreviews } from './attachedFile';

export const kNoContent = '[Could not extract content]';
export const kAttachedOnlyText = 'Analyze the attached documents';

const kDefaultContext = 8192;
const kDefaultVisionContext = 32768;

export interface ComposeInput {
  input: string;
  attachedFiles: readonly AttachedFile[];
  isProcessingFiles: boolean;
  chatId: string;
  localConfig: { numCtx?: number; visionModelMaxContext?: number };
  sendMessage: (message: OutgoingMessage, options?: SendOptions) => Promise<void>;
  /** True while a send of this bar is being stored; its text is still in the box meanwhile. */
  saving: { current: boolean };
  setInput: (text: string) => void;
  setAttachedFiles: SetAttachedFiles;
  setIsProcessingFiles: (processing: boolean) => void;
  processFile: (attachment: AttachedFile, setAttachedFiles: SetAttachedFiles) => Promise<string | undefined>;
  getBase64: (attachment: AttachedFile) => Promise<string>;
}

/** Documents are cut against the smaller of the context and the vision models' cap, whatever the model. */
export function documentContextSize(config: ComposeInput['localConfig']): number {
  return Math.min(config.numCtx || kDefaultContext, config.visionModelMaxContext ?? kDefaultVisionContext);
}

export function documentBlock(name: string, text: string): string {
  return `\n\n<document name="${name}">\n${text}\n</document>`;
}

export async function composeUserMessage(c: ComposeInput): Promise<void> {
  const { input, attachedFiles } = c;
  if (c.saving.current || (input.trim() === '' && attachedFiles.length === 0)) return;
  if (c.isProcessingFiles || attachedFiles.some((file) => file.isProcessing)) {
    toast.warning('Please wait for files to finish processing');
    return;
  }

  const texts = new Map<string, string>();
  for (const file of attachedFiles) if (file.extractedContent !== undefined) texts.set(file.id, file.extractedContent);
  const pending = attachedFiles.filter((file) => isDocumentKind(file.type) && file.extractedContent === undefined);
  if (pending.length > 0) {
    c.setIsProcessingFiles(true);
    const ids = new Set(pending.map((file) => file.id));
    c.setAttachedFiles((previous) =>
      previous.map((file) => (ids.has(file.id) ? { ...file, isProcessing: true } : file)),
    );
    try {
      for (const file of pending) {
        const text = await c.processFile(file, c.setAttachedFiles);
        if (text) texts.set(file.id, text);
      }
    } finally {
      c.setIsProcessingFiles(false);
    }
  }

  const imageParts: ChatMessagePart[] = [];
  for (const file of attachedFiles) {
    if (file.type !== 'image') continue;
    const base64 = await c.getBase64(file);
    imageParts.push({ type: 'file', mediaType: file.file.type, url: `data:${file.file.type};base64,${base64}` });
  }

  const contextSize = documentContextSize(c.localConfig);
  const documentParts: ChatMessagePart[] = [];
  const blocks: string[] = [];
  for (const file of attachedFiles) {
    if (!isDocumentKind(file.type)) continue;
    const { name } = file.file;
    documentParts.push({
      type: 'file',
      mediaType: file.file.type || 'application/octet-stream',
      url: name,
      filename: name,
      fileType: file.type,
      size: file.file.size,
    });
    const cut = truncateForContext(texts.get(file.id) || kNoContent, contextSize);
    if (cut.wasTruncated) {
      console.log(
        `[Truncation] ${name}: ${cut.originalTokens} → ${cut.finalTokens} tokens (removed ${cut.tokensRemoved})`,
      );
    }
    blocks.push(documentBlock(name, cut.text));
  }

  const displayText = input.trim() || (attachedFiles.length > 0 ? kAttachedOnlyText : '');
  let content = input;
  if (blocks.length > 0) {
    const lead =
      input.trim() !== '' ? `${input}\n\nHere are the document contents:` : 'Analyze the following documents:';
    content = lead + blocks.join('\n');
  }
  const parts: ChatMessagePart[] = [
    ...(displayText ? [{ type: 'text' as const, text: displayText }] : []),
    ...documentParts,
    ...imageParts,
  ];

  window.history.replaceState(window.history.state, '', `/chat/${c.chatId}`);
  // What was sent leaves the box and the tray once it is stored, in the render that shows it, so
  // the chat request is made without waiting for an emptied box to be painted first. Only what
  // was sent leaves the tray: files picked while the documents were read stay.
  const sent = new Set(attachedFiles.map((file) => file.id));
  // `saving` stays set until the bar has rendered the send: a key meanwhile still sees the sent
  // text in its box and would send it again.
  const onSaved = () => {
    c.setInput('');
    releasePreviews(attachedFiles);
    c.setAttachedFiles((previous) => previous.filter((file) => !sent.has(file.id)));
  };
  c.saving.current = true;
  c.sendMessage({ role: 'user', content, parts }, { onSaved }).catch((error: unknown) => {
    // The engine refused before anything was saved, so the box and the tray still hold it all: a
    // failed input check it has told already; otherwise (its server went away) say so as its
    // own failures do.
    c.saving.current = false;
    if (error instanceof ValidationError) return;
    const report = failureReport(error instanceof Error ? error.message : 'Unknown error');
    toast.error(report.title, { description: report.description, duration: report.durationMs });
  });
}
