// The model-hub import in Chromium against the real program's loopback shell: a launch link
// opens the dialog, which lists a repository from a model-hub stand-in on 127.0.0.1, finds the
// model file under "master" after "main" answered 404, downloads it with its projector, makes
// it the model (stopping a running server, starting none), and the next server start takes the
// paired projector. A rejected link opens nothing.
//
// The shipped page always asks the real hub; the native fetch and download follow whatever URL
// the page hands them (plain http only to localhost). So the test rewrites the URL of the
// page's fetch and download calls on their way to the shell, after checking that the page
// asked for the real hub. The fake llama-server binds 127.0.0.1:18081: run under the shared lock.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';

import {
  installBridge,
  invokeInPage,
  launchBrowser,
  openPage,
  programWithFakeServer,
  startShell,
  suite,
  until,
} from './harness.mjs';
import { kHub, routeHub, startModelHub } from './modelHub.mjs';

const kTimeout = { timeout: 20_000 };
const kLink = 'quorvanta://models/hf/llm/org/repo';
const kModel = 'model-Q4_K_M.gguf';
const kProjector = 'mmproj-model-f16.gguf';

const gguf = (size, fill) => Buffer.concat([Buffer.from('GGUF'), Buffer.alloc(size - 4, fill)]);

function fakeStarts(path) {
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((entry) => entry.event === 'start');
}

const argValue = (argv, flag) => (argv.includes(flag) ? argv[argv.indexOf(flag) + 1] : undefined);

// The stored model state (the model store's entry in settings.json).
function storedModel(dataDir) {
  const settings = JSON.parse(readFileSync(join(dataDir, 'settings.json'), 'utf8'));
  return JSON.parse(settings['model-storage']).state;
}

