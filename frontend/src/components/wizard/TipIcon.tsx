// The small line drawings of the download tips.
import { Database, Lock, Package, Plane, Wrench, Zap } from 'lucide-react';

import type { TipIcon as TipIconType } from './downloadTips';

const icons = { lock: Lock, airplane: Plane, package: Package, zap: Zap, database: Database, wrench: Wrench };

export function TipIcon({ type }: { type: TipIconType }) {
  const Icon = icons[type];
  return <Icon className="size-6 text-primary" strokeWidth={1.5} aria-hidden />;
}
