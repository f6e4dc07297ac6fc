// Time to first token: the chat page against a direct streamed request to the same real
// llama-server, alternating in one run.
//
// The program's own server manager starts the real llama-server (QUORVANTA_LLAMA_SERVER, default
// the cached 3.21.1 build) with the tiny test model. Each page round opens a new, empty stored
// conversation by a route change inside the running page, types a unique question key by key
// (BENCH_KEY_MS apart) and presses Enter after a pause (BENCH_PAUSE_MS); its first key comes at
// least BENCH_GAP_MS after the last request to the server, so that the web view no longer holds
// the last preflight, as when a user reads an answer and writes the next question; measured from
// that keydown to the first streamed text in the message list (a MutationObserver: the answer's
// Markdown element in the document), and to the frame painted after it. Then Stop, and the page
// settles. Each direct round waits as long (the gap, then the time the question takes to type),
// so the server has been idle as long, and sends from the same page, with its own fetch, the
// body the page sent (same system prompt, settings and key; a question of the same length) to
// 127.0.0.1:18081/v1/chat/completions, timed to the first content delta, then aborts: the same
// network path and CORS preflight as the page's send, so the difference is the page's own part.
// Every question is new, so both sides find the same prefix (the system prompt) in the
// server's cache. BENCH_PROFILE=1 takes a V8 CPU profile of the page over the measured rounds
// (their route changes included) and lists the functions and scripts with the most self time.
// BENCH_TRACE=1 traces each measured send and gives the main thread's work between Enter, the
// chat request, its first body data and the first text (medians of thread time and the busiest
// trace events), which tells the page's own share from the network's.
//
//   flock /tmp/qv-18081.lock bench/chat/run.sh ttft [build dir]
import { randomUUID } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { envInt, fixed, machineLoad, median, quantile } from '../common/stats.mjs';
import { loadRoute, ok, pushRoute, startChatPage, waitForChatReady } from './chat_setup.mjs';
import { cpuBetweenMarks, summarizeProfile } from './trace_summary.mjs';

const kRounds = envInt('BENCH_ROUNDS', 20);
const kWarmup = envInt('BENCH_WARMUP', 3);
const kServer = process.env.QUORVANTA_LLAMA_SERVER || `${process.env.HOME}/.cache/quorvanta/llama-server-3.21.1/llama-server`;
const kMakeModel = fileURLToPath(new URL('../../tests/fixtures/make_tiny_gguf.py', import.meta.url));
const kEndpoint = 'http://127.0.0.1:18081/v1/chat/completions';
const kSettleMs = envInt('BENCH_SETTLE_MS', 500);
const kKeyMs = envInt('BENCH_KEY_MS', 40);
const kPauseMs = envInt('BENCH_PAUSE_MS', 300);
const kGapMs = envInt('BENCH_GAP_MS', 5500);
const kTraceCategories = ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'];
const kMarks = ['qv-enter', 'qv-fetch', 'qv-first-data', 'qv-first-text'];
let tracing = false;

const question = (n, side) => `Question ${String(n).padStart(3, '0')} ${side}: tell me about the sea.`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Installed in the page before each send: the Enter keydown (capture phase, before the page's
// own handler) and the first answer element in the message list, then the next painted frame.
function armProbe() {
  const marks = { enter: null, fetch: null, headers: null, firstData: null, firstText: null, painted: null, text: null };
  window.__qvTtft = marks;
  // The chat request as the page's script sees it: when it was made, when its headers came and
  // when its first piece of body was read.
  window.__qvFetch ??= window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    if (!url.endsWith('/v1/chat/completions') || marks.fetch !== null) return window.__qvFetch(input, init);
    marks.fetch = performance.now();
    performance.mark('qv-fetch');
    return window.__qvFetch(input, init).then((response) => {
      if (!response.body) return response;
      marks.headers = performance.now();
      const reader = response.body.getReader();
      const body = new ReadableStream({
        async pull(controller) {
          const { value, done } = await reader.read();
          if (done) return controller.close();
          if (marks.firstData === null) {
            marks.firstData = performance.now();
            performance.mark('qv-first-data');
          }
          controller.enqueue(value);
        },
        cancel(reason) {
          return reader.cancel(reason);
        },
      });
      return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
    });
  };
  const onKey = (event) => {
    if (event.key === 'Enter' && marks.enter === null) {
      marks.enter = performance.now();
      performance.mark('qv-enter');
    }
  };
  window.addEventListener('keydown', onKey, { capture: true });
  const observer = new MutationObserver(() => {
    if (marks.enter === null || marks.firstText !== null) return;
    const answer = document.querySelector('[data-testid="message-list"] [data-testid="response"]');
    if (!answer || answer.textContent.trim() === '') return;
    marks.firstText = performance.now();
    performance.mark('qv-first-text');
    marks.text = answer.textContent;
    observer.disconnect();
    window.removeEventListener('keydown', onKey, { capture: true });
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        marks.painted = performance.now();
      };
      channel.port2.postMessage(null);
    });
  });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
}

