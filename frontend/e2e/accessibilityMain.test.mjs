// The main screen's accessibility in Chromium against the real program's loopback shell, with
// the fake llama-server behind the real server manager: axe-core finds no serious or critical
// violation on the starting and "Not Ready" screens, the chat empty and with an answer, the
// model menu, the sidebar's row menu, the delete dialog and every settings tab; and Tab walks
// the main screen's controls in order, each showing a visible focus indicator.
// The fake binds 127.0.0.1:18081: run under the shared lock (or in a network namespace).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';

import { assertNoSeriousViolations, assertTabWalk } from './accessibility.mjs';
import { startFakeLlamaChat, suite } from './harness.mjs';

const kTimeout = { timeout: 20_000 };
// An answer with the parts that bring their own controls and colours: a code block (copy and
// download buttons, the language label), a table, a link and a quote.
const kAnswer = [
  'Here is a sample:',
  '',
  '```js',
  'const answer = 42;',
  '```',
  '',
  '| Fruit | Price |',
  '| --- | --- |',
  '| Apple | 3 |',
  '',
  '> A quoted line with [a link](https://example.org/).',
].join('\n');

suite('accessibility of the main screen', () => {
  let chat;
  let work;
  const page = () => chat.page();
  const scriptFile = () => join(work, 'script.json');
  const setScript = (script) => writeFileSync(scriptFile(), JSON.stringify(script));
  const ready = () => page().locator('[data-testid="chat-page"][data-status="ready"]').waitFor(kTimeout);
  const heading = (name) => page().getByRole('heading', { name, exact: true });
  const check = (screen) => assertNoSeriousViolations(page(), screen);

  /** The chat page's hidden draft box, if shown, is not a tab stop, and no stop is invisible. */
  async function assertNoHiddenStop() {
    const stops = await page().evaluate(() =>
      [...document.querySelectorAll('textarea, input, button, a[href], [tabindex]')]
        .filter((el) => el.tabIndex >= 0 && !el.disabled && !el.closest('[inert]'))
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width < 2 || r.height < 2;
        })
        .map((el) => el.outerHTML.slice(0, 120)),
    );
    assert.deepEqual(stops, [], 'no tab stop is hidden');
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'qv-a11y-e2e-'));
    // The first start loads slowly, so the starting screen can be checked.
    setScript({ load_ms: 4000, reply: kAnswer, chunk_ms: 2 });
    chat = await startFakeLlamaChat({ env: { FAKE_LLAMA_SCRIPT: scriptFile() } });
  });

  after(async () => {
    await chat?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('has no serious violation and no hidden stop on the starting screen', async () => {
    await page().getByText('Preparing your AI assistant...').waitFor(kTimeout);
    await check('the starting screen');
    await assertNoHiddenStop();
  });

  it('walks the empty chat by Tab, every stop in order and with a visible focus', async () => {
    setScript({ reply: kAnswer, chunk_ms: 2 });
    await ready();
    await page().getByRole('group', { name: 'Suggested prompts to get started' }).waitFor(kTimeout);
    await check('the empty chat');
    const stops = await assertTabWalk(page());
    assert.ok(
      stops.some((s) => /<textarea> "Message"/.test(s)),
      `the message box is a stop:\n${stops.join('\n')}`,
    );
  });

  it('walks a chat with an answer by Tab, and checks it, the row menu and the delete dialog', async () => {
    const input = page().getByPlaceholder('Message Quorvanta...');
    await input.fill('Show me a sample');
    await input.press('Enter');
    await ready();
    // The code block's buttons are named, not only titled.
    for (const [kind, name] of [
      ['copy', 'Copy Code'],
      ['download', 'Download file'],
    ])
      await page()
        .getByTestId('response')
        .locator(`[data-streamdown="code-block-${kind}-button"][aria-label="${name}"]`)
        .waitFor(kTimeout);
    const row = page().locator('[data-testid="chat-row"]').first();
    await row.waitFor(kTimeout);
    await check('the chat with messages');
    const stops = await assertTabWalk(page());
    for (const name of ['Copy Code', 'Download file', 'More']) {
      assert.ok(
        stops.some((s) => s.includes(`"${name}"`)),
        `"${name}" is a stop:\n${stops.join('\n')}`,
      );
    }

    await row.getByRole('button', { name: 'More' }).click();
    await page().getByRole('menuitem', { name: 'Delete' }).waitFor(kTimeout);
    await check('the sidebar row menu');
    const behind = await page().evaluate(() => {
      const input = document.querySelector('textarea[aria-label="Message"]');
      return { inert: Boolean(input?.closest('[inert]')), hidden: Boolean(input?.closest('[aria-hidden="true"]')) };
    });
    assert.deepEqual(behind, { inert: true, hidden: true }, 'the composer behind the menu is hidden and inert');
    // Closed, the menu hands the focus back to its button, which is no longer inert by then.
    await page().keyboard.press('Escape');
    await page()
      .getByRole('menu')
      .waitFor({ ...kTimeout, state: 'detached' });
    await page().waitForFunction(() => document.activeElement?.textContent === 'More', null, kTimeout);
    assert.equal(await page().evaluate(() => document.querySelectorAll('[inert]').length), 0);

    await row.getByRole('button', { name: 'More' }).click();
    await page().getByRole('menuitem', { name: 'Delete' }).click();
    const dialog = page().getByRole('alertdialog');
    await dialog.waitFor(kTimeout);
    await check('the delete dialog');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ ...kTimeout, state: 'detached' });
    await page().waitForFunction(() => !document.querySelector('[inert]'), null, kTimeout);
  });

  it('has no serious violation on the "Not Ready" screen, whose draft box is no tab stop', async () => {
    await chat.call('llama_server_stop', {});
    await heading('AI Assistant Not Ready').waitFor(kTimeout);
    await check('the "Not Ready" screen');
    await assertNoHiddenStop();
    await page().getByRole('button', { name: 'Start AI Engine' }).click();
    await ready();
  });

  it('has no serious violation on any settings tab, and walks each by Tab', async () => {
    await page()
      .getByRole('link', { name: /Settings/ })
      .click();
    await page().getByTestId('settings-page').waitFor(kTimeout);
    for (const name of ['Models', 'Response Style', 'Cache & History', 'Appearance', 'Data & Export']) {
      await page().getByRole('tab', { name, exact: true }).click();
      await page().getByRole('tabpanel').waitFor(kTimeout);
      if (name === 'Cache & History') await page().getByRole('region', { name: 'Context Cache' }).waitFor(kTimeout);
      await check(`the settings tab "${name}"`);
      await assertTabWalk(page());
    }
    assert.deepEqual(chat.problems().pageErrors, []);
  });

  it('has no serious violation with the model menu open, past its given name only', async () => {
    // A server runs but no model is chosen: the menu reads "Select model", named "Select a model".
    if (!(await chat.call('llama_server_status', {})).running)
      await chat.call('llama_server_start', { modelPath: chat.model, port: null });
    const state = { llamaCppModelPath: '', isModelLoaded: true };
    await chat.call('store.set', {
      path: 'settings.json',
      key: 'model-storage',
      value: JSON.stringify({ state, version: 0 }),
    });
    await chat.openChat();
    await ready();
    const menu = page().getByTestId('model-menu');
    assert.equal(await menu.getAttribute('aria-label'), 'Select a model');
    assert.equal((await menu.innerText()).trim(), 'Select model');
    await menu.click();
    await page().getByRole('menu').waitFor(kTimeout);
    assert.deepEqual(await check('the model menu'), [
      {
        rule: 'label-content-name-mismatch',
        why: 'the model menu keeps its given name "Select a model" beside the visible "Select model"',
      },
    ]);
    await page().keyboard.press('Escape');
    await page()
      .getByRole('menu')
      .waitFor({ ...kTimeout, state: 'detached' });
  });
});
