// The first-run wizard: shows the step the setup store holds and moves it on. Each showing of
// the download step carries its own token, so a download the user left never moves the
// wizard when it ends later.
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router';
import { toast } from 'sonner';
import { useShallow } from 'zustand/react/shallow';

import { PageLoader } from '@/components/PageLoader';
import type { DownloadedModel } from '@/services/runModelDownload';
import { useSetupStore } from '@/stores/useSetupStore';

import { ModelChoiceStep } from './ModelChoiceStep';
import { ModelDownloadStep } from './ModelDownloadStep';
import { ServerStartStep } from './ServerStartStep';
import { SetupDoneStep } from './SetupDoneStep';
import { SystemCheckStep } from './SystemCheckStep';
import { WelcomeStep } from './WelcomeStep';
import { WizardLayout } from './WizardLayout';
import { finishWizard } from './finishWizard';
import { kChoiceStep, wizardView } from './wizardFlow';

interface RunChoice {
  modelId: string;
  token: number;
}

export function SetupWizard({ onComplete }: { onComplete: () => void }) {
  const setup = useSetupStore(
    useShallow((state) => ({
      currentStep: state.currentStep,
      hardware: state.hardware,
      recommendation: state.recommendation,
      useExternalModel: state.useExternalModel,
      externalModelPath: state.externalModelPath,
      downloadedModelPath: state.downloadedModelPath,
      downloadedMmprojPath: state.downloadedMmprojPath,
    })),
  );
  const navigate = useNavigate();
  // This run's shortlist choice and the token of the download step showing it; null once left.
  const run = useRef<RunChoice | null>(null);
  const lastToken = useRef(0);
  const finished = useRef(false);
  const store = useSetupStore.getState;

  const view = wizardView(setup, run.current?.modelId);

  useEffect(() => {
    if (view.kind === 'recover') store().setStep(kChoiceStep);
  }, [view.kind, store]);

  const backToChoice = () => {
    run.current = null;
    store().setStep(kChoiceStep);
  };

  const chooseModel = (modelId: string) => {
    store().selectModel(modelId);
    lastToken.current += 1;
    run.current = { modelId, token: lastToken.current };
    store().nextStep();
  };

  const downloaded = (token: number, model: DownloadedModel) => {
    if (run.current?.token !== token || store().currentStep !== 4) return;
    run.current = null;
    store().setDownloadedPath(model.modelPath, model.mmprojPath);
    store().nextStep();
  };

  const finish = (prompt?: string) => {
    if (finished.current) return;
    finished.current = true;
    finishWizard(onComplete, navigate, prompt);
  };

  let content;
  switch (view.kind) {
    case 'welcome':
      content = <WelcomeStep onNext={() => store().nextStep()} />;
      break;
    case 'check':
      content = (
        <SystemCheckStep
          onResults={(hardware, recommendation) => store().setHardware(hardware, recommendation)}
          onNext={() => store().nextStep()}
        />
      );
      break;
    case 'choice':
      content = (
        <ModelChoiceStep
          hardware={setup.hardware}
          recommendation={setup.recommendation}
          onChoose={chooseModel}
          onOwnFile={(path) => {
            store().setExternalModel(path);
            store().setStep(5);
          }}
        />
      );
      break;
    case 'download': {
      const token = run.current!.token;
      content = (
        <ModelDownloadStep
          key={token}
          modelId={view.modelId}
          onDownloaded={(model) => downloaded(token, model)}
          onBack={backToChoice}
        />
      );
      break;
    }
    case 'start':
      content = (
        <ServerStartStep
          start={view.start}
          onReady={() => store().nextStep()}
          onFailed={(text) => {
            toast.error('Failed to load model', { description: text });
            store().setStep(kChoiceStep);
          }}
        />
      );
      break;
    case 'done':
      content = <SetupDoneStep onFinish={finish} />;
      break;
    default:
      return (
        <div className="flex h-screen w-screen items-center justify-center">
          <PageLoader />
        </div>
      );
  }
  return <WizardLayout step={setup.currentStep}>{content}</WizardLayout>;
}

export default SetupWizard;
