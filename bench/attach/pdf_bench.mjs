// A 200-page text PDF attached in the page, from the send (Enter) to its block in the request
// the fake llama-server receives, against `pdftotext` on the same file, the two measured side by
// side in one run, the order swapped every round. The extraction's rate limit (10 a minute) bounds
// a run to 10 sends: 1 warm-up and 9 measured rounds by default (BENCH_ROUNDS, BENCH_WARMUP).
//
//   flock /tmp/qv-18081.lock bench/attach/run.sh pdf [build dir]
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { textPdf } from '../../frontend/e2e/documents.mjs';
import { envInt, fixed, machineLoad, median, quantile } from '../common/stats.mjs';
import { startChatPage, waitForChatReady } from '../chat/chat_setup.mjs';

const kPages = envInt('BENCH_PAGES', 200);
const kWarmup = envInt('BENCH_WARMUP', 1);
const kRounds = envInt('BENCH_ROUNDS', 9);
const kFake = fileURLToPath(new URL('../../tests/fakes/fake_llama_server.py', import.meta.url));
const kWords = 'the quarterly report shows revenue growth across every region and market segment'.split(' ');

// 40 lines of about 70 characters a page, every page different.
const pageText = (page) =>
  Array.from({ length: 40 }, (_, line) =>
    Array.from({ length: 11 }, (_, w) => kWords[(page * 7 + line * 3 + w) % kWords.length]).join(' ') + ` ${page}.${line}`,
  ).join('\n');

let pdf;
let log;
const chat = await startChatPage({
  server: kFake,
  prepare: (work) => {
    const modelPath = join(work, 'models', 'tiny.gguf');
    writeFileSync(modelPath, 'GGUF');
    pdf = join(work, 'report.pdf');
    writeFileSync(pdf, textPdf(Array.from({ length: kPages }, (_, i) => pageText(i))));
    log = join(work, 'fake.jsonl');
    const dialogs = join(work, 'dialogs.json');
    writeFileSync(dialogs, JSON.stringify(Array.from({ length: kWarmup + kRounds }, () => [pdf])));
    return { modelPath, env: { FAKE_LLAMA_SCRIPT: JSON.stringify({ reply: 'Read.', chunk_ms: 1 }), FAKE_LLAMA_LOG: log, QUORVANTA_DIALOG_SCRIPT: dialogs } };
  },
});

const requests = () =>
  readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((e) => e.event === 'request' && e.method === 'POST' && e.path.endsWith('/chat/completions') && Object.keys(e.headers).some((h) => h.toLowerCase() === 'origin'));

try {
  const { page } = chat;
  await page.goto(new URL('/', page.url()).href, { waitUntil: 'load' });
  const id = await page.getByTestId('chat-page').getAttribute('data-chat-id');
  await waitForChatReady(page, id, 60_000);
  const expected = execFileSync('pdftotext', [pdf, '-']).length;

  const pdftotext = () => {
    const start = process.hrtime.bigint();
    const run = spawnSync('pdftotext', [pdf, '/dev/null']);
    if (run.status !== 0) throw new Error(`pdftotext failed: ${run.stderr}`);
    return Number(process.hrtime.bigint() - start) / 1e6;
  };
  // Each bridge call of the page during a send: its command and when it started and ended,
  // counted from the Enter keydown.
  const calls = [];
  page.on('requestfinished', (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith('/__ipc/')) return;
    const timing = request.timing();
    calls.push({ command: decodeURIComponent(url.pathname.slice('/__ipc/'.length)), start: timing.startTime, end: timing.startTime + timing.responseEnd });
  });
  const send = async () => {
    await page.getByRole('button', { name: 'Attach documents' }).click();
    await page.getByTestId('attachment-tile').waitFor({ timeout: 10_000 });
    const before = requests().length;
    const box = page.getByPlaceholder('Message Quorvanta...');
    await box.fill('Summarise the report');
    calls.length = 0;
    // The send starts at the page's own Enter keydown (wall clock, as the fake's log and the
    // request timings are), not when the key is dispatched from here.
    await page.evaluate(() => {
      window.__qvEnterAt = null;
      const onKey = (event) => {
        if (event.key !== 'Enter') return;
        window.__qvEnterAt = performance.timeOrigin + performance.now();
        window.removeEventListener('keydown', onKey, { capture: true });
      };
      window.addEventListener('keydown', onKey, { capture: true });
    });
    await box.press('Enter');
    const start = await page.evaluate(() => window.__qvEnterAt);
    while (requests().length === before) await new Promise((resolve) => setTimeout(resolve, 5));
    const request = requests().at(-1);
    const took = request.time * 1000 - start;
    const content = JSON.parse(request.body).messages.at(-1).content;
    const text = typeof content === 'string' ? content : content.map((part) => part.text ?? '').join('');
    if (!text.includes('<document name="report.pdf">') || !text.includes(`${kPages - 1}.39`)) throw new Error('the PDF block is missing');
    await page.locator(`[data-testid="chat-page"][data-status="ready"]`).waitFor({ timeout: 30_000 });
    const steps = Object.fromEntries(
      calls
        .filter((call) => ['save_temp_file', 'extract_pdf_text', 'cleanup_temp_file', 'save_message'].includes(call.command))
        .map((call) => [call.command, { start: call.start - start, end: call.end - start }]),
    );
    return { took, characters: text.length, steps };
  };

  const pageTimes = [];
  const stepTimes = [];
  const reference = [];
  let characters = 0;
  for (let round = 0; round < kWarmup + kRounds; round += 1) {
    const pageFirst = round % 2 === 0;
    const first = pageFirst ? await send() : pdftotext();
    const second = pageFirst ? pdftotext() : await send();
    if (round < kWarmup) continue;
    const sent = pageFirst ? first : second;
    pageTimes.push(sent.took);
    stepTimes.push(sent.steps);
    characters = sent.characters;
    reference.push(pageFirst ? second : first);
  }
  const ratio = median(pageTimes) / median(reference);
  console.log(
    JSON.stringify(
      {
        pages: kPages,
        pdfBytes: statSync(pdf).size,
        pdftotextCharacters: expected,
        requestTextCharacters: characters,
        rounds: kRounds,
        pageSendToRequestMs: { median: fixed(median(pageTimes), 1), p90: fixed(quantile(pageTimes, 0.9), 1), all: pageTimes.map((v) => fixed(v, 1)) },
        // Medians of when each bridge call of the send started and ended, from the Enter.
        pageStepsMs: Object.fromEntries(
          ['save_temp_file', 'extract_pdf_text', 'cleanup_temp_file', 'save_message'].map((command) => [
            command,
            {
              start: fixed(median(stepTimes.map((steps) => steps[command]?.start ?? NaN)), 1),
              end: fixed(median(stepTimes.map((steps) => steps[command]?.end ?? NaN)), 1),
            },
          ]),
        ),
        pdftotextMs: { median: fixed(median(reference), 1), p90: fixed(quantile(reference, 0.9), 1), all: reference.map((v) => fixed(v, 1)) },
        ratio: fixed(ratio, 2),
        goal: 'at most 1.5 x pdftotext',
        met: ratio <= 1.5,
        machine: await machineLoad(),
      },
      null,
      2,
    ),
  );
} finally {
  await chat.close();
}
