// The text of an attached PDF through the native side: a temporary upload, the extraction, and
// the upload's removal whatever the extraction did. Never fails.
import { commandBindings, commandValue } from '@/lib/commandBindings';
import type { PdfTextResult } from '@/lib/types';

import type { AttachedFileData } from './attachedFile';

export async function readPdfDocument(file: AttachedFileData): Promise<PdfTextResult> {
  try {
    if (!file.bytes) throw new Error(`${file.name} was not read`);
    const path = await commandValue(commandBindings.saveTempFile(file.name, file.bytes));
    try {
      return await commandValue(commandBindings.extractPdfText(path));
    } finally {
      await commandValue(commandBindings.cleanupTempFile(path)).catch((error: unknown) =>
        console.error('Failed to clean up temp file:', error),
      );
    }
  } catch (error) {
    console.error('PDF text extraction error:', error);
    // A native refusal's own text is not passed on.
    return {
      success: false,
      text: '',
      page_count: null,
      error: error instanceof Error ? error.message : 'Unknown error',
    };
  }
}
