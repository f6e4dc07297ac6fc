// Streaming a long answer into a long conversation: 2,000 tokens at 100 a second (the fake
// llama-server's `reply` as a token list and `chunk_ms` 10) into a stored conversation of 1,000
// messages, opened in Chromium against the loopback shell. During the stream every long task
// (PerformanceObserver "longtask": tasks over 50 ms) and every frame interval is recorded, and
// at each frame how far the message area's scroller is from its bottom; at the end, after the
// answer is stored and shown, the final distance (scrollHeight - scrollTop - clientHeight).
// BENCH_TRACE=1 also records a Chromium trace of the stream and sums the renderer main thread's
// tasks and what the long ones spent their time on; BENCH_PROFILE=1 takes a V8 CPU profile of
// the stream and lists the functions and scripts with the most self time.
//
//   flock /tmp/qv-18081.lock bench/chat/run.sh stream [build dir]
import { randomUUID } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { envInt, fixed, machineLoad, median, quantile } from '../common/stats.mjs';
import { loadRoute, ok, startChatPage, storeConversation, waitForChatReady } from './chat_setup.mjs';
import { profileOfLongTasks, summarizeProfile, summarizeTrace } from './trace_summary.mjs';

const kMessages = envInt('BENCH_MESSAGES', 1_000);
const kTokens = envInt('BENCH_TOKENS', 2_000);
const kChunkMs = envInt('BENCH_CHUNK_MS', 10);
const kFake = fileURLToPath(new URL('../../tests/fakes/fake_llama_server.py', import.meta.url));
const kWords = ('the sea light river stone morning quiet north garden signal window paper engine ' +
  'careful simple bright measure answer follow between little number during').split(' ');

// A Markdown answer of `count` tokens (" word" pieces): paragraphs, some bold words and a
// short bullet list now and then, as chat answers look.
function answerTokens(count, seed = 1) {
  const tokens = [];
  let state = seed;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state;
  };
  while (tokens.length < count) {
    const i = tokens.length;
    const word = kWords[next() % kWords.length];
    if (i > 0 && i % 90 === 0) tokens.push('\n\n- ' + word);
    else if (i % 90 > 0 && i % 90 < 15 && i % 5 === 0 && i > 90) tokens.push('\n- ' + word);
    else if (i > 0 && i % 45 === 0) tokens.push('\n\n' + word[0].toUpperCase() + word.slice(1));
    else if (i % 37 === 0) tokens.push(` **${word}**`);
    else tokens.push(i % 12 === 11 ? ` ${word}.` : ` ${word}`);
  }
  return tokens;
}

const reply = answerTokens(kTokens);
const storedAnswer = (n) => answerTokens(60 + (n % 7) * 20, n + 7).join('').trim();

