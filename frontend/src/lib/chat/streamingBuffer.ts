// Collects the streamed answer and hands it to the screen at most every 50 ms (the first chunk,
// the first chunk with a word in it and the final flush at once: an answer that opens with a line
// break or with Markdown's marks, a quote's ">", a heading's "#", a bold "**", shows nothing
// readable until its first word, which would otherwise come a whole interval late); measures the
// time to the first token.

export const kStreamUpdateIntervalMs = 50;

// A letter, a digit or a pictograph: something the answer shows as text, where white space and
// Markdown's marks alone show nothing readable.
const kWordCharacter = /[\p{L}\p{N}\p{Extended_Pictographic}]/u;

/** Whether the text holds something readable, not only white space and Markdown's marks. */
export function holdsWord(text: string): boolean {
  return kWordCharacter.test(text);
}

type TextSetter = (text: string) => void;

export interface TimerClock {
  now: () => number;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
}

export const kSystemClock: TimerClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

export class StreamingBuffer {
  /** The whole text so far; readable after the flush until the next reset. */
  content = '';
  /** When the current stream began, null before the first reset. */
  streamStartTime: number | null = null;
  private firstTokenReceived = false;
  private wordSeen = false;
  private lastUpdateTime = 0;
  private pendingUpdate: unknown = null;
  private ttft: number | null = null;

  constructor(private readonly clock: TimerClock = kSystemClock) {}

  /** Cancels a pending update. */
  cleanup(): void {
    if (this.pendingUpdate !== null) {
      this.clock.clearTimeout(this.pendingUpdate);
      this.pendingUpdate = null;
    }
  }

  resetStreamingState(): void {
    this.cleanup();
    this.content = '';
    this.firstTokenReceived = false;
    this.wordSeen = false;
    this.streamStartTime = this.clock.now();
    this.lastUpdateTime = 0;
    this.ttft = null;
  }

  processToken(chunk: string, setContent: TextSetter, onFirstToken?: (ttftMs: number) => void): void {
    if (!this.firstTokenReceived && this.streamStartTime !== null) {
      const ttft = this.clock.now() - this.streamStartTime;
      this.ttft = ttft;
      this.firstTokenReceived = true;
      onFirstToken?.(ttft);
    }
    this.content += chunk;
    const now = this.clock.now();
    const elapsed = now - this.lastUpdateTime;
    const firstWord = !this.wordSeen && holdsWord(chunk);
    if (firstWord) this.wordSeen = true;
    if (firstWord || elapsed >= kStreamUpdateIntervalMs) {
      this.cleanup();
      setContent(this.content);
      this.lastUpdateTime = now;
    } else if (this.pendingUpdate === null) {
      this.pendingUpdate = this.clock.setTimeout(() => {
        this.pendingUpdate = null;
        setContent(this.content);
        this.lastUpdateTime = this.clock.now();
      }, kStreamUpdateIntervalMs - elapsed);
    }
  }

  flushAndCleanup(setContent: TextSetter): void {
    this.cleanup();
    setContent(this.content);
    this.lastUpdateTime = this.clock.now();
  }

  getTtft(): number | null {
    return this.ttft;
  }
}
