// What the settings controls show and write: the sliders' words, the choice lists, and the
// parsing of the stop-sequence and seed fields.

export interface Choice {
  value: number;
  label: string;
}

/** The choice list shows a stored value that is none of its choices as its first choice. */
export function shownChoice(value: number | undefined, choices: readonly Choice[]): number {
  return choices.some((choice) => choice.value === value) ? (value as number) : choices[0]!.value;
}

export const contextChoices: readonly Choice[] = [
  { value: 2048, label: 'Small' },
  { value: 4096, label: 'Medium' },
  { value: 8192, label: 'Large' },
  { value: 16384, label: 'Very Large' },
  { value: 32768, label: '32K' },
  { value: 65536, label: '64K' },
  { value: 131072, label: '128K (Max)' },
];

export const speedChoices: readonly Choice[] = [
  { value: 999, label: 'Maximum Speed' },
  { value: 48, label: 'Fast' },
  { value: 32, label: 'Balanced' },
  { value: 16, label: 'Power Saver' },
  { value: 0, label: 'CPU Only' },
];

export const visionContextChoices: readonly Choice[] = contextChoices.slice(1);

export const cacheSizeChoices: readonly Choice[] = [
  { value: 1024, label: 'Small' },
  { value: 2048, label: 'Medium' },
  { value: 4096, label: 'Large' },
  { value: 8192, label: 'Very Large' },
  { value: 999999, label: 'Unlimited' },
];

export const historyChoices: readonly Choice[] = [
  { value: 10, label: 'Last 10' },
  { value: 20, label: 'Last 20' },
  { value: 40, label: 'Last 40' },
  { value: 0, label: 'Unlimited' },
];

/** The low word up to `low`, the high word from `high`, the middle word between. */
function wordFor(value: number, low: number, high: number, words: readonly [string, string, string]): string {
  if (value <= low) return words[0];
  if (value >= high) return words[2];
  return words[1];
}

export const creativityWord = (value: number) => wordFor(value, 0.3, 1.5, ['Precise', 'Balanced', 'Creative']);
export const lengthWord = (value: number) => wordFor(value, 512, 2048, ['Short', 'Medium', 'Long']);
export const focusWord = (value: number) => wordFor(value, 0.5, 0.95, ['Narrow', 'Balanced', 'Wide']);
export const repetitionWord = (value: number) => wordFor(value, 1, 1.5, ['Off', 'Normal', 'Strong']);

export interface SliderSpec {
  label: string;
  description: string;
  min: number;
  max: number;
  step: number;
  wordFor: (value: number) => string;
}

export const sliders = {
  creativity: {
    label: 'Creativity',
    description: 'Precise responses ↔ Creative responses',
    min: 0,
    max: 2,
    step: 0.1,
    wordFor: creativityWord,
  },
  length: {
    label: 'Response Length',
    description: "How long the AI's answers can be",
    min: 128,
    max: 4096,
    step: 128,
    wordFor: lengthWord,
  },
  focus: {
    label: 'Focus',
    description: 'How closely to stick to likely responses',
    min: 0,
    max: 1,
    step: 0.05,
    wordFor: focusWord,
  },
  repetition: {
    label: 'Avoid Repetition',
    description: 'Prevents the AI from repeating itself',
    min: 1,
    max: 2,
    step: 0.05,
    wordFor: repetitionWord,
  },
} satisfies Record<string, SliderSpec>;

/** The pieces between commas, trimmed, empty ones dropped; blank text gives the empty list. */
export function parseStopSequences(text: string): string[] {
  if (text.trim() === '') return [];
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

/** The text's leading base-10 integer; null for blank text or text that starts with none. */
export function parseSeed(text: string): number | null {
  if (text.trim() === '') return null;
  const seed = Number.parseInt(text, 10);
  return Number.isNaN(seed) ? null : seed;
}
