// The model-hub import: opened by a deep link, it lists the repository's GGUF files, preselects
// the preferred quantisation, downloads the file (and a projector when wanted) and can make it
// the current model. Mounted once at the page's root; open while an import is pending.
import * as Dialog from '@radix-ui/react-dialog';
import * as Select from '@radix-ui/react-select';
import { CheckCircle2, ChevronDown, Download, ExternalLink, HardDrive, Loader2, Sparkles } from 'lucide-react';
import type { ReactNode } from 'react';

import { fileBaseName, isPreferredQuant } from '@/lib/hf/ggufFiles';
import { hubBrowseUrl, hubModelPageUrl } from '@/lib/hf/hubUrls';
import { formatFileSize } from '@/lib/models/ModelCatalogue';
import { openerOpenUrl } from '@/lib/pageServices';
import { cn } from '@/lib/utils';
import type { DownloadProgressRecord } from '@/stores/useModelStore';
import { useImportStore } from '@/stores/useImportStore';
import { useModelStore } from '@/stores/useModelStore';

import { useHfImport } from './useHfImport';

const kButton =
  'inline-flex items-center justify-center gap-2 rounded-md px-3 py-2 text-sm font-medium transition-colors disabled:pointer-events-none disabled:opacity-50';
const kPrimary = cn(kButton, 'bg-primary text-primary-foreground hover:bg-primary/90');
const kSecondary = cn(kButton, 'border bg-background hover:bg-accent');

function openExternal(url: string): void {
  openerOpenUrl(url).catch((error: unknown) => console.error('Failed to open url:', error));
}

function Box({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3 rounded-lg border p-3" aria-label={title}>
      <h3 className="flex items-center gap-2 text-sm font-medium">
        {icon}
        {title}
      </h3>
      {children}
    </section>
  );
}

interface FilePickerProps {
  label: string;
  placeholder: string;
  value: string | null;
  options: Array<{ value: string; label: string }>;
  disabled: boolean;
  onChange: (value: string) => void;
}

