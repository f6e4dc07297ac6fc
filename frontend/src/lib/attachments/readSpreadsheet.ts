// The text of an attached workbook: its first three sheets, each as a header line and up to 50
// row objects in JSON, at most 10,000 characters in all. Never fails.
import type { AttachedFileData } from './attachedFile';

const kSheets = 3;
const kLastRow = 51;
const kMaxCharacters = 10_000;

type RowEntries = Array<[string, string]>;

// JSON of the rows indented by two spaces, as JSON.stringify(rows, null, 2) would write them,
// except that keys keep their column order (an object would put "2024" before "Name").
function rowsJson(rows: readonly RowEntries[]): string {
  if (rows.length === 0) return '[]';
  const objects = rows.map((entries) => {
    const lines = entries.map(([key, value]) => `    ${JSON.stringify(key)}: ${JSON.stringify(value)}`);
    return `  {\n${lines.join(',\n')}\n  }`;
  });
  return `[\n${objects.join(',\n')}\n]`;
}

// Sets key to value; a key seen before keeps its place and takes the later value.
function put(entries: RowEntries, key: string, value: string): void {
  const existing = entries.find((entry) => entry[0] === key);
  if (existing) existing[1] = value;
  else entries.push([key, value]);
}

export async function readSpreadsheet(file: AttachedFileData): Promise<string> {
  try {
    if (!file.bytes) throw new Error(`${file.name} was not read`);
    const { default: ExcelJS } = await import('exceljs');
    const workbook = new ExcelJS.Workbook();
    await workbook.xlsx.load(file.bytes.slice().buffer);
    const sheets = workbook.worksheets;
    let out = '';
    for (const sheet of sheets.slice(0, kSheets)) {
      const headers = new Map<number, string>();
      sheet.getRow(1).eachCell((cell, column) => {
        if (cell.text) headers.set(column, cell.text);
      });
      const rows: RowEntries[] = [];
      for (let number = 2; number <= Math.min(sheet.rowCount, kLastRow); number += 1) {
        const row = sheet.getRow(number);
        if (!row.hasValues) continue;
        const entries: RowEntries = [];
        row.eachCell((cell, column) => put(entries, headers.get(column) ?? `Column${column}`, cell.text));
        if (entries.length > 0) rows.push(entries);
      }
      out += `\n--- Sheet: ${sheet.name} ---\n${rowsJson(rows)}\n`;
    }
    if (sheets.length > kSheets) out += `\n(Showing first ${kSheets} of ${sheets.length} sheets)`;
    return out.slice(0, kMaxCharacters);
  } catch (error) {
    console.error('Excel parsing error:', error);
    return `[Excel: ${file.name} - Could not parse data]`;
  }
}
