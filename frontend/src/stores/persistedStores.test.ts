import { afterEach, describe, expect, it, vi } from 'vitest';

import { NativeFailure, fakeKeyValueStore, installFakeShell, leaveShell, settle } from '@/test/fakeShell';

import { defaultLocalConfig } from './defaultLocalConfig';

afterEach(leaveShell);

type StoreName = 'model-storage' | 'settings-storage' | 'setup-storage';

const modules = {
  'model-storage': () => import('./useModelStore').then((m) => m.useModelStore),
  'settings-storage': () => import('./useSettingsStore').then((m) => m.useSettingsStore),
  'setup-storage': () => import('./useSetupStore').then((m) => m.useSetupStore),
};

const entry = (state: object, version: number) => JSON.stringify({ state, version });

// Creates the store anew over a native file holding `stored`, and waits for its load.
async function loadStore(name: StoreName, stored: Record<string, unknown>, options?: { failOpen?: boolean }) {
  vi.resetModules();
  const kv = fakeKeyValueStore(stored, options);
  const shell = installFakeShell(kv.handlers);
  const store = await modules[name]();
  await settle();
  const state = store.getState() as unknown as Record<string, unknown>;
  const writes = shell.callsOf('store.set').map((c) => ({ key: c.args.key, value: JSON.parse(String(c.args.value)) }));
  return { state, writes, store, shell };
}

const { visionModelMaxContext: _dropped, ...configWithoutVision } = { ...defaultLocalConfig, temperature: 0.7 };

