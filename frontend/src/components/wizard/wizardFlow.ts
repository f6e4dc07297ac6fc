// Which view the wizard shows for the stored setup and this run's model choice.
import type { SetupData } from '@/stores/useSetupStore';

import type { FirstStart } from './startFirstServer';

export type WizardView =
  | { kind: 'welcome' }
  | { kind: 'check' }
  | { kind: 'choice' }
  | { kind: 'download'; modelId: string }
  | { kind: 'start'; start: FirstStart }
  | { kind: 'done' }
  /** Step 4 without this run's choice, or step 5 without a model path: back to the choice. */
  | { kind: 'recover' }
  | { kind: 'loading' };

export const kChoiceStep = 3;

type FlowInputs = Pick<
  SetupData,
  | 'currentStep'
  | 'recommendation'
  | 'useExternalModel'
  | 'externalModelPath'
  | 'downloadedModelPath'
  | 'downloadedMmprojPath'
>;

/** The model the server is to start with: the own file when chosen, else the downloaded one. */
export function firstStartOf(setup: FlowInputs): FirstStart | undefined {
  const modelPath = setup.useExternalModel ? setup.externalModelPath : setup.downloadedModelPath;
  if (!modelPath) return undefined;
  return {
    modelPath,
    gpuLayers: setup.recommendation?.gpuLayers ?? 999,
    contextSize: setup.recommendation?.contextSize ?? 2048,
    mmprojPath: setup.useExternalModel ? null : setup.downloadedMmprojPath,
  };
}

/**
 * `runModelId` is the model chosen on step 3 in this run of the page; it is not stored, so a
 * reload on step 4 has none.
 */
export function wizardView(setup: FlowInputs, runModelId: string | undefined): WizardView {
  switch (setup.currentStep) {
    case 1:
      return { kind: 'welcome' };
    case 2:
      return { kind: 'check' };
    case 3:
      return { kind: 'choice' };
    case 4:
      return runModelId === undefined ? { kind: 'recover' } : { kind: 'download', modelId: runModelId };
    case 5: {
      const start = firstStartOf(setup);
      return start === undefined ? { kind: 'recover' } : { kind: 'start', start };
    }
    case 6:
      return { kind: 'done' };
    default:
      return { kind: 'loading' };
  }
}
