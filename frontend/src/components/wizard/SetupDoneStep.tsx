// Step 6: all set; an example prompt, "Start Chatting →" or Enter ends the wizard.
import { CheckCircle2, Sparkle } from 'lucide-react';
import { useEffect, useState } from 'react';

import { examplePrompts } from './examplePrompts';
import { useWindowEnter } from './useWindowEnter';
import { StepHeading, SubLine, WizardButton, WizardCard } from './wizardUi';

export const kSparkleMs = 2000;

export function SetupDoneStep({ onFinish }: { onFinish: (prompt?: string) => void }) {
  const [sparkles, setSparkles] = useState(true);
  useEffect(() => {
    const timer = setTimeout(() => setSparkles(false), kSparkleMs);
    return () => clearTimeout(timer);
  }, []);
  useWindowEnter(() => onFinish());

  return (
    <>
      <div className="relative flex size-20 items-center justify-center rounded-full bg-green-100">
        <CheckCircle2 className="size-10 text-green-600" strokeWidth={1.5} aria-hidden />
        {sparkles &&
          ['-top-1 -right-1', '-bottom-1 -left-2', 'top-2 -left-3'].map((place) => (
            <Sparkle key={place} className={`absolute ${place} size-4 animate-pulse text-amber-400`} aria-hidden />
          ))}
      </div>
      <StepHeading>All Set!</StepHeading>
      <SubLine>Your AI assistant is ready to chat.</SubLine>
      <WizardCard className="flex w-full flex-col gap-2">
        <p className="text-sm font-medium">Try asking something:</p>
        {examplePrompts.map((prompt) => (
          <WizardButton
            key={prompt}
            variant="secondary"
            className="justify-start text-left"
            onClick={() => onFinish(prompt)}
          >
            {`"${prompt}"`}
          </WizardButton>
        ))}
      </WizardCard>
      <WizardButton onClick={() => onFinish()}>Start Chatting →</WizardButton>
    </>
  );
}
