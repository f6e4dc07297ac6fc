// Extracts one attachment's text at send time: text and code decoded as UTF-8 (Word files
// through their reader), PDFs through the native side, workbooks through the spreadsheet
// reader. Answers the text, or nothing after a failure toast.
import { toast } from 'sonner';

import { type AttachedFile, type SetAttachedFiles, shortName } from './attachedFile';
import { readPdfDocument } from './readPdfDocument';
import { readSpreadsheet } from './readSpreadsheet';
import { isWordDocument, readWordDocument } from './readWordDocument';

async function extract(attachment: AttachedFile, short: string): Promise<string> {
  const { file } = attachment;
  // A file over the upload limit was never read: it ends as a failed extraction.
  if (!file.bytes) throw new Error(`${file.name} is larger than the upload limit`);
  switch (attachment.type) {
    case 'pdf': {
      const result = await readPdfDocument(file);
      if (!result.success) throw new Error(result.error || 'Failed to extract PDF text');
      toast.success(`PDF ready: ${short}`);
      return result.text;
    }
    case 'excel': {
      const text = await readSpreadsheet(file);
      toast.success(`Excel ready: ${short}`);
      return text;
    }
    default:
      if (isWordDocument(file.name)) return readWordDocument(file.name, file.bytes);
      return new TextDecoder('utf-8').decode(file.bytes);
  }
}

export async function processFile(
  attachment: AttachedFile,
  setAttachedFiles: SetAttachedFiles,
): Promise<string | undefined> {
  const short = shortName(attachment.file.name);
  const settle = (extractedContent?: string) =>
    setAttachedFiles((previous) =>
      previous.map((entry) =>
        entry.id === attachment.id
          ? { ...entry, isProcessing: false, ...(extractedContent === undefined ? {} : { extractedContent }) }
          : entry,
      ),
    );
  try {
    const text = await extract(attachment, short);
    settle(text);
    return text;
  } catch (error) {
    console.error(`Failed to process ${attachment.file.name}:`, error);
    toast.error(`Failed to process ${short}`);
    settle();
    return undefined;
  }
}