// The page's requests to the server as Chromium's network stack saw them (CDP), on the page's
// wall clock: when each was sent, its answer's headers and each piece of its body arrived.
async function watchNetwork(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const requests = new Map();
  let offset = null; // wall ms minus monotonic ms
  cdp.on('Network.requestWillBeSent', (e) => {
    if (!e.request.url.startsWith(kEndpoint)) return;
    offset ??= e.wallTime * 1000 - e.timestamp * 1000;
    requests.set(e.requestId, { method: e.request.method, type: e.type, sent: e.timestamp * 1000, headers: null, data: [] });
  });
  cdp.on('Network.responseReceived', (e) => {
    const r = requests.get(e.requestId);
    if (r) r.headers = e.timestamp * 1000;
  });
  cdp.on('Network.dataReceived', (e) => {
    const r = requests.get(e.requestId);
    if (r) r.data.push({ at: e.timestamp * 1000, bytes: e.dataLength });
  });
  return {
    /** The POST sent after `wallStart` (wall ms), its times relative to wallStart. */
    after(wallStart) {
      const all = [...requests.values()].filter((r) => offset !== null && r.sent + offset >= wallStart);
      const post = all.find((r) => r.method === 'POST');
      const rel = (t) => (t == null ? null : t + offset - wallStart);
      return {
        preflights: all.filter((r) => r.method === 'OPTIONS' && r.type !== 'Fetch').length,
        sent: rel(post?.sent),
        headers: rel(post?.headers),
        firstData: rel(post?.data[0]?.at),
        secondData: rel(post?.data[1]?.at),
      };
    },
  };
}

// When the last request went to the server (either side). Each side waits the gap after it and
// then as long as the question takes to type, so the server has been idle as long before both.
let lastRequest = 0;
const typingMs = (text) => text.length * kKeyMs + kPauseMs;

async function pageRound(page, n, network) {
  const id = randomUUID();
  await ok(page, 'create_conversation', { data: { id, title: `Bench ${n}`, model_id: 'tiny.gguf', backend: 'llamacpp' } });
  await pushRoute(page, `/chat/${id}`);
  await waitForChatReady(page, id);
  await page.evaluate(armProbe);
  const input = page.getByPlaceholder('Message Quorvanta...');
  await sleep(lastRequest + kGapMs - Date.now());
  await input.pressSequentially(question(n, 'P'), { delay: kKeyMs });
  await sleep(kPauseMs);
  if (tracing) await chat.browser.startTracing(page, { categories: kTraceCategories });
  lastRequest = Date.now();
  await input.press('Enter');
  await page.waitForFunction(() => window.__qvTtft.painted !== null, null, { timeout: 30_000 });
  const spans = tracing
    ? cpuBetweenMarks(JSON.parse((await chat.browser.stopTracing()).toString('utf8')), kMarks)
    : undefined;
  const stop = page.getByRole('button', { name: 'Stop' });
  if (await stop.isVisible()) await stop.click().catch(() => undefined);
  await page.locator(`[data-testid="chat-page"][data-chat-id="${id}"][data-status="ready"]`).waitFor({ timeout: 30_000 });
  // Resource timing lists the streamed request once it has ended.
  const marks = await page.evaluate(() => {
    const m = window.__qvTtft;
    const entries = performance.getEntriesByType('resource');
    const chat = entries.filter((e) => e.name.includes('/v1/chat/completions') && e.startTime >= m.enter);
    const saves = entries.filter((e) => e.name.includes('/__ipc/save_message') && e.startTime >= m.enter);
    return {
      wallEnter: performance.timeOrigin + m.enter,
      firstText: m.firstText - m.enter,
      script: {
        fetch: m.fetch === null ? null : m.fetch - m.enter,
        headers: m.headers === null ? null : m.headers - m.enter,
        firstData: m.firstData === null ? null : m.firstData - m.enter,
      },
      painted: m.painted - m.enter,
      requestStart: chat.length ? chat[0].startTime - m.enter : null,
      saveMessage: saves.length ? saves[0].responseEnd - saves[0].startTime : null,
      text: m.text,
    };
  });
  return { ...marks, network: network.after(marks.wallEnter), spans };
}

