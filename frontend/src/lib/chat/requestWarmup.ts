// The chat request carries the server's key, so the web view first asks the server whether it
// may send it (a CORS preflight) and keeps that answer 5 s, as the server names no lifetime.
// Asking the same while the user types lets the send find the answer kept and go out at once:
// an OPTIONS request with the chat request's headers to its URL makes the web view ask.
//
// A request made while an answer is kept uses it and keeps it no longer, so a warm-up is only
// made once the last answer has surely gone (`readyAt`), and is then made again as each one
// goes, while the box holds text and the last keystroke is recent.

/** How long both web views keep a preflight's answer that names no lifetime. */
export const kPreflightKeptMs = 5000;
/** After the answer has surely gone, so that the next request asks again. */
export const kMarginMs = 100;
/** Warm-ups go on this long after the last keystroke. */
export const kKeepWarmMs = 30_000;

export interface WarmupTarget {
  /** The chat request's URL. */
  url: string;
  apiKey: string;
}

export interface WarmupClock {
  now: () => number;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
}

const kClock: WarmupClock = {
  now: () => performance.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

/** Asks the server the chat request's preflight; settles once answered, whatever the answer. */
export async function warmChatRequest({ url, apiKey }: WarmupTarget): Promise<void> {
  await fetch(url, {
    method: 'OPTIONS',
    headers: { Authorization: `Bearer ${apiKey}`, 'Content-Type': 'application/json' },
  }).catch(() => undefined);
}

export class RequestWarmup {
  private target: WarmupTarget | null = null;
  private lastKey = -Infinity;
  // From then on, no answer for the URL is kept any more; Infinity while a warm-up is on its way.
  private readyAt = -Infinity;
  private timer: unknown = null;
  // Numbers the warm-ups, so that one for a URL left behind changes nothing when it settles.
  private round = 0;

  constructor(
    private readonly warm: (target: WarmupTarget) => Promise<void> = warmChatRequest,
    private readonly clock: WarmupClock = kClock,
  ) {}

  /** The message box changed; `target` is null while no server runs. */
  typed(text: string, target: WarmupTarget | null): void {
    if (target === null || text.trim() === '') {
      this.stop();
      return;
    }
    if (this.target !== null && this.target.url !== target.url) {
      this.stop();
      this.readyAt = -Infinity;
      this.round += 1;
    }
    this.target = target;
    this.lastKey = this.clock.now();
    if (this.timer === null) this.next();
  }

  /** The chat request's answer came: a preflight it made is kept 5 s from then at the most. */
  answered(): void {
    if (this.readyAt !== Infinity)
      this.readyAt = Math.max(this.readyAt, this.clock.now() + kPreflightKeptMs + kMarginMs);
    if (this.timer !== null) {
      this.clock.clearTimeout(this.timer);
      this.timer = null;
      this.next();
    }
  }

  /** No more warm-ups until the box changes again. */
  stop(): void {
    this.target = null;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  // Warms now when no answer is kept, else waits until it has gone; stops when typing has.
  private next(): void {
    const target = this.target;
    const now = this.clock.now();
    if (target === null || now - this.lastKey > kKeepWarmMs || this.readyAt === Infinity) return;
    if (now < this.readyAt) {
      this.timer = this.clock.setTimeout(() => {
        this.timer = null;
        this.next();
      }, this.readyAt - now);
      return;
    }
    this.readyAt = Infinity;
    const round = ++this.round;
    void this.warm(target).then(() => {
      if (round !== this.round) return;
      this.readyAt = this.clock.now() + kPreflightKeptMs + kMarginMs;
      this.next();
    });
  }
}
