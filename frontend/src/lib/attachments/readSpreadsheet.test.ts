import { describe, expect, it } from 'vitest';

// @ts-expect-error the fixture builders are plain JavaScript shared with the end-to-end tests
import { xlsx } from '../../../e2e/documents.mjs';

import { readSpreadsheet } from './readSpreadsheet';

type Sheet = { name: string; rows: unknown[][] };

async function read(sheets: Sheet[], name = 'book.xlsx') {
  const bytes = new Uint8Array(await xlsx(sheets));
  return readSpreadsheet({ name, bytes, type: '', size: bytes.byteLength });
}

// The JSON list of one sheet's section.
function rowsOf(text: string, sheet: string): unknown[] {
  const start = text.indexOf(`--- Sheet: ${sheet} ---\n`) + `--- Sheet: ${sheet} ---\n`.length;
  const end = text.indexOf('\n]\n', start);
  return JSON.parse(text.slice(start, end === -1 ? text.indexOf('[]', start) + 2 : end + 2)) as unknown[];
}

describe('readSpreadsheet', () => {
  it('writes each row in column order, also under number-like, missing and repeated headers', async () => {
    const text = await read([
      {
        name: 'Sales',
        rows: [['Region', '2024', null, 'Region', 2025], ['North', 10, 'x', 'N', 11], [], ['South', 20]],
      },
    ]);
    expect(text).toBe(
      [
        '',
        '--- Sheet: Sales ---',
        '[',
        '  {',
        '    "Region": "N",',
        '    "2024": "10",',
        '    "Column3": "x",',
        '    "2025": "11"',
        '  },',
        '  {',
        '    "Region": "South",',
        '    "2024": "20"',
        '  }',
        ']',
        '',
      ].join('\n'),
    );
  });

  it('takes three of five sheets and 50 of 200 rows, and notes the rest', async () => {
    const rows = [['n'], ...Array.from({ length: 200 }, (_, i) => [i + 1])];
    const sheets = Array.from({ length: 5 }, (_, i) => ({ name: `S${i + 1}`, rows: i === 0 ? rows : [['h'], [i]] }));
    const text = await read(sheets);
    expect(text.match(/--- Sheet: /g)).toHaveLength(3);
    expect(text).not.toContain('S4');
    expect(rowsOf(text, 'S1')).toHaveLength(50);
    expect(rowsOf(text, 'S1').at(-1)).toEqual({ n: '50' });
    expect(text.endsWith('\n(Showing first 3 of 5 sheets)')).toBe(true);
  });

  it('stops at 10,000 characters', async () => {
    const rows = [['text'], ...Array.from({ length: 50 }, () => ['y'.repeat(400)])];
    const text = await read([{ name: 'Long', rows }]);
    expect(text).toHaveLength(10_000);
    expect(text.startsWith('\n--- Sheet: Long ---\n[\n')).toBe(true);
  });

  it('answers the could-not-parse text for bytes that are no workbook', async () => {
    const bytes = new TextEncoder().encode('\xd0\xcf\x11\xe0 an old binary workbook');
    expect(
      await readSpreadsheet({ name: 'old.xls', bytes, type: 'application/vnd.ms-excel', size: bytes.byteLength }),
    ).toBe('[Excel: old.xls - Could not parse data]');
  });
});
