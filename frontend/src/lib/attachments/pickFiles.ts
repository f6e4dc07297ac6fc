// The input bar's two attach buttons: the native open dialog with one filter, then each picked
// file read whole (a file over the upload limit only by its size) and added to the tray.
import { toast } from 'sonner';
import { v4 as uuidv4 } from 'uuid';

import { type PickedFile, dialogOpen, fsReadFile } from '@/lib/pageServices';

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

// Opens the dialog with one filter and reads each picked file in order (one over the upload limit
// by its size only), handing each to `take`; answers how many were picked, 0 when cancelled.
async function readEachPicked(
  filter: string,
  extensions: string[],
  fallbackName: string,
  take: (name: string, read: PickedFile) => void,
): Promise<number> {
  const picked = await dialogOpen({ multiple: true, filters: [{ name: filter, extensions }] });
  if (picked === null) return 0;
  const paths = Array.isArray(picked) ? picked : [picked];
  for (const path of paths) take(baseName(path, fallbackName), await fsReadFile(path, kMaxUploadBytes));
  return paths.length;
}

const attachedCount = (count: number, noun: string) =>
  count === 1 ? `${noun[0]!.toUpperCase()}${noun.slice(1)} attached` : `${count} ${noun}s attached`;

export async function pickImages(setAttachedFiles: SetAttachedFiles): Promise<void> {
  const batch: AttachedFile[] = [];
  try {
    const count = await readEachPicked('Images', kImageExtensions, 'image', (name, read) => {
      if (!read.bytes) throw new Error(`${name} is larger than the upload limit (${read.size} bytes)`);
      const type = imageMediaType(extensionOf(name, 'png'));
      const preview = URL.createObjectURL(new Blob([read.bytes as Uint8Array<ArrayBuffer>], { type }));
      batch.push({ id: uuidv4(), file: { name, bytes: read.bytes, type, size: read.size }, type: 'image', preview });
    });
    if (count === 0) return;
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
    // Each is attached as soon as it is read; one over the limit fails its extraction at send.
    const count = await readEachPicked('Documents', kDocumentExtensions, 'document', (name, read) => {
      const { mediaType, kind } = documentTypeFor(extensionOf(name, 'txt'));
      const attachment: AttachedFile = {
        id: uuidv4(),
        file: { name, bytes: read.bytes, type: mediaType, size: read.size },
        type: kind,
        isProcessing: false,
      };
      setAttachedFiles((previous) => [...previous, attachment]);
    });
    if (count === 0) return;
    toast.success(attachedCount(count, 'document'));
  } catch (error) {
    console.error('Failed to open document picker:', error);
    toast.error('Failed to select documents');
  }
}