const chat = await startChatPage({
  server: kFake,
  prepare: (work) => {
    const modelPath = join(work, 'models', 'tiny.gguf');
    writeFileSync(modelPath, 'GGUF');
    const script = join(work, 'fake-script.json');
    writeFileSync(script, JSON.stringify({ reply, chunk_ms: kChunkMs }));
    return { modelPath, env: { FAKE_LLAMA_SCRIPT: script } };
  },
});
try {
  const { page } = chat;
  const id = randomUUID();
  const madeStart = Date.now();
  await storeConversation(page, id, kMessages, Array.from({ length: 50 }, (_, n) => storedAnswer(n)));
  const madeSeconds = (Date.now() - madeStart) / 1000;

  const openStart = Date.now();
  await loadRoute(page, `/chat/${id}`);
  await waitForChatReady(page, id, 60_000);
  await page.getByRole('article').last().waitFor({ timeout: 30_000 });
  const openSeconds = (Date.now() - openStart) / 1000;
  await page.waitForTimeout(1000);
  const distance = () =>
    page.evaluate(() => {
      const s = document.querySelector('[data-testid="message-area"]');
      return s.scrollHeight - s.scrollTop - s.clientHeight;
    });
  const openedDistance = await distance();
  // Down to the end, as a user would before asking: the list measures the rows it shows only as
  // they render, so scroll until the end holds still.
  for (let settled = 0, tries = 0; settled < 3 && tries < 100; tries += 1) {
    await page.evaluate(() => {
      const s = document.querySelector('[data-testid="message-area"]');
      s.scrollTop = s.scrollHeight;
    });
    await page.waitForTimeout(50);
    settled = (await distance()) <= 1 ? settled + 1 : 0;
  }
  await page.waitForTimeout(500);

  await page.evaluate(() => {
    const scroller = document.querySelector('[data-testid="message-area"]');
    const seen = { longTasks: [], frames: [], distances: [], start: performance.now(), stop: false };
    window.__qvStream = seen;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) seen.longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: 'longtask' });
    let last = performance.now();
    const tick = (t) => {
      seen.frames.push(t - last);
      last = t;
      seen.distances.push(scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight);
      if (!seen.stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const before = await page.evaluate(() => {
    const s = document.querySelector('[data-testid="message-area"]');
    return { distance: s.scrollHeight - s.scrollTop - s.clientHeight, scrollHeight: s.scrollHeight };
  });

  const tracing = process.env.BENCH_TRACE === '1';
  if (tracing) {
    await chat.browser.startTracing(page, {
      categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink', 'toplevel'],
    });
  }
  let cdp;
  if (process.env.BENCH_PROFILE === '1') {
    cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 500 });
    await cdp.send('Profiler.start');
  }
  if (process.env.BENCH_SCREENSHOT) await page.screenshot({ path: `${process.env.BENCH_SCREENSHOT}-before.png` });
  const input = page.getByPlaceholder('Message Quorvanta...');
  await input.fill('Tell me a long story about the sea.');
  const sent = Date.now();
  await input.press('Enter');
  await page.locator(`[data-testid="chat-page"][data-chat-id="${id}"][data-status="streaming"]`).waitFor({ timeout: 30_000 });
  await page.locator(`[data-testid="chat-page"][data-chat-id="${id}"][data-status="ready"]`).waitFor({ timeout: 180_000 });
  const streamSeconds = (Date.now() - sent) / 1000;
  let trace;
  // The answer's swap for the stored one, and the stored list read once the stream has left the
  // store, come after the ready status: the trace runs on a while.
  if (tracing) await page.waitForTimeout(1500);
  if (tracing) trace = summarizeTrace(JSON.parse((await chat.browser.stopTracing()).toString('utf8')));
  const rawProfile = cdp ? (await cdp.send('Profiler.stop')).profile : undefined;
  const profile = rawProfile ? summarizeProfile(rawProfile) : undefined;
  if (rawProfile && trace) trace.longTaskProfiles = profileOfLongTasks(rawProfile, trace.longTaskCalls);
  await page.waitForTimeout(1000);
  if (process.env.BENCH_SCREENSHOT) await page.screenshot({ path: `${process.env.BENCH_SCREENSHOT}-after.png` });

  const seen = await page.evaluate(() => {
    const s = window.__qvStream;
    s.stop = true;
    const scroller = document.querySelector('[data-testid="message-area"]');
    return {
      longTasks: s.longTasks,
      frames: s.frames.slice(1),
      distances: s.distances,
      end: { scrollTop: scroller.scrollTop, clientHeight: scroller.clientHeight, scrollHeight: scroller.scrollHeight },
      articles: document.querySelectorAll('[data-testid="message-list"] article').length,
    };
  });
  const stored = await ok(page, 'load_messages', { conversationId: id });
  const lastStored = JSON.parse(stored[stored.length - 1].parts).map((p) => p.text).join('');
  const durations = seen.longTasks.map((t) => t.duration);
  const report = {
    messagesStored: stored.length,
    tokens: reply.length,
    replyCharacters: reply.join('').length,
    answerStoredComplete: lastStored === reply.join('').trim() || lastStored === reply.join(''),
    createdInSeconds: fixed(madeSeconds, 1),
    openToReadySeconds: fixed(openSeconds, 2),
    streamSeconds: fixed(streamSeconds, 2),
    tokensPerSecond: fixed(reply.length / streamSeconds, 1),
    longTasks: {
      count: durations.length,
      over50ms: durations.filter((d) => d > 50).length,
      longestMs: durations.length ? fixed(Math.max(...durations), 1) : 0,
      medianMs: durations.length ? fixed(median(durations), 1) : 0,
      totalMs: fixed(durations.reduce((a, b) => a + b, 0), 1),
    },
    frames: {
      count: seen.frames.length,
      intervalMedianMs: fixed(median(seen.frames), 1),
      intervalP95Ms: fixed(quantile(seen.frames, 0.95), 1),
      intervalMaxMs: fixed(Math.max(...seen.frames), 1),
    },
    scroll: {
      afterOpeningDistancePx: fixed(openedDistance, 1),
      beforeSendDistancePx: fixed(before.distance, 1),
      distanceMedianPx: fixed(median(seen.distances), 1),
      distanceP90Px: fixed(quantile(seen.distances, 0.9), 1),
      distanceMaxPx: fixed(Math.max(...seen.distances), 1),
      framesWithin5px: fixed(seen.distances.filter((d) => d <= 5).length / seen.distances.length, 3),
      end: seen.end,
      endDistancePx: fixed(seen.end.scrollHeight - seen.end.scrollTop - seen.end.clientHeight, 1),
      atBottomAtEnd: seen.end.scrollHeight - seen.end.scrollTop - seen.end.clientHeight <= 3,
    },
    articlesRendered: seen.articles,
    trace,
    profile,
    machine: await machineLoad(),
  };
  console.log(JSON.stringify(report, null, 2));
} finally {
  await chat.close();
}