async function directRound(page, body, key, n) {
  const request = structuredClone(body);
  const last = request.messages[request.messages.length - 1];
  const text = question(n, 'D');
  last.content = typeof last.content === 'string' ? text : [{ type: 'text', text }];
  await sleep(lastRequest + kGapMs + typingMs(text) - Date.now());
  lastRequest = Date.now();
  // Made by the page's own fetch (the one under the probe), so it takes the same network path and
  // pays the same CORS preflight as the page's send.
  const found = await page.evaluate(
    async ({ endpoint, key, request }) => {
      const fetchOf = window.__qvFetch ?? window.fetch;
      const controller = new AbortController();
      const start = performance.now();
      const response = await fetchOf(endpoint, {
        method: 'POST',
        headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(request),
        signal: controller.signal,
      });
      const headers = performance.now() - start;
      if (!response.ok) return { error: `direct request answered ${response.status}: ${await response.text()}` };
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let pending = '';
      const seen = [];
      let firstEvent = null;
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return { error: `the direct stream ended without any content:\n${seen.slice(-4).join('\n')}` };
        pending += decoder.decode(value, { stream: true });
        let end;
        while ((end = pending.indexOf('\n')) >= 0) {
          const line = pending.slice(0, end).trim();
          pending = pending.slice(end + 1);
          if (line) seen.push(line);
          if (line && firstEvent === null) firstEvent = performance.now() - start;
          if (!line.startsWith('data: ') || line === 'data: [DONE]') continue;
          const content = JSON.parse(line.slice(6)).choices?.[0]?.delta?.content;
          if (typeof content === 'string' && content.trim() !== '') {
            const firstDelta = performance.now() - start;
            controller.abort();
            return { firstDelta, headers, firstEvent, events: seen.length, text: content };
          }
        }
      }
    },
    { endpoint: kEndpoint, key, request },
  );
  if (found.error) throw new Error(found.error);
  return found;
}

// Per span of the traced sends: the median wall and thread time, and the trace events with the
// most thread time summed over the sends.
function spanMedians(rounds) {
  const out = {};
  for (const name of Object.keys(rounds[0] ?? {})) {
    const spans = rounds.map((r) => r[name]).filter(Boolean);
    const top = new Map();
    for (const span of spans) for (const [event, ms] of Object.entries(span.top)) top.set(event, (top.get(event) ?? 0) + ms);
    out[name] = {
      wallMs: fixed(median(spans.map((x) => x.wallMs)), 1),
      taskCpuMs: fixed(median(spans.map((x) => x.taskCpuMs)), 1),
      topSummedMs: Object.fromEntries([...top].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, v]) => [k, fixed(v, 1)])),
    };
  }
  return out;
}

const summary = (values) => ({ median: fixed(median(values), 1), p90: fixed(quantile(values, 0.9), 1), min: fixed(Math.min(...values), 1), max: fixed(Math.max(...values), 1) });

