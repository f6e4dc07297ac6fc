// Measures a small built page with scripts/page-budget.mjs: what counts as the first screen,
// and the budgets' verdict.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { after, describe, it } from 'node:test';

const { measure, overBudget } = await import(new URL('../../scripts/page-budget.mjs', import.meta.url).pathname);

describe('page budget', () => {
  const dist = mkdtempSync(`${tmpdir()}/qv-budget-`);
  after(() => rmSync(dist, { recursive: true, force: true }));
  mkdirSync(`${dist}/assets`);
  const file = (name, text) => writeFileSync(`${dist}/assets/${name}`, text);
  writeFileSync(
    `${dist}/index.html`,
    '<script type="module" crossorigin src="/assets/index-a1.js"></script><link rel="stylesheet" href="/assets/index-a1.css">',
  );
  // The entry imports one chunk statically and the chat page on demand; the chat page imports a
  // shared chunk, which imports the entry back. The answer renderer is on demand only.
  const entry = 'import"./vendor-b2.js";const c=()=>import("./ChatPage-c3.js");' + 'x'.repeat(100);
  file('index-a1.js', entry);
  file('vendor-b2.js', 'v'.repeat(50));
  file('ChatPage-c3.js', 'import{a}from"./shared-d4.js";const r=()=>import("./Response-e5.js");');
  file('shared-d4.js', 'import{b}from"./index-a1.js";' + 's'.repeat(10));
  file('Response-e5.js', 'r'.repeat(10_000));
  file('index-a1.css', 'c'.repeat(10_000));

  it('counts the entry, the chat page and what they import statically, not what loads on demand', () => {
    const measured = measure(dist);
    assert.deepEqual(Object.keys(measured.chunks).sort(), [
      'ChatPage-c3.js',
      'index-a1.js',
      'shared-d4.js',
      'vendor-b2.js',
    ]);
    assert.equal(measured.entry, entry.length);
    assert.equal(
      measured.firstScreen,
      Object.values(measured.chunks).reduce((a, b) => a + b, 0),
    );
    assert.ok(measured.firstScreen < 1_000);
  });

  it('names each budget that is exceeded', () => {
    const measured = measure(dist);
    assert.deepEqual(overBudget(measured, { entry: entry.length, firstScreen: 10_000 }), []);
    assert.deepEqual(overBudget(measured, { entry: entry.length - 1, firstScreen: 10 }), [
      `entry: ${entry.length} bytes, over its budget of ${entry.length - 1} bytes`,
      `firstScreen: ${measured.firstScreen} bytes, over its budget of 10 bytes`,
    ]);
  });
});
