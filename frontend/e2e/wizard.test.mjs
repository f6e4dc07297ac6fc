// The first-run wizard in Chromium against the real program's loopback shell, from the welcome
// to the first chat: an own model file whose server start fails, then a vision model whose
// first download is refused (404) and retried, downloaded from a model-hub stand-in on
// 127.0.0.1, started on the fake llama-server and ended with an example prompt.
//
// The shipped page always downloads from the real hub; the native download command fetches
// whatever URL the page hands it (plain http only from loopback). So the test rewrites the
// URL of the page's download calls on their way to the shell, after checking that the page
// asked for the real hub. The fake server binds 127.0.0.1:18081: run under the shared lock.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, statfsSync, writeFileSync } from 'node:fs';
import { tmpdir, totalmem } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchBrowser, openPage, programWithFakeServer, startShell, suite } from './harness.mjs';
import { startModelHub } from './modelHub.mjs';

const kTimeout = { timeout: 20_000 };
const kCatalogue = fileURLToPath(new URL('../src/lib/models/catalogueEntries.ts', import.meta.url));
const kHub = /const kModelHub = '([^']+)'/.exec(readFileSync(kCatalogue, 'utf8'))[1];
const kReply = 'A haiku from the fake llama-server.';
const kPrompt = 'Write a haiku about coding';
// The "Standard" shortlist model: a model file and its projector.
const kModelFile = 'Qwen3VL-4B-Instruct-Q4_K_M.gguf';
const kProjectorFile = 'mmproj-Qwen3VL-4B-Instruct-F16.gguf';
const kChatPath = /\/chat\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function fakeLog(path) {
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// The page's chat requests (the manager's own warm-up request carries no Origin).
const pageChats = (log) =>
  log.filter(
    (entry) =>
      entry.event === 'request' &&
      entry.method === 'POST' &&
      entry.path.endsWith('/chat/completions') &&
      Object.keys(entry.headers).some((name) => name.toLowerCase() === 'origin'),
  );

const gguf = (size, fill) => Buffer.concat([Buffer.from('GGUF'), Buffer.alloc(size - 4, fill)]);
const argValue = (argv, flag) => (argv.includes(flag) ? argv[argv.indexOf(flag) + 1] : undefined);

const headingOf = (page) => (name) => page.getByRole('heading', { name, exact: true });

suite('the setup wizard from the welcome to the first chat', () => {
  let work;
  let hub;
  let shell;
  let browser;
  let page;
  let heading;
  const asked = [];
  const path = (name) => join(work, name);
  const setFakeScript = (script) => writeFileSync(path('fake-script.json'), JSON.stringify(script));

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'qv-wizard-e2e-'));
    // The program looks for llama-server beside itself: a copy of it with the fake there.
    const bin = programWithFakeServer(work);
    writeFileSync(path('own.gguf'), 'GGUF');
    writeFileSync(path('dialogs.json'), JSON.stringify([path('own.gguf')]));
    setFakeScript({});
    hub = await startModelHub();
    shell = await startShell({
      bin,
      env: {
        FAKE_LLAMA_LOG: path('fake.jsonl'),
        FAKE_LLAMA_SCRIPT: path('fake-script.json'),
        QUORVANTA_DIALOG_SCRIPT: path('dialogs.json'),
      },
    });
    browser = await launchBrowser();
    const opened = await openPage(browser, shell);
    ({ page } = opened);
    heading = headingOf(page);
    await opened.context.route('**/__ipc/download_gguf_model', (route) => {
      const args = JSON.parse(route.request().postData());
      asked.push(args.url);
      const url = args.url.startsWith(`${kHub}/`) ? hub.origin + args.url.slice(kHub.length) : args.url;
      return route.continue({ postData: JSON.stringify({ ...args, url }) });
    });
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    await hub?.close();
    rmSync(work, { recursive: true, force: true });
  });

  it('takes an own model file without a download, and returns to the choice when its start fails', async () => {
    await heading('Welcome to Quorvanta').waitFor(kTimeout);
    await page.getByText('Private AI conversations that never leave your device.').waitFor(kTimeout);
    await page.keyboard.press('Enter');
    await heading('Checking Your System').waitFor(kTimeout);
    // The machine's memory and the free space of the disk the models go to, not estimates.
    const gib = 1024 ** 3;
    await page.getByText(`${Math.round(totalmem() / gib)} GB available`, { exact: true }).waitFor(kTimeout);
    const storage = page.getByText(/^\d+ GB free$/);
    await storage.waitFor(kTimeout);
    const disk = statfsSync(shell.dataDir);
    const free = Math.floor((disk.bavail * disk.bsize) / gib);
    const shown = Number.parseInt(await storage.innerText(), 10);
    assert.ok(Math.abs(shown - free) <= 1, `${shown} GB free shown, ${free} GB free on the disk`);
    await page.getByRole('button', { name: 'Continue →' }).click(kTimeout);
    await heading('Pick Your AI Assistant').waitFor(kTimeout);

    setFakeScript({ exit_during_load: 50 });
    await page.getByRole('button', { name: 'Advanced options' }).click();
    await page.getByRole('button', { name: 'I have my own model file' }).click();
    await heading('Preparing Your AI').waitFor(kTimeout);
    await page.getByText('Failed to load model').waitFor(kTimeout);
    await heading('Pick Your AI Assistant').waitFor(kTimeout);
    // The log says why: the server's own last lines, as warnings after the failure.
    assert.match(
      shell.output().replace(/\x1b\[[0-9;]*m/g, ''),
      /ERROR llama_server: llama-server process exited unexpectedly[^]*WARN llama_server: llama-server's last output lines before the failure:[^]*WARN llama_server:\s+stderr=srv {4}llama_server: exiting due to model loading error/,
    );

    assert.deepEqual(hub.requests, [], 'nothing was downloaded');
    assert.deepEqual(asked, []);
    const starts = fakeLog(path('fake.jsonl')).filter((entry) => entry.event === 'start');
    assert.equal(starts.length, 1);
    assert.equal(argValue(starts[0].argv, '-m') ?? argValue(starts[0].argv, '--model'), path('own.gguf'));
    assert.ok(
      !starts[0].argv.some((arg) => arg === '--mmproj' || arg === '-mm'),
      'an own file starts without a projector',
    );
  });

  it('retries a refused download, shows the projector, starts the server and sends the chosen prompt once', async () => {
    setFakeScript({ reply: kReply, chunk_ms: 20 });
    await page.locator('[data-model-id="qwen/qwen3-vl-4b-instruct"]').click();
    await page.getByRole('button', { name: 'Continue with Standard' }).click();
    await heading('Download Failed').waitFor(kTimeout);
    await page.getByText(/Download failed with status: 404/).waitFor(kTimeout);

    // Model files begin with the GGUF magic: the server is refused any other file.
    hub.files(kModelFile, { body: gguf(256 * 1024, 1) });
    hub.files(kProjectorFile, { body: gguf(64 * 1024, 2), chunks: 16, chunkMs: 100 });
    await page.getByRole('button', { name: 'Retry' }).click();
    await heading('Downloading Image Understanding').waitFor(kTimeout);
    // The start may pass quicker than a look at "Preparing Your AI"; a failed one says why.
    await heading('All Set!')
      .waitFor(kTimeout)
      .catch(async (error) => {
        assert.fail(`no "All Set!" (${error.message}); page shows: ${await page.locator('body').innerText()}`);
      });

    assert.ok(
      asked.length >= 3 && asked.every((url) => url.startsWith(`${kHub}/`)),
      `the page asked the real hub: ${asked}`,
    );
    assert.deepEqual(
      hub.requests.filter((r) => r.method === 'GET').map((r) => r.name),
      [kModelFile, kModelFile, kProjectorFile],
    );

    await page.getByRole('button', { name: `"${kPrompt}"` }).click();
    await page.waitForURL(kChatPath, kTimeout);
    await page.getByTestId('response').getByText(kReply).waitFor(kTimeout);
    await page.locator('[data-testid="chat-page"][data-status="ready"]').waitFor(kTimeout);
    // Give a second send every chance to happen.
    await page.waitForTimeout(1000);
    const chats = pageChats(fakeLog(path('fake.jsonl')));
    assert.equal(chats.length, 1, 'the first prompt is sent exactly once');
    assert.deepEqual(JSON.parse(chats[0].body).messages.slice(1), [{ role: 'user', content: kPrompt }]);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('initialPrompt')), null);

    const starts = fakeLog(path('fake.jsonl')).filter((entry) => entry.event === 'start');
    const last = starts[starts.length - 1].argv;
    const models = join(shell.dataDir, 'models');
    assert.equal(argValue(last, '-m') ?? argValue(last, '--model'), join(models, kModelFile));
    assert.equal(argValue(last, '--mmproj') ?? argValue(last, '-mm'), join(models, kProjectorFile));

    // The store writes without waiting: read the file until it holds the completed setup.
    const settings = join(shell.dataDir, 'settings.json');
    let setup;
    for (let i = 0; i < 50; i += 1) {
      if (existsSync(settings)) {
        const entry = JSON.parse(readFileSync(settings, 'utf8'))['setup-storage'];
        setup = entry && JSON.parse(entry).state;
        if (setup?.completed) break;
      }
      await page.waitForTimeout(100);
    }
    assert.equal(setup?.completed, true);
    assert.equal(setup.skipped, false);
    assert.equal(setup.downloadedModelPath, join(models, kModelFile));
    assert.equal(setup.downloadedMmprojPath, join(models, kProjectorFile));
    assert.equal(setup.useExternalModel, false);
  });
});
