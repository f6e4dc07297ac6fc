/** "{title with every non-ASCII-alphanumeric character as _}-{UTC date}.json". */
export function exportFileName(title: string, now: Date): string {
  return `${title.replace(/[^A-Za-z0-9]/gu, '_')}-${now.toISOString().slice(0, 10)}.json`;
}
