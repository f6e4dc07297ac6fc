// The settings page in Chromium against the real program's loopback shell, with the fake
// llama-server behind the real server manager and a model-hub stand-in on 127.0.0.1: the
// window title, every tab's main paths, the cache erase with the server's key, the export and
// "Delete All" (after which the open chat's next message stores its conversation again), and
// on the Models tab a download, Load, Unload and Load from File through the scripted dialog.
// The fake binds 127.0.0.1:18081: run under the shared lock.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startFakeLlamaChat, suite } from './harness.mjs';
import { startModelHub } from './modelHub.mjs';

const kTimeout = { timeout: 20_000 };
const kCatalogue = fileURLToPath(new URL('../src/lib/models/catalogueEntries.ts', import.meta.url));
const kHub = /const kModelHub = '([^']+)'/.exec(readFileSync(kCatalogue, 'utf8'))[1];
const kCatalogueIds = [...readFileSync(kCatalogue, 'utf8').matchAll(/^ {2}'([a-z0-9.-]+\/[a-z0-9.-]+)': \{$/gm)].map(
  (m) => m[1],
);
const kGemmaFile = 'gemma-3-270m-it-Q4_K_M.gguf';
const kReply = 'Settings reply.';
// A stored context size that none of the choices offers, as the wizard's hand-over may leave.
const kLocalConfig = {
  temperature: 0.2,
  maxTokens: 2048,
  topP: 0.9,
  numCtx: 1024,
  systemPrompt: '',
  gpuLayers: 999,
  kvCacheEnabled: true,
  maxSessionTokens: 2048,
  maxHistoryMessages: 20,
  stopSequences: [],
  seed: null,
  visionModelMaxContext: 32768,
};

suite('the settings page', () => {
  let chat;
  let hub;
  let work;
  const page = () => chat.page();
  const path = (name) => join(work, name);
  const toast = (text) => page().locator('[data-sonner-toast]').filter({ hasText: text }).first();
  const tab = (name) => page().getByRole('tab', { name, exact: true });
  const row = (id) => page().locator(`[data-testid="model-row"][data-model-id="${id}"]`);
  const shownRows = () =>
    page()
      .locator('[data-testid="setting-row"]')
      .evaluateAll((rows) => rows.map((r) => r.dataset.label));
  const storedConfig = async () =>
    JSON.parse(await chat.call('store.get', { path: 'settings.json', key: 'model-storage' })).state;
  const running = async () => (await chat.call('llama_server_status', {})).running;
  const startServer = () => chat.call('llama_server_start', { modelPath: chat.model, port: null, ctxSize: 2048 });
  const waitUntil = async (what, check, ms = 20_000) => {
    const deadline = Date.now() + ms;
    while (!(await check())) {
      if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
      await page().waitForTimeout(100);
    }
  };
  const titles = () => [...chat.shell.output().matchAll(/Window title "([^"]*)"/g)].map((m) => m[1]);

  async function openSettings() {
    await page()
      .getByRole('link', { name: /Settings/ })
      .click();
    await page().getByTestId('settings-page').waitFor(kTimeout);
  }

  async function sendInChat(text) {
    const input = page().getByPlaceholder('Message Quorvanta...');
    await input.waitFor(kTimeout);
    await input.fill(text);
    await input.press('Enter');
    await page().locator('[data-testid="chat-page"][data-status="ready"]').waitFor(kTimeout);
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'qv-settings-e2e-'));
    writeFileSync(path('own.gguf'), 'GGUF');
    // One answer per dialog, in the order they open: the export, then "Load from File".
    writeFileSync(path('dialogs.json'), JSON.stringify([path('export.json'), path('own.gguf')]));
    hub = await startModelHub();
    chat = await startFakeLlamaChat({
      script: { reply: kReply, chunk_ms: 10 },
      env: { QUORVANTA_DIALOG_SCRIPT: path('dialogs.json') },
      localConfig: kLocalConfig,
    });
    // The page always downloads from the real hub: its calls are sent to the stand-in.
    await page()
      .context()
      .route('**/__ipc/download_gguf_model', (route) => {
        const args = JSON.parse(route.request().postData());
        assert.ok(args.url.startsWith(`${kHub}/`), `the page asked the real hub: ${args.url}`);
        return route.continue({ postData: JSON.stringify({ ...args, url: hub.origin + args.url.slice(kHub.length) }) });
      });
    await page().locator('[data-testid="chat-page"][data-status="ready"]').waitFor(kTimeout);
  });

  after(async () => {
    await chat?.close();
    await hub?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('opens from the sidebar on the Models tab and names the window', async () => {
    await openSettings();
    assert.equal(new URL(page().url()).pathname, '/settings');
    assert.equal(await tab('Models').getAttribute('aria-selected'), 'true');
    await waitUntil('the settings title', () => titles().at(-1) === 'Quorvanta.app - Settings');
    await page().getByTestId('current-model').getByText('tiny.gguf').waitFor(kTimeout);
    // Nothing downloaded: every catalogue model, in order, offers a download.
    const rows = page().getByTestId('model-row');
    assert.deepEqual(await rows.evaluateAll((all) => all.map((r) => r.dataset.modelId)), kCatalogueIds);
    assert.equal(kCatalogueIds.length, 12);
    assert.equal(await rows.getByRole('button', { name: 'Download' }).count(), 12);
  });

  it('shows the simple rows, a stored 1024 context as the first choice, and writes the advanced fields', async () => {
    await tab('Response Style').click();
    assert.deepEqual(await shownRows(), ['Simple Mode', 'Creativity', 'Response Length', 'Context']);
    assert.equal(await page().getByRole('combobox', { name: 'Context' }).inputValue(), '2048');
    assert.equal((await storedConfig()).localConfig.numCtx, 1024, 'the shown choice is not written');

    await page().getByRole('switch', { name: 'Simple Mode' }).click();
    assert.deepEqual(await shownRows(), [
      'Simple Mode',
      'Creativity',
      'Response Length',
      'Focus',
      'Avoid Repetition',
      'Context',
      'Speed Mode',
      'Vision Context',
      'System Prompt',
      'Stop Sequences',
      'Fixed Seed',
    ]);
    await page().getByRole('textbox', { name: 'Stop Sequences' }).pressSequentially('END, ###');
    await page().getByRole('spinbutton', { name: 'Fixed Seed' }).fill('42');
    await waitUntil('the stored fields', async () => {
      const { localConfig } = await storedConfig();
      return localConfig.seed === 42 && JSON.stringify(localConfig.stopSequences) === '["END","###"]';
    });
  });

  it("clears the running server's cache with its key, says when it is not running, and hides the card after a stop", async () => {
    await tab('Cache & History').click();
    await page().getByRole('region', { name: 'Context Cache' }).waitFor(kTimeout);
    await page().getByRole('button', { name: 'Clear Cache' }).click();
    await toast('Context cache cleared').waitFor(kTimeout);
    const erase = chat.records().filter((e) => e.event === 'request' && e.path.startsWith('/slots/0?action=erase'));
    assert.equal(erase.length, 1);
    assert.match(erase[0].headers.Authorization ?? '', /^Bearer \S+/);

    // The card still shows until the next poll: the erase now finds no server.
    await chat.call('llama_server_stop', {});
    // The first status call after the stop comes within one poll period (5 s; 10 s on a busy
    // machine), and its answer hides the card.
    const nextPoll = page().waitForRequest((r) => new URL(r.url()).pathname === '/__ipc/llama_server_status', {
      timeout: 10_000,
    });
    await page().getByRole('button', { name: 'Clear Cache' }).click();
    await toast('AI is not running').waitFor(kTimeout);
    await (await nextPoll).response();
    await page()
      .getByRole('region', { name: 'Context Cache' })
      .waitFor({ state: 'detached', ...kTimeout });
  });

  it('recolours the page at once when an accent swatch is picked', async () => {
    await tab('Appearance').click();
    await page().getByRole('group', { name: 'Accent Color' }).getByRole('button', { name: 'Blue' }).click();
    const primary = await page().evaluate(() => document.documentElement.style.getPropertyValue('--primary'));
    assert.equal(primary, 'oklch(0.623 0.214 259.815)');
    assert.equal(new URL(page().url()).pathname, '/settings');
  });

  it('warns on an empty export, counts deletions, and the open chat stores its next message again', async () => {
    await tab('Data & Export').click();
    await page().getByRole('button', { name: 'Export All Conversations' }).click();
    await toast('No conversations to export').waitFor(kTimeout);
    await page().getByRole('button', { name: 'Delete All Conversations' }).click();
    await page().getByRole('alertdialog').getByRole('button', { name: 'Delete All' }).click();
    await toast('Deleted 0 conversations').waitFor(kTimeout);

    // A chat with one message; the export writes it where the (first) dialog answer says.
    await startServer();
    await page().getByRole('button', { name: 'New Chat' }).click();
    await sendInChat('First message of the kept chat');
    const chatPath = new URL(page().url()).pathname;
    const id = chatPath.split('/').at(-1);
    await waitUntil(
      'both messages stored',
      async () => (await chat.call('load_messages', { conversationId: id })).length === 2,
    );
    await openSettings();
    await tab('Data & Export').click();
    await page().getByRole('button', { name: 'Export All Conversations' }).click();
    await toast('Exported 1 conversation(s)').waitFor(kTimeout);
    const exported = JSON.parse(readFileSync(path('export.json'), 'utf8'));
    assert.deepEqual(
      exported.map((e) => e.conversation.id),
      [id],
    );
    assert.equal(exported[0].messages.length, 2);

    await page().getByRole('button', { name: 'Delete All Conversations' }).click();
    await page().getByRole('alertdialog').getByRole('button', { name: 'Delete All' }).click();
    await toast('Deleted 1 conversation').waitFor(kTimeout);
    assert.deepEqual(await chat.call('list_conversations', { includeArchived: true }), []);

    // Back in the deleted chat, the next message creates the conversation again.
    await page().goBack();
    await page().waitForURL((url) => url.pathname === chatPath, kTimeout);
    await sendInChat('Sent after Delete All');
    await waitUntil(
      'the re-created conversation',
      async () => (await chat.call('load_messages', { conversationId: id })).length === 2,
    );
    const [conversation] = await chat.call('list_conversations', { includeArchived: true });
    assert.equal(conversation?.id, id);
    assert.equal(conversation.title, 'Sent after Delete All');
  });

  it('downloads a catalogue model with live progress and offers to load it', async () => {
    // A model file begins with the GGUF magic: the server is refused any other file.
    hub.files(kGemmaFile, {
      body: Buffer.concat([Buffer.from('GGUF'), Buffer.alloc(512 * 1024 - 4, 3)]),
      chunks: 20,
      chunkMs: 100,
    });
    await openSettings();
    await row('google/gemma-3').getByRole('button', { name: 'Download' }).click();
    await row('google/gemma-3').getByText('Downloading model file...').waitFor(kTimeout);
    assert.equal(await row('google/gemma-3').getByRole('button', { name: 'Downloading' }).isDisabled(), true);
    await toast('Gemma 3 downloaded!').waitFor(kTimeout);
    await row('google/gemma-3').getByText('Downloaded', { exact: true }).waitFor(kTimeout);
    await row('google/gemma-3').getByRole('button', { name: 'Load' }).waitFor(kTimeout);
    assert.ok(existsSync(join(chat.shell.dataDir, 'models', kGemmaFile)));
    assert.equal(await row('google/gemma-3').getByTestId('row-progress').count(), 0);
  });

  it('loads a model by stopping the running server without starting one', async () => {
    if (!(await running())) await startServer();
    const starts = chat.starts().length;
    await row('google/gemma-3').getByRole('button', { name: 'Load' }).click();
    await toast(`Selected: ${kGemmaFile}`).waitFor(kTimeout);
    assert.equal(await running(), false);
    // The store writes without waiting: read it until it holds the choice.
    const chosen = join(chat.shell.dataDir, 'models', kGemmaFile);
    await waitUntil('the stored model path', async () => (await storedConfig()).llamaCppModelPath === chosen);
    // The chosen row is active, first and has no button.
    await page().locator('[data-testid="model-row"]').first().and(row('google/gemma-3')).waitFor(kTimeout);
    assert.equal(await row('google/gemma-3').getAttribute('data-active'), 'true');
    assert.equal(await row('google/gemma-3').getByRole('button').count(), 0);
    await page().waitForTimeout(1000);
    assert.equal(chat.starts().length, starts, 'no server was started');
  });

  it('unloads the running model, then loads one from a file through the dialog', async () => {
    await startServer();
    await page()
      .getByRole('region', { name: 'Current Model' })
      .getByText('Active', { exact: true })
      .waitFor({ timeout: 10_000 });
    await page().getByRole('button', { name: 'Unload' }).click();
    await toast('AI stopped').waitFor(kTimeout);
    await page()
      .getByRole('region', { name: 'Current Model' })
      .getByText('Inactive', { exact: true })
      .waitFor({ timeout: 6_000 }); // the next poll
    assert.equal(await running(), false);

    await page().getByRole('button', { name: 'Load from File' }).click();
    await toast('Selected: own.gguf').waitFor(kTimeout);
    await waitUntil('the stored model path', async () => (await storedConfig()).llamaCppModelPath === path('own.gguf'));
  });

  it('sends "Browse more" to the opener and restores the window title on leaving', async () => {
    const url = page().url();
    await page().getByRole('link', { name: 'Browse more on Hugging Face' }).click();
    await waitUntil('the opener', () => chat.shell.output().includes(`${kHub}/models?library=gguf&sort=trending`));
    assert.equal(page().url(), url);
    await page().getByRole('button', { name: 'New Chat' }).click();
    await waitUntil('the restored title', () => titles().at(-1) === 'Quorvanta.app');
    assert.deepEqual(chat.problems().pageErrors, []);
  });
});
