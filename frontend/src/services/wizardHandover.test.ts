import { beforeEach, describe, expect, it } from 'vitest';

import { defaultLocalConfig } from '@/stores/defaultLocalConfig';
import { useModelStore } from '@/stores/useModelStore';
import { type SetupData, useSetupStore } from '@/stores/useSetupStore';

import { applyWizardHandover } from './wizardHandover';

const recommendation = (contextSize: number) => ({
  maxModelSize: '8B',
  recommendedModelId: 'qwen',
  gpuLayers: 999,
  contextSize,
  warning: null,
});

beforeEach(() => {
  useModelStore.setState({ localConfig: defaultLocalConfig, llamaCppModelPath: null, isModelLoaded: false });
  useSetupStore.setState({ ...useSetupStore.getInitialState() });
});

describe('wizard hand-over', () => {
  it.each([
    {
      name: 'a downloaded model with a 4096 recommendation',
      setup: { completed: true, downloadedModelPath: '/models/q.gguf', recommendation: recommendation(4096) },
      expected: { path: '/models/q.gguf', loaded: true, numCtx: 4096 },
    },
    {
      name: 'an own file picked after the download failed to start',
      setup: {
        completed: true,
        downloadedModelPath: '/models/q.gguf',
        useExternalModel: true,
        externalModelPath: '/own.gguf',
      },
      expected: { path: '/own.gguf', loaded: true, numCtx: 32768 },
    },
    {
      name: 'a recommendation equal to numCtx',
      setup: { completed: true, downloadedModelPath: '/q.gguf', recommendation: recommendation(32768) },
      expected: { path: '/q.gguf', loaded: true, numCtx: 32768 },
    },
    {
      name: 'setup not completed',
      setup: { completed: false, downloadedModelPath: '/q.gguf' },
      expected: { path: null, loaded: false, numCtx: 32768 },
    },
    {
      name: 'no model path known',
      setup: { completed: true, recommendation: recommendation(4096) },
      expected: { path: null, loaded: false, numCtx: 32768 },
    },
  ] as Array<{
    name: string;
    setup: Partial<SetupData>;
    expected: { path: string | null; loaded: boolean; numCtx: number };
  }>)('$name', ({ setup, expected }) => {
    useSetupStore.setState(setup);
    applyWizardHandover();
    const model = useModelStore.getState();
    expect([model.llamaCppModelPath, model.isModelLoaded, model.localConfig.numCtx]).toEqual([
      expected.path,
      expected.loaded,
      expected.numCtx,
    ]);
  });

  it('never runs again once a model path is set', () => {
    useModelStore.setState({ llamaCppModelPath: '/chosen.gguf' });
    useSetupStore.setState({ completed: true, downloadedModelPath: '/q.gguf', recommendation: recommendation(4096) });
    applyWizardHandover();
    expect(useModelStore.getState()).toMatchObject({ llamaCppModelPath: '/chosen.gguf', isModelLoaded: false });
  });
});
