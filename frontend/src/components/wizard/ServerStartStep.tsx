// Step 5: starts the local model server with the chosen model for the first time.
import { Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import { type FirstStart, type RowState, type StartRow, startFirstServer } from './startFirstServer';
import { StatusRow, StepHeading, SubLine, WizardCard } from './wizardUi';

const rowLabels: Array<[StartRow, string]> = [
  ['server', 'Starting up...'],
  ['model', 'Waking up your assistant...'],
  ['ready', 'Ready to chat!'],
];

interface Props {
  start: FirstStart;
  onReady: () => void;
  /** Gets the failure's text form ("Error: {message}" for an Error). */
  onFailed: (text: string) => void;
}

export function ServerStartStep({ start, onReady, onFailed }: Props) {
  const [rows, setRows] = useState<Record<StartRow, RowState>>({
    server: 'pending',
    model: 'pending',
    ready: 'pending',
  });
  const started = useRef(false);
  const handlers = useRef({ onReady, onFailed });
  handlers.current = { onReady, onFailed };

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    startFirstServer(start, (row, state) => setRows((current) => ({ ...current, [row]: state }))).then(
      () => handlers.current.onReady(),
      (error: unknown) => handlers.current.onFailed(String(error)),
    );
  }, [start]);

  return (
    <>
      <StepHeading>Preparing Your AI</StepHeading>
      <div className="flex flex-col gap-1">
        <SubLine>This takes 10-30 seconds on first launch.</SubLine>
        <SubLine>Future launches will be much faster.</SubLine>
      </div>
      <Loader2 className="size-12 animate-spin text-primary" strokeWidth={1.5} aria-hidden />
      <WizardCard className="w-full">
        {rowLabels.map(([id, label]) => (
          <StatusRow key={id} id={id} label={label} status={rows[id]} />
        ))}
      </WizardCard>
      <p className="text-center text-xs text-muted-foreground">
        The model is being optimized for fast responses. This optimization only happens once.
      </p>
    </>
  );
}
