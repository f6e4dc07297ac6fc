// The Base64 body of an attached file, read as a data URL by the browser.
import { useCallback } from 'react';

import type { AttachedFile } from '@/lib/attachments/attachedFile';

export function base64Of(attachment: AttachedFile): Promise<string> {
  const { bytes, type } = attachment.file;
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      const comma = url.indexOf(',');
      resolve(comma >= 0 ? url.slice(comma + 1) : '');
    };
    reader.onerror = () => reject(reader.error ?? new Error(`Failed to read ${attachment.file.name}`));
    reader.readAsDataURL(new Blob(bytes ? [bytes as Uint8Array<ArrayBuffer>] : [], { type }));
  });
}

export function useImageAttachments() {
  const getBase64 = useCallback(base64Of, []);
  return { getBase64 };
}
