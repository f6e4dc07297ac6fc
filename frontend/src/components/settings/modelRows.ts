// The Models tab's list: one row per catalogue model and one per other downloaded model file,
// the active ones first, then the downloaded ones, then the rest.
import { type ModelCatalogueEntry, ModelCatalogue } from '@/lib/models/ModelCatalogue';
import type { DownloadProgressState } from '@/services/ModelDownloadService';
import { downloadFileNames, shownProgress } from '@/services/runModelDownload';

export interface ModelRow {
  /** The catalogue id, or "custom/{file name}". */
  id: string;
  /** Absent on custom rows. */
  entry?: ModelCatalogueEntry;
  provider?: string;
  fileName: string;
  /** The name the projector is stored (and its progress reported) under. */
  projectorFileName?: string;
  downloaded: boolean;
  active: boolean;
  download?: DownloadProgressState;
}

/** The last "/"-separated segment of the model path, or undefined without one. */
export function currentFileName(modelPath: string | null): string | undefined {
  if (!modelPath) return undefined;
  return modelPath.slice(modelPath.lastIndexOf('/') + 1);
}

/** A custom row's shown name: its file name without the first ".gguf". */
export function customModelName(fileName: string): string {
  return fileName.replace('.gguf', '');
}

export function deriveModelRows(
  downloaded: readonly string[],
  modelPath: string | null,
  activeDownloads: Readonly<Record<string, DownloadProgressState>>,
): ModelRow[] {
  const current = currentFileName(modelPath);
  const stored = new Set(downloaded);
  const catalogue: ModelRow[] = Object.entries(ModelCatalogue).map(([id, entry]) => {
    const names = downloadFileNames(entry);
    return {
      id,
      entry,
      provider: id.slice(0, id.indexOf('/')),
      fileName: names.model,
      projectorFileName: names.projector,
      downloaded: stored.has(names.model),
      active: current === names.model,
      download: shownProgress(activeDownloads, names.model, names.projector),
    };
  });
  const catalogueFiles = new Set(catalogue.map((row) => row.fileName));
  const custom: ModelRow[] = downloaded
    .filter((name) => !name.startsWith('mmproj-') && !catalogueFiles.has(name))
    .map((name) => ({ id: `custom/${name}`, fileName: name, downloaded: true, active: current === name }));

  return [
    ...catalogue.filter((row) => row.active),
    ...custom.filter((row) => row.active),
    ...catalogue.filter((row) => !row.active && row.downloaded),
    ...custom.filter((row) => !row.active),
    ...catalogue.filter((row) => !row.active && !row.downloaded),
  ];
}
