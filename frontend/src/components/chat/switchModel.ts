// Loads another downloaded model through the page's one server controller, which stops the
// running model first and so never races the automatic start.
import { toast } from 'sonner';

import { failureMessage } from '@/lib/errors';
import { serverController } from '@/services/serverController';
import { ModelDownloadService } from '@/services/ModelDownloadService';
import { useModelStore } from '@/stores/useModelStore';

export async function switchModel(fileName: string): Promise<void> {
  const store = useModelStore.getState();
  try {
    const path = await ModelDownloadService.getModelPath(fileName);
    const projector = await ModelDownloadService.findMmprojPath(fileName);
    toast.info(projector ? 'Loading vision model...' : 'Loading model...', { description: 'This may take a moment' });
    const { numCtx, gpuLayers, visionModelMaxContext } = store.localConfig;
    const outcome = await serverController.ensureRunning({
      modelPath: path,
      port: 18081,
      ctxSize: numCtx || 8192,
      nGpuLayers: gpuLayers ?? 999,
      visionModelMaxContext: visionModelMaxContext || 32768,
    });
    if (!outcome.ok) throw new Error(outcome.message);
    store.setLlamaCppModelPath(path);
    store.setModelLoaded(true);
    toast.success(projector ? 'Vision model loaded!' : 'Model loaded!', { description: fileName });
  } catch (error) {
    console.error('Failed to load model:', error);
    toast.error('Failed to load model', {
      description: error instanceof Error ? error.message || 'Unknown error' : failureMessage(error),
    });
    store.setModelLoaded(false);
  }
}
