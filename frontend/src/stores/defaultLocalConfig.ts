// Built-in model and generation settings.

export const defaultSystemPrompt = [
  'You are a helpful, friendly AI assistant.',
  '',
  'Guidelines:',
  '- Use markdown formatting (headers, bullets, code blocks) when helpful',
  '- Include relevant emojis to make responses engaging 🎯',
  '- Be concise but thorough',
  "- If you're unsure about something, say so",
  "- When analyzing images, focus on what you observe - don't mention limitations or what's not present",
].join('\n');

/** "Avoid Repetition" of a stored config that lacks it: what the settings show and the request sends. */
export const kUnsetRepeatPenalty = 1.1;

export interface LocalConfig {
  selectedModel: string;
  temperature: number;
  maxTokens: number;
  topP: number;
  numCtx: number;
  systemPrompt: string;
  gpuLayers: number;
  chatTemplate: string;
  repeatPenalty: number;
  repeatLastN: number;
  frequencyPenalty: number;
  presencePenalty: number;
  kvCacheEnabled: boolean;
  maxSessionTokens: number;
  maxHistoryMessages: number;
  stopSequences: string[];
  seed: number | null;
  visionModelMaxContext: number;
}

export const defaultLocalConfig: LocalConfig = {
  selectedModel: 'llama2:7b',
  temperature: 0.2,
  maxTokens: 2048,
  topP: 0.9,
  numCtx: 32768,
  systemPrompt: defaultSystemPrompt,
  gpuLayers: 999,
  chatTemplate: 'default',
  repeatPenalty: 1.15,
  repeatLastN: 128,
  frequencyPenalty: 0.1,
  presencePenalty: 0.1,
  kvCacheEnabled: true,
  maxSessionTokens: 2048,
  maxHistoryMessages: 20,
  stopSequences: [],
  seed: null,
  visionModelMaxContext: 32768,
};
