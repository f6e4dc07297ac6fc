// Small helpers every screen uses: the class-name merge and the fetch for requests that leave
// the machine.
import { type ClassValue, clsx } from 'clsx';
import { twMerge } from 'tailwind-merge';

import { isInShell } from './bridge';
import { shellFetch } from './shellFetch';

/** Joins class names (texts, lists, objects of flags) and keeps the last of conflicting Tailwind utilities. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

/** Chosen once when the page loads: the shell's HTTP service inside the shell, else the web view's fetch. */
export const fetchFn: typeof fetch = isInShell() ? (shellFetch as typeof fetch) : (input, init) => fetch(input, init);
