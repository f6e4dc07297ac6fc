// The names proposed in the save dialog of an export; the date is the current UTC date.

const utcDate = (now: Date) => now.toISOString().slice(0, 10);

/** "{title with every non-ASCII-alphanumeric character as _}-{UTC date}.json". */
export function exportFileName(title: string, now: Date): string {
  return `${title.replace(/[^A-Za-z0-9]/gu, '_')}-${utcDate(now)}.json`;
}

/** "quorvanta-export-{UTC date}.json", the export of every conversation. */
export function exportAllFileName(now: Date): string {
  return `quorvanta-export-${utcDate(now)}.json`;
}
