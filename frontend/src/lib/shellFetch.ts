// A fetch that runs through the shell's HTTP service: the native side checks every address
// (redirects included) against the allow list, makes the request and hands the body over in
// pieces as the page reads it. The page's own policy keeps the web view from outside hosts.
import { invoke } from './bridge';

interface ShellHttpHead {
  status: number;
  statusText?: string;
  url?: string;
  headers?: Array<[string, string]>;
  rid: number;
}

interface ShellHttpChunk {
  data: string;
  done: boolean;
}

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

function encodeBase64(bytes: Uint8Array): string {
  let raw = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    raw += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(raw);
}

function abortError(): DOMException {
  return new DOMException('The request was aborted', 'AbortError');
}

// The native failure is a text; a page-side Error keeps fetch's contract (a TypeError-like throw).
function asError(value: unknown): Error {
  if (value instanceof Error) return value;
  return new TypeError(typeof value === 'string' ? value : 'The request failed');
}

const cancel = (rid: number) => invoke<unknown>('http.fetch_cancel', { rid }).catch(() => undefined);

function bodyStream(rid: number, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    void cancel(rid);
  };
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (signal?.aborted) {
        end();
        controller.error(abortError());
        return;
      }
      let chunk: ShellHttpChunk;
      try {
        chunk = await invoke<ShellHttpChunk>('http.fetch_read_body', { rid });
      } catch (error) {
        ended = true;
        controller.error(asError(error));
        return;
      }
      if (chunk.data !== '') controller.enqueue(decodeBase64(chunk.data));
      if (chunk.done) {
        ended = true;
        controller.close();
      }
    },
    cancel: end,
  });
}

/** The standard fetch form, answered by the shell's HTTP service. */
export async function shellFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const request = new Request(input, init);
  const signal = init.signal ?? undefined;
  if (signal?.aborted) throw abortError();
  const headers: Array<[string, string]> = [];
  request.headers.forEach((value, key) => headers.push([key, value]));
  const body = init.body === null || init.body === undefined ? null : new Uint8Array(await request.arrayBuffer());
  let rid: number;
  try {
    rid = await invoke<number>('http.fetch', {
      url: request.url,
      method: request.method,
      headers,
      body: body === null ? null : encodeBase64(body),
      redirect: init.redirect === 'manual' ? 'manual' : 'follow',
    });
  } catch (error) {
    throw asError(error);
  }
  // An abort ends the wait at once; the native side drops the request.
  if (signal?.aborted) {
    void cancel(rid);
    throw abortError();
  }
  let onAbort: () => void = () => {};
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      void cancel(rid);
      reject(abortError());
    };
    signal?.addEventListener('abort', onAbort, { once: true });
  });
  let head: ShellHttpHead;
  try {
    head = await Promise.race([invoke<ShellHttpHead>('http.fetch_send', { rid }), aborted]);
  } catch (error) {
    throw signal?.aborted ? abortError() : asError(error);
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
  const nullBody = [204, 205, 304].includes(head.status) || request.method === 'HEAD' || head.status < 200;
  if (nullBody) void cancel(rid);
  const response = new Response(nullBody ? null : bodyStream(rid, signal), {
    // The Response constructor refuses statuses outside 200-599 (a 1xx never reaches here).
    status: head.status >= 200 && head.status <= 599 ? head.status : 200,
    statusText: head.statusText ?? '',
    headers: head.headers ?? [],
  });
  Object.defineProperty(response, 'url', { value: head.url ?? request.url });
  return response;
}
