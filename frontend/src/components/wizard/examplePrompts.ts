// The prompts the last step offers as a first message.
export const examplePrompts: readonly string[] = [
  'Explain quantum computing in simple terms',
  'Write a haiku about coding',
  'Help me brainstorm names for my startup',
];
