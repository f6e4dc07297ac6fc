// A 50 MiB document attached in the page reaches the native side as raw bytes and is stored
// byte for byte, with the native process's extra memory under three times the file.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, it } from 'node:test';

import { startBridgedPage, suite } from './harness.mjs';

const kSize = 50 * 1024 * 1024;

// Resident and peak resident memory of a process, in bytes.
function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
  return { rss: kib('VmRSS'), peak: kib('VmHWM') };
}

suite('a 50 MiB upload from the page', () => {
  let shell;
  let opened;
  let close;

  before(async () => {
    ({ shell, opened, close } = await startBridgedPage());
  });

  after(async () => {
    await close?.();
  });

  it('stores the bytes exactly and keeps the native process under 3 x the file in extra memory', async () => {
    const before = memoryOf(shell.pid);
    const result = await opened.page.evaluate(async (size) => {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + 7) & 255;
      return window.__qvBridge.invoke('save_temp_file', { fileName: 'big.txt', fileData: bytes }).then(
        (value) => ({ ok: true, value }),
        (value) => ({ ok: false, value: value instanceof Error ? value.message : JSON.stringify(value) }),
      );
    }, kSize);
    assert.ok(result.ok, `save_temp_file failed: ${result.value}`);
    const after = memoryOf(shell.pid);

    const stored = readFileSync(result.value);
    assert.equal(stored.length, kSize);
    const expected = Buffer.alloc(kSize);
    for (let i = 0; i < kSize; i += 1) expected[i] = (i * 31 + 7) & 255;
    assert.ok(stored.equals(expected), "the stored bytes differ from the page's");

    const extra = after.peak - before.rss;
    assert.ok(extra < 3 * kSize, `extra memory ${extra} bytes is not under 3 x ${kSize}`);
  });
});
