// Small helpers every screen uses: the class-name merge and the fetch for requests that leave
// the machine.
import { type ClassValue, clsx } from 'clsx';
import { twMerge } from 'tailwind-merge';

import { invoke, isInShell } from './bridge';

/** Joins class names (texts, lists, objects of flags) and keeps the last of conflicting Tailwind utilities. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

/** The native HTTP service's answer: the body travels as Base64. */
interface ShellHttpAnswer {
  status: number;
  statusText?: string;
  url?: string;
  headers?: Array<[string, string]> | Record<string, string>;
  body?: string;
}

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

async function bodyText(body: BodyInit | null | undefined): Promise<string | null> {
  if (body === null || body === undefined) return null;
  return new Response(body).text();
}

/**
 * Runs a request through the shell's HTTP service, which applies the allow list natively (the
 * page's own policy keeps the web view itself from reaching outside hosts).
 */
async function shellFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const request = new Request(input, init);
  if (init.signal?.aborted) throw new DOMException('The request was aborted', 'AbortError');
  const headers: Array<[string, string]> = [];
  request.headers.forEach((value, key) => headers.push([key, value]));
  const answer = await invoke<ShellHttpAnswer>('http.fetch', {
    url: request.url,
    method: request.method,
    headers,
    body: await bodyText(init.body),
  });
  if (init.signal?.aborted) throw new DOMException('The request was aborted', 'AbortError');
  const nullBody = answer.status === 204 || answer.status === 304 || request.method === 'HEAD';
  const response = new Response(nullBody ? null : decodeBase64(answer.body ?? ''), {
    status: answer.status,
    statusText: answer.statusText ?? '',
    headers: answer.headers ?? [],
  });
  Object.defineProperty(response, 'url', { value: answer.url ?? request.url });
  return response;
}

/** Chosen once when the page loads: the shell's HTTP service inside the shell, else the web view's fetch. */
export const fetchFn: typeof fetch = isInShell()
  ? (shellFetch as typeof fetch)
  : (input, init) => fetch(input, init);
