// The page's side of self-update: asks the native updater for a newer release, installs it with
// progress reports and restarts the program into it.
import { processRestart, updaterCheck, updaterDownloadAndInstall } from '@/lib/pageServices';

export interface UpdateCheckResult {
  available: boolean;
  version?: string;
  notes?: string;
  date?: string;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
  percentage: number;
}

export const UpdateService = {
  /** Never rejects: a failed check is logged and answers no update. */
  async checkForUpdates(): Promise<UpdateCheckResult> {
    try {
      const update = await updaterCheck();
      if (!update) return { available: false };
      const result: UpdateCheckResult = { available: true, version: update.version };
      if (update.body != null) result.notes = update.body;
      if (update.date != null) result.date = update.date;
      return result;
    } catch (error) {
      console.error('Failed to check for updates:', error);
      return { available: false };
    }
  },

  /** Installs the release offered now (a fresh check), then restarts the program. */
  async downloadAndInstall(onProgress?: (progress: UpdateProgress) => void): Promise<void> {
    const update = await updaterCheck();
    if (!update) throw new Error('No update available');
    let downloaded = 0;
    let total = 0;
    await updaterDownloadAndInstall(update.rid, (event) => {
      if (event.event === 'Started') {
        total = event.data.contentLength ?? 0;
        downloaded = 0;
        onProgress?.({ downloaded, total, percentage: 0 });
      } else if (event.event === 'Progress') {
        downloaded += event.data.chunkLength;
        onProgress?.({ downloaded, total, percentage: total > 0 ? (downloaded / total) * 100 : 0 });
      }
    });
    await processRestart();
  },
};
