// A model-hub import waiting for its dialog.
import { create } from 'zustand';

export interface PendingHfImport {
  kind: 'llm';
  modelId: string;
  rawUrl: string;
}

export interface ImportState {
  pendingHfImport: PendingHfImport | null;
  openHfImport: (modelId: string, rawUrl: string) => void;
  clearPendingHfImport: () => void;
}

export const useImportStore = create<ImportState>()((set) => ({
  pendingHfImport: null,
  openHfImport: (modelId, rawUrl) => set({ pendingHfImport: { kind: 'llm', modelId, rawUrl } }),
  clearPendingHfImport: () => set({ pendingHfImport: null }),
}));
