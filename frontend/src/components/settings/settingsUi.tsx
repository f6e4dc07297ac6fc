// The pieces every settings tab is built from: cards, setting rows and the three controls
// (toggle, choice list, slider), so the tabs look alike.
import { Loader2 } from 'lucide-react';
import type { ButtonHTMLAttributes, ReactNode } from 'react';

import { cn } from '@/lib/utils';

import { type Choice, type SliderSpec, shownChoice } from './settingFields';

export function SettingsCard({
  icon,
  title,
  description,
  children,
  className,
}: {
  icon?: ReactNode;
  title?: string;
  description?: string;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section aria-label={title} className={cn('rounded-xl border bg-card text-card-foreground shadow-sm', className)}>
      {title !== undefined && (
        <header className="flex items-center gap-3 border-b px-5 py-4">
          {icon}
          <div>
            <h2 className="font-semibold">{title}</h2>
            {description !== undefined && <p className="text-sm text-muted-foreground">{description}</p>}
          </div>
        </header>
      )}
      <div className="px-5 py-2">{children}</div>
    </section>
  );
}

/** A label with its description at the left, the control at the right. */
export function SettingRow({
  label,
  description,
  children,
  className,
}: {
  label: string;
  description?: string;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div
      data-testid="setting-row"
      data-label={label}
      className={cn('flex items-center justify-between gap-6 border-b py-4 last:border-b-0', className)}
    >
      <div className="min-w-0">
        <div className="text-sm font-medium">{label}</div>
        {description !== undefined && <p className="text-sm text-muted-foreground">{description}</p>}
      </div>
      {children !== undefined && <div className="shrink-0">{children}</div>}
    </div>
  );
}

export function Toggle({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (next: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
      className={cn(
        'relative inline-flex h-6 w-11 items-center rounded-full border-2 border-transparent transition-colors',
        checked ? 'bg-primary' : 'bg-muted-foreground/30',
      )}
    >
      <span
        className={cn(
          'inline-block size-5 rounded-full bg-background shadow transition-transform',
          checked ? 'translate-x-5' : 'translate-x-0',
        )}
      />
    </button>
  );
}

/** The web view's own drop-down; a pick writes the choice's number. */
export function ChoiceList({
  label,
  value,
  choices,
  onChange,
}: {
  label: string;
  value: number | undefined;
  choices: readonly Choice[];
  onChange: (value: number) => void;
}) {
  return (
    <select
      aria-label={label}
      value={String(shownChoice(value, choices))}
      onChange={(event) => onChange(Number.parseInt(event.target.value, 10))}
      className="h-9 rounded-md border bg-background px-3 text-sm"
    >
      {choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}

/** A drawn track and knob over an invisible range input, with a word for the value at its left. */
export function Slider({
  label,
  value,
  min,
  max,
  step,
  word,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  word: string;
  onChange: (value: number) => void;
}) {
  const fraction = Math.min(1, Math.max(0, (value - min) / (max - min)));
  return (
    <div className="flex items-center gap-3">
      <span data-testid="slider-word" className="w-20 text-right text-sm text-muted-foreground">
        {word}
      </span>
      <div className="relative h-5 w-44 rounded-full has-[input:focus-visible]:outline-2 has-[input:focus-visible]:outline-offset-2 has-[input:focus-visible]:outline-ring">
        <div className="absolute inset-x-0 top-1/2 h-1.5 -translate-y-1/2 rounded-full bg-muted" />
        <div
          className="absolute top-1/2 left-0 h-1.5 -translate-y-1/2 rounded-full bg-primary"
          style={{ width: `${fraction * 100}%` }}
        />
        <div
          className="absolute top-1/2 size-4 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-primary bg-background shadow"
          style={{ left: `${fraction * 100}%` }}
        />
        <input
          type="range"
          aria-label={label}
          min={min}
          max={max}
          step={step}
          value={value}
          onChange={(event) => onChange(Number(event.target.value))}
          className="absolute inset-0 h-full w-full cursor-pointer opacity-0"
        />
      </div>
    </div>
  );
}

type ChoiceProps = Parameters<typeof ChoiceList>[0];

/** A setting row with the slider its spec describes. */
export function SliderSetting({
  spec,
  value,
  onChange,
}: {
  spec: SliderSpec;
  value: number;
  onChange: (value: number) => void;
}) {
  const { label, description, min, max, step, wordFor } = spec;
  return (
    <SettingRow label={label} description={description}>
      <Slider label={label} value={value} min={min} max={max} step={step} word={wordFor(value)} onChange={onChange} />
    </SettingRow>
  );
}

/** A setting row whose control is a choice list of the same label. */
export function ChoiceSetting({ description, ...list }: ChoiceProps & { description: string }) {
  return (
    <SettingRow label={list.label} description={description}>
      <ChoiceList {...list} />
    </SettingRow>
  );
}

export type ButtonVariant = 'primary' | 'danger' | 'plain';

const variantClass: Record<ButtonVariant, string> = {
  primary: 'bg-primary text-primary-foreground hover:opacity-90',
  danger: 'bg-destructive text-white hover:opacity-90',
  plain: 'border bg-background hover:bg-accent',
};

/** A button with an icon that a spinner replaces while its work runs. */
export function ActionButton({
  variant = 'plain',
  busy = false,
  icon,
  className,
  children,
  type = 'button',
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; busy?: boolean; icon?: ReactNode }) {
  return (
    <button
      type={type}
      className={cn(
        'inline-flex shrink-0 items-center justify-center gap-2 rounded-md px-3 py-1.5 text-sm font-medium whitespace-nowrap transition disabled:cursor-not-allowed disabled:opacity-50',
        variantClass[variant],
        className,
      )}
      {...props}
    >
      {busy ? <Loader2 className="size-4 animate-spin" aria-hidden /> : icon}
      {children}
    </button>
  );
}

/** Runs `work` with `setBusy` on, and off again however it ends. */
export async function whileBusy(setBusy: (busy: boolean) => void, work: () => Promise<void>): Promise<void> {
  setBusy(true);
  try {
    await work();
  } finally {
    setBusy(false);
  }
}
