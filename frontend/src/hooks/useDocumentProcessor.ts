// The input bar's reader of one attachment's text at send time.
import { processFile } from '@/lib/attachments/processFile';

export function useDocumentProcessor() {
  return { processFile };
}
