// Model file, model and generation settings, and the downloads in progress.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

import { type LocalConfig, defaultLocalConfig } from './defaultLocalConfig';
import { settingsStorage } from './settingsStorage';

export interface DownloadProgressRecord {
  filename: string;
  percentage: number;
  speed: number;
  downloaded: number;
  total: number;
  phase: 'model' | 'mmproj';
}

export interface ModelState {
  localConfig: LocalConfig;
  llamaCppModelPath: string | null;
  isModelLoaded: boolean;
  activeDownloads: Record<string, DownloadProgressRecord>;
  /** Model file name to the projector file the user downloaded with it (the import dialog). */
  mmprojPairs: Record<string, string>;
  setLlamaCppModelPath: (path: string | null) => void;
  setModelLoaded: (loaded: boolean) => void;
  updateDownloadProgress: (filename: string, progress: DownloadProgressRecord) => void;
  completeDownload: (filename: string) => void;
  pairMmproj: (modelFilename: string, mmprojFilename: string) => void;
  setTemperature: (value: number) => void;
  setMaxTokens: (value: number) => void;
  setTopP: (value: number) => void;
  setNumCtx: (value: number) => void;
  setSystemPrompt: (value: string) => void;
  setGpuLayers: (value: number) => void;
  setRepeatPenalty: (value: number) => void;
  setKvCacheEnabled: (value: boolean) => void;
  setMaxSessionTokens: (value: number) => void;
  setMaxHistoryMessages: (value: number) => void;
  setStopSequences: (value: string[]) => void;
  setSeed: (value: number | null) => void;
  setVisionModelMaxContext: (value: number) => void;
}

export type PersistedModelState = Pick<
  ModelState,
  'localConfig' | 'llamaCppModelPath' | 'isModelLoaded' | 'mmprojPairs'
>;

export const useModelStore = create<ModelState>()(
  persist(
    (set) => {
      // Replaces localConfig by a copy with one field changed; ranges are the controls' business.
      const setField =
        <K extends keyof LocalConfig>(key: K) =>
        (value: LocalConfig[K]) =>
          set((state) => ({ localConfig: { ...state.localConfig, [key]: value } }));
      return {
        localConfig: defaultLocalConfig,
        llamaCppModelPath: null,
        isModelLoaded: false,
        activeDownloads: {},
        mmprojPairs: {},
        setLlamaCppModelPath: (path) => set({ llamaCppModelPath: path }),
        setModelLoaded: (loaded) => set({ isModelLoaded: loaded }),
        updateDownloadProgress: (filename, progress) =>
          set((state) => ({ activeDownloads: { ...state.activeDownloads, [filename]: progress } })),
        completeDownload: (filename) =>
          set((state) => {
            const { [filename]: _done, ...rest } = state.activeDownloads;
            return { activeDownloads: rest };
          }),
        pairMmproj: (modelFilename, mmprojFilename) =>
          set((state) => ({ mmprojPairs: { ...state.mmprojPairs, [modelFilename]: mmprojFilename } })),
        setTemperature: setField('temperature'),
        setMaxTokens: setField('maxTokens'),
        setTopP: setField('topP'),
        setNumCtx: setField('numCtx'),
        setSystemPrompt: setField('systemPrompt'),
        setGpuLayers: setField('gpuLayers'),
        setRepeatPenalty: setField('repeatPenalty'),
        setKvCacheEnabled: setField('kvCacheEnabled'),
        setMaxSessionTokens: setField('maxSessionTokens'),
        setMaxHistoryMessages: setField('maxHistoryMessages'),
        setStopSequences: setField('stopSequences'),
        setSeed: setField('seed'),
        setVisionModelMaxContext: setField('visionModelMaxContext'),
      };
    },
    {
      name: 'model-storage',
      version: 0,
      storage: createJSONStorage<PersistedModelState>(() => settingsStorage),
      partialize: (state): PersistedModelState => ({
        localConfig: state.localConfig,
        llamaCppModelPath: state.llamaCppModelPath,
        isModelLoaded: state.isModelLoaded,
        mmprojPairs: state.mmprojPairs,
      }),
      // Any other version is taken as it is and written back as version 0.
      migrate: (persisted) => persisted as PersistedModelState,
      // A stored state from before the pairs (or with a broken value) keeps the empty map.
      merge: (persisted, current) => {
        const stored = (persisted ?? {}) as Partial<PersistedModelState>;
        const pairs = stored.mmprojPairs;
        const validPairs = typeof pairs === 'object' && pairs !== null && !Array.isArray(pairs);
        return { ...current, ...stored, mmprojPairs: validPairs ? pairs : current.mmprojPairs };
      },
    },
  ),
);