function FilePicker({ label, placeholder, value, options, disabled, onChange }: FilePickerProps) {
  return (
    <Select.Root value={value ?? undefined} onValueChange={onChange} disabled={disabled}>
      <Select.Trigger
        aria-label={label}
        className="flex w-full items-center justify-between gap-2 rounded-md border bg-background px-3 py-2 text-left text-sm disabled:opacity-50"
      >
        <Select.Value placeholder={placeholder} />
        <Select.Icon>
          <ChevronDown className="size-4 opacity-60" aria-hidden />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content
          position="popper"
          sideOffset={4}
          className="z-[60] max-h-72 min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-md border bg-popover text-sm shadow-md"
        >
          <Select.Viewport className="p-1">
            {options.map((option) => (
              <Select.Item
                key={option.value}
                value={option.value}
                className="cursor-default rounded-sm px-2 py-1.5 -outline-offset-2 select-none data-[highlighted]:bg-accent"
              >
                <Select.ItemText>{option.label}</Select.ItemText>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}

function firstProgress(downloads: Record<string, DownloadProgressRecord>, names: string[]) {
  for (const name of names) {
    const entry = downloads[name];
    if (entry) return entry;
  }
  return undefined;
}

function ProgressLine({ progress }: { progress: DownloadProgressRecord }) {
  const percentage = Math.min(100, Math.max(0, progress.percentage));
  return (
    <div className="flex flex-col gap-1">
      <div
        className="h-2 w-full overflow-hidden rounded-full bg-muted"
        role="progressbar"
        aria-label="Download progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(percentage)}
      >
        <div className="h-full bg-primary transition-all" style={{ width: `${percentage}%` }} />
      </div>
      <p className="text-xs text-muted-foreground">
        {`Downloading: ${percentage.toFixed(1)}%`}
        {progress.speed > 0 && ` (${progress.speed.toFixed(1)} MB/s)`}
      </p>
    </div>
  );
}

function Tile({ children }: { children: ReactNode }) {
  return <div className="rounded-md bg-muted px-3 py-2 text-xs text-muted-foreground-tinted">{children}</div>;
}

export function HuggingFaceImportDialog() {
  const open = useImportStore((state) => state.pendingHfImport !== null);
  const close = useImportStore((state) => state.clearPendingHfImport);
  const activeDownloads = useModelStore((state) => state.activeDownloads);
  const hf = useHfImport();
  const modelId = hf.modelId;

  const modelProgress = firstProgress(activeDownloads, hf.modelProgressNames);
  const projectorProgress = hf.projectorIncluded
    ? firstProgress(activeDownloads, hf.projectorProgressNames)
    : undefined;
  const preferred = hf.modelFiles.find((file) => isPreferredQuant(file.filename));
  const openOnHub = () => modelId !== null && openExternal(hubModelPageUrl(modelId));
  const openOnHubButton = (
    <button type="button" className={kSecondary} onClick={openOnHub}>
      <ExternalLink className="size-4" aria-hidden />
      Open on Hugging Face
    </button>
  );

  let body: ReactNode = null;
  if (hf.loading) {
    body = (
      <p className="flex items-center gap-2 text-sm text-muted-foreground">
        <Loader2 className="size-4 animate-spin" aria-hidden />
        Fetching model metadata…
      </p>
    );
  } else if (hf.metadataError !== null) {
    body = (
      <div className="flex flex-col items-start gap-3">
        <p className="text-sm text-destructive">{hf.metadataError}</p>
        {openOnHubButton}
      </div>
    );
  } else if (hf.listing !== null) {
    body = (
      <div className="flex flex-col gap-4">
        {hf.listing.description !== undefined && (
          <p className="line-clamp-3 text-sm text-muted-foreground">{hf.listing.description}</p>
        )}
        {hf.modelFiles.length === 0 ? (
          <div className="flex flex-col items-start gap-3">
            <p className="text-sm">
              No <code className="font-mono">.gguf</code> files found in this repo.
            </p>
            {openOnHubButton}
          </div>
        ) : (
          <>
            <Box icon={<HardDrive className="size-4" aria-hidden />} title="Model file">
              <FilePicker
                label="Model file"
                placeholder="Pick a GGUF file"
                value={hf.selectedFile}
                disabled={hf.downloading}
                onChange={hf.selectFile}
                options={hf.modelFiles.map((file) => ({
                  value: file.filename,
                  label:
                    fileBaseName(file.filename) +
                    (file.parts.length > 1 ? ` · ${file.parts.length} parts` : '') +
                    (isPreferredQuant(file.filename) ? ' · Recommended' : ''),
                }))}
              />
              {preferred !== undefined && (
                <p className="text-xs text-muted-foreground">
                  Preferred: <code className="font-mono">{`${fileBaseName(preferred.filename)} (Q4_K_M)`}</code>
                </p>
              )}
              <div className="grid grid-cols-2 gap-2">
                <Tile>
                  {hf.resolving
                    ? 'Checking download URL…'
                    : hf.fileSize !== undefined
                      ? `Size: ${formatFileSize(hf.fileSize)}`
                      : 'Size: unknown'}
                </Tile>
                <Tile>{modelProgress ? 'Download in progress' : 'Ready to download'}</Tile>
              </div>
              {hf.urlError !== null && <p className="text-xs text-destructive">{hf.urlError}</p>}
              {modelProgress && <ProgressLine progress={modelProgress} />}
            </Box>
            {hf.projectorFiles.length > 0 && (
              <Box icon={<Sparkles className="size-4" aria-hidden />} title="Vision projector (optional)">
                <button
                  type="button"
                  className={cn(kSecondary, 'self-start', hf.projectorIncluded && 'border-primary')}
                  aria-pressed={hf.projectorIncluded}
                  disabled={hf.downloading}
                  onClick={() => hf.setProjectorIncluded(!hf.projectorIncluded)}
                >
                  {hf.projectorIncluded ? 'Included' : 'Not included'}
                </button>
                <FilePicker
                  label="Vision projector"
                  placeholder="Pick an mmproj file"
                  value={hf.selectedProjector}
                  disabled={!hf.projectorIncluded || hf.downloading}
                  onChange={hf.selectProjector}
                  options={hf.projectorFiles.map((file) => ({ value: file, label: fileBaseName(file) }))}
                />
                {projectorProgress && <ProgressLine progress={projectorProgress} />}
                {hf.projectorIncluded && hf.projectorError !== null && (
                  <p className="text-xs text-destructive">{hf.projectorError}</p>
                )}
              </Box>
            )}
          </>
        )}
      </div>
    );
  }

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 flex max-h-[90vh] w-[min(36rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-y-auto rounded-lg border bg-background p-6 shadow-lg">
          <header className="flex flex-col gap-1">
            <Dialog.Title className="flex items-center gap-2 text-lg font-semibold">
              <Download className="size-5" aria-hidden />
              Import from Hugging Face
            </Dialog.Title>
            <Dialog.Description className="text-sm text-muted-foreground">
              Download a GGUF model from Hugging Face and use it immediately.
            </Dialog.Description>
            <p className="font-mono text-sm" data-testid="hf-model-id">
              {modelId ?? 'Loading model…'}
            </p>
          </header>
          {body}
          <button
            type="button"
            className="inline-flex items-center gap-1 self-start text-xs text-muted-foreground underline-offset-2 hover:underline"
            onClick={() => openExternal(hubBrowseUrl)}
          >
            Browse compatible GGUF models
            <ExternalLink className="size-3" aria-hidden />
          </button>
          <footer className="flex flex-col gap-3">
            {hf.downloadedPath !== null && (
              <p className="flex items-center gap-2 text-sm">
                <CheckCircle2 className="size-4 text-primary" aria-hidden />
                Download complete. Model is ready to use.
              </p>
            )}
            <div className="flex flex-wrap justify-end gap-2">
              <button type="button" className={kSecondary} disabled={hf.downloading} onClick={close}>
                Cancel
              </button>
              <button type="button" className={kSecondary} disabled={modelId === null} onClick={openOnHub}>
                View on HF
              </button>
              <button type="button" className={kPrimary} disabled={!hf.canDownload} onClick={() => void hf.download()}>
                {hf.downloading ? (
                  <>
                    <Loader2 className="size-4 animate-spin" aria-hidden />
                    Downloading...
                  </>
                ) : (
                  'Download'
                )}
              </button>
              <button
                type="button"
                className={kPrimary}
                disabled={hf.downloadedPath === null || hf.downloading}
                onClick={() => void hf.useNow()}
              >
                Use now
              </button>
            </div>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
