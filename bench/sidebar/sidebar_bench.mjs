// The sidebar with 10,000 conversations in Chromium against the loopback shell and its real
// store. The conversations are made through the bridge (`create_conversation`); then:
// - landing: the page is opened at "/" (setup complete), which routes to "/chat/<new id>";
//   measured from that route change (and from the navigation's start) to the first frame
//   painted after the virtual list shows its rows, with the list call's own time beside it;
// - opening a conversation: a click on a row, to the frame painted with it marked active;
// - scrolling: wheel steps over the list down to its end and back, with every long task
//   (PerformanceObserver "longtask") and the frame intervals seen meanwhile.
//
// With NODELAY_SHIM (see bench/bridge/run.sh) the landing and opening are measured again on
// the same store with TCP_NODELAY set on the shell's sockets and the page asking for answers
// without compression (the loopback server otherwise brotli-compresses the 2.5 MB list answer;
// the window's scheme handler never compresses).
//
// Every landing is measured twice: through Playwright, and in a Chromium with no devtools agent
// enabled (bare_chromium.mjs), since Playwright's network agent holds every body the page loads
// and took about 110 ms of the 2.8 MB list's landing on the page's main thread. The second is
// the figure a user's Chromium would show; the window has its own benchmark (window_run.sh).
//
// BENCH_PROFILE=1 adds a V8 CPU profile of each measured landing, from the navigation to the
// list painted (self time by function and script, one summary per round). BENCH_TRACE=<file>
// writes a Chromium trace of the last measured landing there, and sums its renderer main
// thread from the route change to the list painted (landing_timeline.mjs).
//
// BASELINE_BIN=<program> compares two builds on the same store: BENCH_BLOCKS (4) blocks, each
// running the landing and opening with the baseline program and with QUORVANTA_BIN, the
// order swapped every block; the report gives both sides and their ratios.
//
//   bench/sidebar/run.sh [build dir] [baseline build dir]
import { readFileSync, writeFileSync } from 'node:fs';

import { summarizeProfile } from '../chat/trace_summary.mjs';
import { launchBrowser, startShell } from '../../frontend/e2e/harness.mjs';
import { startFilledShell } from '../common/conversations.mjs';
import { envInt, fixed, machineLoad, median, quantile } from '../common/stats.mjs';
import { launchBareChromium } from './bare_chromium.mjs';
import { landingTimeline } from './landing_timeline.mjs';

const kConversations = envInt('BENCH_CONVERSATIONS', 10_000);
const kRounds = envInt('BENCH_ROUNDS', 5);
const kParallel = 6;
const kTimeout = { timeout: 120_000 };

// The page's probe (marks of the route change, the list call and the painted list).
const kProbe = readFileSync(new URL('./landing_probe.js', import.meta.url), 'utf8');

