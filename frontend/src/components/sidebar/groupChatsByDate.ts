// Groups the sidebar's entries by the local calendar day they were created.
import { isSameDay, isValid, subDays, subMonths } from 'date-fns';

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

function groupOf(createdAt: Date, now: Date): ChatGroupKey {
  if (!isValid(createdAt)) return 'older';
  if (isSameDay(createdAt, now)) return 'today';
  if (isSameDay(createdAt, subDays(now, 1))) return 'yesterday';
  if (createdAt > subDays(now, 7)) return 'lastWeek';
  // One calendar month back (28 to 31 days), clamped to the end of a shorter month.
  if (createdAt > subMonths(now, 1)) return 'lastMonth';
  return 'older';
}

export function groupChatsByDate(entries: readonly ChatListEntry[], now: Date): GroupedChats {
  const groups: Record<ChatGroupKey, ChatListEntry[]> = { today: [], yesterday: [], lastWeek: [], lastMonth: [], older: [] };
  for (const entry of entries) groups[groupOf(new Date(entry.createdAt), now)].push(entry);
  const present = kChatGroups.filter(({ key }) => groups[key].length > 0);
  return {
    groups,
    groupLabels: present.map(({ label }) => label),
    groupCounts: present.map(({ key }) => groups[key].length),
    groupedChats: present.flatMap(({ key }) => groups[key]),
  };
}
