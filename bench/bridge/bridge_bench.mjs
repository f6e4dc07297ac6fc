// One bridge call's round trip from the page in Chromium against the loopback shell:
// `invoke('check_setup_status')` through the page's own bridge module, 1,000 calls one after
// the other, beside a plain fetch of the natively served /__shell.js (the same HTTP road
// without argument decoding or dispatch) and a POST to a bare Node server on loopback
// (Chromium's own floor for a request), interleaved in blocks in one run.
//
//   bench/bridge/run.sh [build dir]   (QUORVANTA_BIN=... node bench/bridge/bridge_bench.mjs)
import http from 'node:http';

import { installBridge, launchBrowser, openPage, startShell } from '../../frontend/e2e/harness.mjs';
import { envInt, fixed, machineLoad, median, quantile } from '../common/stats.mjs';

const kCalls = envInt('BENCH_CALLS', 1000);
const kWarmup = 100;
const kBlock = 100;

// Chromium's own floor for one request on loopback: a bare Node server that answers every
// POST with the same JSON as check_setup_status and every GET with an empty page.
async function startFloorServer() {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      if (req.method === 'POST') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"isComplete":true}');
      } else {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end('<!doctype html><title>floor</title>');
      }
    });
  });
  server.keepAliveTimeout = 60_000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// Runs `count` sequential calls of one kind in the page and answers each one's duration (ms).
async function timeCalls(page, kind, count) {
  return page.evaluate(
    async ([what, n]) => {
      const one =
        what === 'invoke'
          ? () => window.__qvBridge.invoke('check_setup_status')
          : what === 'floor'
            ? () => fetch('/ipc', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }).then((r) => r.json())
            : () => fetch('/__shell.js', { cache: 'no-store' }).then((r) => r.text());
      const times = [];
      for (let i = 0; i < n; i += 1) {
        const start = performance.now();
        await one();
        times.push(performance.now() - start);
      }
      return times;
    },
    [kind, count],
  );
}

// One shell as built, and, when NODELAY_SHIM names the preload library, one whose accepted
// sockets have TCP_NODELAY set; their calls alternate in blocks.
const variants = [{ name: 'as built', env: {} }];
if (process.env.NODELAY_SHIM) variants.push({ name: 'TCP_NODELAY', env: { LD_PRELOAD: process.env.NODELAY_SHIM } });

const browser = await launchBrowser();
const shells = [];
try {
  for (const variant of variants) {
    const shell = await startShell({ env: variant.env });
    shells.push(shell);
    const { page } = await openPage(browser, shell);
    await installBridge(page);
    const answer = await page.evaluate(() => window.__qvBridge.invoke('check_setup_status'));
    if (typeof answer !== 'object' || answer === null) throw new Error(`unexpected answer ${JSON.stringify(answer)}`);
    await timeCalls(page, 'invoke', kWarmup);
    await timeCalls(page, 'fetch', kWarmup);
    Object.assign(variant, { page, invoke: [], fetch: [] });
  }
  const floor = await startFloorServer();
  const floorPage = await browser.newPage();
  await floorPage.goto(`http://127.0.0.1:${floor.address().port}/`);
  await timeCalls(floorPage, 'floor', kWarmup);
  const floorTimes = [];
  for (let done = 0; done < kCalls; done += kBlock) {
    const n = Math.min(kBlock, kCalls - done);
    floorTimes.push(...(await timeCalls(floorPage, 'floor', n)));
    for (const variant of variants) {
      variant.invoke.push(...(await timeCalls(variant.page, 'invoke', n)));
      variant.fetch.push(...(await timeCalls(variant.page, 'fetch', n)));
    }
  }
  const row = (name, times) => ({
    name,
    calls: times.length,
    median_ms: fixed(median(times)),
    p99_ms: fixed(quantile(times, 0.99)),
    min_ms: fixed(Math.min(...times)),
  });
  const results = variants.flatMap((v) => [
    row(`${v.name}: invoke('check_setup_status')`, v.invoke),
    row(`${v.name}: fetch /__shell.js`, v.fetch),
  ]);
  results.push(row('floor: POST to a bare Node server', floorTimes));
  floor.close();
  console.log(JSON.stringify({ machine: await machineLoad(), results }, null, 2));
} finally {
  await browser.close();
  for (const shell of shells) await shell.stop();
}
