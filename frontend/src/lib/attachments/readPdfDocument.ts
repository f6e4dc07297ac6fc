// The text of an attached PDF through the native side: a temporary upload, the extraction, and
// the upload's removal whatever the extraction did. Never fails.
import { invoke } from '@/lib/bridge';
import type { PdfTextResult } from '@/lib/types';

import type { AttachedFileData } from './attachedFile';

export async function readPdfDocument(file: AttachedFileData): Promise<PdfTextResult> {
  try {
    if (!file.bytes) throw new Error(`${file.name} was not read`);
    const path = await invoke<string>('save_temp_file', { fileName: file.name, fileData: file.bytes });
    try {
      return await invoke<PdfTextResult>('extract_pdf_text', { filePath: path });
    } finally {
      await invoke('cleanup_temp_file', { filePath: path }).catch((error: unknown) =>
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
