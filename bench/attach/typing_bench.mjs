// Typing into the box of a stored conversation of 1,000 messages with the context meter shown:
// a Chromium trace of the keystrokes, and for each keystroke the longest top-level task of the
// renderer's main thread from its key event to the next one (goal: none over 16 ms).
// BENCH_MESSAGES, BENCH_KEYS and BENCH_KEY_DELAY_MS change the sizes.
//
//   flock /tmp/qv-18081.lock bench/attach/run.sh typing [build dir]
import { randomUUID } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { envInt, fixed, machineLoad, median, quantile } from '../common/stats.mjs';
import { loadRoute, startChatPage, storeConversation, waitForChatReady } from '../chat/chat_setup.mjs';
import { mainThreadTasks } from '../chat/trace_summary.mjs';

const kMessages = envInt('BENCH_MESSAGES', 1_000);
const kKeys = envInt('BENCH_KEYS', 200);
const kKeyDelayMs = envInt('BENCH_KEY_DELAY_MS', 60);
const kFake = fileURLToPath(new URL('../../tests/fakes/fake_llama_server.py', import.meta.url));
const kAnswer = 'The river runs past the stone garden, and **the morning** is quiet. '.repeat(12).trim();

const chat = await startChatPage({
  server: kFake,
  prepare: (work) => {
    const modelPath = join(work, 'models', 'tiny.gguf');
    writeFileSync(modelPath, 'GGUF');
    return { modelPath, env: { FAKE_LLAMA_SCRIPT: JSON.stringify({ reply: 'Yes.' }) } };
  },
});
try {
  const { page } = chat;
  const id = randomUUID();
  await storeConversation(page, id, kMessages, [kAnswer]);
  await loadRoute(page, `/chat/${id}`);
  await waitForChatReady(page, id, 60_000);
  await page.getByRole('article').last().waitFor({ timeout: 30_000 });
  await page.getByTestId('context-meter').waitFor({ timeout: 10_000 });
  await page.waitForTimeout(1000);

  const box = page.getByPlaceholder('Message Quorvanta...');
  await box.click();
  await chat.browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel'] });
  const text = 'a quick question about the sea and the river '.repeat(Math.ceil(kKeys / 45)).slice(0, kKeys);
  await box.pressSequentially(text, { delay: kKeyDelayMs });
  await page.waitForTimeout(300);
  const trace = JSON.parse((await chat.browser.stopTracing()).toString('utf8'));
  const meterText = await page.getByTestId('context-meter').innerText();

  const { thread, tasks } = mainThreadTasks(trace);
  const keyEvents = thread
    .filter((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown')
    .map((e) => e.ts)
    .sort((a, b) => a - b);
  const perKey = keyEvents.map((ts, i) => {
    const end = keyEvents[i + 1] ?? Number.POSITIVE_INFINITY;
    const owner = tasks.filter((t) => t.ts + t.dur > ts && t.ts < end);
    return Math.max(0, ...owner.map((t) => t.dur)) / 1000;
  });
  const over16 = perKey.filter((ms) => ms > 16).length;
  console.log(
    JSON.stringify(
      {
        messages: kMessages,
        keystrokes: kKeys,
        keyEventsInTrace: keyEvents.length,
        meterAfterTyping: meterText,
        longestTaskPerKeystrokeMs: {
          median: fixed(median(perKey), 2),
          p95: fixed(quantile(perKey, 0.95), 2),
          max: fixed(Math.max(...perKey), 2),
        },
        keystrokesWithATaskOver16ms: over16,
        goal: 'no main-thread task over 16 ms per keystroke',
        met: over16 === 0,
        machine: await machineLoad(),
      },
      null,
      2,
    ),
  );
} finally {
  await chat.close();
}