describe('loading the persisted stores', () => {
  it.each([
    {
      name: 'no entry keeps the defaults and writes nothing',
      store: 'model-storage' as const,
      stored: {},
      expect: { localConfig: defaultLocalConfig, llamaCppModelPath: null, isModelLoaded: false },
      writes: [],
    },
    {
      name: 'a stored localConfig replaces the default whole (one level deep)',
      store: 'model-storage' as const,
      stored: { 'model-storage': entry({ localConfig: configWithoutVision, isModelLoaded: true }, 0) },
      expect: { localConfig: configWithoutVision, llamaCppModelPath: null, isModelLoaded: true },
      writes: [],
    },
    {
      name: 'another model version is taken unchanged and written back as version 0',
      store: 'model-storage' as const,
      stored: {
        'model-storage': entry(
          { localConfig: configWithoutVision, llamaCppModelPath: '/m.gguf', isModelLoaded: true },
          3,
        ),
      },
      expect: { localConfig: configWithoutVision, llamaCppModelPath: '/m.gguf', isModelLoaded: true },
      writes: [
        {
          key: 'model-storage',
          value: {
            state: {
              localConfig: configWithoutVision,
              llamaCppModelPath: '/m.gguf',
              isModelLoaded: true,
              mmprojPairs: {},
            },
            version: 0,
          },
        },
      ],
    },
    {
      name: 'stored projector pairs load',
      store: 'model-storage' as const,
      stored: {
        'model-storage': entry(
          { isModelLoaded: true, mmprojPairs: { 'model-Q4_K_M.gguf': 'mmproj-model-f16.gguf' } },
          0,
        ),
      },
      expect: {
        localConfig: defaultLocalConfig,
        isModelLoaded: true,
        mmprojPairs: { 'model-Q4_K_M.gguf': 'mmproj-model-f16.gguf' },
      },
      writes: [],
    },
    {
      name: 'a pairs value that is no map is replaced by an empty one',
      store: 'model-storage' as const,
      stored: { 'model-storage': entry({ isModelLoaded: true, mmprojPairs: ['x'] }, 0) },
      expect: { localConfig: defaultLocalConfig, isModelLoaded: true, mmprojPairs: {} },
      writes: [],
    },
    {
      name: 'a setup entry of version 0 is ignored',
      store: 'setup-storage' as const,
      stored: { 'setup-storage': entry({ currentStep: 4, completed: true }, 0) },
      expect: { currentStep: 1, completed: false },
      writes: [],
    },
    {
      name: 'a setup entry of version 1 is used',
      store: 'setup-storage' as const,
      stored: { 'setup-storage': entry({ currentStep: 6, completed: true }, 1) },
      expect: { currentStep: 6, completed: true, useExternalModel: false },
      writes: [],
    },
    {
      name: 'colours load as stored',
      store: 'settings-storage' as const,
      stored: { 'settings-storage': entry({ accentColor: 'blue', userMessageColor: 'green' }, 0) },
      expect: { accentColor: 'blue', userMessageColor: 'green' },
      writes: [],
    },
    {
      name: 'a value that is not a JSON text leaves the defaults',
      store: 'settings-storage' as const,
      stored: { 'settings-storage': { state: { accentColor: 'blue' }, version: 0 } },
      expect: { accentColor: 'default' },
      writes: [],
    },
  ])('$name', async ({ store, stored, expect: expected, writes }) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const loaded = await loadStore(store, stored);
    expect(loaded.state).toMatchObject(expected);
    if (store === 'model-storage') expect(loaded.state.localConfig).toEqual(expected.localConfig);
    expect(loaded.writes).toEqual(writes);
    // Only the ignored version is reported.
    expect(errors).toHaveBeenCalledTimes(store === 'setup-storage' && expected.completed === false ? 1 : 0);
  });

  it('an unreadable settings file answers empty: defaults, no message, no hang', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { state } = await loadStore(
      'setup-storage',
      { 'setup-storage': entry({ completed: true }, 1) },
      { failOpen: true },
    );
    expect(state.completed).toBe(false);
    expect(errors).not.toHaveBeenCalled();
    const { openSettingsFile } = await import('./settingsStorage');
    await expect(openSettingsFile()).rejects.toBe('settings.json could not be read');
  });

  it('writes every change whole, in the order made, and swallows a failed write', async () => {
    const { store } = await loadStore('settings-storage', {});
    const kv = fakeKeyValueStore();
    let calls = 0;
    const shell = installFakeShell({
      ...kv.handlers,
      // The first write is slow: the second must still land after it. The third fails.
      'store.set': async (args) => {
        calls += 1;
        if (calls === 1) await new Promise((resolve) => setTimeout(resolve, 20));
        if (calls === 3) return new NativeFailure('disk full');
        return kv.handlers['store.set']!(args);
      },
    });
    const { setAccentColor } = store.getState() as unknown as { setAccentColor: (c: string) => void };
    setAccentColor('red');
    setAccentColor('teal');
    await new Promise((resolve) => setTimeout(resolve, 40));
    setAccentColor('amber');
    await new Promise((resolve) => setTimeout(resolve, 40));
    await settle();
    const sent = shell.callsOf('store.set').map((c) => JSON.parse(String(c.args.value)).state.accentColor);
    expect(sent).toEqual(['red', 'teal', 'amber']);
    expect(JSON.parse(String(kv.entries.get('settings-storage')))).toEqual({
      state: { accentColor: 'teal', userMessageColor: 'default' },
      version: 0,
    });
  });

  it('outside the shell keeps settings in memory only', async () => {
    vi.resetModules();
    leaveShell();
    const fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
    const { settingsStorage, openSettingsFile } = await import('./settingsStorage');
    await openSettingsFile();
    await settingsStorage.setItem('k', 'v');
    expect(await settingsStorage.getItem('k')).toBe('v');
    vi.resetModules();
    const fresh = await import('./settingsStorage');
    expect(await fresh.settingsStorage.getItem('k')).toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('store actions', () => {
  it('setup steps stop at 6; choosing a model clears the own file and back', async () => {
    const { store } = await loadStore('setup-storage', {});
    const setup = store.getState() as unknown as import('./useSetupStore').SetupState;
    setup.setStep(6);
    setup.nextStep();
    setup.setExternalModel('/own.gguf');
    setup.selectModel('qwen');
    setup.setDownloadedPath('/d.gguf');
    expect(store.getState()).toMatchObject({
      currentStep: 6,
      selectedModelId: 'qwen',
      useExternalModel: false,
      externalModelPath: null,
      downloadedModelPath: '/d.gguf',
      downloadedMmprojPath: null,
    });
  });

  it('a setter replaces localConfig by a copy with one field changed, unchecked', async () => {
    const { store } = await loadStore('model-storage', {});
    const model = store.getState() as unknown as import('./useModelStore').ModelState;
    const before = model.localConfig;
    model.setTemperature(-3);
    const after = (store.getState() as unknown as import('./useModelStore').ModelState).localConfig;
    expect(after).not.toBe(before);
    expect(after).toEqual({ ...defaultLocalConfig, temperature: -3 });
  });
});

describe('the loaded flag from the server', () => {
  it('a status that arrives before the stored state is taken still wins over it', async () => {
    vi.resetModules();
    const kv = fakeKeyValueStore({ 'model-storage': entry({ llamaCppModelPath: '/m.gguf', isModelLoaded: true }, 0) });
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const get = kv.handlers['store.get']!;
    const shell = installFakeShell({ ...kv.handlers, 'store.get': async (args) => (await held, get(args)) });
    const { useModelStore } = await import('./useModelStore');
    const { noteServerStatus } = await import('@/services/modelLoaded');
    noteServerStatus({ running: false } as import('@/lib/types').LlamaServerStatus);
    release();
    await settle();
    expect(useModelStore.getState()).toMatchObject({ llamaCppModelPath: '/m.gguf', isModelLoaded: false });
    const last = shell.callsOf('store.set').at(-1);
    expect(JSON.parse(String(last?.args.value)).state.isModelLoaded).toBe(false);
  });

  it('a status that agrees with the flag writes nothing', async () => {
    const { store, shell } = await loadStore('model-storage', {
      'model-storage': entry({ llamaCppModelPath: '/m.gguf', isModelLoaded: false }, 0),
    });
    const { noteServerStatus } = await import('@/services/modelLoaded');
    const writes = () => shell.callsOf('store.set').length;
    const before = writes();
    noteServerStatus({ running: false } as import('@/lib/types').LlamaServerStatus);
    await settle();
    expect(writes()).toBe(before);
    noteServerStatus({ running: true } as import('@/lib/types').LlamaServerStatus);
    await settle();
    expect(store.getState()).toMatchObject({ isModelLoaded: true });
    expect(writes()).toBe(before + 1);
  });
});
