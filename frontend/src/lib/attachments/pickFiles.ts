// The input bar's two attach buttons: the native open dialog with one filter, then each picked
// file read whole (a file over the upload limit only by its size) and added to the tray.
import { toast } from 'sonner';
import { v4 as uuidv4 } from 'uuid';

import { dialogOpen, fsReadFile } from '@/lib/pageServices';

import {
  type AttachedFile,
  type SetAttachedFiles,
  baseName,
  documentTypeFor,
  extensionOf,
  imageMediaType,
  kDocumentExtensions,
  kImageExtensions,
  kMaxUploadBytes,
  releasePreviews,
} from './attachedFile';

// The picked paths, none when the dialog was cancelled.
async function pickPaths(name: string, extensions: string[]): Promise<string[]> {
  const picked = await dialogOpen({ multiple: true, filters: [{ name, extensions }] });
  if (picked === null) return [];
  return Array.isArray(picked) ? picked : [picked];
}

const attachedCount = (count: number, noun: string) =>
  count === 1 ? `${noun[0]!.toUpperCase()}${noun.slice(1)} attached` : `${count} ${noun}s attached`;

export async function pickImages(setAttachedFiles: SetAttachedFiles): Promise<void> {
  const batch: AttachedFile[] = [];
  try {
    const paths = await pickPaths('Images', kImageExtensions);
    if (paths.length === 0) return;
    for (const path of paths) {
      const read = await fsReadFile(path, kMaxUploadBytes);
      const name = baseName(path, 'image');
      if (!read.bytes) throw new Error(`${name} is larger than the upload limit (${read.size} bytes)`);
      const type = imageMediaType(extensionOf(name, 'png'));
      const preview = URL.createObjectURL(new Blob([read.bytes as Uint8Array<ArrayBuffer>], { type }));
      batch.push({ id: uuidv4(), file: { name, bytes: read.bytes, type, size: read.size }, type: 'image', preview });
    }
  } catch (error) {
    console.error('Failed to open image picker:', error);
    toast.error('Failed to select images');
    releasePreviews(batch);
    return;
  }
  setAttachedFiles((previous) => [...previous, ...batch]);
  toast.success(attachedCount(batch.length, 'image'));
}

export async function pickDocuments(setAttachedFiles: SetAttachedFiles): Promise<void> {
  try {
    const paths = await pickPaths('Documents', kDocumentExtensions);
    if (paths.length === 0) return;
    for (const path of paths) {
      // A file over the limit is attached by its size only; its extraction fails at send.
      const read = await fsReadFile(path, kMaxUploadBytes);
      const name = baseName(path, 'document');
      const { mediaType, kind } = documentTypeFor(extensionOf(name, 'txt'));
      const attachment: AttachedFile = {
        id: uuidv4(),
        file: { name, bytes: read.bytes, type: mediaType, size: read.size },
        type: kind,
        isProcessing: false,
      };
      setAttachedFiles((previous) => [...previous, attachment]);
    }
    toast.success(attachedCount(paths.length, 'document'));
  } catch (error) {
    console.error('Failed to open document picker:', error);
    toast.error('Failed to select documents');
  }
}
