// The page's retry routine: a bounded number of further attempts with growing waits, made
// only for errors the caller's rule (or, without one, their text) marks as passing.

export interface RetryOptions {
  /** Attempts after the first one. */
  maxRetries: number;
  /** Wait after the first failed attempt, in milliseconds. */
  baseDelay: number;
  /** Cap of any wait, in milliseconds. */
  maxDelay: number;
  /** True: the wait doubles with every attempt. */
  exponential: boolean;
  /** Texts whose presence (case-insensitive substring) makes an error worth another attempt. */
  retryableErrors: string[];
  /** The caller's rule for a passing error; when given, it decides instead of the texts. */
  retryWhen?: (error: unknown) => boolean;
}

const kDefaults: RetryOptions = {
  maxRetries: 3,
  baseDelay: 1000,
  maxDelay: 10_000,
  exponential: true,
  retryableErrors: [],
};

function errorText(error: unknown): string {
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return String(error);
}

export function isRetryableError(error: unknown, options: Partial<RetryOptions> = {}): boolean {
  if (error === undefined || error === null) return false;
  if (typeof error === 'object') {
    const name = (error as { name?: unknown }).name;
    if (name === 'ValidationError' || name === 'AbortError') return false;
  }
  if (options.retryWhen) return options.retryWhen(error);
  const text = errorText(error).toLowerCase();
  const needles = options.retryableErrors ?? kDefaults.retryableErrors;
  return needles.some((needle) => text.includes(needle.toLowerCase()));
}

export function getRetryDelay(attemptIndex: number, options: Partial<RetryOptions> = {}): number {
  const { baseDelay, maxDelay, exponential } = { ...kDefaults, ...options };
  return exponential ? Math.min(baseDelay * 2 ** attemptIndex, maxDelay) : baseDelay;
}

export async function withRetry<T>(
  operation: () => Promise<T>,
  options: Partial<RetryOptions> = {},
  onRetry?: (attempt: number, maxRetries: number, delay: number) => void,
): Promise<T> {
  const settings = { ...kDefaults, ...options };
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await operation();
    } catch (error) {
      if (attempt >= settings.maxRetries || !isRetryableError(error, settings)) throw error;
      const delay = getRetryDelay(attempt, settings);
      onRetry?.(attempt + 1, settings.maxRetries, delay);
      await new Promise<void>((resolve) => setTimeout(resolve, delay));
    }
  }
}
