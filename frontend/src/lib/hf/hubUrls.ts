// Addresses on the model hub's web site: the host is fixed in the page (the shell's allow list
// admits it), repository ids and file paths are percent-encoded segment by segment.
import { kModelHub } from '@/lib/models/catalogueEntries';

/** The hub's list of GGUF chat models that fit a desktop. */
export const hubBrowseUrl = `${kModelHub}/models?pipeline_tag=text-generation&num_parameters=min:0,max:32B&library=gguf&sort=trending`;

/** Splits on "/", drops empty segments and percent-encodes each one. */
export function encodeRepoId(repoId: string): string {
  return repoId
    .split('/')
    .filter((segment) => segment !== '')
    .map(encodeURIComponent)
    .join('/');
}

/** The download address of a file at a revision ("main", "master"). */
export function buildResolveUrl(repoId: string, revision: string, file: string): string {
  return `${kModelHub}/${encodeRepoId(repoId)}/resolve/${encodeURIComponent(revision)}/${encodeRepoId(file)}?download=true`;
}

/** The repository's page on the hub (the id as it came, not encoded). */
export function hubModelPageUrl(modelId: string): string {
  return `${kModelHub}/${modelId}`;
}
