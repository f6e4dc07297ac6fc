import { describe, expect, it } from 'vitest';

import { exportAllFileName, exportFileName } from '@/lib/exportFileNames';

import { type ChatListEntry, groupChatsByDate } from './groupChatsByDate';

// Local times, so the calendar-day edges do not depend on the machine's zone.
const at = (y: number, m: number, d: number, h = 12, min = 0, s = 0, ms = 0) => new Date(y, m - 1, d, h, min, s, ms);
const entry = (id: string, created: Date | string): ChatListEntry => ({
  id,
  title: id,
  createdAt: typeof created === 'string' ? created : created.toISOString(),
});

function groupOf(created: Date | string, now: Date): string | undefined {
  const { groupLabels } = groupChatsByDate([entry('x', created)], now);
  return groupLabels[0];
}

describe('groupChatsByDate', () => {
  const now = at(2025, 3, 31, 12);
  it.each([
    { name: '00:10 today', created: at(2025, 3, 31, 0, 10), group: 'Today' },
    {
      name: '23:50 yesterday, less than an hour before a 00:30 clock',
      created: at(2025, 3, 30, 23, 50),
      now: at(2025, 3, 31, 0, 30),
      group: 'Yesterday',
    },
    { name: 'two days ago', created: at(2025, 3, 29, 9), group: 'Last 7 days' },
    { name: 'just inside 7 days', created: at(2025, 3, 24, 12, 0, 0, 1), group: 'Last 7 days' },
    { name: 'exactly 7 days ago to the millisecond', created: at(2025, 3, 24, 12), group: 'Last 30 days' },
    { name: '1 March at noon on 31 March at noon', created: at(2025, 3, 1, 12), group: 'Last 30 days' },
    { name: '28 February at noon on 31 March at noon', created: at(2025, 2, 28, 12), group: 'Older than last month' },
    { name: 'month back clamps to the end of February', created: at(2025, 2, 28, 12, 0, 0, 1), group: 'Last 30 days' },
    { name: 'a date that cannot be read', created: 'not a date', group: 'Older than last month' },
    { name: 'a date in the future', created: at(2025, 4, 2), group: 'Last 7 days' },
  ])('$name: $group', ({ created, group, now: clock }) => {
    expect(groupOf(created, clock ?? now)).toBe(group);
  });

  it('answers only non-empty groups, in order, keeping the list order inside each', () => {
    const entries = [
      entry('two-weeks', at(2025, 3, 17)),
      entry('today-b', at(2025, 3, 31, 8)),
      entry('three-weeks', at(2025, 3, 10)),
      entry('today-a', at(2025, 3, 31, 1)),
    ];
    const grouped = groupChatsByDate(entries, now);
    expect(grouped.groupLabels).toEqual(['Today', 'Last 30 days']);
    expect(grouped.groupCounts).toEqual([2, 2]);
    expect(grouped.groupedChats.map((c) => c.id)).toEqual(['today-b', 'today-a', 'two-weeks', 'three-weeks']);
  });

  it('answers nothing for no entries', () => {
    expect(groupChatsByDate([], now)).toMatchObject({ groupLabels: [], groupCounts: [], groupedChats: [] });
  });
});

describe('exportFileName', () => {
  const day = new Date('2025-03-07T23:30:00Z');
  it.each([
    { title: 'Trip: Rome & Paris', name: 'Trip__Rome___Paris-2025-03-07.json' },
    { title: 'Привет', name: '______-2025-03-07.json' },
    { title: 'a🎯b', name: 'a_b-2025-03-07.json' },
    { title: '', name: '-2025-03-07.json' },
  ])('"$title" gives $name', ({ title, name }) => {
    expect(exportFileName(title, day)).toBe(name);
  });

  it.each([
    { now: '2026-03-01T23:30:00-05:00', name: 'quorvanta-export-2026-03-02.json' },
    { now: '2026-03-01T00:30:00+01:00', name: 'quorvanta-export-2026-02-28.json' },
  ])('the export of all at $now proposes $name', ({ now, name }) => {
    expect(exportAllFileName(new Date(now))).toBe(name);
  });
});
