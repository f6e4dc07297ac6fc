// The "Response Style" tab: the sampling sliders, the context and speed choices and, with
// simple mode off, the advanced rows down to the seed. Every change is written at once.
import { SlidersHorizontal } from 'lucide-react';
import { useState } from 'react';
import { toast } from 'sonner';
import { useShallow } from 'zustand/react/shallow';

import {
  type LocalConfig,
  defaultLocalConfig,
  defaultSystemPrompt,
  kUnsetRepeatPenalty,
} from '@/stores/defaultLocalConfig';
import { useModelStore } from '@/stores/useModelStore';

import {
  contextChoices,
  parseSeed,
  parseStopSequences,
  sliders,
  speedChoices,
  visionContextChoices,
} from './settingFields';
import { ChoiceSetting, SettingRow, SettingsCard, SliderSetting, Toggle } from './settingsUi';

const kStopPlaceholder = 'e.g., END, ###, ```';

// While the user types, the field keeps their text (a comma just typed has no piece after it
// yet); otherwise it shows the stored list.
function StopSequencesField({ stored, onChange }: { stored: string[]; onChange: (list: string[]) => void }) {
  const [editing, setEditing] = useState<string | null>(null);
  return (
    <input
      type="text"
      aria-label="Stop Sequences"
      value={editing ?? stored.join(', ')}
      placeholder={kStopPlaceholder}
      onFocus={() => setEditing(stored.join(', '))}
      onBlur={() => setEditing(null)}
      onChange={(event) => {
        setEditing(event.target.value);
        onChange(parseStopSequences(event.target.value));
      }}
      className="h-9 w-56 rounded-md border bg-background px-3 text-sm"
    />
  );
}

function SystemPromptRow({ prompt, onChange }: { prompt: string; onChange: (text: string) => void }) {
  const custom = prompt !== '';
  return (
    <div data-testid="setting-row" data-label="System Prompt" className="flex flex-col gap-2 border-b py-4">
      <div className="flex items-center justify-between">
        <label htmlFor="system-prompt" className="text-sm font-medium">
          System Prompt
        </label>
        {custom && prompt !== defaultSystemPrompt && (
          <button
            type="button"
            className="text-xs text-primary hover:underline"
            onClick={() => {
              onChange(defaultSystemPrompt);
              toast.success('Reset to default');
            }}
          >
            Reset to default
          </button>
        )}
      </div>
      <textarea
        id="system-prompt"
        rows={6}
        value={prompt}
        placeholder={defaultSystemPrompt}
        onChange={(event) => onChange(event.target.value)}
        className="w-full rounded-md border bg-background p-3 font-mono text-sm"
      />
      <p className="text-xs text-muted-foreground">
        {custom ? 'Custom prompt active' : 'Using default prompt shown above'}
      </p>
    </div>
  );
}

export function ResponseStyleTab({
  simpleMode,
  onSimpleMode,
}: {
  simpleMode: boolean;
  onSimpleMode: (on: boolean) => void;
}) {
  // A stored config may lack fields; each control shows its fallback without writing it.
  const config = useModelStore((state) => state.localConfig) as Partial<LocalConfig>;
  const set = useModelStore(
    useShallow((state) => ({
      temperature: state.setTemperature,
      maxTokens: state.setMaxTokens,
      topP: state.setTopP,
      repeatPenalty: state.setRepeatPenalty,
      numCtx: state.setNumCtx,
      gpuLayers: state.setGpuLayers,
      visionModelMaxContext: state.setVisionModelMaxContext,
      systemPrompt: state.setSystemPrompt,
      stopSequences: state.setStopSequences,
      seed: state.setSeed,
    })),
  );
  const temperature = config.temperature ?? defaultLocalConfig.temperature;
  const maxTokens = config.maxTokens ?? defaultLocalConfig.maxTokens;
  const topP = config.topP ?? defaultLocalConfig.topP;
  const repeatPenalty = config.repeatPenalty ?? kUnsetRepeatPenalty;

  return (
    <SettingsCard
      icon={<SlidersHorizontal className="size-5 text-muted-foreground" aria-hidden />}
      title="Response Style"
      description="Adjust how the AI responds"
    >
      <SettingRow
        label="Simple Mode"
        description="Hide advanced options"
        className="-mx-3 rounded-md border-b-0 bg-muted/60 px-3"
      >
        <Toggle label="Simple Mode" checked={simpleMode} onChange={onSimpleMode} />
      </SettingRow>
      <SliderSetting spec={sliders.creativity} value={temperature} onChange={set.temperature} />
      <SliderSetting spec={sliders.length} value={maxTokens} onChange={(value) => set.maxTokens(Math.round(value))} />
      {!simpleMode && (
        <>
          <SliderSetting spec={sliders.focus} value={topP} onChange={set.topP} />
          <SliderSetting spec={sliders.repetition} value={repeatPenalty} onChange={set.repeatPenalty} />
        </>
      )}
      <ChoiceSetting
        label="Context"
        description="How much conversation the AI remembers. Higher value -> Higher Memory Usage. (restart required)"
        value={config.numCtx}
        choices={contextChoices}
        onChange={set.numCtx}
      />
      {!simpleMode && (
        <>
          <ChoiceSetting
            label="Speed Mode"
            description="Use graphics card for faster responses (restart required)"
            value={config.gpuLayers ?? 999}
            choices={speedChoices}
            onChange={set.gpuLayers}
          />
          <ChoiceSetting
            label="Vision Context"
            description="Max context for vision models - Lower values prevent Out of Memory. (restart required)"
            value={config.visionModelMaxContext ?? 32768}
            choices={visionContextChoices}
            onChange={set.visionModelMaxContext}
          />
          <SystemPromptRow prompt={config.systemPrompt ?? ''} onChange={set.systemPrompt} />
          <SettingRow label="Stop Sequences" description="Custom tokens that stop generation (comma-separated)">
            <StopSequencesField stored={config.stopSequences ?? []} onChange={set.stopSequences} />
          </SettingRow>
          <SettingRow label="Fixed Seed" description="For reproducible outputs (empty = random)">
            <input
              type="number"
              aria-label="Fixed Seed"
              step={1}
              placeholder="Random"
              value={config.seed ?? ''}
              onChange={(event) => set.seed(parseSeed(event.target.value))}
              className="h-9 w-32 rounded-md border bg-background px-3 text-sm"
            />
          </SettingRow>
        </>
      )}
    </SettingsCard>
  );
}
