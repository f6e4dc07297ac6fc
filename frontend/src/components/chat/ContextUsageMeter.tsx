// A small badge with how full the model's context is, in the state's colour, and a card with
// the figures while the pointer is over the badge or the card. It only informs.
import { Brain } from 'lucide-react';
import { useState } from 'react';

import { type ContextUsage, type UsageTone, formatTokenCount, usageState } from '@/lib/contextUsage';
import { cn } from '@/lib/utils';

const kTones: Record<UsageTone, { text: string; bar: string; tint: string }> = {
  red: { text: 'text-red-700', bar: 'bg-red-600', tint: 'bg-red-500/10' },
  amber: { text: 'text-amber-700', bar: 'bg-amber-500', tint: 'bg-amber-500/10' },
  green: { text: 'text-emerald-700', bar: 'bg-emerald-500', tint: 'bg-emerald-500/10' },
};

type MeterProps = Pick<ContextUsage, 'percentage' | 'remaining' | 'isNearLimit' | 'isOverLimit'>;

export function ContextUsageMeter({ percentage, remaining, isNearLimit, isOverLimit }: MeterProps) {
  const [open, setOpen] = useState(false);
  const state = usageState({ percentage, isNearLimit, isOverLimit });
  const tone = kTones[state.tone];
  const shown = `${Math.round(percentage)}%`;
  return (
    <div
      className="relative"
      data-testid="context-meter"
      data-state={state.label}
      onPointerEnter={() => setOpen(true)}
      onPointerLeave={() => setOpen(false)}
    >
      <div
        aria-label={`Context usage ${shown}: ${state.label}`}
        className={cn('flex items-center gap-1 rounded-md px-1.5 py-1 text-xs font-medium tabular-nums', tone.text)}
      >
        <Brain className={cn('size-3.5', isOverLimit && 'animate-pulse')} />
        <span>{shown}</span>
      </div>
      {open && (
        // The card sits 8 px above the badge; the padding bridges the gap so the pointer can cross it.
        <div className="absolute right-0 bottom-full z-50 w-64 pb-2" data-testid="context-card">
          <div className="overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-md">
            <div className={cn('flex items-center gap-2 px-3 py-2', tone.tint)}>
              <Brain className={cn('size-4', tone.text, isOverLimit && 'animate-pulse')} />
              <div>
                <div className={cn('text-sm font-bold', tone.text)}>{state.label}</div>
                <div className="text-xs text-muted-foreground">Context Usage</div>
              </div>
            </div>
            <div className="flex flex-col gap-2 px-3 py-2 text-xs">
              <div className="flex justify-between">
                <span>Used</span>
                <span className="tabular-nums">{shown}</span>
              </div>
              <div className="h-2 overflow-hidden rounded-full bg-muted">
                <div
                  className={cn('h-full rounded-full transition-[width] duration-500', tone.bar)}
                  style={{ width: `${Math.min(100, percentage)}%` }}
                />
              </div>
              <div className="flex justify-between">
                <span>Space left</span>
                <span className="tabular-nums">{formatTokenCount(remaining)}</span>
              </div>
              <p className="text-muted-foreground">{state.description}</p>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
