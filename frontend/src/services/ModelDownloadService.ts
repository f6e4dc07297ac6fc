// The page's side of model files: downloads with retries, the list of stored files, their
// paths and the projector finder. Native failures arrive as the rejected AppError itself.
import { invoke } from '@/lib/bridge';
import { findMmprojPath } from '@/lib/models/findMmprojPath';
import { storedMmprojFileName, urlFileName } from '@/lib/models/ModelCatalogue';
import { type DownloadProgressRecord, useModelStore } from '@/stores/useModelStore';

import { withRetry } from './withRetry';

/** One entry of the store's downloads in progress, keyed by file name. */
export type DownloadProgressState = DownloadProgressRecord;

const kDownloadRetry = {
  maxRetries: 3,
  baseDelay: 2000,
  retryableErrors: ['network', 'timeout', 'connect', 'ECONNREFUSED', 'fetch', '503', '502', '500'],
};

export interface VisionDownload {
  modelPath: string;
  mmprojPath?: string;
}

// Downloads under way by stored file name: the native side writes one file per name, so a
// second download of a name already in progress joins the first instead of writing over it.
const inFlight = new Map<string, Promise<string>>();

export class ModelDownloadService {
  /** Downloads one file; `fileName` stores it under another name than the URL's last segment. */
  static downloadModel(url: string, fileName?: string): Promise<string> {
    const storedName = fileName ?? urlFileName(url);
    const running = inFlight.get(storedName);
    if (running !== undefined) return running;
    const args: Record<string, unknown> = fileName === undefined ? { url } : { url, fileName };
    const download = withRetry(
      () => invoke<string>('download_gguf_model', args),
      kDownloadRetry,
      (attempt, maxRetries) =>
        console.warn(`[ModelDownloadService] Download retry ${attempt}/${maxRetries} for ${storedName}`),
    ).finally(() => inFlight.delete(storedName));
    inFlight.set(storedName, download);
    return download;
  }

  /** The model first; its projector (under its stored name) only once the model is stored. */
  static async downloadVisionModel(modelUrl: string, mmprojUrl?: string): Promise<VisionDownload> {
    const modelPath = await ModelDownloadService.downloadModel(modelUrl);
    if (mmprojUrl === undefined) return { modelPath };
    const served = urlFileName(mmprojUrl);
    const stored = storedMmprojFileName(urlFileName(modelUrl), served);
    const mmprojPath = await ModelDownloadService.downloadModel(mmprojUrl, stored === served ? undefined : stored);
    return { modelPath, mmprojPath };
  }

  static listDownloadedModels(): Promise<string[]> {
    return invoke<string[]>('list_downloaded_models');
  }

  static getModelPath(filename: string): Promise<string> {
    return invoke<string>('get_model_path', { filename });
  }

  /** The projector that belongs to a model file, or undefined; never rejects. */
  static findMmprojPath(modelFilename: string): Promise<string | undefined> {
    return findMmprojPath(modelFilename, {
      listDownloadedModels: ModelDownloadService.listDownloadedModels,
      getModelPath: ModelDownloadService.getModelPath,
      pairedMmproj: (name) => useModelStore.getState().mmprojPairs[name],
    });
  }
}
