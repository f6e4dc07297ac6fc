// Failures reach the page in three forms: an AppError object, a plain text (bridge refusals,
// the setup commands) or an Error thrown inside the page. This is the one reader of them.

/** The human-readable text of any failure value; never empty, never "[object Object]". */
export function failureMessage(failure: unknown): string {
  if (typeof failure === 'string') return failure || 'Unknown error';
  if (failure instanceof Error) return failure.message || failure.name;
  if (typeof failure === 'object' && failure !== null) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
    try {
      return JSON.stringify(failure);
    } catch {
      return 'Unknown error';
    }
  }
  return failure === undefined || failure === null ? 'Unknown error' : String(failure);
}

/**
 * The failures the page acts on (retry, a quieter notice) rather than only shows. The native
 * side sends every failure as an AppError of a category, a message and a suggestion, and these
 * kinds share their categories with others, so they are told apart here, once, by the fixed
 * texts the native commands build them with; no other module reads a failure's text.
 */
export type FailureCode =
  /** A stop or slot command found no server held ("llama-server is not running"). */
  | 'server-not-running'
  /** A start found its port taken by another program. */
  | 'port-in-use'
  /** A started server never answered its health checks. */
  | 'start-timed-out'
  /** A download reached no server (connection, name lookup, TLS). */
  | 'download-unreachable'
  /** A download broke off, or ended short of its announced size. */
  | 'download-interrupted'
  /** A download was answered 500, 502, 503 or 504: the host's own passing trouble. */
  | 'download-server-error'
  /** The page's own request to the native side failed (a fetch TypeError). */
  | 'bridge-unreachable';

interface NativeFailure {
  message: string;
  suggestion?: unknown;
}

// Checked in order; each rule is the whole text (or its fixed start) one native command builds.
const kNativeCodes: { code: FailureCode; matches: (failure: NativeFailure) => boolean }[] = [
  { code: 'server-not-running', matches: (f) => f.message === 'llama-server is not running' },
  { code: 'port-in-use', matches: (f) => /^Port \d+ is already in use by another program$/.test(f.message) },
  { code: 'start-timed-out', matches: (f) => f.message === 'llama-server failed to start within timeout' },
  { code: 'download-unreachable', matches: (f) => /^Failed to start download: /.test(f.message) },
  { code: 'download-interrupted', matches: (f) => f.suggestion === 'Download interrupted. Please try again.' },
  { code: 'download-server-error', matches: (f) => /^Download failed with status: 50[0234](?!\d)/.test(f.message) },
];

/** True when the failure's code is one of `codes`. */
export function hasFailureCode(failure: unknown, codes: readonly FailureCode[]): boolean {
  const code = failureCode(failure);
  return code !== undefined && codes.includes(code);
}

/** The code of a failure value (an AppError or a page Error), or undefined for any other. */
export function failureCode(failure: unknown): FailureCode | undefined {
  if (failure instanceof TypeError) return 'bridge-unreachable';
  if (typeof failure !== 'object' || failure === null || failure instanceof Error) return undefined;
  const message = (failure as { message?: unknown }).message;
  if (typeof message !== 'string') return undefined;
  return kNativeCodes.find((rule) => rule.matches(failure as NativeFailure))?.code;
}
