// The time left of the download step's transfer.
import type { DownloadProgressState } from '@/services/ModelDownloadService';

const kMebibyte = 1_048_576;

export function remainingTimeText({ total, downloaded, speed }: DownloadProgressState): string {
  if (!(speed > 0)) return 'Calculating...';
  const seconds = (total - downloaded) / (speed * kMebibyte);
  if (seconds < 60) return `${Math.round(seconds)}s remaining`;
  return `${Math.floor(seconds / 60)}m ${Math.round(seconds % 60)}s remaining`;
}
