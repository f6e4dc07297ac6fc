// The chat request's code (the SDK with its schemas) is needed only at the first send, so it is
// its own chunk: fetched once, ahead of that send, and again after a failed fetch.
type AnswerStreamModule = typeof import('@/lib/chat/answerStream');

let loading: Promise<AnswerStreamModule> | null = null;

export function loadAnswerStream(): Promise<AnswerStreamModule> {
  loading ??= import('@/lib/chat/answerStream').catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

/** Fetches the chunk ahead of its use; a failure shows again, at the send. */
export function preloadAnswerStream(): void {
  loadAnswerStream().catch((error: unknown) => console.warn('Chat request preload failed:', error));
}
