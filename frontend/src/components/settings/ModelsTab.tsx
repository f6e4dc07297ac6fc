// The "Models" tab: the model the server is set to run with its state, and every catalogue
// model beside the other downloaded files, each with Download or Load and live progress.
import { Cpu, Download, Eye, ExternalLink, FolderOpen, HardDrive, Info, Power } from 'lucide-react';
import type { MouseEvent, ReactNode } from 'react';
import { useMemo } from 'react';

import { kModelHub } from '@/lib/models/catalogueEntries';
import { openerOpenUrl } from '@/lib/pageServices';
import { cn } from '@/lib/utils';
import type { LocalConfig } from '@/stores/defaultLocalConfig';
import { useModelStore } from '@/stores/useModelStore';

import { downloadCatalogueModel, loadModelByName, loadModelFromFile, unloadModel } from './modelActions';
import { type ModelRow, currentFileName, customModelName, deriveModelRows } from './modelRows';
import { ActionButton, SettingsCard, whileBusy } from './settingsUi';

export const kBrowseModelsUrl = `${kModelHub}/models?library=gguf&sort=trending`;

const kVisionTip = 'This model can see and analyze images. Downloads include a vision projector file (~300-600 MB).';

// The web view's own tooltip: a row carries up to three, and a tooltip component for each
// would cost the page's opening more than the rest of the row.
function Tip({ text, children }: { text: string; children: ReactNode }) {
  return (
    <span title={text} className="inline-flex">
      {children}
    </span>
  );
}

function Badge({ tone, children }: { tone: 'success' | 'warning' | 'muted'; children: ReactNode }) {
  const toneClass = {
    success: 'bg-green-500/15 text-green-800',
    warning: 'bg-amber-500/15 text-amber-800',
    muted: 'bg-muted text-muted-foreground-tinted',
  }[tone];
  return <span className={cn('rounded-full px-2 py-0.5 text-xs font-medium', toneClass)}>{children}</span>;
}

function Chip({ children }: { children: ReactNode }) {
  return (
    <span className="inline-flex items-center gap-1 rounded-md border px-1.5 py-0.5 text-xs text-muted-foreground">
      {children}
    </span>
  );
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg bg-muted/60 px-3 py-2">
      <div className="text-xs text-muted-foreground-tinted">{label}</div>
      <div className="text-sm font-medium">{value}</div>
    </div>
  );
}

const memoryWord = (numCtx: number) => (numCtx <= 4096 ? 'Medium' : numCtx <= 16384 ? 'Large' : 'Maximum');
const speedWord = (gpuLayers: number) => (gpuLayers === 999 ? 'Maximum' : gpuLayers === 0 ? 'CPU Only' : 'Balanced');

function CurrentModelCard({ stopping, onUnload }: { stopping: boolean; onUnload: () => void }) {
  const isModelLoaded = useModelStore((state) => state.isModelLoaded);
  const fileName = useModelStore((state) => currentFileName(state.llamaCppModelPath));
  const config = useModelStore((state) => state.localConfig) as Partial<LocalConfig>;

  return (
    <section aria-label="Current Model" className="rounded-xl border bg-card p-5 shadow-sm">
      <div className="flex items-center justify-between gap-4">
        <div className="flex min-w-0 items-center gap-3">
          <Cpu
            className={cn('size-6 shrink-0', isModelLoaded ? 'text-green-600' : 'text-muted-foreground')}
            aria-hidden
          />
          <div className="min-w-0">
            <h2 className="font-semibold">Current Model</h2>
            <p data-testid="current-model" className="truncate text-sm text-muted-foreground">
              {isModelLoaded && fileName ? fileName : 'No model loaded'}
            </p>
          </div>
        </div>
        <Badge tone={isModelLoaded ? 'success' : 'warning'}>{isModelLoaded ? 'Active' : 'Inactive'}</Badge>
      </div>
      {isModelLoaded && (
        <div className="mt-4 grid grid-cols-3 gap-3">
          <Tile label="Memory" value={memoryWord(config.numCtx ?? 0)} />
          <Tile label="Speed" value={speedWord(config.gpuLayers ?? 999)} />
          <Tile label="Status" value="Running" />
        </div>
      )}
      <div className="mt-4 flex gap-2">
        <ActionButton
          disabled={stopping}
          icon={<FolderOpen className="size-4" aria-hidden />}
          onClick={() => void loadModelFromFile()}
        >
          {isModelLoaded ? 'Load Different' : 'Load from File'}
        </ActionButton>
        {isModelLoaded && (
          <ActionButton
            variant="danger"
            busy={stopping}
            disabled={stopping}
            icon={<Power className="size-4" aria-hidden />}
            onClick={onUnload}
          >
            Unload
          </ActionButton>
        )}
      </div>
    </section>
  );
}

function RowButton({ row, stopping, onDownloaded }: { row: ModelRow; stopping: boolean; onDownloaded: () => void }) {
  const downloading = row.download !== undefined;
  if (downloading) {
    return (
      <ActionButton disabled busy>
        Downloading
      </ActionButton>
    );
  }
  if (row.downloaded) {
    return (
      <ActionButton disabled={stopping} onClick={() => void loadModelByName(row.fileName)}>
        Load
      </ActionButton>
    );
  }
  const { entry } = row;
  return (
    <ActionButton
      variant="primary"
      disabled={stopping || entry === undefined}
      icon={<Download className="size-4" aria-hidden />}
      onClick={() => entry && void downloadCatalogueModel(entry, onDownloaded)}
    >
      Download
    </ActionButton>
  );
}

