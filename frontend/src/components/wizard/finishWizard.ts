// The wizard's way out: setup complete, the caller told, and a new chat opened with the
// chosen example prompt waiting for it.
import { useSetupStore } from '@/stores/useSetupStore';

/** The chat page sends the text under this key as the first message and removes it. */
export const kInitialPromptKey = 'initialPrompt';

export function finishWizard(onComplete: () => void, navigate: (path: string) => void, prompt?: string): void {
  useSetupStore.getState().completeSetup();
  onComplete();
  const id = crypto.randomUUID();
  if (prompt !== undefined) sessionStorage.setItem(kInitialPromptKey, prompt);
  navigate(`/chat/${id}`);
}
