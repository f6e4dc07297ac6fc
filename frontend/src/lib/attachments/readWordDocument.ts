// The plain text of a word-processor file. Only the Office Open XML form ("docx") has a reader;
// the old binary form ("doc") fails, so its raw bytes never reach the model as text.
import { extensionOf } from './attachedFile';

export async function readWordDocument(name: string, bytes: Uint8Array): Promise<string> {
  if (extensionOf(name) !== 'docx') throw new Error(`No reader for ${name}`);
  const { default: mammoth } = await import('mammoth');
  const { value } = await mammoth.extractRawText({ arrayBuffer: bytes.slice().buffer });
  return value;
}

export const isWordDocument = (name: string): boolean => ['docx', 'doc'].includes(extensionOf(name));
