// File dialogs in a browser, where the loopback shell has none: without a dialog script the page
// asks for the path in a field of its own, showing the kinds of file the dialog takes, and the
// native side checks the typed path as it would a pick. Here through the wizard's own model
// file, whose start runs on the fake llama-server (it binds 127.0.0.1:18081: run under the lock).
import assert from 'node:assert/strict';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchBrowser, openPage, quorvantaBin, startShell, suite } from './harness.mjs';

const kTimeout = { timeout: 20_000 };
const kFake = fileURLToPath(new URL('../../tests/fakes/fake_llama_server.py', import.meta.url));

suite('file dialogs asked in the page', () => {
  let work;
  let shell;
  let browser;
  let page;
  const path = (name) => join(work, name);
  const heading = (name) => page.getByRole('heading', { name, exact: true });

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'qv-dialogs-e2e-'));
    mkdirSync(path('bin/llama-server'), { recursive: true });
    copyFileSync(quorvantaBin(), path('bin/quorvanta'));
    chmodSync(path('bin/quorvanta'), 0o755);
    symlinkSync(kFake, path('bin/llama-server/llama-server'));
    writeFileSync(path('own.gguf'), 'GGUF');
    writeFileSync(path('notes.txt'), 'not a model');
    const env = { FAKE_LLAMA_LOG: path('fake.jsonl'), QUORVANTA_DIALOG_SCRIPT: '' };
    shell = await startShell({ bin: path('bin/quorvanta'), env });
    browser = await launchBrowser();
    ({ page } = await openPage(browser, shell));
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it("takes the wizard's own model file from a typed path, refusing what the dialog would not offer", async () => {
    await heading('Welcome to Quorvanta').waitFor(kTimeout);
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Continue →' }).click(kTimeout);
    await heading('Pick Your AI Assistant').waitFor(kTimeout);
    await page.getByRole('button', { name: 'Advanced options' }).click();

    // Cancelled: the choice stays.
    await page.getByRole('button', { name: 'I have my own model file' }).click();
    const prompt = page.getByTestId('path-prompt');
    await prompt.waitFor(kTimeout);
    assert.equal(await prompt.getByRole('heading').innerText(), 'Choose a file');
    assert.equal(await prompt.getByTestId('path-prompt-filters').innerText(), 'GGUF Models (*.gguf)');
    await prompt.getByRole('button', { name: 'Cancel' }).click();
    await prompt.waitFor({ ...kTimeout, state: 'detached' });
    await heading('Pick Your AI Assistant').waitFor(kTimeout);

    await page.getByRole('button', { name: 'I have my own model file' }).click();
    const field = prompt.getByRole('textbox', { name: 'File path' });
    for (const [typed, refusal] of [
      [path('missing.gguf'), `no such file: ${path('missing.gguf')}`],
      [path('notes.txt'), `not a file of the kind asked for (GGUF Models (*.gguf)): ${path('notes.txt')}`],
    ]) {
      await field.fill(typed);
      await prompt.getByRole('button', { name: 'Open' }).click();
      await prompt.getByRole('alert').getByText(refusal, { exact: true }).waitFor(kTimeout);
    }
    await field.fill(path('own.gguf'));
    await field.press('Enter');
    await prompt.waitFor({ ...kTimeout, state: 'detached' });
    await heading('All Set!').waitFor(kTimeout);

    const starts = existsSync(path('fake.jsonl'))
      ? readFileSync(path('fake.jsonl'), 'utf8')
          .split('\n')
          .filter(Boolean)
          .map((line) => JSON.parse(line))
          .filter((e) => e.event === 'start')
      : [];
    assert.equal(starts.length, 1);
    const argv = starts[0].argv;
    assert.equal(
      argv[argv.indexOf('-m') >= 0 ? argv.indexOf('-m') + 1 : argv.indexOf('--model') + 1],
      path('own.gguf'),
    );
    assert.match(
      shell.output().replace(/\x1b\[[0-9;]*m/g, ''),
      /INFO dialog: Open dialog answered in the page: .*own\.gguf/,
    );
  });
});
