// Copies every native "download-progress" event into the store's downloads in progress, but
// for the late ones of a download that this page saw end.
import { useEffect } from 'react';

import { subscribeEvent } from '@/lib/subscribeEvent';
import type { DownloadProgress } from '@/lib/types';
import type { DownloadProgressState } from '@/services/ModelDownloadService';
import { endedInThisPage } from '@/services/endedDownloads';
import { useModelStore } from '@/stores/useModelStore';

export function progressStateOf(payload: DownloadProgress): DownloadProgressState {
  return {
    filename: payload.filename,
    percentage: payload.percentage,
    speed: payload.speed_mbps,
    downloaded: payload.downloaded,
    total: payload.total,
    phase: payload.filename.startsWith('mmproj-') ? 'mmproj' : 'model',
  };
}

export function useDownloadProgressListener(): void {
  useEffect(
    () =>
      subscribeEvent<DownloadProgress>(
        'download-progress',
        ({ payload }) => {
          if (endedInThisPage(payload.filename)) return;
          const state = progressStateOf(payload);
          useModelStore.getState().updateDownloadProgress(payload.filename, state);
        },
        (error) => console.error('Failed to listen to download progress:', error),
      ),
    [],
  );
}
