// The accent colour and the user's message colour.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

import { settingsStorage } from './settingsStorage';

export interface SettingsState {
  accentColor: string;
  userMessageColor: string;
  setAccentColor: (name: string) => void;
  setUserMessageColor: (name: string) => void;
}

type PersistedSettings = Pick<SettingsState, 'accentColor' | 'userMessageColor'>;

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set) => ({
      accentColor: 'default',
      userMessageColor: 'default',
      setAccentColor: (name) => set({ accentColor: name }),
      setUserMessageColor: (name) => set({ userMessageColor: name }),
    }),
    {
      name: 'settings-storage',
      version: 0,
      storage: createJSONStorage<PersistedSettings>(() => settingsStorage),
      partialize: (state): PersistedSettings => ({
        accentColor: state.accentColor,
        userMessageColor: state.userMessageColor,
      }),
    },
  ),
);