// Landing, opening and (optionally) scrolling, each landing on a new page of its own.
async function measure(browser, shell, { scroll: withScroll, headers = {}, tracePath = null }) {
  const context = await browser.newContext({ extraHTTPHeaders: headers });
  const first = await context.newPage();
  await first.goto(shell.url, { waitUntil: 'load' }); // a first visit, outside the measured rounds
  await first.close();
  await context.addInitScript({ content: kProbe });
  const landings = [];
  const opens = [];
  const profiles = [];
  let scroll;
  let timeline;
  for (let round = 0; round <= kRounds; round += 1) {
    const fresh = await context.newPage();
    const profiler = process.env.BENCH_PROFILE === '1' && round > 0 ? await context.newCDPSession(fresh) : null;
    if (profiler) {
      await profiler.send('Profiler.enable');
      await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
      await profiler.send('Profiler.start');
    }
    const tracing = tracePath !== null && round === kRounds;
    if (tracing) {
      await browser.startTracing(fresh, {
        categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink.user_timing', 'loading'],
      });
    }
    // Each new tab opens the printed address: a tab holds the run's token only from it.
    await fresh.goto(shell.url, { waitUntil: 'load' });
    await fresh.waitForFunction(() => window.__qvMarks?.listPainted !== null, null, kTimeout);
    if (profiler) {
      const { profile } = await profiler.send('Profiler.stop');
      profiles.push(profile);
      if (process.env.BENCH_PROFILE_DIR) writeFileSync(`${process.env.BENCH_PROFILE_DIR}/landing-${round}.cpuprofile`, JSON.stringify(profile));
    }
    if (tracing) {
      const text = (await browser.stopTracing()).toString('utf8');
      writeFileSync(tracePath, text);
      timeline = landingTimeline(JSON.parse(text));
    }
    const landing = await fresh.evaluate(() => window.__qvLanding());

    // Open the third row and wait for the frame that shows it active.
    const open = await fresh.evaluate(async () => {
      const rows = document.querySelectorAll('[data-testid="chat-history-virtual"] [data-chat-id]');
      const row = rows[Math.min(2, rows.length - 1)];
      const id = row.getAttribute('data-chat-id');
      const target = row.querySelector('button, a, [role="button"]') ?? row;
      const start = performance.now();
      target.click();
      await new Promise((resolve) => {
        const check = () => (document.querySelector(`[data-chat-id="${id}"][data-active="true"]`) ? resolve() : requestAnimationFrame(check));
        check();
      });
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return { ms: performance.now() - start, path: location.pathname, id };
    });
    if (!open.path.endsWith(open.id)) throw new Error(`the click opened ${open.path}`);

    if (round > 0) {
      landings.push(landing);
      opens.push(open.ms);
    }
    if (withScroll && round === kRounds) {
      // Scroll with the wheel over the list, down to its end and back up.
      const list = fresh.getByTestId('chat-history-virtual');
      const box = await list.boundingBox();
      await fresh.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await fresh.evaluate(() => {
        window.__qvMarks.longTasks = [];
        window.__qvFrames = [];
        let last = performance.now();
        const tick = (t) => {
          window.__qvFrames.push(t - last);
          last = t;
          if (!window.__qvStopFrames) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      const scroller = await fresh.evaluateHandle(() => document.querySelector('[data-testid="chat-history-virtual"]'));
      const started = Date.now();
      const steps = { down: 0, up: 0 };
      for (const [direction, delta] of [['down', 600], ['up', -600]]) {
        for (;;) {
          const before = await scroller.evaluate((el) => el.scrollTop);
          await fresh.mouse.wheel(0, delta);
          await fresh.waitForTimeout(16);
          const after = await scroller.evaluate((el) => el.scrollTop);
          steps[direction] += 1;
          if (after === before && steps[direction] > 3) break;
        }
      }
      await fresh.waitForTimeout(200);
      const seen = await fresh.evaluate(() => {
        window.__qvStopFrames = true;
        return { longTasks: window.__qvMarks.longTasks, frames: window.__qvFrames, end: document.body.innerText.includes('You have reached the end of your chat history.') };
      });
      const frames = seen.frames.slice(1);
      scroll = {
        seconds: (Date.now() - started) / 1000,
        wheelSteps: steps,
        longTasks: seen.longTasks.length,
        longTasksOver50ms: seen.longTasks.filter((t) => t.duration > 50).length,
        longestTaskMs: seen.longTasks.length ? fixed(Math.max(...seen.longTasks.map((t) => t.duration)), 1) : 0,
        frames: frames.length,
        frameIntervalMedianMs: fixed(median(frames), 1),
        frameIntervalP95Ms: fixed(quantile(frames, 0.95), 1),
      };
    }
    await fresh.close();
  }

  await context.close();
  const pick = (key) => landings.map((l) => l[key]);
  return {
    landing: {
      rounds: landings.length,
      rowsBuilt: landings[0].rows,
      listBytesOnWire: landings[0].listBytesOnWire,
      routeChangeToListPaintedMedianMs: fixed(median(pick('fromRouteChange')), 1),
      navigationStartToListPaintedMedianMs: fixed(median(pick('fromNavigationStart')), 1),
      listConversationsCallMedianMs: fixed(median(pick('listCall')), 1),
      stepsMedianMs: medianSteps(landings.map((l) => l.steps)),
      all: landings.map((l) => ({ ...l, steps: undefined, fromRouteChange: fixed(l.fromRouteChange, 1), fromNavigationStart: fixed(l.fromNavigationStart, 1), listCall: fixed(l.listCall, 1) })),
    },
    openConversation: { clickToActiveRowPaintedMedianMs: fixed(median(opens), 1), all: opens.map((v) => fixed(v, 1)) },
    scroll,
    landingProfiles: profiles.length ? profiles.map((p) => summarizeProfile(p, 12)) : undefined,
    landingTimeline: timeline,
    samples: { landings: landings.map((l) => l.fromRouteChange), listCalls: landings.map((l) => l.listCall), steps: landings.map((l) => l.steps), opens },
  };
}

// The landing alone in a Chromium with no devtools agent enabled (bare_chromium.mjs): the same
// probe and rounds, each on a new page, the list painted awaited by polling the probe.
async function measureBare(shell) {
  const browser = await launchBareChromium();
  const landings = [];
  try {
    const context = await browser.newContext();
    const first = await context.newPage();
    await first.goto(shell.url); // a first visit, outside the measured rounds
    await waitInPage(first, "document.readyState === 'complete' && !location.search.includes('token=') || null");
    await first.close();
    for (let round = 0; round <= kRounds; round += 1) {
      const fresh = await context.newPage();
      await fresh.addInitScript(kProbe);
      await fresh.goto(shell.url);
      const landing = await waitInPage(fresh, 'window.__qvLanding?.() ?? null');
      if (round > 0) landings.push(landing);
      await fresh.close();
    }
    await context.close();
  } finally {
    await browser.close();
  }
  return landings;
}

// Polls an expression in the page every 50 ms until it answers something other than null.
async function waitInPage(page, expression) {
  const end = Date.now() + kTimeout.timeout;
  for (;;) {
    const value = await page.evaluate(expression).catch(() => null);
    if (value !== null && value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${expression}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The landing's medians of a list of landings.
function landingSummary(landings) {
  return {
    rounds: landings.length,
    routeChangeToListPaintedMedianMs: fixed(median(landings.map((l) => l.fromRouteChange)), 1),
    routeChangeToListPaintedP90Ms: fixed(quantile(landings.map((l) => l.fromRouteChange), 0.9), 1),
    navigationStartToListPaintedMedianMs: fixed(median(landings.map((l) => l.fromNavigationStart)), 1),
    stepsMedianMs: medianSteps(landings.map((l) => l.steps)),
  };
}

// The median of each step over the rounds.
function medianSteps(list) {
  const keys = Object.keys(list[0] ?? {});
  return Object.fromEntries(keys.map((k) => {
    const values = list.map((s) => s[k]).filter((v) => v !== null);
    return [k, values.length ? fixed(median(values), 1) : null];
  }));
}

// Both programs on the same store, in blocks of alternating order.
async function compare(root, baselineBin, subjectBin) {
  const emptySide = (bin) => ({ bin, landings: [], listCalls: [], steps: [], opens: [], bare: [] });
  const sides = { baseline: emptySide(baselineBin), subject: emptySide(subjectBin) };
  const blocks = envInt('BENCH_BLOCKS', 4);
  const loads = [];
  for (let block = 0; block < blocks; block += 1) {
    const order = block % 2 === 0 ? ['baseline', 'subject'] : ['subject', 'baseline'];
    for (const name of order) {
      const side = sides[name];
      const shell = await startShell({ root, bin: side.bin, startTimeoutMs: 60_000 });
      const browser = await launchBrowser();
      try {
        const last = block === blocks - 1 && name === 'subject';
        const result = await measure(browser, shell, { scroll: false, tracePath: last ? process.env.BENCH_TRACE ?? null : null });
        side.landings.push(...result.samples.landings);
        side.listCalls.push(...result.samples.listCalls);
        side.steps.push(...result.samples.steps);
        side.opens.push(...result.samples.opens);
        if (result.landingTimeline) side.timeline = result.landingTimeline;
        if (result.landingProfiles) side.profiles = [...(side.profiles ?? []), ...result.landingProfiles];
        side.bare.push(...(await measureBare(shell)));
      } finally {
        await browser.close();
        await shell.stop({ keep: true });
      }
      loads.push((await machineLoad()).load1);
    }
  }
  const summary = (side) => ({
    program: side.bin,
    rounds: side.landings.length,
    routeChangeToListPaintedMedianMs: fixed(median(side.landings), 1),
    routeChangeToListPaintedP90Ms: fixed(quantile(side.landings, 0.9), 1),
    listConversationsCallMedianMs: fixed(median(side.listCalls), 1),
    stepsMedianMs: medianSteps(side.steps),
    clickToActiveRowPaintedMedianMs: fixed(median(side.opens), 1),
    withoutDevtoolsAgents: landingSummary(side.bare),
    timeline: side.timeline,
    profiles: side.profiles,
  });
  const baseline = summary(sides.baseline);
  const subject = summary(sides.subject);
  return {
    baseline,
    subject,
    ratio: fixed(subject.routeChangeToListPaintedMedianMs / baseline.routeChangeToListPaintedMedianMs, 2),
    ratioWithoutDevtoolsAgents: fixed(subject.withoutDevtoolsAgents.routeChangeToListPaintedMedianMs / baseline.withoutDevtoolsAgents.routeChangeToListPaintedMedianMs, 2),
    load1AfterEachPass: loads,
  };
}

const report = { machine: null, conversations: kConversations };
let { shell, browser, createdInSeconds } = await startFilledShell(kConversations, kParallel);
report.createdInSeconds = createdInSeconds;
try {
  if (process.env.BASELINE_BIN) {
    await browser.close();
    await shell.stop({ keep: true });
    report.compare = await compare(shell.dirs.root, process.env.BASELINE_BIN, process.env.QUORVANTA_BIN);
    shell = await startShell({ root: shell.dirs.root, startTimeoutMs: 60_000 });
    browser = await launchBrowser();
  } else {
    report.asBuilt = await measure(browser, shell, { scroll: true, tracePath: process.env.BENCH_TRACE ?? null });
    report.asBuiltWithoutDevtoolsAgents = landingSummary(await measureBare(shell));
  }
  if (process.env.NODELAY_SHIM && !process.env.BASELINE_BIN) {
    // The same store again: a shell whose sockets have TCP_NODELAY set, answers uncompressed.
    await browser.close();
    await shell.stop({ keep: true });
    shell = await startShell({ root: shell.dirs.root, env: { LD_PRELOAD: process.env.NODELAY_SHIM }, startTimeoutMs: 60_000 });
    browser = await launchBrowser();
    report.tcpNodelayNoCompression = await measure(browser, shell, { scroll: false, headers: { 'Accept-Encoding': 'identity' } });
  }
  report.machine = await machineLoad();
  console.log(JSON.stringify(report, null, 2));
} finally {
  await browser.close();
  await shell.stop();
}
