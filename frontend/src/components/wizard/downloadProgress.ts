// What the download step shows of a transfer: which progress entry, and the time left.
import type { DownloadProgressState } from '@/services/ModelDownloadService';

const kMebibyte = 1_048_576;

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

export function remainingTimeText({ total, downloaded, speed }: DownloadProgressState): string {
  if (!(speed > 0)) return 'Calculating...';
  const seconds = (total - downloaded) / (speed * kMebibyte);
  if (seconds < 60) return `${Math.round(seconds)}s remaining`;
  return `${Math.floor(seconds / 60)}m ${Math.round(seconds % 60)}s remaining`;
}
