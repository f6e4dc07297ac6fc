// How full the model's context is: the window size (vision models capped), a rough token count
// of the conversation and the text being typed, and the meter's four states.
import type { ChatMessage } from '@/lib/chatMessage';
import { type ModelCatalogueEntry, modelFileName } from '@/lib/models/ModelCatalogue';

const kCharsPerToken = 3.5;
const kMessageOverhead = 4;
const kFileTokens = 85;
const kPromptOverhead = 50;
const kDefaultContext = 8192;
const kDefaultVisionContext = 32768;
const kNearLimit = 0.8;
// "VL", "vision", "v-flash", "4v" or "4.6v" as a whole word, in any letter case.
const kVisionWord = /\b(?:vl|vision|v-flash|4v|4\.6v)\b/i;

export interface ContextUsage {
  tokenCount: number;
  maxTokens: number;
  percentage: number;
  remaining: number;
  isNearLimit: boolean;
  isOverLimit: boolean;
  isLoaded: boolean;
}

export type UsageTone = 'red' | 'amber' | 'green';

export interface UsageState {
  label: 'Memory full' | 'Almost full' | 'Getting full' | 'Good';
  description: string;
  tone: UsageTone;
}

export function estimateUsageTokens(text: string | null | undefined): number {
  return text ? Math.ceil(text.length / kCharsPerToken) : 0;
}

export function formatTokenCount(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}K`;
  return String(count);
}

/** Whether the model file is a vision model's: a catalogue model with a projector, or by its name. */
export function isVisionModelFile(fileName: string, catalogue: readonly ModelCatalogueEntry[]): boolean {
  const lower = fileName.toLowerCase();
  if (catalogue.some((entry) => entry.mmprojUrl && modelFileName(entry).toLowerCase() === lower)) return true;
  return kVisionWord.test(fileName);
}

export function contextWindowSize(
  numCtx: number | undefined,
  visionModelMaxContext: number | undefined,
  modelPath: string | null | undefined,
  catalogue: readonly ModelCatalogueEntry[],
): number {
  const size = numCtx || kDefaultContext;
  if (!modelPath) return size;
  const fileName = modelPath.slice(modelPath.lastIndexOf('/') + 1);
  return isVisionModelFile(fileName, catalogue) ? Math.min(size, visionModelMaxContext ?? kDefaultVisionContext) : size;
}

/** Tokens of the stored conversation, without the typed text and the prompt's overhead. */
export function conversationTokens(messages: readonly ChatMessage[]): number {
  let total = 0;
  for (const message of messages) {
    total += kMessageOverhead;
    if (typeof message.content === 'string') {
      total += estimateUsageTokens(message.content);
      continue;
    }
    for (const part of (message as { parts?: ChatMessage['parts'] }).parts ?? []) {
      if (part.type === 'text') total += estimateUsageTokens(part.text);
      else if (part.type === 'file') total += kFileTokens;
    }
  }
  return total;
}

export function usageTokenCount(conversation: number, input: string): number {
  return conversation + estimateUsageTokens(input) + kPromptOverhead;
}

export function contextUsage(tokenCount: number, maxTokens: number, isLoaded: boolean): ContextUsage {
  const percentage = maxTokens > 0 ? Math.min(100, (tokenCount / maxTokens) * 100) : 0;
  return {
    tokenCount,
    maxTokens,
    percentage,
    remaining: Math.max(0, maxTokens - tokenCount),
    isNearLimit: percentage > kNearLimit * 100,
    isOverLimit: tokenCount > maxTokens,
    isLoaded,
  };
}

export function usageState(usage: Pick<ContextUsage, 'percentage' | 'isNearLimit' | 'isOverLimit'>): UsageState {
  if (usage.isOverLimit) {
    return { label: 'Memory full', description: 'No more room! Please start a new chat to continue.', tone: 'red' };
  }
  if (usage.percentage > 90) {
    return {
      label: 'Almost full',
      description: 'Running out of space! Start a new chat soon to keep things working smoothly.',
      tone: 'amber',
    };
  }
  if (usage.isNearLimit) {
    return {
      label: 'Getting full',
      description: 'This chat is getting long. The AI might forget earlier parts soon.',
      tone: 'amber',
    };
  }
  return { label: 'Good', description: "The AI can remember everything you've discussed.", tone: 'green' };
}
