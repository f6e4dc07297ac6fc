import { Loader2 } from 'lucide-react';

/** A centred spinner above "Loading {pageName}..." (or "Loading..." without a name). */
export function PageLoader({ pageName }: { pageName?: string }) {
  return (
    <div role="status" className="flex h-full min-h-40 flex-col items-center justify-center gap-3">
      <Loader2 className="size-8 animate-spin text-muted-foreground" aria-hidden />
      <p className="text-sm text-muted-foreground">{pageName ? `Loading ${pageName}...` : 'Loading...'}</p>
    </div>
  );
}
