// The storage adapter of the persisted stores: the shell's key-value file "settings.json"
// inside the shell, an in-memory map outside it (nothing survives a reload there). Every
// call decides anew where to go.
import type { StateStorage } from 'zustand/middleware';

import { isInShell } from '@/lib/bridge';
import { kSettingsFile, storeDelete, storeGet, storeKeys, storeLoad, storeSet } from '@/lib/pageServices';

const memory = new Map<string, string>();
let opened: Promise<void> | undefined;
// Changes go out one after another, so the native side sees them in the order they were made
// and the last change wins even when requests could overtake each other.
let writes: Promise<void> = Promise.resolve();

function enqueueWrite(write: () => Promise<unknown>): Promise<void> {
  writes = writes.then(async () => {
    try {
      await ensureOpen();
      await write();
    } catch {
      // not reported: the change stays in memory for the rest of the run
    }
  });
  return writes;
}

// Opened once; a failed open is forgotten so a later call tries again.
function ensureOpen(): Promise<void> {
  opened ??= storeLoad(kSettingsFile).then(
    () => undefined,
    (error: unknown) => {
      opened = undefined;
      throw error;
    },
  );
  return opened;
}

/** Opens the settings file and lists its keys (the page waits for it before its first screen). */
export async function openSettingsFile(): Promise<void> {
  if (!isInShell()) return;
  await ensureOpen();
  await storeKeys(kSettingsFile);
}

export const settingsStorage: StateStorage = {
  // A file that cannot be read answers as empty, so the stores keep their defaults.
  async getItem(name) {
    if (!isInShell()) return memory.get(name) ?? null;
    try {
      await ensureOpen();
      const value = await storeGet(kSettingsFile, name);
      return typeof value === 'string' ? value : null;
    } catch {
      return null;
    }
  },
  // Writes are neither awaited nor reported: a failed one leaves the change in memory only.
  setItem(name, value) {
    if (!isInShell()) {
      memory.set(name, value);
      return Promise.resolve();
    }
    return enqueueWrite(() => storeSet(kSettingsFile, name, value));
  },
  removeItem(name) {
    if (!isInShell()) {
      memory.delete(name);
      return Promise.resolve();
    }
    return enqueueWrite(() => storeDelete(kSettingsFile, name));
  },
};
