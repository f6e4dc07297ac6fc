// Progress of the first-run wizard. An entry of another version is ignored (no migration).
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

import { settingsStorage } from './settingsStorage';

export interface HardwareInfo {
  memory: { totalBytes: number; availableBytes: number };
  cpu: { brand: string; cores: number; physicalCores: number; architecture: string };
  gpu: { available: boolean; backend: string; name?: string };
  storage: { freeBytes: number };
}

export interface Recommendation {
  /** The recommended model's parameter count as written in its key, such as "4B". */
  maxModelSize: string;
  recommendedModelId: string;
  gpuLayers: number;
  contextSize: number;
  /** Absent when there is nothing to warn about. */
  warning?: string | null;
}

export interface SetupData {
  currentStep: number;
  completed: boolean;
  skipped: boolean;
  hardware: HardwareInfo | null;
  recommendation: Recommendation | null;
  selectedModelId: string | null;
  downloadedModelPath: string | null;
  downloadedMmprojPath: string | null;
  useExternalModel: boolean;
  externalModelPath: string | null;
  downloadState: null;
}

export interface SetupState extends SetupData {
  setStep: (step: number) => void;
  nextStep: () => void;
  setHardware: (hardware: HardwareInfo, recommendation: Recommendation) => void;
  selectModel: (modelId: string) => void;
  setExternalModel: (path: string) => void;
  setDownloadedPath: (modelPath: string, mmprojPath?: string | null) => void;
  completeSetup: () => void;
}

export const kLastSetupStep = 6;

const initialSetup: SetupData = {
  currentStep: 1,
  completed: false,
  skipped: false,
  hardware: null,
  recommendation: null,
  selectedModelId: null,
  downloadedModelPath: null,
  downloadedMmprojPath: null,
  useExternalModel: false,
  externalModelPath: null,
  downloadState: null,
};

export const useSetupStore = create<SetupState>()(
  persist(
    (set) => ({
      ...initialSetup,
      setStep: (step) => set({ currentStep: step }),
      nextStep: () =>
        set((state) => ({
          currentStep: state.currentStep < kLastSetupStep ? state.currentStep + 1 : state.currentStep,
        })),
      setHardware: (hardware, recommendation) => set({ hardware, recommendation }),
      selectModel: (modelId) => set({ selectedModelId: modelId, useExternalModel: false, externalModelPath: null }),
      setExternalModel: (path) => set({ externalModelPath: path, useExternalModel: true, selectedModelId: null }),
      setDownloadedPath: (modelPath, mmprojPath) =>
        set({ downloadedModelPath: modelPath, downloadedMmprojPath: mmprojPath ?? null, downloadState: null }),
      completeSetup: () => set({ completed: true }),
    }),
    {
      name: 'setup-storage',
      version: 1,
      storage: createJSONStorage<SetupData>(() => settingsStorage),
      // Every data field, in the order of initialSetup.
      partialize: (state): SetupData =>
        Object.fromEntries(
          (Object.keys(initialSetup) as Array<keyof SetupData>).map((key) => [key, state[key]]),
        ) as unknown as SetupData,
    },
  ),
);
