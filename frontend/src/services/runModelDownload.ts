// One download of a catalogue model, for the wizard and the Models tab: seeds the model file's
// progress entry, fetches the model (and its projector, one after the other) and clears the
// entries when it ends.
import {
  type ModelCatalogueEntry,
  mmprojFileName,
  storedMmprojFileName,
  urlFileName,
} from '@/lib/models/ModelCatalogue';
import { noteDownloadRunning } from '@/services/endedDownloads';
import { type DownloadProgressState, ModelDownloadService } from '@/services/ModelDownloadService';
import { useModelStore } from '@/stores/useModelStore';

export interface DownloadedModel {
  modelPath: string;
  mmprojPath: string | null;
}

/** The model file's entry until it is full, then the projector's (when there is one). */
export function shownProgress(
  downloads: Readonly<Record<string, DownloadProgressState>>,
  modelFile: string,
  projectorFile: string | undefined,
): DownloadProgressState | undefined {
  const model = downloads[modelFile];
  if (model && model.percentage < 100) return model;
  const projector = projectorFile === undefined ? undefined : downloads[projectorFile];
  return projector ?? model;
}

export const kUnknownError = 'An unknown error occurred';
export const kNoDownloadUrl = 'Model download URL not found';

/** The rejection's message when it has one, else the unknown-error text. */
export function downloadFailureText(error: unknown): string {
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return kUnknownError;
}

/**
 * The file names a download's progress entries go by: the names the files are stored under,
 * which the native progress events carry (a generic "mmproj-F16.gguf" is stored under a name
 * of its model's).
 */
export function downloadFileNames(entry: ModelCatalogueEntry | undefined): { model: string; projector?: string } {
  if (!entry?.downloadUrl) return { model: '' };
  const model = urlFileName(entry.downloadUrl);
  const served = mmprojFileName(entry);
  return served === undefined ? { model } : { model, projector: storedMmprojFileName(model, served) };
}

/**
 * Rejects with the text to show. A transfer of the same file still running (one the user left)
 * is joined by the service, and its progress entry is kept rather than reset to zero.
 */
export async function runModelDownload(entry: ModelCatalogueEntry | undefined): Promise<DownloadedModel> {
  if (!entry?.downloadUrl) throw new Error(kNoDownloadUrl);
  const names = downloadFileNames(entry);
  noteDownloadRunning(names.model, true);
  if (names.projector !== undefined) noteDownloadRunning(names.projector, true);
  const store = useModelStore.getState();
  if (!store.activeDownloads[names.model]) {
    store.updateDownloadProgress(names.model, {
      filename: names.model,
      percentage: 0,
      speed: 0,
      downloaded: 0,
      total: 0,
      phase: 'model',
    });
  }
  const clear = () => {
    for (const name of [names.model, names.projector]) {
      if (name === undefined) continue;
      noteDownloadRunning(name, false);
      useModelStore.getState().completeDownload(name);
    }
  };
  try {
    const outcome =
      entry.mmprojUrl !== undefined
        ? await ModelDownloadService.downloadVisionModel(entry.downloadUrl, entry.mmprojUrl)
        : { modelPath: await ModelDownloadService.downloadModel(entry.downloadUrl) };
    clear();
    return { modelPath: outcome.modelPath, mmprojPath: outcome.mmprojPath ?? null };
  } catch (error) {
    clear();
    throw new Error(downloadFailureText(error), { cause: error });
  }
}
