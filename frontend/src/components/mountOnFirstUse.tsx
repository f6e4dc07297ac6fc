// A root component whose code only an action of the user calls for (a dialog opened by a deep
// link, a prompt of the shell): its code loads when it is first wanted, and from then on it
// stays mounted, so it keeps its state across closing and opening as if mounted from the start.
import { type ComponentType, lazy, Suspense, useState } from 'react';

export function mountOnFirstUse(useWanted: () => boolean, load: () => Promise<ComponentType>): ComponentType {
  const Loaded = lazy(() => load().then((component) => ({ default: component })));
  return function MountOnFirstUse() {
    const wanted = useWanted();
    const [mounted, setMounted] = useState(false);
    if (wanted && !mounted) setMounted(true);
    if (!mounted && !wanted) return null;
    return (
      <Suspense fallback={null}>
        <Loaded />
      </Suspense>
    );
  };
}
