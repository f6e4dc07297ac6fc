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
