// The program's own links: quorvanta://models/hf/llm/<account>/<repository> names a model of
// the hub to import. Everything else is rejected with the reason, and nothing in a link is used
// before it passed every check.
export type DeepLinkRejection =
  | 'invalid_url'
  | 'unsupported_scheme'
  | 'unexpected_query_or_hash'
  | 'unsupported_host'
  | 'path_too_short'
  | 'unsupported_route'
  | 'unsafe_model_id';

export type DeepLinkResult =
  | { type: 'models.hf.llm'; modelId: string; rawUrl: string }
  | { type: 'unknown'; rawUrl: string; reason: DeepLinkRejection };

const kScheme = 'quorvanta:';
const kHost = 'models';

/** A model id that cannot climb out of or around the repository path it names. */
export function isSafeModelId(modelId: string): boolean {
  return (
    modelId !== '' &&
    !modelId.includes('\\') &&
    !modelId.includes('\0') &&
    !modelId.includes('..') &&
    !modelId.startsWith('/') &&
    !modelId.endsWith('/') &&
    !modelId.includes('//')
  );
}

/** A percent-decoded path segment; one that does not decode stays as it is. */
export function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export function parseDeepLink(url: string): DeepLinkResult {
  const reject = (reason: DeepLinkRejection): DeepLinkResult => ({ type: 'unknown', rawUrl: url, reason });
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return reject('invalid_url');
  }
  if (parsed.protocol !== kScheme) return reject('unsupported_scheme');
  // A bare "?" or "#" parses to an empty search or hash.
  if (parsed.search !== '' || parsed.hash !== '') return reject('unexpected_query_or_hash');
  if (parsed.host !== kHost) return reject('unsupported_host');
  const segments = parsed.pathname
    .split('/')
    .filter((segment) => segment !== '')
    .map(decodeSegment);
  if (segments.length < 3) return reject('path_too_short');
  if (segments[0] !== 'hf' || segments[1] !== 'llm') return reject('unsupported_route');
  const modelId = segments.slice(2).join('/');
  if (!isSafeModelId(modelId)) return reject('unsafe_model_id');
  return { type: 'models.hf.llm', modelId, rawUrl: url };
}
