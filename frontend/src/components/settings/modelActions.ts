// What the Models tab's buttons do. A chosen model never starts the server here: a running
// server is stopped, and the next chat starts it with the new model. Every stop goes through
// the page's one server controller.
import { toast } from 'sonner';

import { failureCode } from '@/lib/errors';
import type { ModelCatalogueEntry } from '@/lib/models/ModelCatalogue';
import { ModelDownloadService } from '@/services/ModelDownloadService';
import { pickModelFile } from '@/services/pickModelFile';
import { runModelDownload } from '@/services/runModelDownload';
import { serverController } from '@/services/serverController';
import { useModelStore } from '@/stores/useModelStore';

import { currentFileName } from './modelRows';

/**
 * Downloads a catalogue model (and its projector); `onDownloaded` runs after a success. A
 * download of the same file already running is joined, never started twice.
 */
export async function downloadCatalogueModel(entry: ModelCatalogueEntry, onDownloaded: () => void): Promise<void> {
  toast.info(
    entry.mmprojUrl !== undefined
      ? `Downloading ${entry.name} (model + vision projector)...`
      : `Downloading ${entry.name}...`,
  );
  try {
    await runModelDownload(entry);
  } catch {
    toast.error(`Failed to download ${entry.name}`);
    return;
  }
  toast.success(`${entry.name} downloaded!`);
  onDownloaded();
}

async function select(path: string, fileName: string): Promise<void> {
  useModelStore.getState().setLlamaCppModelPath(path);
  await serverController.stopIfRunning();
  toast.success(`Selected: ${fileName}`);
}

/** Chooses a file of the models folder by its name. */
export async function loadModelByName(fileName: string): Promise<void> {
  try {
    await select(await ModelDownloadService.getModelPath(fileName), fileName);
  } catch (error) {
    console.error('Failed to select model:', error);
    toast.error('Failed to select model');
  }
}

/** Chooses any GGUF file on disk; it stays where it is. */
export async function loadModelFromFile(): Promise<void> {
  const path = await pickModelFile();
  if (path === null) return;
  try {
    await select(path, currentFileName(path) ?? path);
  } catch (error) {
    console.error('Failed to select model:', error);
    toast.error('Failed to select model');
  }
}

/** Stops the server; a server that was not running is no failure worth a toast. */
export async function unloadModel(): Promise<void> {
  const failure = await serverController.stopOrFailure();
  if (failure === null) toast.success('AI stopped');
  else if (failureCode(failure) !== 'server-not-running') toast.error('Failed to stop AI');
}
