// The update card in the bottom-right corner: offers a newer release once per page load with its
// notes, installs it with a progress bar and restarts the program. Mounted once at the page's
// root, so it overlays the setup wizard as well as the main layout.
import * as Progress from '@radix-ui/react-progress';
import { Download, RefreshCw, X } from 'lucide-react';
import { type CSSProperties, Suspense, lazy, useCallback, useEffect, useRef, useState } from 'react';

import { cn } from '@/lib/utils';
import { type UpdateCheckResult, type UpdateProgress, UpdateService } from '@/services/UpdateService';

type Status = 'idle' | 'checking' | 'available' | 'downloading' | 'error';

const kTitles: Record<Status, string> = {
  idle: '',
  checking: '',
  available: 'Update Available',
  downloading: 'Downloading Update',
  error: 'Update Error',
};

// The Markdown renderer loads only when there are notes to show.
const UpdateNotes = lazy(() => import('./UpdateNotes'));

export interface UpdateNotificationProps {
  checkOnMount?: boolean;
  className?: string;
}

export function UpdateNotification({ checkOnMount = true, className }: UpdateNotificationProps) {
  const [status, setStatus] = useState<Status>('idle');
  const [update, setUpdate] = useState<UpdateCheckResult | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const checkedOnMount = useRef(false);

  const check = useCallback(async () => {
    setStatus('checking');
    setError(null);
    const result = await UpdateService.checkForUpdates();
    setUpdate(result);
    setStatus(result.available ? 'available' : 'idle');
  }, []);

  useEffect(() => {
    if (!checkOnMount || checkedOnMount.current) return;
    checkedOnMount.current = true;
    void check();
  }, [checkOnMount, check]);

  const install = async () => {
    setStatus('downloading');
    setError(null);
    try {
      await UpdateService.downloadAndInstall(setProgress);
    } catch (failure) {
      console.error('[UpdateNotification] Failed to install update:', failure);
      setError('Failed to install update');
      setStatus('error');
    }
  };

  if (dismissed || status === 'idle' || status === 'checking') return null;
  const dismiss = () => setDismissed(true);

  return (
    <div
      role="region"
      aria-label={kTitles[status]}
      style={{ '--rise-from': '24px' } as CSSProperties}
      className={cn(
        'animate-rise fixed right-4 bottom-4 z-50 w-[calc(100%-2rem)] max-w-sm rounded-lg border bg-card p-4 text-card-foreground shadow-lg',
        className,
      )}
    >
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 flex-col gap-1">
          <h3 className="text-sm font-semibold">{kTitles[status]}</h3>
          {status === 'available' && update?.version && (
            <p className="text-sm text-muted-foreground">Version {update.version} is ready to install</p>
          )}
          {error && <p className="text-sm text-destructive">{error}</p>}
        </div>
        {status !== 'downloading' && (
          <button
            type="button"
            aria-label="Dismiss"
            onClick={dismiss}
            className="-mt-1 -mr-1 rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <X className="size-4" aria-hidden />
          </button>
        )}
      </div>

      {status === 'downloading' && progress && (
        <div className="mt-3 flex flex-col gap-1">
          <Progress.Root
            aria-label="Update download progress"
            value={progress.percentage}
            className="relative h-2 w-full overflow-hidden rounded-full bg-secondary"
          >
            <Progress.Indicator
              className="h-full bg-primary transition-transform"
              style={{ transform: `translateX(-${100 - Math.min(100, progress.percentage)}%)` }}
            />
          </Progress.Root>
          <p className="text-right text-xs text-muted-foreground">{Math.round(progress.percentage)}%</p>
        </div>
      )}

      {status === 'available' && update?.notes && (
        <Suspense fallback={null}>
          <UpdateNotes notes={update.notes} />
        </Suspense>
      )}

      {status === 'available' && (
        <div className="mt-3 flex gap-2">
          <button
            type="button"
            onClick={() => void install()}
            className="flex flex-1 items-center justify-center gap-2 rounded-md bg-primary px-3 py-2 text-sm text-primary-foreground hover:opacity-90"
          >
            <Download className="size-4" aria-hidden />
            Install Now
          </button>
          <button type="button" onClick={dismiss} className="rounded-md border px-3 py-2 text-sm hover:bg-accent">
            Later
          </button>
        </div>
      )}
      {status === 'error' && (
        <div className="mt-3 flex gap-2">
          <button
            type="button"
            onClick={() => void check()}
            className="flex items-center gap-2 rounded-md border px-3 py-2 text-sm hover:bg-accent"
          >
            <RefreshCw className="size-4" aria-hidden />
            Retry
          </button>
        </div>
      )}
    </div>
  );
}
