// The model hub's requests, all through fetchFn (inside the shell: the native HTTP service
// under the allow list): the repository's file listing, the download address probe and the
// size probe.
import { kModelHub } from '@/lib/models/catalogueEntries';
import { fetchFn } from '@/lib/utils';

import { type HfGgufFile, compareGgufFiles } from './ggufFiles';
import { buildResolveUrl, encodeRepoId } from './hubUrls';

export interface HfModelListing {
  modelId: string;
  /** The model card's summary. */
  description?: string;
  ggufFiles: HfGgufFile[];
}

const kRevisions = ['main', 'master'];

/**
 * The download address of `file` at the first revision whose probe answers 2xx or 3xx (a
 * redirect is not followed: the hub's answer itself tells that the file is there).
 */
export async function resolveHfDownloadUrl(repoId: string, file: string): Promise<string> {
  const notes: string[] = [];
  for (const revision of kRevisions) {
    const url = buildResolveUrl(repoId, revision, file);
    try {
      const response = await fetchFn(url, { method: 'HEAD', redirect: 'manual' });
      if (response.type === 'opaqueredirect' || (response.status >= 200 && response.status < 400)) return url;
      notes.push(`${revision}: HTTP ${response.status}`);
    } catch {
      notes.push(`${revision}: request_failed`);
    }
  }
  throw new Error(`Unable to resolve download URL for ${repoId}/${file}. Probes failed (${notes.join(', ')}).`);
}

function apiErrorKind(status: number): string {
  if (status === 401 || status === 403) return 'permission';
  if (status === 404) return 'not_found';
  return 'http_error';
}

/** The hub's model-info document. */
export async function fetchHfModelInfo(repoId: string): Promise<unknown> {
  const response = await fetchFn(`${kModelHub}/api/models/${encodeRepoId(repoId)}`, {
    headers: { Accept: 'application/json' },
  });
  if (!response.ok) {
    throw new Error(`Hugging Face API error (${apiErrorKind(response.status)}): ${response.status}`);
  }
  return (await response.json()) as unknown;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const numberOrUndefined = (value: unknown): number | undefined => (typeof value === 'number' ? value : undefined);

/** The repository's GGUF files in listing order, and its summary. */
export async function getHfGgufListing(repoId: string): Promise<HfModelListing> {
  const info = await fetchHfModelInfo(repoId);
  const siblings = isRecord(info) && Array.isArray(info.siblings) ? info.siblings : [];
  const ggufFiles: HfGgufFile[] = [];
  for (const sibling of siblings) {
    if (!isRecord(sibling)) continue;
    const filename = sibling.rfilename;
    if (typeof filename !== 'string' || !filename.toLowerCase().endsWith('.gguf')) continue;
    const sizeBytes =
      numberOrUndefined(sibling.size) ?? (isRecord(sibling.lfs) ? numberOrUndefined(sibling.lfs.size) : undefined);
    ggufFiles.push({ filename, sizeBytes, isMmproj: filename.toLowerCase().includes('mmproj') });
  }
  ggufFiles.sort(compareGgufFiles);
  const card = isRecord(info) ? info.cardData : undefined;
  const summary = isRecord(card) ? card.summary : undefined;
  return { modelId: repoId, description: typeof summary === 'string' ? summary : undefined, ggufFiles };
}

/** The announced size of `url`, or undefined for any failure; never rejects. */
export async function probeContentLength(url: string): Promise<number | undefined> {
  try {
    const response = await fetchFn(url, { method: 'HEAD' });
    if (!response.ok) return undefined;
    const header = response.headers.get('content-length');
    if (header === null) return undefined;
    const length = Number(header);
    return Number.isFinite(length) && length > 0 ? length : undefined;
  } catch {
    return undefined;
  }
}
