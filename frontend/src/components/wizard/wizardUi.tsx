// The pieces every wizard step shares, so the steps look alike: heading, sub-line, buttons,
// cards and the status rows of the check and start steps.
import { Check, Loader2 } from 'lucide-react';
import type { ButtonHTMLAttributes, ReactNode } from 'react';

import { cn } from '@/lib/utils';

export function StepHeading({ children }: { children: ReactNode }) {
  return <h1 className="text-center text-3xl font-semibold tracking-tight">{children}</h1>;
}

export function SubLine({ children, className }: { children: ReactNode; className?: string }) {
  return <p className={cn('text-center text-muted-foreground', className)}>{children}</p>;
}

export type ButtonVariant = 'primary' | 'secondary' | 'quiet';

const variantClass: Record<ButtonVariant, string> = {
  primary: 'bg-primary px-6 py-3 text-primary-foreground shadow-sm hover:opacity-90',
  secondary: 'border border-border bg-secondary px-5 py-2.5 text-secondary-foreground hover:bg-accent',
  quiet: 'px-3 py-1.5 text-sm text-muted-foreground hover:text-foreground',
};

export function WizardButton({
  variant = 'primary',
  className,
  type = 'button',
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant }) {
  return (
    <button
      type={type}
      className={cn(
        'inline-flex items-center justify-center gap-2 rounded-lg font-medium transition disabled:cursor-not-allowed disabled:opacity-50',
        variantClass[variant],
        className,
      )}
      {...props}
    />
  );
}

export function WizardCard({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn('rounded-xl border border-border bg-card p-5 shadow-sm', className)}>{children}</div>;
}

export type RowStatus = 'pending' | 'loading' | 'done';

/** A faint dot, a spinner or a green check mark, as the row's status says. */
export function StatusMark({ status }: { status: RowStatus }) {
  if (status === 'done') return <Check className="size-4 text-green-600" aria-label="done" />;
  if (status === 'loading')
    return <Loader2 className="size-4 animate-spin text-muted-foreground" aria-label="in progress" />;
  return <span role="img" className="inline-block size-2 rounded-full bg-muted-foreground/30" aria-label="pending" />;
}

export function StatusRow({
  id,
  label,
  status,
  value,
}: {
  id: string;
  label: string;
  status: RowStatus;
  value?: string;
}) {
  return (
    <div data-row={id} data-status={status} className="flex items-center justify-between gap-4 py-2">
      <span className="flex items-center gap-3">
        <span className="flex size-5 items-center justify-center">
          <StatusMark status={status} />
        </span>
        <span className="font-medium">{label}</span>
      </span>
      {value !== undefined && <span className="text-sm text-muted-foreground">{value}</span>}
    </div>
  );
}
