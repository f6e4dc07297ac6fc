// Step 4: downloads the model chosen on step 3 (and its projector), with progress, tips,
// retry and the ways back to the choice.
import { Loader2, RefreshCw, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';

import { formatFileSize, getCatalogueEntry } from '@/lib/models/ModelCatalogue';
import type { DownloadProgressState } from '@/services/ModelDownloadService';
import { type DownloadedModel, downloadFileNames, runModelDownload, shownProgress } from '@/services/runModelDownload';
import { useModelStore } from '@/stores/useModelStore';

import { TipIcon } from './TipIcon';
import { downloadTips, kTipIntervalMs } from './downloadTips';
import { remainingTimeText } from './downloadProgress';
import { StepHeading, WizardButton, WizardCard } from './wizardUi';

type View = 'downloading' | 'error' | 'complete';

interface Props {
  modelId: string;
  onDownloaded: (model: DownloadedModel) => void;
  onBack: () => void;
}

export function ModelDownloadStep({ modelId, onDownloaded, onBack }: Props) {
  const entry = getCatalogueEntry(modelId);
  const names = downloadFileNames(entry);
  const [view, setView] = useState<View>('downloading');
  const [error, setError] = useState('');
  const started = useRef(false);
  const report = useRef(onDownloaded);
  report.current = onDownloaded;
  const progress = useModelStore((state) => shownProgress(state.activeDownloads, names.model, names.projector));

  const download = useCallback(() => {
    setView('downloading');
    setError('');
    runModelDownload(entry).then(
      (model) => {
        setView('complete');
        report.current(model);
      },
      (failure: Error) => {
        setView('error');
        setError(failure.message);
      },
    );
  }, [entry]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    download();
  }, [download]);

  const heading =
    view === 'error'
      ? 'Download Failed'
      : view === 'complete'
        ? 'Download Complete'
        : names.projector !== undefined && progress?.phase === 'mmproj'
          ? 'Downloading Image Understanding'
          : `Downloading ${entry?.name ?? 'Model'}`;

  return (
    <>
      <StepHeading>{heading}</StepHeading>
      {progress ? (
        <ProgressView progress={progress} />
      ) : (
        view === 'downloading' && (
          <p className="flex items-center gap-2 text-muted-foreground">
            <Loader2 className="size-4 animate-spin" aria-hidden />
            Starting download...
          </p>
        )
      )}
      {view === 'error' && (
        <WizardCard className="flex w-full flex-col items-center gap-3 text-center">
          <p className="font-medium text-destructive">Download failed</p>
          <p className="text-sm text-muted-foreground">{error}</p>
          <div className="flex gap-2">
            <WizardButton variant="secondary" onClick={download}>
              <RefreshCw className="size-4" strokeWidth={1.5} aria-hidden />
              Retry
            </WizardButton>
            <WizardButton variant="quiet" onClick={onBack}>
              Choose Different Model
            </WizardButton>
          </div>
        </WizardCard>
      )}
      {view === 'downloading' && (
        <>
          <TipCarousel />
          <WizardButton variant="quiet" onClick={onBack}>
            <X className="size-4" aria-hidden />
            Cancel Download
          </WizardButton>
        </>
      )}
    </>
  );
}

function ProgressView({ progress }: { progress: DownloadProgressState }) {
  const percentage = Math.round(progress.percentage);
  return (
    <div className="flex w-full flex-col gap-2" data-testid="download-progress">
      <div
        className="h-2 w-full overflow-hidden rounded-full bg-muted"
        role="progressbar"
        aria-label="Download progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percentage}
      >
        <div className="h-full bg-primary transition-all" style={{ width: `${progress.percentage}%` }} />
      </div>
      <div className="flex justify-between text-sm">
        <span className="font-medium">{`${percentage}%`}</span>
        <span className="text-muted-foreground">{`${formatFileSize(progress.downloaded)} of ${formatFileSize(progress.total)}`}</span>
      </div>
      <div className="flex justify-between text-xs text-muted-foreground">
        <span>{`Speed: ${progress.speed.toFixed(1)} MB/s`}</span>
        <span>{remainingTimeText(progress)}</span>
      </div>
    </div>
  );
}

function TipCarousel() {
  const [index, setIndex] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setIndex((current) => (current + 1) % downloadTips.length), kTipIntervalMs);
    return () => clearInterval(timer);
  }, []);
  const tip = downloadTips[index]!;
  return (
    <WizardCard className="flex w-full flex-col items-center gap-3 text-center">
      <TipIcon type={tip.iconType} />
      <p className="font-medium">{tip.title}</p>
      <p className="text-sm text-muted-foreground">{tip.text}</p>
      <div className="flex gap-1.5">
        {downloadTips.map((item, dot) => (
          <button
            key={item.title}
            type="button"
            aria-label={`Tip ${dot + 1}`}
            aria-current={dot === index}
            onClick={() => setIndex(dot)}
            className={`size-1.5 rounded-full ${dot === index ? 'bg-primary' : 'bg-muted-foreground/30'}`}
          />
        ))}
      </div>
    </WizardCard>
  );
}
