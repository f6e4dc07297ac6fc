// The page's side of model files: downloads with retries, the list of stored files, their
// paths and the projector finder. Native failures arrive as the rejected AppError itself.
import { commandBindings, commandValue } from '@/lib/commandBindings';
import { type FailureCode, hasFailureCode } from '@/lib/errors';
import { findMmprojPath } from '@/lib/models/findMmprojPath';
import { storedMmprojFileName, urlFileName } from '@/lib/models/ModelCatalogue';
import { type DownloadProgressRecord, useModelStore } from '@/stores/useModelStore';

import { withRetry } from './withRetry';

/** One entry of the store's downloads in progress, keyed by file name. */
export type DownloadProgressState = DownloadProgressRecord;

// Failures that pass: no connection, a broken-off body, the host's own trouble.
const kPassingFailures: readonly FailureCode[] = [
  'download-unreachable',
  'download-interrupted',
  'download-server-error',
  'bridge-unreachable',
];

const kDownloadRetry = {
  maxRetries: 3,
  baseDelay: 2000,
  retryWhen: (error: unknown) => hasFailureCode(error, kPassingFailures),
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
    const download = withRetry(
      () => commandValue(commandBindings.downloadGgufModel(url, fileName)),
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
    return commandValue(commandBindings.listDownloadedModels());
  }

  static getModelPath(filename: string): Promise<string> {
    return commandValue(commandBindings.getModelPath(filename));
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
