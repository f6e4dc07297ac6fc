/** Three pulsing message rows. */
export function SkeletonRows() {
  return (
    <div className="flex flex-col gap-6">
      {[0, 1, 2].map((row) => (
        <div key={row} className="flex animate-pulse items-start gap-3">
          <div className="size-8 shrink-0 rounded-full bg-muted" />
          <div className="flex flex-1 flex-col gap-2">
            <div className="h-4 w-3/4 rounded bg-muted" />
            <div className="h-4 w-1/2 rounded bg-muted" />
          </div>
        </div>
      ))}
    </div>
  );
}

/** The message rows above a pulsing input bar, while the chat page's code loads. */
export function ChatSkeleton() {
  return (
    <div className="flex h-full flex-col justify-between p-6" aria-busy="true">
      <SkeletonRows />
      <div className="h-24 animate-pulse rounded-xl bg-muted" />
    </div>
  );
}
