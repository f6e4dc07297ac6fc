// The model drop-down of the input bar: the downloaded models (no projectors, nothing still
// downloading), the current one checked, and a way to the settings.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Check, ChevronDown, Circle, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';

import { modelDisplayName } from '@/lib/chat/modelDisplayName';
import { ModelCatalogue } from '@/lib/models/ModelCatalogue';
import { cn } from '@/lib/utils';
import { ModelDownloadService } from '@/services/ModelDownloadService';
import { useModelStore } from '@/stores/useModelStore';

import { switchModel } from './switchModel';

const kCatalogue = Object.values(ModelCatalogue);

export function displayName(fileName: string): string {
  return modelDisplayName(fileName, kCatalogue);
}

export function ModelMenu() {
  const navigate = useNavigate();
  const modelPath = useModelStore((state) => state.llamaCppModelPath);
  const isModelLoaded = useModelStore((state) => state.isModelLoaded);
  const activeDownloads = useModelStore((state) => state.activeDownloads);
  const [files, setFiles] = useState<string[]>([]);
  const [loading, setLoading] = useState<string | null>(null);

  useEffect(() => {
    ModelDownloadService.listDownloadedModels()
      .then(setFiles)
      .catch((error: unknown) => console.error('Failed to list models:', error));
  }, []);

  const current = modelPath ? (modelPath.split('/').pop() ?? '') : '';
  const shown = files.filter((file) => !file.startsWith('mmproj-') && !(file in activeDownloads));
  const choose = async (file: string) => {
    if (loading || file === current) return;
    setLoading(file);
    try {
      await switchModel(file);
    } finally {
      setLoading(null);
    }
  };

  const label = loading
    ? 'Loading model'
    : isModelLoaded && current
      ? `Current model: ${displayName(current)}. Click to change`
      : 'Select a model';

  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger
        aria-label={label}
        data-testid="model-menu"
        className="flex items-center gap-1 rounded-md px-2 py-1 text-xs text-muted-foreground-tinted hover:bg-accent"
      >
        {loading ? (
          <>
            <Loader2 className="size-3 animate-spin" /> Loading...
          </>
        ) : isModelLoaded && current ? (
          displayName(current)
        ) : (
          'Select model'
        )}
        <ChevronDown className="size-3" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          aria-label="Model selection menu"
          align="start"
          className="z-50 min-w-56 rounded-md border bg-popover p-1 text-sm shadow-md"
        >
          <DropdownMenu.Label className="px-2 py-1 text-xs text-muted-foreground">
            {isModelLoaded ? 'Current Model' : 'Select a Model'}
          </DropdownMenu.Label>
          {shown.length === 0 ? (
            <>
              <div className="px-2 py-1">No models downloaded</div>
              <DropdownMenu.Item className="cursor-pointer px-2 py-1" onSelect={() => navigate('/settings')}>
                Download models →
              </DropdownMenu.Item>
            </>
          ) : (
            <DropdownMenu.Group aria-label="Available models">
              {shown.map((file) => {
                const isCurrent = file === current;
                const isLoading = file === loading;
                return (
                  <DropdownMenu.Item
                    key={file}
                    disabled={isLoading}
                    aria-current={isCurrent ? 'true' : undefined}
                    onSelect={() => void choose(file)}
                    className={cn('flex cursor-pointer items-center gap-2 px-2 py-1', isCurrent && 'bg-accent')}
                  >
                    {isLoading ? (
                      <Loader2 className="size-3 animate-spin" />
                    ) : isCurrent ? (
                      <Check className="size-3" />
                    ) : (
                      <Circle className="size-2" />
                    )}
                    {displayName(file)}
                  </DropdownMenu.Item>
                );
              })}
            </DropdownMenu.Group>
          )}
          <DropdownMenu.Separator className="my-1 h-px bg-border" />
          <DropdownMenu.Item className="cursor-pointer px-2 py-1" onSelect={() => navigate('/settings')}>
            Manage models
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
