// Six dots for the six steps: the current one wide, earlier ones filled, later ones faint.
import { cn } from '@/lib/utils';

export const kStepCount = 6;

export function stepLabel(step: number, current: number): string {
  if (step === current) return `Step ${step} (current)`;
  return step < current ? `Step ${step} (completed)` : `Step ${step}`;
}

export function StepIndicator({ current }: { current: number }) {
  return (
    <ol className="flex items-center gap-2" aria-label="Setup progress">
      {Array.from({ length: kStepCount }, (_, index) => index + 1).map((step) => (
        <li
          key={step}
          aria-label={stepLabel(step, current)}
          className={cn(
            'h-2 rounded-full transition-all',
            step === current ? 'w-6 bg-primary' : 'w-2',
            step < current && 'bg-primary/70',
            step > current && 'bg-muted-foreground/25',
          )}
        />
      ))}
    </ol>
  );
}