function DownloadLine({ row }: { row: ModelRow }) {
  const state = row.download;
  if (state === undefined) return null;
  return (
    <div data-testid="row-progress" className="mt-2 flex flex-col gap-1">
      {state.phase && (
        <span className="text-xs text-muted-foreground">
          {state.phase === 'model' ? 'Downloading model file...' : 'Downloading vision projector...'}
        </span>
      )}
      <div className="h-1.5 overflow-hidden rounded-full bg-muted">
        <div
          className="h-full bg-primary transition-all"
          style={{ width: `${Math.min(100, Math.max(0, state.percentage))}%` }}
        />
      </div>
      <span className="text-xs text-muted-foreground">
        {state.percentage.toFixed(1)}%{state.speed > 0 && ` · ${state.speed.toFixed(1)} MB/s`}
      </span>
    </div>
  );
}

function ModelRowView({ row, stopping, onDownloaded }: { row: ModelRow; stopping: boolean; onDownloaded: () => void }) {
  const { entry } = row;
  const vision = entry?.mmprojUrl !== undefined;
  // Logos of rows out of view load when scrolled to.
  return (
    <li
      data-testid="model-row"
      data-model-id={row.id}
      data-active={row.active ? 'true' : undefined}
      className={cn('flex gap-3 rounded-lg border p-4', row.active && 'border-primary bg-primary/5')}
    >
      {row.provider !== undefined ? (
        <img
          src={`/${row.provider}.svg`}
          alt={row.provider}
          loading="lazy"
          decoding="async"
          className="size-9 shrink-0 rounded-md"
        />
      ) : (
        <HardDrive className="size-9 shrink-0 p-1.5 text-muted-foreground" aria-hidden />
      )}
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="font-medium">{entry?.name ?? customModelName(row.fileName)}</h3>
          {entry?.description && (
            <Tip text={entry.description}>
              <Info className="size-4 text-muted-foreground" aria-label="About this model" />
            </Tip>
          )}
          {row.active ? <Badge tone="success">Active</Badge> : row.downloaded && <Badge tone="muted">Downloaded</Badge>}
        </div>
        {entry && (
          <>
            <p className="text-sm text-muted-foreground">{entry.tagline}</p>
            <ul className="mt-1 text-xs text-muted-foreground">
              {entry.features.map((feature) => (
                <li key={feature}>• {feature}</li>
              ))}
            </ul>
            <div className="mt-2 flex flex-wrap gap-1.5">
              {vision && (
                <Tip text={kVisionTip}>
                  <Chip>
                    <Eye className="size-3" aria-hidden />
                    Vision
                  </Chip>
                </Tip>
              )}
              {vision ? (
                <Tip text="Model file + vision projector">
                  <Chip>{(entry.requirements.filesize / 1e9).toFixed(1)} GB+</Chip>
                </Tip>
              ) : (
                <Chip>{(entry.requirements.filesize / 1e9).toFixed(1)} GB</Chip>
              )}
              <Chip>{(entry.requirements.recommendedRam / 1e9).toFixed(0)} GB RAM</Chip>
            </div>
          </>
        )}
        <DownloadLine row={row} />
      </div>
      {!row.active && (
        <div className="shrink-0 self-center">
          <RowButton row={row} stopping={stopping} onDownloaded={onDownloaded} />
        </div>
      )}
    </li>
  );
}

function openBrowsePage(event: MouseEvent<HTMLAnchorElement>): void {
  // The page never navigates away: the hub opens in the system's browser.
  event.preventDefault();
  void openerOpenUrl(kBrowseModelsUrl).catch((error: unknown) => console.error('Failed to open link:', error));
}

export function ModelsTab({
  downloaded,
  stopping,
  onStopping,
  onDownloaded,
}: {
  downloaded: readonly string[];
  stopping: boolean;
  onStopping: (busy: boolean) => void;
  onDownloaded: () => void;
}) {
  const modelPath = useModelStore((state) => state.llamaCppModelPath);
  const activeDownloads = useModelStore((state) => state.activeDownloads);
  const rows = useMemo(
    () => deriveModelRows(downloaded, modelPath, activeDownloads),
    [downloaded, modelPath, activeDownloads],
  );

  return (
    <>
      <CurrentModelCard stopping={stopping} onUnload={() => void whileBusy(onStopping, unloadModel)} />
      <SettingsCard title="Available Models" description="Downloaded and recommended AI models">
        <ul className="flex flex-col gap-3 py-3">
          {rows.map((row) => (
            <ModelRowView key={row.id} row={row} stopping={stopping} onDownloaded={onDownloaded} />
          ))}
        </ul>
        <a
          href={kBrowseModelsUrl}
          target="_blank"
          rel="noopener noreferrer"
          onClick={openBrowsePage}
          className="mb-3 inline-flex items-center gap-1.5 text-sm text-primary hover:underline"
        >
          <ExternalLink className="size-4" aria-hidden />
          Browse more on Hugging Face
        </a>
      </SettingsCard>
    </>
  );
}
