// Opening the settings page with 10,000 conversations in the store, in Chromium against the
// loopback shell. The conversations are made through the bridge; then, on a new page opened at
// "/" each round (after the sidebar's list is painted), a click on the sidebar's "Settings":
// measured from that route change (pushState to "/settings", noted by an init script) to the
// first frame painted after the tab list and the Models tab's rows are in the document, with the
// page's main-thread CPU time in between (from a trace). Each round opens the page twice: first
// on the fresh page, then again after "New Chat". BENCH_BREAKDOWN=1 prints, per opening, the
// main thread's time by trace event to standard error.
//
//   bench/settings/run.sh [build dir]
import { startFilledShell } from '../common/conversations.mjs';
import { envInt, fixed, machineLoad, median } from '../common/stats.mjs';

const kConversations = envInt('BENCH_CONVERSATIONS', 10_000);
const kRounds = envInt('BENCH_ROUNDS', 5);
const kTimeout = { timeout: 120_000 };

// Runs in the page before its scripts: stamps each route change to "/settings" and the frame
// painted after the settings tabs and the model rows show.
function probe() {
  const marks = { opens: [], longTasks: [] };
  window.__qvMarks = marks;
  const push = history.pushState.bind(history);
  history.pushState = (...args) => {
    if (String(args[2] ?? '').endsWith('/settings')) {
      performance.mark('qv-settings-route');
      const open = { routeChange: performance.now(), inDom: null, painted: null };
      marks.opens.push(open);
      const shown = () =>
        document.querySelector('[data-testid="settings-page"] [role="tab"]') && document.querySelector('[data-testid="model-row"]');
      const afterPaint = () =>
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            open.painted = performance.now();
            performance.mark('qv-settings-painted');
          };
          channel.port2.postMessage(null);
        });
      const observer = new MutationObserver(() => {
        if (open.inDom !== null || !shown()) return;
        open.inDom = performance.now();
        observer.disconnect();
        afterPaint();
      });
      observer.observe(document, { childList: true, subtree: true });
    }
    return push(...args);
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) marks.longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
}

const kTraceCategories = ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'];

// The page's main-thread CPU time between the two marks: the thread time of every task that
// began there (the wall time on a busy machine also holds the time the thread waited for a core).
function mainThreadCpuMs(trace) {
  const events = trace.traceEvents;
  const mark = (name) => events.find((e) => e.name === name);
  const start = mark('qv-settings-route');
  const end = mark('qv-settings-painted');
  if (!start || !end) return null;
  const tasks = events.filter(
    (e) => e.name === 'RunTask' && e.ph === 'X' && e.pid === start.pid && e.tid === start.tid && e.ts + e.dur >= start.ts && e.ts <= end.ts,
  );
  if (process.env.BENCH_BREAKDOWN) {
    const by = new Map();
    for (const e of events) {
      if (e.ph !== 'X' || e.pid !== start.pid || e.tid !== start.tid || e.ts < start.ts || e.ts > end.ts) continue;
      by.set(e.name, (by.get(e.name) ?? 0) + (e.tdur ?? e.dur) / 1000);
    }
    console.error([...by.entries()].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([k, v]) => `${v.toFixed(1)} ${k}`).join('\n'));
  }
  return tasks.reduce((sum, e) => sum + (e.tdur ?? e.dur), 0) / 1000;
}

async function openSettings(browser, page, index) {
  const since = await page.evaluate(() => performance.now());
  await browser.startTracing(page, { categories: kTraceCategories });
  await page.getByRole('link', { name: /Settings/ }).click();
  await page.waitForFunction((i) => window.__qvMarks.opens[i]?.painted != null, index, kTimeout);
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  const timing = await page.evaluate(
    ([i, from]) => {
      const open = window.__qvMarks.opens[i];
      const tasks = window.__qvMarks.longTasks.filter((t) => t.start >= from);
      return {
        routeChangeToPainted: open.painted - open.routeChange,
        routeChangeToInDom: open.inDom - open.routeChange,
        longTasks: tasks.length,
        longestTask: tasks.length ? Math.max(...tasks.map((t) => t.duration)) : 0,
      };
    },
    [index, since],
  );
  return { ...timing, mainThreadCpu: mainThreadCpuMs(trace) };
}

async function measure(browser, shell) {
  const context = await browser.newContext();
  const first = await context.newPage();
  await first.goto(shell.url, { waitUntil: 'load' }); // a first visit, outside the measured rounds
  await first.close();
  await context.addInitScript(probe);
  const cold = [];
  const warm = [];
  for (let round = 0; round <= kRounds; round += 1) {
    const page = await context.newPage();
    // Each new tab opens the printed address: a tab holds the run's token only from it.
    await page.goto(shell.url, { waitUntil: 'load' });
    await page.locator('[data-testid="chat-history-virtual"] [data-testid="chat-row"]').first().waitFor(kTimeout);
    const coldOpen = await openSettings(browser, page, 0);
    await page.getByRole('button', { name: 'New Chat' }).click();
    await page.getByTestId('chat-page').waitFor(kTimeout);
    const warmOpen = await openSettings(browser, page, 1);
    if (round > 0) {
      cold.push(coldOpen);
      warm.push(warmOpen);
    }
    await page.close();
  }
  await context.close();
  const summary = (opens) => ({
    routeChangeToPaintedMedianMs: fixed(median(opens.map((o) => o.routeChangeToPainted)), 1),
    routeChangeToInDomMedianMs: fixed(median(opens.map((o) => o.routeChangeToInDom)), 1),
    mainThreadCpuMedianMs: fixed(median(opens.map((o) => o.mainThreadCpu ?? Number.NaN)), 1),
    longTasks: opens.reduce((n, o) => n + o.longTasks, 0),
    longestTaskMs: fixed(Math.max(...opens.map((o) => o.longestTask)), 1),
    all: opens.map((o) => fixed(o.routeChangeToPainted, 1)),
  });
  return { rounds: cold.length, firstOpen: summary(cold), againAfterNewChat: summary(warm) };
}

const report = { machine: null, conversations: kConversations };
const { shell, browser, createdInSeconds } = await startFilledShell(kConversations);
report.createdInSeconds = createdInSeconds;
try {
  report.open = await measure(browser, shell);
  report.machine = await machineLoad();
  console.log(JSON.stringify(report, null, 2));
} finally {
  await browser.close();
  await shell.stop();
}
