// The page's own stand-in for a file dialog, for a shell that has none (the loopback shell in a
// browser): the request shown in a path field, and the road of the typed answer back to the
// native dialog, which checks it. One prompt at a time; a new one cancels the one still open.
import { create } from 'zustand';

import { failureMessage } from './errors';

export interface PromptFilter {
  name: string;
  extensions: string[];
}

export interface PathPromptRequest {
  kind: 'open' | 'save';
  title?: string;
  defaultPath?: string;
  filters: PromptFilter[];
  multiple: boolean;
  directory: boolean;
}

export interface PathPromptState {
  request: PathPromptRequest | null;
  /** Why the native side refused the last answer; the prompt stays open to correct it. */
  error: string | null;
  busy: boolean;
}

export const usePathPrompt = create<PathPromptState>(() => ({ request: null, error: null, busy: false }));

interface Pending {
  submit: (paths: string[]) => Promise<unknown>;
  resolve: (value: unknown) => void;
}

let pending: Pending | null = null;

function finish(current: Pending, value: unknown): void {
  if (pending !== current) return;
  pending = null;
  usePathPrompt.setState({ request: null, error: null, busy: false });
  current.resolve(value);
}

/**
 * Shows `request` and resolves with what `submit` answers for the user's paths, or null when
 * the user cancels. A refused answer (`submit` rejects) is shown and the user may try again.
 */
export function askPathInPage(
  request: PathPromptRequest,
  submit: (paths: string[]) => Promise<unknown>,
): Promise<unknown> {
  if (pending) finish(pending, null);
  return new Promise((resolve) => {
    pending = { submit, resolve };
    usePathPrompt.setState({ request, error: null, busy: false });
  });
}

/** The user's answer to the open prompt: paths, or null to cancel. */
export async function answerPathPrompt(paths: string[] | null): Promise<void> {
  const current = pending;
  if (!current) return;
  if (paths === null) {
    finish(current, null);
    return;
  }
  usePathPrompt.setState({ busy: true, error: null });
  try {
    finish(current, await current.submit(paths));
  } catch (error) {
    if (pending === current) usePathPrompt.setState({ busy: false, error: failureMessage(error) });
  }
}

/** "GGUF Models (*.gguf)", as the prompt shows a filter. */
export function describeFilter(filter: PromptFilter): string {
  return `${filter.name} (${filter.extensions.map((extension) => `*.${extension}`).join(' ')})`;
}
