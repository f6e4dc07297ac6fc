// The import dialog's state and actions for the pending model id: the listing, the chosen files
// and their download addresses, the download and "Use now". Every answer belongs to the request
// (model id) and selection it was asked for; one that arrives after either changed is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';

import { failureMessage } from '@/lib/errors';
import { type ModelChoice, fileBaseName, isPreferredQuant, modelChoices } from '@/lib/hf/ggufFiles';
import { type HfModelListing, getHfGgufListing, probeContentLength, resolveHfDownloadUrl } from '@/lib/hf/hubApi';
import { storedMmprojFileName } from '@/lib/models/ModelCatalogue';
import { ModelDownloadService } from '@/services/ModelDownloadService';
import { serverController } from '@/services/serverController';
import { useImportStore } from '@/stores/useImportStore';
import { useModelStore } from '@/stores/useModelStore';

export interface HfImportState {
  modelId: string | null;
  loading: boolean;
  metadataError: string | null;
  listing: HfModelListing | null;
  modelFiles: ModelChoice[];
  projectorFiles: string[];
  selectedFile: string | null;
  selectedProjector: string | null;
  projectorIncluded: boolean;
  resolvedUrl: string | null;
  resolving: boolean;
  urlError: string | null;
  fileSize: number | undefined;
  projectorUrl: string | null;
  projectorError: string | null;
  downloading: boolean;
  downloadedPath: string | null;
}

export interface HfImport extends HfImportState {
  selected: ModelChoice | undefined;
  /** The names the native side reports the selected files' progress under (a projector may be renamed). */
  modelProgressNames: string[];
  projectorProgressNames: string[];
  canDownload: boolean;
  selectFile: (filename: string) => void;
  selectProjector: (filename: string) => void;
  setProjectorIncluded: (included: boolean) => void;
  download: () => Promise<void>;
  useNow: () => Promise<void>;
}

const kEmpty: Omit<HfImportState, 'modelId'> = {
  loading: false,
  metadataError: null,
  listing: null,
  modelFiles: [],
  projectorFiles: [],
  selectedFile: null,
  selectedProjector: null,
  projectorIncluded: false,
  resolvedUrl: null,
  resolving: false,
  urlError: null,
  fileSize: undefined,
  projectorUrl: null,
  projectorError: null,
  downloading: false,
  downloadedPath: null,
};

/** The name a projector is stored under when it comes with `modelFile` (generic ones are renamed). */
function storedProjectorName(modelFile: string, projector: string): string {
  return storedMmprojFileName(fileBaseName(modelFile), fileBaseName(projector));
}

