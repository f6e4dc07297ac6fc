// The page's one road to the native side. Nothing else in the page knows how calls and
// events travel: commands are POSTed to /__ipc/<command> on the page's own origin (in the
// desktop window, calls without bytes go as a script message with a reply instead, a shorter
// road with the same answer), and events arrive either through window.__qvEvent (desktop
// window) or one shared EventSource on /__events (loopback shell). In the loopback shell every
// call and event stream carries the run's token, which this module alone holds (see
// adoptAddressToken).

export type ShellTransport = 'window' | 'loopback';

export interface ShellMarker {
  transport: ShellTransport;
}

/** One native event as handed to a listener. */
export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

// The desktop window's reply-capable message handler for calls.
interface CallHandler {
  // A text answer comes as `body`, an answer of raw bytes as `base64`.
  postMessage(message: { path: string; body: string }): Promise<{ status: number; body?: string; base64?: string }>;
}

declare global {
  interface Window {
    __QV_SHELL__?: ShellMarker;
    __qvEvent?: (name: string, payloadJson: string) => void;
    webkit?: { messageHandlers?: { qvIpc?: CallHandler } };
  }
}

const kIpcPrefix = '/__ipc/';
const kEventsPath = '/__events';
const kTokenKey = 'quorvanta-shell-token';

function shellMarker(): ShellMarker | undefined {
  if (typeof window === 'undefined') return undefined;
  const marker: unknown = window.__QV_SHELL__;
  if (typeof marker !== 'object' || marker === null) return undefined;
  const transport = (marker as { transport?: unknown }).transport;
  return transport === 'window' || transport === 'loopback' ? { transport } : undefined;
}

// Loopback shell: the run's token comes once, in the address the program printed (?token=). It
// is kept for this tab in sessionStorage (a reload keeps it; no other origin can read it), taken
// out of the address, and sent with every call as X-Qv-Token. No cookie carries it: browsers
// send a host's cookies to all of its ports, so any local server could collect one.
function adoptAddressToken(): void {
  if (shellMarker()?.transport !== 'loopback') return;
  try {
    const url = new URL(window.location.href);
    const token = url.searchParams.get('token');
    if (token === null) return;
    if (token !== '') window.sessionStorage.setItem(kTokenKey, token);
    url.searchParams.delete('token');
    window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
  } catch {
    // Storage refused: the page has no token and says how to get in.
  }
}

function shellToken(): string | null {
  adoptAddressToken();
  try {
    return window.sessionStorage.getItem(kTokenKey);
  } catch {
    return null;
  }
}

// As early as the module loads, before the page's routes read the address.
if (typeof window !== 'undefined') adoptAddressToken();

/**
 * True in the loopback shell when this tab holds no token: it was opened without the printed
 * address, so the shell answers none of its calls.
 */
export function needsShellAddress(): boolean {
  return shellMarker()?.transport === 'loopback' && shellToken() === null;
}

/** True when the native side served its shell marker (window or loopback shell). */
export function isInShell(): boolean {
  return shellMarker() !== undefined;
}

function requireShell(what: string): ShellMarker {
  const marker = shellMarker();
  if (!marker) throw new Error(`The Quorvanta bridge is not available outside the shell (${what})`);
  return marker;
}

function asBytes(value: unknown): Uint8Array | undefined {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  return undefined;
}

// The first byte argument travels raw as the body; any further one (none of our commands
// has two) falls back to the JSON number list the native side also accepts.
function buildRequest(args: Record<string, unknown>): RequestInit {
  let bytesKey: string | undefined;
  let bytes: Uint8Array | undefined;
  const jsonArgs: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    const asBin = asBytes(value);
    if (asBin === undefined) {
      jsonArgs[key] = value;
    } else if (bytesKey === undefined) {
      bytesKey = key;
      bytes = asBin;
    } else {
      jsonArgs[key] = Array.from(asBin);
    }
  }
  if (bytesKey === undefined || bytes === undefined) {
    return {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(jsonArgs),
    };
  }
  return {
    method: 'POST',
    headers: {
      'Content-Type': 'application/octet-stream',
      'X-Qv-Args': encodeURIComponent(JSON.stringify(jsonArgs)),
      'X-Qv-Bytes-Key': bytesKey,
    },
    body: bytes as Uint8Array<ArrayBuffer>,
  };
}

/**
 * Runs one native command. Resolves with the command's JSON value (a Uint8Array for an answer
 * of raw bytes); rejects with the native error value itself (an AppError object or a text),
 * never wrapped. Throws an Error only for failures inside the page: outside the shell, a
 * failed request, or an answer that is not JSON.
 */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const { transport } = requireShell(`command ${command}`);
  const path = kIpcPrefix + encodeURIComponent(command);
  const { status, text, bytes } = await send(transport, path, buildRequest(args));
  // A file's bytes come raw (fs.read_file), never as a JSON number list.
  if (bytes) return bytes as T;
  let value: unknown;
  try {
    value = text === '' ? null : JSON.parse(text);
  } catch {
    throw new Error(`Bridge answer to ${command} is not JSON (status ${status})`);
  }
  if (status === 200) return value as T;
  throw value;
}