suite('model-hub import from a deep link', () => {
  let work;
  let hub;
  let shell;
  let browser;
  let page;
  let problems;
  const asked = [];
  const path = (name) => join(work, name);

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'qv-import-e2e-'));
    const bin = programWithFakeServer(work);
    hub = await startModelHub();
    hub.model('org/repo', {
      id: 'org/repo',
      cardData: { summary: 'A tiny test model for the import.' },
      siblings: [
        { rfilename: 'README.md', size: 100 },
        { rfilename: 'model-Q8_0.gguf', size: 1_000_000_000 },
        { rfilename: kModel, size: 500_000_000 },
        { rfilename: kProjector, lfs: { size: 300_000_000 } },
      ],
    });
    // The model file is only under "master"; the projector under any revision.
    hub.files(kModel, { body: gguf(128 * 1024, 1), revisions: ['master'] });
    hub.files(kProjector, { body: gguf(32 * 1024, 2), chunks: 8, chunkMs: 50 });
    shell = await startShell({ bin, args: [kLink], env: { FAKE_LLAMA_LOG: path('fake.jsonl') } });
    browser = await launchBrowser();
    ({ page, problems } = await openPage(browser, shell, { beforeLoad: (p) => routeHub(p, hub, asked) }));
    await installBridge(page);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    await hub?.close();
    rmSync(work, { recursive: true, force: true });
  });

  it('opens from the launch link with the preferred file and the "master" address', async () => {
    const dialog = page.getByRole('dialog', { name: 'Import from Hugging Face' });
    await dialog.waitFor(kTimeout);
    await dialog.getByText('Download a GGUF model from Hugging Face and use it immediately.').waitFor(kTimeout);
    await dialog.getByText('org/repo', { exact: true }).waitFor(kTimeout);
    await dialog.getByText('A tiny test model for the import.').waitFor(kTimeout);
    const picker = dialog.getByRole('combobox', { name: 'Model file' });
    await picker.getByText(`${kModel} · Recommended`).waitFor(kTimeout);
    await dialog.getByText(`${kModel} (Q4_K_M)`).waitFor(kTimeout);
    await dialog.getByText('Size: 477 MB').waitFor(kTimeout);
    await dialog.getByText('Ready to download').waitFor(kTimeout);
    await dialog.getByRole('button', { name: 'Not included' }).waitFor(kTimeout);

    const resolveProbes = hub.requests.filter((r) => r.method === 'HEAD' && r.name === kModel).map((r) => r.path);
    assert.deepEqual(resolveProbes.slice(0, 2), [
      `/org/repo/resolve/main/${kModel}`,
      `/org/repo/resolve/master/${kModel}`,
    ]);
    assert.deepEqual(asked[0], { command: 'http.fetch', method: 'GET', url: `${kHub}/api/models/org/repo` });
    assert.ok(
      asked.every((a) => a.url.startsWith(`${kHub}/`)),
      'the page asks the real hub only',
    );
  });

  it('"View on HF" reaches the opener', async () => {
    await page.getByRole('button', { name: 'View on HF' }).click();
    const line = `Open url "${kHub}/org/repo" (not launched by this shell)`;
    await until(async () => shell.output().includes(line), line);
  });

  it('downloads the model and its projector, and "Use now" stops the server without starting one', async () => {
    const dialog = page.getByRole('dialog', { name: 'Import from Hugging Face' });
    await dialog.getByRole('button', { name: 'Not included' }).click();
    await dialog.getByRole('button', { name: 'Included' }).waitFor(kTimeout);
    await dialog.getByRole('combobox', { name: 'Vision projector' }).getByText(kProjector).waitFor(kTimeout);
    const download = dialog.getByRole('button', { name: 'Download', exact: true });
    await until(() => download.isEnabled(), 'the Download button to be enabled');
    await download.click();
    await dialog.getByText('Download complete. Model is ready to use.').waitFor(kTimeout);

    const models = join(shell.dataDir, 'models');
    assert.deepEqual(readFileSync(join(models, kModel)), gguf(128 * 1024, 1));
    assert.deepEqual(readFileSync(join(models, kProjector)), gguf(32 * 1024, 2));
    assert.deepEqual(
      asked.filter((a) => a.command === 'download_gguf_model').map((a) => a.url),
      [
        `${kHub}/org/repo/resolve/master/${kModel}?download=true`,
        `${kHub}/org/repo/resolve/main/${kProjector}?download=true`,
      ],
    );

    // A server runs (started here through the bridge); "Use now" stops it and starts none.
    const started = await invokeInPage(page, 'llama_server_start', { modelPath: join(models, kModel), port: null });
    assert.ok(started.ok, JSON.stringify(started.value));
    assert.equal(fakeStarts(path('fake.jsonl')).length, 1);

    await dialog.getByRole('button', { name: 'Use now' }).click();
    await page.getByText('Model selected').waitFor(kTimeout);
    await dialog.waitFor({ state: 'detached', ...kTimeout });
    const status = await invokeInPage(page, 'llama_server_status', {});
    assert.equal(status.value.running, false);
    assert.equal(fakeStarts(path('fake.jsonl')).length, 1, 'no server start from the dialog');
    const stored = storedModel(shell.dataDir);
    assert.equal(stored.llamaCppModelPath, join(models, kModel));
    assert.deepEqual(stored.mmprojPairs, { [kModel]: kProjector });
    const { csp, pageErrors, consoleErrors } = problems;
    assert.deepEqual({ csp, pageErrors, consoleErrors }, { csp: [], pageErrors: [], consoleErrors: [] });
  });

  it('starts the chosen model with its paired projector, and the launch link does not come back', async () => {
    const setup = { state: { currentStep: 6, completed: true, skipped: false, useExternalModel: false }, version: 1 };
    const set = await invokeInPage(page, 'store.set', { key: 'setup-storage', value: JSON.stringify(setup) });
    assert.ok(set.ok);
    await page.goto(new URL('/', page.url()).href, { waitUntil: 'load' });
    await until(async () => fakeStarts(path('fake.jsonl')).length >= 2, 'the chat page to start the new model', 45_000);
    const starts = fakeStarts(path('fake.jsonl'));
    assert.equal(starts.length, 2);
    const argv = starts[1].argv;
    assert.equal(argValue(argv, '-m') ?? argValue(argv, '--model'), join(shell.dataDir, 'models', kModel));
    assert.equal(argValue(argv, '--mmproj') ?? argValue(argv, '-mm'), join(shell.dataDir, 'models', kProjector));
    assert.equal(await page.getByRole('dialog', { name: 'Import from Hugging Face' }).count(), 0);
  });
});

suite('a rejected deep link', () => {
  it('opens no dialog and asks the hub nothing', async () => {
    const shell = await startShell({ args: ['quorvanta://models/hf/gguf/org/repo'] });
    const browser = await launchBrowser();
    try {
      const asked = [];
      let linksAsked;
      const linksAnswered = new Promise((resolve) => {
        linksAsked = resolve;
      });
      const { page } = await openPage(browser, shell, {
        beforeLoad: async (p) => {
          await p.route('**/__ipc/http.fetch', (route) => {
            asked.push(route.request().postData());
            return route.abort();
          });
          p.on('response', (response) => {
            if (response.url().endsWith('/__ipc/deep_link.get_current')) response.json().then(linksAsked);
          });
        },
      });
      assert.deepEqual(await linksAnswered, ['quorvanta://models/hf/gguf/org/repo']);
      await page.getByRole('heading', { name: 'Welcome to Quorvanta' }).waitFor(kTimeout);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.deepEqual(asked, []);
    } finally {
      await browser.close();
      await shell.stop();
    }
  });
});
