// The shell's services the page uses (key-value store, dialogs, file writes, opener, deep links,
// notifications, window, updater, process restart), each a native operation
// "<service>.<operation>" behind the bridge.
// This module is the only place that knows their argument keys.
import { invoke, listen } from './bridge';
import { askPathInPage } from './pathPrompt';

export const kSettingsFile = 'settings.json';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface OpenDialogOptions {
  filters?: FileFilter[];
  multiple?: boolean;
  directory?: boolean;
}

/** Opens the file and answers its keys; the file's content stays on the native side. */
export function storeLoad(path: string): Promise<unknown> {
  return invoke<unknown>('store.load', { path });
}

export function storeKeys(path: string): Promise<string[]> {
  return invoke<string[]>('store.keys', { path });
}

/** The value under `key`, or null when the key is missing. */
export async function storeGet(path: string, key: string): Promise<unknown> {
  const value = await invoke<unknown>('store.get', { path, key });
  return value ?? null;
}

export function storeSet(path: string, key: string, value: unknown): Promise<unknown> {
  return invoke<unknown>('store.set', { path, key, value });
}

export function storeDelete(path: string, key: string): Promise<unknown> {
  return invoke<unknown>('store.delete', { path, key });
}

/** The native refusal of a dialog in a shell without one: the page asks for the path itself. */
export const kAskInPage = 'no file dialog in this shell: ask the user in the page';

// A dialog of the shell, or, where the shell has none, the page's path prompt whose answer the
// native dialog checks and admits like a pick.
async function showDialog(kind: 'open' | 'save', options: SaveDialogOptions & OpenDialogOptions): Promise<unknown> {
  const command = `dialog.${kind}`;
  try {
    return await invoke<unknown>(command, { options });
  } catch (error) {
    if (error !== kAskInPage) throw error;
  }
  return askPathInPage(
    {
      kind,
      defaultPath: options.defaultPath,
      filters: options.filters ?? [],
      multiple: options.multiple ?? false,
      directory: options.directory ?? false,
    },
    (answer) => invoke<unknown>(command, { options: { ...options, answer } }),
  );
}

/** The picked path, or null when the user cancelled. */
export async function dialogSave(options: SaveDialogOptions): Promise<string | null> {
  const picked = await showDialog('save', options);
  return typeof picked === 'string' ? picked : null;
}

/** Null when the user cancelled; the path, or the paths when `multiple` is set. */
export async function dialogOpen(options: OpenDialogOptions): Promise<string | string[] | null> {
  const picked = await showDialog('open', options);
  if (typeof picked === 'string') return picked;
  return Array.isArray(picked) ? picked.filter((p): p is string => typeof p === 'string') : null;
}

/** A picked file's bytes, or only its size when it is larger than the limit asked for. */
export type PickedFile = { bytes: Uint8Array; size: number } | { bytes: null; size: number };

/** Reads a picked file; with `maxBytes`, a larger file is not read, only its size answered. */
export async function fsReadFile(path: string, maxBytes?: number): Promise<PickedFile> {
  const answer = await invoke<unknown>('fs.read_file', maxBytes === undefined ? { path } : { path, maxBytes });
  if (answer instanceof Uint8Array) return { bytes: answer, size: answer.byteLength };
  const size = (answer as { size?: unknown } | null)?.size;
  if (typeof size !== 'number') throw new Error(`fs.read_file answered neither bytes nor a size for ${path}`);
  return { bytes: null, size };
}

export function fsWriteTextFile(path: string, contents: string): Promise<unknown> {
  return invoke<unknown>('fs.write_text_file', { path, contents });
}

export function openerOpenUrl(url: string): Promise<unknown> {
  return invoke<unknown>('opener.open_url', { url });
}

export async function notificationIsPermissionGranted(): Promise<boolean> {
  return (await invoke<unknown>('notification.is_permission_granted', {})) === true;
}

export function windowStartDragging(): Promise<unknown> {
  return invoke<unknown>('window.start_dragging', {});
}

export function windowToggleMaximize(): Promise<unknown> {
  return invoke<unknown>('window.toggle_maximize', {});
}

export function windowSetTitle(title: string): Promise<unknown> {
  return invoke<unknown>('window.set_title', { title });
}

/** A newer release the updater offers, under a handle for the installation. */
export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

/** The offered release, or null when the feed offers nothing newer. */
export async function updaterCheck(): Promise<UpdateOffer | null> {
  const offer = await invoke<UpdateOffer | null>('updater.check', {});
  return offer ?? null;
}

const kUpdateDownloadEvent = 'update-download';

/**
 * Downloads, verifies and installs the offered release; `onEvent` sees the download's events
 * (one subscription per call, told apart by a channel number).
 */
export async function updaterDownloadAndInstall(
  rid: number,
  onEvent: (event: UpdateDownloadEvent) => void,
): Promise<void> {
  const channel = Math.floor(Math.random() * 0x7fffffff);
  const unlisten = await listen<UpdateDownloadEvent & { channel: number }>(kUpdateDownloadEvent, ({ payload }) => {
    if (payload.channel === channel) onEvent(payload);
  });
  try {
    await invoke<null>('updater.download_and_install', { rid, onEvent: channel });
  } finally {
    unlisten();
  }
}

export function processRestart(): Promise<unknown> {
  return invoke<unknown>('process.restart', {});
}

/** The links the program was opened with (each handed over once); later ones come as events. */
export async function deepLinkGetCurrent(): Promise<string[]> {
  const links = await invoke<unknown>('deep_link.get_current', {});
  return Array.isArray(links) ? links.filter((link): link is string => typeof link === 'string') : [];
}

/** The event that carries later links: a list of URL texts. */
export const kDeepLinkEvent = 'deep-link://new-url';
