// One shortlist model on the choice step: title, badges, tagline, meters and the note.
import { Check, Zap } from 'lucide-react';

import { getCatalogueEntry } from '@/lib/models/ModelCatalogue';
import { cn } from '@/lib/utils';

import { cardTitle, compatibilityNote } from './modelChoice';

interface Props {
  id: string;
  selected: boolean;
  recommended: boolean;
  memoryGb: number;
  onSelect: () => void;
}

function Meter({ label, rating }: { label: string; rating: number }) {
  return (
    <div className="flex items-center gap-2 text-xs text-muted-foreground">
      <span className="w-12">{label}</span>
      <span
        className="flex gap-0.5"
        role="meter"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={5}
        aria-valuenow={rating}
      >
        {[1, 2, 3, 4, 5].map((segment) => (
          <span key={segment} className={cn('h-1.5 w-4 rounded-full', segment <= rating ? 'bg-primary' : 'bg-muted')} />
        ))}
      </span>
    </div>
  );
}

export function ModelChoiceCard({ id, selected, recommended, memoryGb, onSelect }: Props) {
  const entry = getCatalogueEntry(id);
  const note = compatibilityNote(id, memoryGb);
  const speed = entry?.speedRating ?? 1;
  const quality = entry?.qualityRating ?? 1;
  return (
    <button
      type="button"
      data-model-id={id}
      aria-pressed={selected}
      onClick={onSelect}
      className={cn(
        'flex w-full items-start gap-4 rounded-xl border bg-card p-4 text-left transition',
        selected ? 'border-primary ring-2 ring-primary/30' : 'border-border hover:border-primary/50',
      )}
    >
      <div className="flex flex-1 flex-col gap-2">
        {recommended && (
          <span className="w-fit rounded-full bg-primary px-2 py-0.5 text-xs text-primary-foreground">
            Best for you
          </span>
        )}
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-lg font-semibold">{cardTitle(id)}</span>
          {speed > 3 && (
            <span className="inline-flex items-center gap-1 rounded-full bg-secondary px-2 py-0.5 text-xs">
              <Zap className="size-3" strokeWidth={1.5} aria-hidden />
              Fastest
            </span>
          )}
          {quality > 3 && <span className="rounded-full bg-secondary px-2 py-0.5 text-xs">Most capable</span>}
        </div>
        {entry?.tagline && <p className="text-sm text-muted-foreground">{entry.tagline}</p>}
        <Meter label="Speed" rating={speed} />
        <Meter label="Quality" rating={quality} />
        {note && <p className="rounded-md bg-yellow-50 px-2 py-1 text-xs text-yellow-800">{note}</p>}
      </div>
      <span
        className={cn(
          'mt-1 flex size-5 shrink-0 items-center justify-center rounded-full border',
          selected ? 'border-primary bg-primary text-primary-foreground' : 'border-muted-foreground/40',
        )}
      >
        {selected && <Check className="size-3" strokeWidth={2} aria-hidden />}
      </span>
    </button>
  );
}
