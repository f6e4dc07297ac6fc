// One running generation: its controller, watchdog, buffered text, the cause of its end and
// whether its partial answer was saved. The partial answer is saved at most once, whichever of
// the crash event and the dropped connection is seen first.
import type { ChatMessage } from '@/lib/chatMessage';

export const kCrashSuffix = '[Generation interrupted - server crashed]';
export const kTimeoutSuffix = '[Generation interrupted - server timeout]';
export const kConnectionLostSuffix = '[Generation interrupted - connection lost]';
/** How long a dropped connection waits for the crash event before it counts as a lost connection. */
export const kCrashGraceMs = 1500;

export type EndCause = 'timeout' | 'stopped' | 'aborted' | 'crashed' | 'connection-lost' | 'failed';

export interface StopsOnEnd {
  stop(): void;
}

/** An answer of the assistant with `text`, and `suffix` after it when it ended early. */
export function answerMessage(text: string, suffix?: string): ChatMessage {
  const content = suffix ? `${text}\n\n${suffix}` : text;
  return {
    id: `assistant-${Date.now()}`,
    role: 'assistant',
    content,
    parts: [{ type: 'text', text: content }],
    createdAt: new Date(),
  };
}

export class GenerationRecord {
  cause: EndCause | null = null;
  saved = false;
  watchdog: StopsOnEnd | null = null;
  private lossTimer: ReturnType<typeof setTimeout> | null = null;
  private settleLoss: ((cause: EndCause) => void) | null = null;
  // The crash's save of the partial answer, which a failure seen meanwhile waits for.
  private crashSave: Promise<void> | null = null;

  constructor(
    readonly chatId: string,
    readonly controller: AbortController,
    private readonly bufferedText: () => string,
    private readonly save: (message: ChatMessage) => Promise<void> | void,
    private readonly onSaved: (message: ChatMessage) => void = () => {},
    private readonly graceMs = kCrashGraceMs,
  ) {}

  /** The user's stop: the request ends as an abort, the text kept without marker. */
  stop(): void {
    this.cause ??= 'stopped';
    this.controller.abort();
  }

  /**
   * Why the request ended early, read from the signals: the request's own signal aborted while the
   * controller's is not means the watchdog fired.
   */
  abortCause(requestSignal: AbortSignal): EndCause | null {
    if (this.cause === 'crashed' || this.cause === 'stopped') return this.cause;
    if (this.controller.signal.aborted) return 'aborted';
    if (requestSignal.aborted) return 'timeout';
    return null;
  }

  /** The server crashed: the partial answer is saved now, or at once when the connection already dropped. */
  async crashed(): Promise<void> {
    if (this.cause === 'crashed' || this.saved) return;
    this.cause = 'crashed';
    this.crashSave = this.savePartial(kCrashSuffix);
    this.finishLossWait('crashed');
    await this.crashSave;
    this.controller.abort();
  }

  /**
   * The request failed for a reason other than an abort. With text already streamed the server
   * went away mid-answer: wait a moment for the crash event, else save with the lost-connection
   * marker. Answers the cause the end is reported with; a crash only once its answer is saved,
   * so that the generation's end (which reloads the stored messages) comes after that save.
   */
  async failed(): Promise<EndCause> {
    if (this.cause === 'crashed') {
      await this.crashSave;
      return 'crashed';
    }
    if (this.saved || !this.bufferedText()) return 'failed';
    const cause = await new Promise<EndCause>((resolve) => {
      this.settleLoss = resolve;
      this.lossTimer = setTimeout(() => this.finishLossWait('connection-lost'), this.graceMs);
    });
    if (cause === 'connection-lost') {
      this.cause = 'connection-lost';
      await this.savePartial(kConnectionLostSuffix);
    } else if (cause === 'crashed') await this.crashSave;
    return cause;
  }

  /** Saves the buffered text once, with an optional marker; nothing without text. */
  async savePartial(suffix?: string): Promise<void> {
    const text = this.bufferedText();
    if (this.saved || !text) return;
    this.saved = true;
    const message = answerMessage(text, suffix);
    await this.save(message);
    this.onSaved(message);
  }

  /** Marks the answer as saved by the normal end, so no later event saves it again. */
  markSaved(): void {
    this.saved = true;
  }

  dispose(): void {
    this.watchdog?.stop();
    if (this.lossTimer !== null) clearTimeout(this.lossTimer);
    this.lossTimer = null;
  }

  private finishLossWait(cause: EndCause): void {
    if (this.lossTimer !== null) clearTimeout(this.lossTimer);
    this.lossTimer = null;
    const settle = this.settleLoss;
    this.settleLoss = null;
    settle?.(cause);
  }
}
