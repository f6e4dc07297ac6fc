// The "Appearance" tab: one swatch grid for the accent colour (applied at once) and one for
// the user's message bubbles.
import { Check, Palette } from 'lucide-react';

import { cn } from '@/lib/utils';
import { accentColors, applyAccentColor } from '@/stores/accentColors';
import { useSettingsStore } from '@/stores/useSettingsStore';

import { SettingsCard } from './settingsUi';

function SwatchGrid({ label, chosen, onPick }: { label: string; chosen: string; onPick: (name: string) => void }) {
  return (
    <div role="group" aria-label={label} className="grid grid-cols-6 gap-3">
      {accentColors.map((color) => {
        const selected = color.name === chosen;
        return (
          <button
            key={color.name}
            type="button"
            aria-pressed={selected}
            aria-label={color.label}
            onClick={() => onPick(color.name)}
            className={cn(
              'relative flex flex-col items-center gap-1.5 rounded-lg border-2 p-2 text-xs hover:bg-accent',
              selected ? 'border-primary' : 'border-transparent',
            )}
          >
            <span className="size-8 rounded-full shadow-inner" style={{ backgroundColor: color.value }} />
            {color.label}
            {selected && (
              <span className="absolute top-1 right-1 flex size-4 items-center justify-center rounded-full bg-primary text-primary-foreground">
                <Check className="size-3" aria-hidden />
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

export function AppearanceTab() {
  const accentColor = useSettingsStore((state) => state.accentColor);
  const userMessageColor = useSettingsStore((state) => state.userMessageColor);
  const setAccentColor = useSettingsStore((state) => state.setAccentColor);
  const setUserMessageColor = useSettingsStore((state) => state.setUserMessageColor);

  return (
    <SettingsCard
      icon={<Palette className="size-5 text-muted-foreground" aria-hidden />}
      title="Colors"
      description="Customize the look of your app"
    >
      <div className="flex flex-col gap-3 py-3">
        <h3 className="text-sm font-medium">Accent Color</h3>
        <SwatchGrid
          label="Accent Color"
          chosen={accentColor}
          onPick={(name) => {
            setAccentColor(name);
            applyAccentColor(name);
          }}
        />
      </div>
      <div className="flex flex-col gap-3 border-t py-3">
        <div>
          <h3 className="text-sm font-medium">User Message Color</h3>
          <p className="text-sm text-muted-foreground">Override accent color for your chat messages</p>
        </div>
        <SwatchGrid label="User Message Color" chosen={userMessageColor} onPick={setUserMessageColor} />
      </div>
    </SettingsCard>
  );
}
