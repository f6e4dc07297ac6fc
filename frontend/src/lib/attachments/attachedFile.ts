// The record of one attachment waiting for the next message, the file kinds the pickers offer,
// and the small name helpers the tray, the toasts and the reader share.

export type AttachmentKind = 'image' | 'pdf' | 'excel' | 'code' | 'text';

/** A picked file. `bytes` is null for a file over the upload limit, which is never read whole. */
export interface AttachedFileData {
  name: string;
  bytes: Uint8Array | null;
  type: string;
  size: number;
}

export interface AttachedFile {
  id: string;
  file: AttachedFileData;
  type: AttachmentKind;
  /** Images only: an object URL of the bytes, released when the attachment goes. */
  preview?: string;
  isProcessing?: boolean;
  extractedContent?: string;
}

export type SetAttachedFiles = (update: AttachedFile[] | ((previous: AttachedFile[]) => AttachedFile[])) => void;

/** The native upload limit: a larger file is not read into the page. */
export const kMaxUploadBytes = 50 * 1024 * 1024;

export const kImageExtensions = ['jpg', 'jpeg', 'png', 'gif', 'webp'];

type DocumentKind = Exclude<AttachmentKind, 'image'>;

// Extension, media type and kind of each document the picker offers, in the filter's order.
const kDocumentRows: ReadonlyArray<readonly [string, string, DocumentKind]> = [
  ['pdf', 'application/pdf', 'pdf'],
  ['xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'excel'],
  ['xls', 'application/vnd.ms-excel', 'excel'],
  ['csv', 'text/csv', 'text'],
  ['txt', 'text/plain', 'text'],
  ['md', 'text/markdown', 'code'],
  ['js', 'text/javascript', 'code'],
  ['ts', 'text/typescript', 'code'],
  ['py', 'text/x-python', 'code'],
  ['rs', 'text/x-rust', 'code'],
  ['json', 'application/json', 'code'],
  ['docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'text'],
  ['doc', 'application/msword', 'text'],
];

export const kDocumentTypes = kDocumentRows.map(([extension, mediaType, kind]) => ({ extension, mediaType, kind }));

export const kDocumentExtensions = kDocumentTypes.map((entry) => entry.extension);

/** The document kinds whose text goes into the message. */
export const isDocumentKind = (kind: AttachmentKind): boolean => kind !== 'image';

/** The last "/"-separated segment of a path, or `fallback` when it is empty. */
export function baseName(path: string, fallback: string): string {
  return path.slice(path.lastIndexOf('/') + 1) || fallback;
}

/** The lower-cased text after the name's last ".", or `fallback` when there is none. */
export function extensionOf(name: string, fallback = ''): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 ? name.slice(dot + 1).toLowerCase() : '') || fallback;
}

export function imageMediaType(extension: string): string {
  return extension === 'jpg' || extension === 'jpeg' ? 'image/jpeg' : `image/${extension}`;
}

export function documentTypeFor(extension: string): { mediaType: string; kind: DocumentKind } {
  const entry = kDocumentTypes.find((candidate) => candidate.extension === extension);
  return entry ?? { mediaType: 'application/octet-stream', kind: 'text' };
}

/** A file name as toasts show it: past 30 characters, its first 27 and "...". */
export function shortName(name: string): string {
  return name.length > 30 ? `${name.slice(0, 27)}...` : name;
}

/** Releases the previews of the given attachments. */
export function releasePreviews(files: readonly AttachedFile[]): void {
  for (const file of files) if (file.preview) URL.revokeObjectURL(file.preview);
}
