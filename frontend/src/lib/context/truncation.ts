// Token estimate and head-and-tail truncation of a text to a context budget. Four
// characters (UTF-16 units) count as one token; no tokenizer is used in the page.

export interface TruncationResult {
  text: string;
  wasTruncated: boolean;
  originalTokens: number;
  finalTokens: number;
  tokensRemoved: number;
}

export interface TruncationOptions {
  maxTokens: number;
  /** Tokens kept from the head; 100 when not given. */
  numKeep?: number;
  /** Whether the marker is inserted; true when not given. */
  addIndicator?: boolean;
}

export const kTruncationMarker = '\n\n[...content truncated to fit context window...]\n\n';

const kCharsPerToken = 4;
const kDefaultReserve = 4096;
const kDefaultMargin = 500;
/** Up to this context size the fixed reserve and margin would leave no room at all. */
const kSmallContext = 4608;

export function estimateTokens(text: string | null | undefined): number {
  return text ? Math.ceil(text.length / kCharsPerToken) : 0;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

// The first `count` units, one fewer when the cut would split a surrogate pair.
function headOf(text: string, count: number): string {
  if (count <= 0) return '';
  const end = isHighSurrogate(text.charCodeAt(count - 1)) ? count - 1 : count;
  return text.slice(0, end);
}

// The last `count` units, one fewer when the cut would split a surrogate pair.
function tailOf(text: string, count: number): string {
  if (count <= 0) return '';
  const start = text.length - count;
  return text.slice(isLowSurrogate(text.charCodeAt(start)) ? start + 1 : start);
}

export function truncateToTokenBudget(text: string, options: TruncationOptions): TruncationResult {
  const maxTokens = Math.max(0, Math.floor(options.maxTokens));
  const numKeep = options.numKeep ?? 100;
  const addIndicator = options.addIndicator ?? true;
  const originalTokens = estimateTokens(text);
  if (originalTokens <= maxTokens) {
    return { text, wasTruncated: false, originalTokens, finalTokens: originalTokens, tokensRemoved: 0 };
  }
  const budget = maxTokens * kCharsPerToken;
  const head = Math.max(0, numKeep * kCharsPerToken);
  // A budget too small for the marker gets plain text only.
  const marker = addIndicator && budget > kTruncationMarker.length ? kTruncationMarker : '';
  const tail = budget - head - marker.length;
  const result =
    tail <= 0 ? headOf(text, budget - marker.length) + marker : headOf(text, head) + marker + tailOf(text, tail);
  const finalTokens = estimateTokens(result);
  return {
    text: result,
    wasTruncated: true,
    originalTokens,
    finalTokens,
    tokensRemoved: originalTokens - finalTokens,
  };
}

/**
 * The tokens a context of `contextSize` leaves for the prompt after the answer's reserve and a
 * safety margin. For small contexts (4,608 or less) the fixed reserve and margin would leave
 * nothing, so they shrink with the context: a quarter and a sixteenth of it.
 */
export function promptBudget(contextSize: number, reserve?: number, margin?: number): number {
  const small = contextSize <= kSmallContext;
  const r = reserve ?? (small ? Math.floor(contextSize / 4) : kDefaultReserve);
  const s = margin ?? (small ? Math.floor(contextSize / 16) : kDefaultMargin);
  return Math.max(0, contextSize - r - s);
}

/** Cuts a text to the prompt budget of a context of `contextSize` tokens. */
export function truncateForContext(
  text: string,
  contextSize: number,
  reserve?: number,
  margin?: number,
): TruncationResult {
  const budget = promptBudget(contextSize, reserve, margin);
  return truncateToTokenBudget(text, { maxTokens: budget, numKeep: Math.floor(budget * 0.1) });
}