export function useHfImport(): HfImport {
  const modelId = useImportStore((state) => state.pendingHfImport?.modelId ?? null);
  const [state, setState] = useState<HfImportState>({ ...kEmpty, modelId: null });
  // The actions read the state as it is when they run.
  const stateRef = useRef(state);
  stateRef.current = state;
  // Bumped for every new model id: work started for an earlier one no longer touches the state.
  const request = useRef(0);
  const patch = useCallback((token: number, change: Partial<HfImportState>) => {
    if (token === request.current) setState((current) => ({ ...current, ...change }));
  }, []);

  // 1. A new model id: start over and fetch its listing. Closing the dialog resets nothing.
  useEffect(() => {
    if (modelId === null) return;
    request.current += 1;
    const token = request.current;
    setState({ ...kEmpty, modelId, loading: true });
    getHfGgufListing(modelId).then(
      (listing) => {
        const modelFiles = modelChoices(listing.ggufFiles.filter((file) => !file.isMmproj));
        const projectorFiles = listing.ggufFiles.filter((file) => file.isMmproj).map((file) => file.filename);
        const preferred = modelFiles.find((file) => isPreferredQuant(file.filename)) ?? modelFiles[0];
        patch(token, {
          loading: false,
          listing,
          modelFiles,
          projectorFiles,
          selectedFile: preferred?.filename ?? null,
          selectedProjector: projectorFiles[0] ?? null,
          projectorIncluded: false,
        });
      },
      (error: unknown) => patch(token, { loading: false, metadataError: failureMessage(error) }),
    );
  }, [modelId, patch]);

  const { modelFiles, selectedFile, selectedProjector, projectorIncluded } = state;
  const current = state.modelId;

  // 2. The model file's download address and size, for the file selected now.
  useEffect(() => {
    if (current === null || selectedFile === null) return undefined;
    const token = request.current;
    let valid = true;
    const update = (change: Partial<HfImportState>) => valid && patch(token, change);
    update({ resolving: true, resolvedUrl: null, fileSize: undefined, urlError: null });
    const choice = modelFiles.find((file) => file.filename === selectedFile);
    void (async () => {
      try {
        const url = await resolveHfDownloadUrl(current, selectedFile);
        update({ resolvedUrl: url });
        // A split model's size is known only from the listing: a probe would see one part.
        const size =
          choice?.sizeBytes ?? (choice && choice.parts.length > 1 ? undefined : await probeContentLength(url));
        update({ fileSize: size });
      } catch (error) {
        update({ resolvedUrl: null, fileSize: undefined, urlError: failureMessage(error) });
      } finally {
        update({ resolving: false });
      }
    })();
    return () => {
      valid = false;
    };
  }, [current, modelFiles, selectedFile, patch]);

  // 3. The projector's download address, while one is included.
  useEffect(() => {
    const token = request.current;
    if (current === null || selectedProjector === null || !projectorIncluded) {
      patch(token, { projectorUrl: null, projectorError: null });
      return undefined;
    }
    let valid = true;
    patch(token, { projectorError: null });
    resolveHfDownloadUrl(current, selectedProjector).then(
      (url) => valid && patch(token, { projectorUrl: url }),
      (error: unknown) => valid && patch(token, { projectorUrl: null, projectorError: failureMessage(error) }),
    );
    return () => {
      valid = false;
    };
  }, [current, selectedProjector, projectorIncluded, patch]);

  const selected = modelFiles.find((file) => file.filename === selectedFile);

  // 4. The download: the chosen model (every part of a split one) and the included projector.
  const download = useCallback(async () => {
    const s = stateRef.current;
    if (s.modelId === null) return;
    const choice = s.modelFiles.find((file) => file.filename === s.selectedFile);
    if (!choice) {
      toast.error('Pick a GGUF file to download');
      return;
    }
    if (s.urlError) {
      toast.error('Model file URL could not be resolved', { description: s.urlError });
      return;
    }
    if (s.projectorIncluded && s.projectorError) {
      toast.error('Vision projector URL could not be resolved', { description: s.projectorError });
      return;
    }
    const token = request.current;
    const repoId = s.modelId;
    const projector = s.selectedProjector;
    patch(token, { downloading: true, downloadedPath: null });
    try {
      const modelUrl = s.resolvedUrl ?? (await resolveHfDownloadUrl(repoId, choice.filename));
      const projectorUrl =
        s.projectorIncluded && projector !== null
          ? (s.projectorUrl ?? (await resolveHfDownloadUrl(repoId, projector)))
          : null;
      let modelPath: string;
      if (projectorUrl !== null) {
        toast.info('Downloading model (and vision projector)...');
        const stored = await ModelDownloadService.downloadVisionModel(modelUrl, projectorUrl);
        modelPath = stored.modelPath;
        if (stored.mmprojPath !== undefined) {
          // The server start finds the projector by this pair (the names alone may not tell).
          useModelStore.getState().pairMmproj(fileBaseName(stored.modelPath), fileBaseName(stored.mmprojPath));
        }
      } else {
        toast.info('Downloading model...');
        modelPath = await ModelDownloadService.downloadModel(modelUrl);
      }
      for (const part of choice.parts.slice(1)) {
        await ModelDownloadService.downloadModel(await resolveHfDownloadUrl(repoId, part));
      }
      patch(token, { downloadedPath: modelPath });
      toast.success('Download complete');
    } catch (error) {
      toast.error('Download failed', { description: failureMessage(error) });
    } finally {
      patch(token, { downloading: false });
      const { completeDownload } = useModelStore.getState();
      for (const part of choice.parts) completeDownload(fileBaseName(part));
      if (projector !== null) {
        completeDownload(fileBaseName(projector));
        completeDownload(storedProjectorName(choice.filename, projector));
      }
    }
  }, [patch]);

  // 5. "Use now": the downloaded file becomes the model; a running server stops, and the next
  // chat starts it with the new model.
  const useNow = useCallback(async () => {
    const path = stateRef.current.downloadedPath;
    if (path === null) return;
    try {
      useModelStore.getState().setLlamaCppModelPath(path);
      await serverController.stopIfRunning();
      toast.success('Model selected');
      useImportStore.getState().clearPendingHfImport();
    } catch (error) {
      toast.error('Failed to select model', { description: failureMessage(error) });
    }
  }, []);

  const canDownload =
    state.modelId !== null &&
    selected !== undefined &&
    !state.loading &&
    state.metadataError === null &&
    state.urlError === null &&
    !(state.projectorIncluded && state.projectorError !== null) &&
    !state.resolving &&
    !state.downloading;

  return {
    ...state,
    selected,
    modelProgressNames: selected ? selected.parts.map(fileBaseName) : [],
    projectorProgressNames:
      selected && selectedProjector !== null
        ? [...new Set([fileBaseName(selectedProjector), storedProjectorName(selected.filename, selectedProjector)])]
        : [],
    canDownload,
    selectFile: (filename) => setState((s) => ({ ...s, selectedFile: filename })),
    selectProjector: (filename) => setState((s) => ({ ...s, selectedProjector: filename })),
    setProjectorIncluded: (included) => setState((s) => ({ ...s, projectorIncluded: included })),
    download,
    useNow,
  };
}
