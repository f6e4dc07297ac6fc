// The page's shell in Chromium against the real program's loopback shell and its real store:
// routes, persisted settings across a restart, the sidebar's list with export and delete, the
// virtual list, the sidebar shortcut, its sheet on a narrow screen and drafts.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';

import { installBridge, invokeInPage, launchBrowser, openPage, startShell, suite, until } from './harness.mjs';

const kChatPath = /\/chat\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const kTimeout = { timeout: 15_000 };

const setupEntry = (completed) =>
  JSON.stringify({ state: { currentStep: 6, completed, skipped: false, useExternalModel: false }, version: 1 });

async function ok(page, command, args) {
  const answer = await invokeInPage(page, command, args);
  assert.equal(answer.ok, true, `${command} failed: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

// Marks setup complete in the native store, the way the wizard's store writes it.
async function completeSetup(page) {
  await installBridge(page);
  await ok(page, 'store.set', { path: 'settings.json', key: 'setup-storage', value: setupEntry(true) });
}

async function createConversation(page, title, id = randomUUID()) {
  return ok(page, 'create_conversation', { data: { id, title, model_id: '/models/m.gguf', backend: 'llamacpp' } });
}

async function reloadTo(page, path) {
  await page.goto(new URL(path, page.url()).href, { waitUntil: 'load' });
  await installBridge(page);
}

suite('the page against the real program', () => {
  let work;
  let shell;
  let browser;
  let opened;
  const exportPath = () => join(work, 'export.json');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'qv-page-e2e-'));
    writeFileSync(join(work, 'dialogs.json'), JSON.stringify([exportPath()]));
    shell = await startShell({ env: { QUORVANTA_DIALOG_SCRIPT: join(work, 'dialogs.json') } });
    browser = await launchBrowser();
    opened = await openPage(browser, shell);
    await completeSetup(opened.page);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it('lands "/", "/foo" and "/index.html" on a new chat without an entry for the address asked', async () => {
    const { context } = opened;
    // Each tab opens the printed address's token with its path, as a user's new tab would.
    const token = `?token=${shell.token}`;
    const baseline = await context.newPage();
    await baseline.goto(`${shell.origin}/chat/${randomUUID()}${token}`);
    const directLength = await baseline.evaluate(() => history.length);
    await baseline.close();

    const seen = new Set();
    for (const path of ['/', '/foo', '/index.html']) {
      const page = await context.newPage();
      await page.goto(`${shell.origin}${path}${token}`);
      await page.waitForURL(kChatPath, kTimeout);
      await page.getByTestId('chat-page').waitFor(kTimeout);
      seen.add(new URL(page.url()).pathname);
      assert.equal(await page.evaluate(() => history.length), directLength, `${path} left no history entry`);
      await page.close();
    }
    assert.equal(seen.size, 3, 'every landing is a fresh chat id');
  });

  it('lists a conversation under "Today", opens it on click, exports it and deletes it after confirming', async () => {
    const { page, problems } = opened;
    const conversation = await createConversation(page, 'Trip: Rome & Paris');
    await ok(page, 'save_message', {
      data: {
        conversation_id: conversation.id,
        role: 'user',
        parts: '[{"type":"text","text":"hi"}]',
        model_used: null,
      },
    });
    await reloadTo(page, '/');
    await page.waitForURL(kChatPath, kTimeout);

    const today = page.getByRole('region', { name: 'Today' });
    const row = today.locator(`[data-chat-id="${conversation.id}"]`);
    await row.waitFor(kTimeout);
    assert.equal(await row.locator('.truncate').innerText(), 'Trip: Rome & Paris');

    await row.getByText('Trip: Rome & Paris').click();
    await page.waitForURL(`**/chat/${conversation.id}`, kTimeout);
    await page.locator(`[data-chat-id="${conversation.id}"][data-active="true"]`).waitFor(kTimeout);

    // Export through the scripted save dialog.
    await row.hover();
    await row.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Export' }).click();
    await page.getByText('Conversation exported').waitFor(kTimeout);
    const exported = JSON.parse(readFileSync(exportPath(), 'utf8'));
    const fresh = await ok(page, 'export_conversation', { id: conversation.id });
    assert.deepEqual({ ...exported, exported_at: null }, { ...fresh, exported_at: null });
    assert.equal(exported.messages.length, 1);
    assert.match(readFileSync(exportPath(), 'utf8'), /^\{\n {2}"conversation": \{\n {4}"id": /);

    // Delete with the exact confirmation texts; the open chat stays where it is.
    await row.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.waitFor(kTimeout);
    assert.equal(await dialog.getByRole('heading').innerText(), 'Are you absolutely sure?');
    await dialog
      .getByText('This action cannot be undone. This will permanently delete this conversation from your device.', {
        exact: true,
      })
      .waitFor(kTimeout);
    assert.deepEqual(await dialog.getByRole('button').allInnerTexts(), ['Cancel', 'Continue']);
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('Chat deleted successfully').waitFor(kTimeout);
    assert.equal(await row.count(), 0);
    assert.match(page.url(), new RegExp(`/chat/${conversation.id}$`));
    assert.equal(await ok(page, 'get_conversation', { id: conversation.id }), null);
    await page.getByText('Your conversations will appear here once you start chatting!').waitFor(kTimeout);

    assert.deepEqual(problems.pageErrors, [], 'no uncaught page error');
    assert.deepEqual(problems.csp, [], 'no CSP violation');
    assert.deepEqual(problems.consoleErrors, [], 'no console error');
  });

  it('switches to the virtual list above 50 conversations', async () => {
    const { page } = opened;
    for (let i = 0; i < 50; i += 1) await createConversation(page, `Chat ${i}`);
    await reloadTo(page, '/');
    await page.getByTestId('chat-history-plain').waitFor(kTimeout);
    assert.equal(await page.getByTestId('chat-row').count(), 50);

    await createConversation(page, 'Chat 50');
    await reloadTo(page, '/');
    const list = page.getByTestId('chat-history-virtual');
    await list.waitFor(kTimeout);
    const box = await list.boundingBox();
    assert.equal(Math.round(box.height), 600);
    const rows = await page.getByTestId('chat-row').count();
    assert.ok(rows > 0 && rows < 51, `only the visible rows are built (${rows})`);
    // The newest conversation comes first, under its group label.
    await page.locator('[data-chat-id]').first().getByText('Chat 50').waitFor(kTimeout);
  });

  it('collapses and brings back the sidebar with Control+B', async () => {
    const { page } = opened;
    const sidebar = page.getByTestId('sidebar');
    await sidebar.waitFor(kTimeout);
    assert.equal(await sidebar.getAttribute('data-state'), 'expanded');
    await page.keyboard.press('Control+b');
    await page.waitForFunction(
      () => document.querySelector('[data-testid="sidebar"]')?.getAttribute('data-state') === 'collapsed',
    );
    const panel = page.locator('[data-sidebar="sidebar"]');
    await page.waitForFunction(
      () => document.querySelector('[data-sidebar="sidebar"]').getBoundingClientRect().right <= 0,
    );
    await page.keyboard.press('Control+b');
    await page.waitForFunction(
      () => document.querySelector('[data-testid="sidebar"]')?.getAttribute('data-state') === 'expanded',
    );
    await page.waitForFunction(
      () => document.querySelector('[data-sidebar="sidebar"]').getBoundingClientRect().left === 0,
    );
    assert.ok(await panel.isVisible());
  });

  it('opens the sidebar as an 18rem sheet below 768 px, where a long title is cut short', async () => {
    const { page } = opened;
    const title = 'A conversation whose title is far too long for the sidebar to show it whole';
    await createConversation(page, title);
    await page.setViewportSize({ width: 700, height: 720 });
    try {
      await reloadTo(page, '/');
      await page.getByTestId('chat-page').waitFor(kTimeout);
      await page.keyboard.press('Control+b');
      const sheet = page.locator('[data-sidebar="sidebar"][data-mobile="true"]');
      await sheet.waitFor(kTimeout);
      const row = sheet.getByTestId('chat-row').filter({ hasText: title });
      await row.waitFor(kTimeout);
      const shown = await sheet.evaluate((element, text) => {
        const span = [...element.querySelectorAll('span.truncate')].find((s) => s.textContent === text);
        return {
          width: element.getBoundingClientRect().width,
          rem: parseFloat(getComputedStyle(document.documentElement).fontSize),
          cut: span.scrollWidth > span.clientWidth,
          right: span.getBoundingClientRect().right,
        };
      }, title);
      assert.equal(shown.width, 18 * shown.rem);
      assert.ok(shown.cut, 'the title is cut short');
      assert.ok(shown.right <= shown.width, 'the title stays inside the sheet');
      await page.keyboard.press('Escape');
      await sheet.waitFor({ ...kTimeout, state: 'detached' });
    } finally {
      await page.setViewportSize({ width: 1280, height: 720 });
    }
  });

  it('opens a new chat with Control+Alt+N and the settings with Control+Alt+comma', async () => {
    const { page } = opened;
    await reloadTo(page, '/');
    await page.waitForURL(kChatPath, kTimeout);
    const first = page.url();
    await page.keyboard.press('Control+n');
    await page.keyboard.press('Alt+n');
    assert.equal(page.url(), first, 'one modifier alone does nothing');
    await page.keyboard.press('Control+Alt+n');
    await page.waitForURL((url) => kChatPath.test(url.pathname) && url.href !== first, kTimeout);
    await page.keyboard.press('Control+Alt+Comma');
    await page.waitForURL('**/settings', kTimeout);
    await page.getByTestId('settings-page').waitFor(kTimeout);
  });

  it('keeps a draft across a reload', async () => {
    const { page } = opened;
    const path = `/chat/${randomUUID()}`;
    await reloadTo(page, path);
    const input = page.getByRole('textbox', { name: 'Message' });
    await input.fill('half a thought');
    await page.waitForFunction((key) => localStorage.getItem(key) === 'half a thought', `chat-draft-${path.slice(6)}`);
    await reloadTo(page, path);
    await page.waitForFunction(() => document.querySelector('textarea')?.value === 'half a thought', null, kTimeout);
  });

  it('keeps settings written through the page across a restart of the program', async () => {
    const { page } = opened;
    const entry = JSON.stringify({ state: { accentColor: 'blue', userMessageColor: 'green' }, version: 0 });
    await ok(page, 'store.set', { path: 'settings.json', key: 'settings-storage', value: entry });
    // An old model entry: the page's own store takes it and writes it back as version 0.
    const model = { localConfig: { numCtx: 4096 }, llamaCppModelPath: '/models/m.gguf', isModelLoaded: true };
    await ok(page, 'store.set', {
      path: 'settings.json',
      key: 'model-storage',
      value: JSON.stringify({ state: model, version: 3 }),
    });
    await reloadTo(page, '/');
    // Taken as version 0, and the loaded flag set from the server's status: none runs.
    await until(
      async () => {
        const stored = JSON.parse(await ok(page, 'store.get', { path: 'settings.json', key: 'model-storage' }));
        return stored.version === 0 && stored.state.isModelLoaded === false;
      },
      'model-storage at version 0 with the loaded flag off',
      kTimeout.timeout,
    );
    await browser.close();
    browser = undefined;
    await shell.stop({ keep: true });

    const root = shell.dirs.root;
    shell = await startShell({ root });
    const onDisk = JSON.parse(readFileSync(join(shell.dataDir, 'settings.json'), 'utf8'));
    assert.equal(onDisk['settings-storage'], entry);
    // Written back whole, the other keys unchanged and the projector pairs added.
    assert.deepEqual(JSON.parse(onDisk['model-storage']), {
      state: { ...model, isModelLoaded: false, mmprojPairs: {} },
      version: 0,
    });
    browser = await launchBrowser();
    opened = await openPage(browser, shell);
    // Setup stays complete and the stored accent colour is applied.
    await opened.page.waitForURL(kChatPath, kTimeout);
    await opened.page.waitForFunction(
      () => document.documentElement.style.getPropertyValue('--primary') === 'oklch(0.623 0.214 259.815)',
      null,
      kTimeout,
    );
    // The model status light follows the server, not a flag stored by a run whose server is gone.
    await opened.page.getByRole('heading', { name: 'AI Assistant Not Ready' }).waitFor(kTimeout);
    await opened.page.getByTestId('model-status-dot').and(opened.page.locator('.bg-gray-400')).waitFor(kTimeout);
  });

  it('leaves the settings file alone while the page only polls the server', async () => {
    const file = join(shell.dataDir, 'settings.json');
    const before = statSync(file, { bigint: true }).mtimeNs;
    // Longer than the page's 10 s status poll, whose answer agrees with the flag.
    await opened.page.waitForTimeout(11_000);
    assert.equal(statSync(file, { bigint: true }).mtimeNs, before);
  });
});
