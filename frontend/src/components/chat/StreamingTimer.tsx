// The time spent writing the current answer, refreshed every 500 ms.
import { Timer } from 'lucide-react';
import { useEffect, useState } from 'react';

import { formatElapsed } from '@/lib/chat/formatElapsed';

export function StreamingTimer({ startTime }: { startTime: number }) {
  const [origin] = useState(() => startTime || Date.now());
  const from = startTime || origin;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, []);
  const text = formatElapsed(now - from);
  return (
    <div
      role="status"
      aria-label={`Writing response: ${text} elapsed`}
      className="flex items-center gap-1 text-xs text-muted-foreground"
    >
      <Timer className="size-3.5 animate-pulse" />
      <span>{text}</span>
    </div>
  );
}