interface Answer {
  status: number;
  text: string;
  bytes?: Uint8Array;
}

// A plain loop: a file's bytes can run to tens of megabytes, where a mapping callback per
// byte costs seconds.
function decodeBase64(base64: string): Uint8Array {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function send(transport: ShellTransport, path: string, request: RequestInit): Promise<Answer> {
  const handler = transport === 'window' ? window.webkit?.messageHandlers?.qvIpc : undefined;
  if (handler && typeof request.body === 'string') {
    const answer = await handler.postMessage({ path, body: request.body });
    if (answer.status === 200 && answer.base64 !== undefined) {
      return { status: 200, text: '', bytes: decodeBase64(answer.base64) };
    }
    return { status: answer.status, text: answer.body ?? '' };
  }
  const token = transport === 'loopback' ? shellToken() : null;
  const headers =
    token === null ? request.headers : { ...(request.headers as Record<string, string>), 'X-Qv-Token': token };
  const response = await fetch(path, { ...request, headers, credentials: 'same-origin' });
  if (response.status === 200 && (response.headers.get('Content-Type') ?? '').startsWith('application/octet-stream')) {
    return { status: 200, text: '', bytes: new Uint8Array(await response.arrayBuffer()) };
  }
  return { status: response.status, text: await response.text() };
}

type RawHandler = (payloadJson: string) => void;

// Handlers per event name, shared by both transports.
const handlers = new Map<string, Set<RawHandler>>();

function dispatch(name: string, payloadJson: string): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) handler(payloadJson);
}

function wrapHandler<T>(name: string, handler: EventHandler<T>): RawHandler {
  return (payloadJson) => {
    let payload: T;
    try {
      payload = JSON.parse(payloadJson) as T;
    } catch {
      console.error(`Event ${name} carried a payload that is not JSON:`, payloadJson);
      return;
    }
    try {
      handler({ event: name, payload });
    } catch (error) {
      // One failing listener must not keep the others from the event.
      console.error(`Listener of ${name} failed:`, error);
    }
  };
}

// Loopback transport: one EventSource for the page, with one source listener per name.
interface LoopbackSource {
  source: EventSource;
  ready: Promise<void>;
  byName: Map<string, (event: MessageEvent<string>) => void>;
}

let loopback: LoopbackSource | undefined;

function openLoopback(): LoopbackSource {
  if (loopback) return loopback;
  // An EventSource cannot send headers: the token goes in its address, which only this page sees.
  const token = shellToken();
  const source = new EventSource(token === null ? kEventsPath : `${kEventsPath}?token=${encodeURIComponent(token)}`);
  const ready = new Promise<void>((resolve, reject) => {
    source.addEventListener('open', () => resolve(), { once: true });
    source.addEventListener('error', () => {
      // CONNECTING means the browser retries by itself; CLOSED means it gave up.
      if (source.readyState === EventSource.CLOSED) {
        if (loopback?.source === source) loopback = undefined;
        reject(new Error(`The event stream ${kEventsPath} could not be opened`));
      }
    });
  });
  // A rejection nobody awaits (every listener already gone) is not an error of the page.
  ready.catch(() => undefined);
  loopback = { source, ready, byName: new Map() };
  // A stream that gave up is replaced by a new one: carry over every live subscription.
  for (const name of handlers.keys()) attachName(loopback, name);
  return loopback;
}

function attachName(lb: LoopbackSource, name: string): void {
  if (lb.byName.has(name)) return;
  const onEvent = (event: MessageEvent<string>) => dispatch(name, event.data);
  lb.byName.set(name, onEvent);
  lb.source.addEventListener(name, onEvent);
}

function attachLoopbackName(name: string): LoopbackSource {
  const lb = openLoopback();
  attachName(lb, name);
  return lb;
}

function detachLoopbackName(name: string): void {
  const lb = loopback;
  if (!lb) return;
  const onEvent = lb.byName.get(name);
  if (onEvent) {
    lb.source.removeEventListener(name, onEvent);
    lb.byName.delete(name);
  }
  if (lb.byName.size === 0) {
    lb.source.close();
    loopback = undefined;
  }
}

function installWindowDispatch(): void {
  if (window.__qvEvent !== dispatch) window.__qvEvent = dispatch;
}

/**
 * Subscribes to a native event. The promise resolves once events can arrive (for the
 * loopback shell: once the event stream is open) with a function that ends the
 * subscription; calling it more than once is harmless.
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const { transport } = requireShell(`event ${event}`);
  const raw = wrapHandler(event, handler);
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(raw);

  let active = true;
  const unlisten: UnlistenFn = () => {
    if (!active) return;
    active = false;
    const current = handlers.get(event);
    current?.delete(raw);
    if (current && current.size === 0) {
      handlers.delete(event);
      if (transport === 'loopback') detachLoopbackName(event);
    }
  };

  if (transport === 'window') {
    installWindowDispatch();
    return unlisten;
  }
  try {
    await attachLoopbackName(event).ready;
  } catch (error) {
    unlisten();
    throw error;
  }
  return unlisten;
}
