// The frame of every step: the window-drag strip, the step's content centred, the step dots.
import type { ReactNode } from 'react';

import { WindowDragStrip } from '@/components/WindowDragStrip';

import { StepIndicator } from './StepIndicator';

export function WizardLayout({ step, children }: { step: number; children: ReactNode }) {
  return (
    <div className="flex min-h-screen flex-col bg-background">
      <WindowDragStrip className="h-8" />
      <main className="flex flex-1 flex-col items-center justify-center px-6 py-8">
        <div className="flex w-full max-w-xl flex-col items-center gap-6">{children}</div>
      </main>
      <footer className="flex justify-center pb-8">
        <StepIndicator current={step} />
      </footer>
    </div>
  );
}
