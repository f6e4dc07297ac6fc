// Collects the streamed answer and hands it to the screen at most every 50 ms (the final flush,
// and every chunk until the text holds more than white space, at once: an answer that opens with
// a line break would otherwise show its first word a whole interval late); measures the time to
// the first token.

export const kStreamUpdateIntervalMs = 50;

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
  private visibleText = false;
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
    this.visibleText = false;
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
    const firstVisible = !this.visibleText && /\S/.test(chunk);
    if (firstVisible) this.visibleText = true;
    if (firstVisible || elapsed >= kStreamUpdateIntervalMs) {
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
