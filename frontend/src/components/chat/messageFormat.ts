// Small pure helpers the message list draws with.
import { Moon, Sun, Sunset, type LucideIcon } from 'lucide-react';

export function greetingForHour(hour: number): { text: string; icon: LucideIcon } {
  if (hour >= 5 && hour < 12) return { text: 'Good Morning', icon: Sun };
  if (hour >= 12 && hour < 17) return { text: 'Good Afternoon', icon: Sun };
  if (hour >= 17 && hour < 21) return { text: 'Good Evening', icon: Sunset };
  return { text: "It's late, but I'm here for you", icon: Moon };
}

export function formatAttachmentSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
