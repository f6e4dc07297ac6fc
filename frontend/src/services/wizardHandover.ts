// Hands the wizard's result to the model settings once: the model the wizard started the
// server with, the loaded flag and the recommended context size.
import { useModelStore } from '@/stores/useModelStore';
import { useSetupStore } from '@/stores/useSetupStore';

export function applyWizardHandover(): void {
  const setup = useSetupStore.getState();
  const model = useModelStore.getState();
  if (!setup.completed || model.llamaCppModelPath) return;
  const path = setup.useExternalModel ? setup.externalModelPath : setup.downloadedModelPath;
  if (!path) return;
  model.setLlamaCppModelPath(path);
  model.setModelLoaded(true);
  const contextSize = setup.recommendation?.contextSize;
  if (contextSize && contextSize !== model.localConfig.numCtx) model.setNumCtx(contextSize);
}

/** Runs the hand-over now and whenever one of its inputs changes; answers the stop function. */
export function watchWizardHandover(): () => void {
  applyWizardHandover();
  const stopSetup = useSetupStore.subscribe(applyWizardHandover);
  const stopModel = useModelStore.subscribe(applyWizardHandover);
  return () => {
    stopSetup();
    stopModel();
  };
}
