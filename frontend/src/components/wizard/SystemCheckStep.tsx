// Step 2: the system check, row by row with short waits, then the recommendation from the
// machine's measured memory.
import { AlertTriangle, Sparkles } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import type { HardwareInfo, Recommendation } from '@/stores/useSetupStore';

import { buildRecommendation } from './buildRecommendation';
import {
  type NavigatorFacts,
  cpuEstimate,
  gpuEstimate,
  gpuText,
  hardwareRecord,
  measuredFreeGb,
  measuredMemoryGb,
  readNavigator,
  readSystemResources,
} from './systemEstimate';
import { type RowStatus, StatusRow, StepHeading, SubLine, WizardButton, WizardCard } from './wizardUi';

type RowId = 'memory' | 'processor' | 'gpu' | 'storage';
interface Row {
  status: RowStatus;
  value?: string;
}

const rowLabels: Record<RowId, string> = { memory: 'Memory', processor: 'Processor', gpu: 'GPU', storage: 'Storage' };
const kRowIds: RowId[] = ['memory', 'processor', 'gpu', 'storage'];
export const kCheckWaits = { memory: 400, processor: 300, gpu: 350, storage: 250, settle: 500 };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

interface Props {
  onResults: (hardware: HardwareInfo, recommendation: Recommendation) => void;
  onNext: () => void;
  facts?: NavigatorFacts;
  /** The native figures' reader; the bridge's command unless a test gives its own. */
  readResources?: typeof readSystemResources;
}

export function SystemCheckStep({ onResults, onNext, facts, readResources = readSystemResources }: Props) {
  const [rows, setRows] = useState<Record<RowId, Row>>(
    () => Object.fromEntries(kRowIds.map((id) => [id, { status: 'pending' }])) as Record<RowId, Row>,
  );
  const [outcome, setOutcome] = useState<{ recommendation: Recommendation; fast: boolean } | null>(null);
  const started = useRef(false);
  const report = useRef(onResults);
  report.current = onResults;

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const known = facts ?? readNavigator();
    const measured = readResources();
    const setRow = (id: RowId, row: Row) => setRows((current) => ({ ...current, [id]: row }));
    void (async () => {
      setRow('memory', { status: 'loading' });
      await sleep(kCheckWaits.memory);
      const resources = await measured;
      const memory = measuredMemoryGb(resources, known);
      setRow('memory', { status: 'done', value: `${memory} GB available` });
      setRow('processor', { status: 'loading' });
      await sleep(kCheckWaits.processor);
      const cpu = cpuEstimate(known);
      setRow('processor', { status: 'done', value: cpu.brand });
      setRow('gpu', { status: 'loading' });
      await sleep(kCheckWaits.gpu);
      const gpu = gpuEstimate(known);
      setRow('gpu', { status: 'done', value: gpuText(gpu) });
      setRow('storage', { status: 'loading' });
      await sleep(kCheckWaits.storage);
      const free = measuredFreeGb(resources);
      setRow('storage', { status: 'done', value: `${free} GB free` });
      const recommendation = buildRecommendation(memory);
      report.current(hardwareRecord(memory, cpu, gpu, free), recommendation);
      await sleep(kCheckWaits.settle);
      setOutcome({ recommendation, fast: gpu.available });
    })();
  }, [facts, readResources]);

  return (
    <>
      <StepHeading>Checking Your System</StepHeading>
      <SubLine>We&apos;ll recommend the best AI model for your hardware.</SubLine>
      <WizardCard className="w-full divide-y divide-border">
        {kRowIds.map((id) => (
          <StatusRow
            key={id}
            id={id}
            label={rowLabels[id]}
            status={rows[id].status}
            value={rows[id].status === 'done' ? rows[id].value : rows[id].status === 'loading' ? 'Checking...' : '—'}
          />
        ))}
      </WizardCard>
      {outcome && <OutcomeCard {...outcome} />}
      <WizardButton onClick={onNext} disabled={!outcome}>
        {outcome ? 'Continue →' : 'Checking...'}
      </WizardButton>
    </>
  );
}

function OutcomeCard({ recommendation, fast }: { recommendation: Recommendation; fast: boolean }) {
  if (recommendation.warning) {
    return (
      <WizardCard className="flex w-full gap-3 border-amber-300 bg-amber-50">
        <AlertTriangle className="size-5 shrink-0 text-amber-600" strokeWidth={1.5} aria-hidden />
        <div>
          <p className="font-medium">Limited Resources</p>
          <p className="text-sm text-muted-foreground-tinted">{recommendation.warning}</p>
        </div>
      </WizardCard>
    );
  }
  return (
    <WizardCard className="flex w-full gap-3 border-primary/30 bg-primary/5">
      <Sparkles className="size-5 shrink-0 text-primary" strokeWidth={1.5} aria-hidden />
      <div>
        <p className="font-medium">Great news!</p>
        <p className="text-sm text-muted-foreground-tinted">
          {`Your system can run advanced AI models up to ${recommendation.maxModelSize} parameters${fast ? ' with fast mode enabled' : ''}.`}
        </p>
      </div>
    </WizardCard>
  );
}
