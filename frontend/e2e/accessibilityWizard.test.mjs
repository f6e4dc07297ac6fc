// Accessibility of the screens before the main one, in Chromium against the real program's
// loopback shell: axe-core finds no serious or critical violation on each step of the setup
// wizard (with the page's own path prompt, a failed and a running download, the server start
// and the end), nor on the model-hub import dialog opened by a launch link. Downloads come from
// a model-hub stand-in on 127.0.0.1; the fake llama-server binds 127.0.0.1:18081: run under the
// shared lock (or in a network namespace).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';

import { assertNoSeriousViolations } from './accessibility.mjs';
import { launchBrowser, openPage, programWithFakeServer, startShell, suite } from './harness.mjs';
import { routeHub, startModelHub } from './modelHub.mjs';

const kTimeout = { timeout: 20_000 };
const kModelFile = 'Qwen3VL-4B-Instruct-Q4_K_M.gguf';
const kProjectorFile = 'mmproj-Qwen3VL-4B-Instruct-F16.gguf';
// Model files begin with the GGUF magic: the server is refused any other file.
const gguf = (size, fill) => Buffer.concat([Buffer.from('GGUF'), Buffer.alloc(size - 4, fill)]);

suite('accessibility of the setup wizard', () => {
  let work;
  let hub;
  let shell;
  let browser;
  let page;
  const path = (name) => join(work, name);
  const heading = (name) => page.getByRole('heading', { name, exact: true });
  const check = (screen) => assertNoSeriousViolations(page, screen);

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'qv-a11y-wizard-e2e-'));
    const bin = programWithFakeServer(work);
    writeFileSync(path('script.json'), JSON.stringify({ load_ms: 3000 }));
    hub = await startModelHub();
    // No dialog script answers: the page asks for a path in its own prompt.
    shell = await startShell({
      bin,
      env: { FAKE_LLAMA_LOG: path('fake.jsonl'), FAKE_LLAMA_SCRIPT: path('script.json'), QUORVANTA_DIALOG_SCRIPT: '' },
    });
    browser = await launchBrowser();
    const opened = await openPage(browser, shell);
    ({ page } = opened);
    await routeHub(opened.context, hub);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    await hub?.close();
    rmSync(work, { recursive: true, force: true });
  });

  it('has no serious violation on the welcome, the system check and the model choice', async () => {
    await heading('Welcome to Quorvanta').waitFor(kTimeout);
    await check('the welcome step');
    await page.keyboard.press('Enter');
    await heading('Checking Your System').waitFor(kTimeout);
    await page.getByText(/^\d+ GB free$/).waitFor(kTimeout);
    // Checked once its outcome is in: the button is enabled a moment after the last row, and a
    // check between the two caught it in its fade.
    const next = page.getByRole('button', { name: 'Continue →' });
    await next.waitFor(kTimeout);
    await check('the system check');
    await next.click(kTimeout);
    await heading('Pick Your AI Assistant').waitFor(kTimeout);
    await check('the model choice');
    await page.getByRole('button', { name: 'Advanced options' }).click();
    await page.getByRole('button', { name: 'I have my own model file' }).waitFor(kTimeout);
    await check('the model choice with its advanced options');
  });

  it('has no serious violation in the path prompt', async () => {
    await page.getByRole('button', { name: 'I have my own model file' }).click();
    const prompt = page.getByTestId('path-prompt');
    await prompt.waitFor(kTimeout);
    await check('the path prompt');
    await prompt.getByRole('textbox', { name: 'File path' }).fill(path('missing.gguf'));
    await prompt.getByRole('button', { name: 'Open' }).click();
    await prompt.getByRole('alert').waitFor(kTimeout);
    await check('the path prompt with its refusal');
    await prompt.getByRole('button', { name: 'Cancel' }).click();
    await prompt.waitFor({ ...kTimeout, state: 'detached' });
  });

  it('has no serious violation on a failed download, a running one, the server start and the end', async () => {
    await heading('Pick Your AI Assistant').waitFor(kTimeout);
    await page.locator('[data-model-id="qwen/qwen3-vl-4b-instruct"]').click();
    await page.getByRole('button', { name: 'Continue with Standard' }).click();
    await heading('Download Failed').waitFor(kTimeout);
    await check('the failed download');

    hub.files(kModelFile, { body: gguf(256 * 1024, 1), chunks: 30, chunkMs: 100 });
    hub.files(kProjectorFile, { body: gguf(64 * 1024, 2) });
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByRole('progressbar').first().waitFor(kTimeout);
    await check('the running download');
    await heading('Preparing Your AI').waitFor(kTimeout);
    await check('the server start');
    await heading('All Set!').waitFor(kTimeout);
    await check('the end of the wizard');
  });
});

suite('accessibility of the model-hub import dialog', () => {
  it('has no serious violation on the dialog opened by a launch link', async () => {
    const hub = await startModelHub();
    hub.model('org/repo', {
      id: 'org/repo',
      cardData: { summary: 'A tiny test model.' },
      siblings: [
        { rfilename: 'model-Q4_K_M.gguf', size: 500_000_000 },
        { rfilename: 'mmproj-model-f16.gguf', size: 300_000_000 },
      ],
    });
    hub.files('model-Q4_K_M.gguf', { body: gguf(1024, 1) });
    const shell = await startShell({ args: ['quorvanta://models/hf/llm/org/repo'] });
    const browser = await launchBrowser();
    try {
      const { page } = await openPage(browser, shell, { beforeLoad: (p) => routeHub(p.context(), hub) });
      const dialog = page.getByRole('dialog', { name: 'Import from Hugging Face' });
      await dialog.getByText('Ready to download').waitFor(kTimeout);
      await assertNoSeriousViolations(page, 'the import dialog');
      await dialog.getByRole('combobox', { name: 'Model file' }).click();
      await page.getByRole('listbox').waitFor(kTimeout);
      await assertNoSeriousViolations(page, "the import dialog's file list");
    } finally {
      await browser.close();
      await shell.stop();
      await hub.close();
    }
  });
});
