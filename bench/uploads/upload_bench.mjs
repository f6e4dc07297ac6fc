// A 50 MiB `save_temp_file` from the page in Chromium to the loopback shell through the page's
// bridge: the binary form (the bytes as the raw body) and the JSON form (a JSON array of
// numbers), alternating. Per call: the time in the page around invoke (the JSON form's
// stringify included) and the native process's peak resident memory during the call over
// its resident memory before (VmHWM after resetting it through /proc/<pid>/clear_refs), and the
// resident memory it still holds 5 s after the call (BENCH_KEPT_WAIT_MS) over the same "before".
// Beside them, the same raw body posted to a bare Node server: Chromium's own floor.
//
// Each round also names the mappings whose resident size grew most (on standard error).
//
//   QUORVANTA_BIN=build-bench/quorvanta node bench/uploads/upload_bench.mjs
import { statSync } from 'node:fs';
import http from 'node:http';

import { installBridge, launchBrowser, openPage, startShell } from '../../frontend/e2e/harness.mjs';
import { findShellPid, memoryMiB, resetPeak, residentByMapping, residentGrowth } from '../common/native_process.mjs';
import { envInt, fixed, machineLoad, median } from '../common/stats.mjs';

const kSizeMiB = 50;
const kBinaryRounds = envInt('BENCH_BINARY_ROUNDS', 5);
const kJsonRounds = envInt('BENCH_JSON_ROUNDS', 3);
const kKeptWaitMs = envInt('BENCH_KEPT_WAIT_MS', 5000);

// Chromium's own floor for the same upload: a bare Node server on loopback that counts the
// body's bytes and answers their number.
async function floorUploads(browser, rounds) {
  const server = http.createServer((req, res) => {
    let size = 0;
    req.on('data', (chunk) => { size += chunk.length; });
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': req.method === 'POST' ? 'application/json' : 'text/html' });
      res.end(req.method === 'POST' ? String(size) : '<!doctype html><title>floor</title>');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const times = [];
  for (let i = 0; i < rounds; i += 1) {
    times.push(await page.evaluate(async (mib) => {
      const bytes = new Uint8Array(mib * 1024 * 1024);
      const start = performance.now();
      const response = await fetch('/upload', { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: bytes });
      if (Number(await response.text()) !== bytes.length) throw new Error('short upload');
      return performance.now() - start;
    }, kSizeMiB));
  }
  await page.close();
  server.close();
  return times;
}

const shell = await startShell({ startTimeoutMs: 60_000 });
const browser = await launchBrowser();
try {
  const pid = findShellPid(shell.dirs.tmp);
  const { page } = await openPage(browser, shell);
  await installBridge(page);
  await page.evaluate((mib) => {
    const bytes = new Uint8Array(mib * 1024 * 1024);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + (i >> 12)) & 255;
    window.__qvUpload = { bytes, list: null };
  }, kSizeMiB);

  const upload = async (form) => {
    if (form === 'json') await page.evaluate(() => { window.__qvUpload.list = Array.from(window.__qvUpload.bytes); });
    const before = memoryMiB(pid);
    const mappingsBefore = residentByMapping(pid);
    resetPeak(pid);
    const answer = await page.evaluate(async (kind) => {
      const { bytes, list } = window.__qvUpload;
      const fileData = kind === 'json' ? list : bytes;
      const start = performance.now();
      try {
        const path = await window.__qvBridge.invoke('save_temp_file', { fileName: 'upload.pdf', fileData });
        return { path, ms: performance.now() - start };
      } catch (error) {
        return { error: error instanceof Error ? error.message : error };
      }
    }, form);
    const after = memoryMiB(pid);
    if (answer.error !== undefined) throw new Error(`${form}: save_temp_file failed: ${JSON.stringify(answer.error)}`);
    await page.evaluate(() => { window.__qvUpload.list = null; });
    const size = statSync(answer.path).size;
    if (size !== kSizeMiB * 1024 * 1024) throw new Error(`${form}: wrote ${size} bytes`);
    await page.evaluate((path) => window.__qvBridge.invoke('cleanup_temp_file', { filePath: path }), answer.path);
    await new Promise((resolve) => setTimeout(resolve, kKeptWaitMs));
    const kept = memoryMiB(pid).rss - before.rss;
    // Where the kept memory sits: the mappings that grew most over the call and the wait.
    const grew = residentGrowth(mappingsBefore, residentByMapping(pid));
    return { ms: answer.ms, rssBefore: before.rss, peakExtra: after.hwm - before.rss, peak: after.hwm, kept, grew };
  };

  const first = await upload('binary'); // also the warm-up
  const runs = { binary: [], json: [] };
  for (let i = 0; i < Math.max(kBinaryRounds, kJsonRounds); i += 1) {
    if (i < kBinaryRounds) runs.binary.push(await upload('binary'));
    if (i < kJsonRounds) runs.json.push(await upload('json'));
    console.error(JSON.stringify({ round: i, binary: runs.binary.at(-1), json: runs.json.at(-1) }));
  }
  const floor = await floorUploads(browser, kBinaryRounds);
  const row = (form) => ({
    form,
    calls: runs[form].length,
    median_s: fixed(median(runs[form].map((r) => r.ms)) / 1000, 2),
    median_peak_extra_MiB: fixed(median(runs[form].map((r) => r.peakExtra)), 1),
    median_peak_extra_x_file: fixed(median(runs[form].map((r) => r.peakExtra)) / kSizeMiB, 2),
    median_rss_before_MiB: fixed(median(runs[form].map((r) => r.rssBefore)), 1),
    median_kept_after_wait_MiB: fixed(median(runs[form].map((r) => r.kept)), 1),
  });
  console.log(JSON.stringify({ machine: await machineLoad(), sizeMiB: kSizeMiB, results: [{ form: 'binary, first call of the process', s: fixed(first.ms / 1000, 2), peak_extra_MiB: fixed(first.peakExtra, 1), rss_before_MiB: fixed(first.rssBefore, 1), kept_after_wait_MiB: fixed(first.kept, 1) }, row('binary'), row('json'), { form: 'floor: raw body to a bare Node server', calls: floor.length, median_s: fixed(median(floor) / 1000, 2) }], runs }, null, 2));
} finally {
  await browser.close();
  await shell.stop();
}
