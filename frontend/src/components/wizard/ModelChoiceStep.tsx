// Step 3: one card per shortlist model, the download size, and an own model file under
// "Advanced options".
import { ChevronDown, ChevronUp, Folder } from 'lucide-react';
import { useState } from 'react';

import { formatFileSize, getCatalogueEntry, setupShortlist } from '@/lib/models/ModelCatalogue';
import { pickModelFile } from '@/services/pickModelFile';
import type { HardwareInfo, Recommendation } from '@/stores/useSetupStore';

import { ModelChoiceCard } from './ModelChoiceCard';
import { tierTitle } from './modelChoice';
import { compatibilityMemoryGb } from './systemEstimate';
import { StepHeading, SubLine, WizardButton } from './wizardUi';

interface Props {
  hardware: HardwareInfo | null;
  recommendation: Recommendation | null;
  onChoose: (modelId: string) => void;
  onOwnFile: (path: string) => void;
}

export function ModelChoiceStep({ hardware, recommendation, onChoose, onOwnFile }: Props) {
  const recommended = recommendation?.recommendedModelId ?? setupShortlist[0]!;
  const [selected, setSelected] = useState(recommended);
  const [advanced, setAdvanced] = useState(false);
  const memoryGb = compatibilityMemoryGb(hardware);
  const entry = getCatalogueEntry(selected);

  const chooseOwnFile = async () => {
    const path = await pickModelFile();
    if (path !== null) onOwnFile(path);
  };

  return (
    <>
      <StepHeading>Pick Your AI Assistant</StepHeading>
      <div className="flex flex-col gap-1">
        <SubLine>We&apos;ve picked the best option for your computer.</SubLine>
        <SubLine>You can always change this later.</SubLine>
      </div>
      <div className="flex w-full flex-col gap-3">
        {setupShortlist.map((id) => (
          <ModelChoiceCard
            key={id}
            id={id}
            selected={id === selected}
            recommended={id === recommended}
            memoryGb={memoryGb}
            onSelect={() => setSelected(id)}
          />
        ))}
      </div>
      <p className="text-sm text-muted-foreground">
        Download size:{' '}
        <span className="font-medium text-foreground">{formatFileSize(entry?.requirements?.filesize ?? 0)}</span>
      </p>
      <WizardButton
        onClick={() => onChoose(selected)}
      >{`Continue with ${tierTitle(entry) ?? 'Selected'}`}</WizardButton>
      <WizardButton variant="quiet" aria-expanded={advanced} onClick={() => setAdvanced((open) => !open)}>
        Advanced options
        {advanced ? <ChevronUp className="size-4" aria-hidden /> : <ChevronDown className="size-4" aria-hidden />}
      </WizardButton>
      {advanced && (
        <WizardButton
          variant="secondary"
          className="w-full border-dashed bg-transparent"
          onClick={() => void chooseOwnFile()}
        >
          <Folder className="size-4" strokeWidth={1.5} aria-hidden />I have my own model file
        </WizardButton>
      )}
    </>
  );
}
