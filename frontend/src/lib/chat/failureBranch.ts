// Picks how a failed generation is reported from the server's own error text.
export interface FailureReport {
  error: string;
  title: string;
  description: string;
  durationMs: number;
}

const kContextPatterns = ['exceeds the available context size', 'context length', 'too many tokens'];

export function failureReport(text: string): FailureReport {
  if (kContextPatterns.some((pattern) => text.includes(pattern))) {
    return {
      error: 'Conversation too long for model context',
      title: 'Context limit exceeded',
      description: 'This conversation is too long. Try starting a new chat or reduce "Max History" in Settings.',
      durationMs: 8000,
    };
  }
  if (text.includes('No output generated')) {
    return {
      error: 'Failed to generate response',
      title: 'Generation failed',
      description: "The model couldn't generate a response. The conversation may be too long.",
      durationMs: 5000,
    };
  }
  return { error: text, title: 'Generation failed', description: text.slice(0, 100), durationMs: 5000 };
}

/**
 * The text a failure is judged by: the server's own message when the SDK's error callback saw
 * one (a refused request otherwise surfaces only as "No output generated"), else the thrown error's.
 */
export function failureText(serverError: unknown, thrown: unknown): string {
  for (const candidate of [serverError, thrown]) {
    if (candidate == null) continue;
    const body = (candidate as { responseBody?: unknown }).responseBody;
    if (typeof body === 'string' && body) {
      try {
        const message = (JSON.parse(body) as { error?: { message?: unknown } }).error?.message;
        if (typeof message === 'string') return message;
      } catch {
        // not JSON: fall through to the error's own message
      }
    }
    if (candidate instanceof Error) return candidate.message;
  }
  return 'Unknown error';
}
