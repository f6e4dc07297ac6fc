// A chat against the fake llama-server behind the real program's server manager. The page may
// only reach 127.0.0.1:18081 (its content security policy), so this suite binds that port and
// must run alone: QUORVANTA_BIN=... node --test e2e/chat.test.mjs
import assert from 'node:assert/strict';
import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { installBridge, invokeInPage, kSkipReason, launchBrowser, openPage, quorvantaBin, startShell } from './harness.mjs';

const suite = quorvantaBin() ? describe : (name) => it(name, { skip: kSkipReason }, () => undefined);
const kTimeout = { timeout: 20_000 };
const kFake = fileURLToPath(new URL('../../tests/fakes/fake_llama_server.py', import.meta.url));
const kReply = 'Hello from the fake llama-server, streamed word by word.';

async function ok(page, command, args) {
  const answer = await invokeInPage(page, command, args);
  assert.equal(answer.ok, true, `${command} failed: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

function requests(log) {
  return readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((entry) => entry.event === 'request' && entry.method === 'POST' && entry.path.endsWith('/chat/completions'))
    // The manager's own warm-up request carries no Origin; the page's do.
    .filter((entry) => Object.keys(entry.headers).some((name) => name.toLowerCase() === 'origin'));
}

suite('a chat streamed from the local server', () => {
  let work;
  let shell;
  let browser;
  let opened;
  const log = () => join(work, 'fake.jsonl');
  const model = () => join(work, 'models', 'tiny.gguf');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'qv-chat-e2e-'));
    // The program looks for llama-server beside itself: a copy of it with the fake there.
    mkdirSync(join(work, 'bin', 'llama-server'), { recursive: true });
    mkdirSync(join(work, 'models'));
    writeFileSync(model(), 'GGUF');
    const bin = join(work, 'bin', 'quorvanta');
    copyFileSync(quorvantaBin(), bin);
    chmodSync(bin, 0o755);
    symlinkSync(kFake, join(work, 'bin', 'llama-server', 'llama-server'));
    process.env.QUORVANTA_BIN = bin;
    shell = await startShell({
      env: { FAKE_LLAMA_LOG: log(), FAKE_LLAMA_SCRIPT: JSON.stringify({ reply: kReply, chunk_ms: 700 }) },
    });
    browser = await launchBrowser();
    opened = await openPage(browser, shell);
    const { page } = opened;
    await installBridge(page);
    const setup = { state: { currentStep: 6, completed: true, skipped: false, useExternalModel: false }, version: 1 };
    await ok(page, 'store.set', { path: 'settings.json', key: 'setup-storage', value: JSON.stringify(setup) });
    const stored = { state: { llamaCppModelPath: model(), isModelLoaded: true }, version: 0 };
    await ok(page, 'store.set', { path: 'settings.json', key: 'model-storage', value: JSON.stringify(stored) });
    await page.goto(new URL('/', page.url()).href, { waitUntil: 'load' });
    await installBridge(page);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it('streams the first message, stores the conversation and both messages, and lists it', async () => {
    const { page } = opened;
    const input = page.getByPlaceholder('Message Quorvanta...');
    await input.waitFor(kTimeout);
    const chatId = await page.getByTestId('chat-page').getAttribute('data-chat-id');
    await input.fill('Hello there, how are you?');
    await input.press('Enter');

    await page.getByTestId('generating').getByText('Generating').waitFor({ ...kTimeout, state: 'attached' });
    // The text grows: a first part shows while the answer is still being written.
    await page.getByTestId('response').getByText(/^Hello/).waitFor(kTimeout);
    assert.notEqual(await page.getByTestId('response').innerText(), kReply);
    await page.locator('[data-testid="chat-page"][data-status="ready"]').waitFor(kTimeout);
    await page.getByTestId('response').getByText(kReply).waitFor(kTimeout);

    const sent = requests(log());
    assert.equal(sent.length, 1, 'exactly one chat request');
    const status = await ok(page, 'llama_server_status', {});
    const headers = Object.fromEntries(Object.entries(sent[0].headers).map(([k, v]) => [k.toLowerCase(), v]));
    assert.equal(headers.authorization, `Bearer ${status.api_key}`);
    const body = JSON.parse(sent[0].body);
    assert.deepEqual(Object.keys(body), [
      'model', 'max_tokens', 'temperature', 'top_p', 'frequency_penalty', 'presence_penalty', 'messages', 'stream',
    ]);
    assert.equal(body.model, 'local-model');
    assert.equal(body.stream, true);
    assert.equal(body.messages[0].role, 'system');
    assert.deepEqual(body.messages.slice(1), [{ role: 'user', content: 'Hello there, how are you?' }]);

    const conversation = await ok(page, 'get_conversation', { id: chatId });
    assert.equal(conversation.title, 'Hello there, how are you?');
    const messages = await ok(page, 'load_messages', { conversationId: chatId });
    assert.deepEqual(
      messages.map((m) => [m.role, JSON.parse(m.parts).map((part) => part.text).join('')]),
      [
        ['user', 'Hello there, how are you?'],
        ['assistant', kReply],
      ],
    );
    await page.locator(`[data-chat-id="${chatId}"]`).getByText('Hello there, how are you?').first().waitFor(kTimeout);

    // Reopened after a reload, the chat shows the stored pair.
    await page.goto(new URL(`/chat/${chatId}`, page.url()).href, { waitUntil: 'load' });
    await installBridge(page);
    await page.getByTestId('response').getByText(kReply).waitFor(kTimeout);
    await page.getByRole('article', { name: 'Your message' }).getByText('Hello there, how are you?').waitFor(kTimeout);
  });
});
