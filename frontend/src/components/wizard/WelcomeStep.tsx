// Step 1: the welcome; either button or Enter anywhere goes on.
import { Shield, WifiOff, Zap } from 'lucide-react';

import { useWindowEnter } from './useWindowEnter';
import { StepHeading, SubLine, WizardButton } from './wizardUi';

const features = [
  { icon: Shield, text: '100% private - runs entirely on your device' },
  { icon: WifiOff, text: 'Works offline - no internet required' },
  { icon: Zap, text: 'Fast responses with optimized performance' },
];

export function WelcomeStep({ onNext }: { onNext: () => void }) {
  useWindowEnter(onNext);
  return (
    <>
      <StepHeading>Welcome to Quorvanta</StepHeading>
      <div className="flex flex-col gap-1">
        <SubLine>Private AI conversations that never leave your device.</SubLine>
        <SubLine>No cloud. No data collection. Just you and a powerful AI assistant.</SubLine>
      </div>
      <ul className="flex flex-col gap-3">
        {features.map(({ icon: Icon, text }) => (
          <li key={text} className="flex items-center gap-3">
            <Icon className="size-5 text-primary" strokeWidth={1.5} aria-hidden />
            <span>{text}</span>
          </li>
        ))}
      </ul>
      <div className="flex flex-col items-center gap-2">
        <WizardButton onClick={onNext}>Get Started →</WizardButton>
        <WizardButton variant="quiet" onClick={onNext}>
          Press Enter to continue
        </WizardButton>
      </div>
    </>
  );
}
