// Groups the sidebar's entries by the local calendar day they were created.
import { addDays, startOfDay, subDays, subMonths } from 'date-fns';

export interface ChatListEntry {
  id: string;
  title: string;
  createdAt: string;
}

export type ChatGroupKey = 'today' | 'yesterday' | 'lastWeek' | 'lastMonth' | 'older';

export const kChatGroups: ReadonlyArray<{ key: ChatGroupKey; label: string }> = [
  { key: 'today', label: 'Today' },
  { key: 'yesterday', label: 'Yesterday' },
  { key: 'lastWeek', label: 'Last 7 days' },
  { key: 'lastMonth', label: 'Last 30 days' },
  { key: 'older', label: 'Older than last month' },
];

export interface GroupedChats {
  groups: Record<ChatGroupKey, ChatListEntry[]>;
  /** Labels of the non-empty groups, in group order. */
  groupLabels: string[];
  groupCounts: number[];
  /** Every entry, group after group. */
  groupedChats: ChatListEntry[];
}

// The groups' bounds in milliseconds, worked out once per call rather than once per entry.
interface Bounds {
  tomorrow: number;
  today: number;
  yesterday: number;
  weekAgo: number;
  monthAgo: number;
}

function boundsAt(now: Date): Bounds {
  return {
    tomorrow: startOfDay(addDays(now, 1)).getTime(),
    today: startOfDay(now).getTime(),
    yesterday: startOfDay(subDays(now, 1)).getTime(),
    weekAgo: subDays(now, 7).getTime(),
    // One calendar month back (28 to 31 days), clamped to the end of a shorter month.
    monthAgo: subMonths(now, 1).getTime(),
  };
}

function groupOf(createdAt: number, b: Bounds): ChatGroupKey {
  if (Number.isNaN(createdAt)) return 'older';
  if (createdAt >= b.today && createdAt < b.tomorrow) return 'today';
  if (createdAt >= b.yesterday && createdAt < b.today) return 'yesterday';
  if (createdAt > b.weekAgo) return 'lastWeek';
  if (createdAt > b.monthAgo) return 'lastMonth';
  return 'older';
}

export function groupChatsByDate(entries: readonly ChatListEntry[], now: Date): GroupedChats {
  const groups: Record<ChatGroupKey, ChatListEntry[]> = {
    today: [],
    yesterday: [],
    lastWeek: [],
    lastMonth: [],
    older: [],
  };
  const bounds = boundsAt(now);
  for (const entry of entries) groups[groupOf(Date.parse(entry.createdAt), bounds)].push(entry);
  const present = kChatGroups.filter(({ key }) => groups[key].length > 0);
  return {
    groups,
    groupLabels: present.map(({ label }) => label),
    groupCounts: present.map(({ key }) => groups[key].length),
    groupedChats: present.flatMap(({ key }) => groups[key]),
  };
}