const chat = await startChatPage({
  server: kServer,
  prepare: (work) => {
    const modelPath = join(work, 'models', 'tiny.gguf');
    execFileSync('python3', [kMakeModel, modelPath]);
    return { modelPath };
  },
});
try {
  const { page } = chat;
  const bodies = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && request.url() === kEndpoint) bodies.push(JSON.parse(request.postData()));
  });
  const network = await watchNetwork(page);
  // The first visit starts the server (settle pause, health polls, warm-up) through the manager.
  const first = randomUUID();
  await ok(page, 'create_conversation', { data: { id: first, title: 'Start', model_id: 'tiny.gguf', backend: 'llamacpp' } });
  const started = Date.now();
  await loadRoute(page, `/chat/${first}`);
  await waitForChatReady(page, first, 90_000);
  const serverReadyMs = Date.now() - started;
  const status = await ok(page, 'llama_server_status', {});

  const pageTimes = [];
  const directTimes = [];
  // Each side in every place of the order in turn: the page, the direct request.
  const sides = ['page', 'direct'];
  let n = 0;
  let profiler;
  for (let round = 0; round < kWarmup + kRounds; round += 1) {
    const order = sides.map((_, i) => sides[(i + round) % sides.length]);
    if (round === kWarmup) tracing = process.env.BENCH_TRACE === '1';
    if (round === kWarmup && process.env.BENCH_PROFILE === '1') {
      profiler = await page.context().newCDPSession(page);
      await profiler.send('Profiler.enable');
      await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
      await profiler.send('Profiler.start');
    }
    for (const side of order) {
      n += 1;
      if (side === 'page') {
        const marks = await pageRound(page, n, network);
        if (round >= kWarmup) pageTimes.push(marks);
      } else {
        if (bodies.length === 0) continue; // the first page round gives the body
        const result = await directRound(page, bodies[bodies.length - 1], status.api_key, n);
        if (round >= kWarmup) directTimes.push(result);
      }
      await sleep(kSettleMs);
    }
  }

  const profile = profiler ? summarizeProfile((await profiler.send('Profiler.stop')).profile, 25) : undefined;
  const pick = (list, key) => list.map((entry) => entry[key]).filter((v) => v !== null);
  const pageFirst = summary(pick(pageTimes, 'firstText'));
  const direct = summary(pick(directTimes, 'firstDelta'));
  const networkOf = (times) => {
    const at = (key) => summary(times.map((t) => t.network[key]).filter((v) => v != null));
    return {
      enterToPostSentMs: at('sent'),
      enterToHeadersMs: at('headers'),
      enterToFirstBodyDataMs: at('firstData'),
      enterToSecondBodyDataMs: at('secondData'),
      preflightsPerSend: times.map((t) => t.network.preflights),
    };
  };
  const scriptOf = (times) => {
    const at = (key) => summary(times.map((t) => t.script[key]).filter((v) => v != null));
    return { enterToFetchMs: at('fetch'), enterToHeadersMs: at('headers'), enterToFirstBodyReadMs: at('firstData') };
  };
  const report = {
    rounds: { page: pageTimes.length, direct: directTimes.length, warmup: kWarmup },
    typing: { keyMs: kKeyMs, pauseBeforeEnterMs: kPauseMs, minMsFromPageSendToFirstKey: kGapMs },
    serverThreads: process.env.BENCH_SERVER_THREADS || 'default',
    serverStartToChatReadyMs: serverReadyMs,
    requestBodyKeys: Object.keys(bodies[0] ?? {}),
    pageEnterToFirstTextMs: pageFirst,
    pageEnterToPaintedMs: summary(pick(pageTimes, 'painted')),
    pageEnterToRequestStartMs: summary(pick(pageTimes, 'requestStart')),
    pageSaveMessageCallMs: summary(pick(pageTimes, 'saveMessage')),
    pageNetwork: networkOf(pageTimes),
    pageMainThread: tracing ? spanMedians(pageTimes.map((t) => t.spans)) : undefined,
    pageScript: scriptOf(pageTimes),
    directRequestToFirstDeltaMs: direct,
    directRequestToHeadersMs: summary(pick(directTimes, 'headers')),
    directRequestToFirstEventMs: summary(pick(directTimes, 'firstEvent')),
    directEventsToFirstText: directTimes.map((t) => t.events),
    differenceOfMediansMs: fixed(pageFirst.median - direct.median, 1),
    differenceOfP90Ms: fixed(pageFirst.p90 - direct.p90, 1),
    samples: {
      page: pageTimes.map((t) => fixed(t.firstText, 1)),
      direct: directTimes.map((t) => fixed(t.firstDelta, 1)),
    },
    firstTexts: { page: pageTimes.slice(0, 3).map((t) => t.text), direct: directTimes.slice(0, 3).map((t) => t.text) },
    profile,
    machine: await machineLoad(),
  };
  console.log(JSON.stringify(report, null, 2));
} finally {
  await chat.close();
}
