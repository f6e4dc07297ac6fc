// Shared set-up of the chat benchmarks: a copy of the program with a llama-server (real or fake)
// beside it, its loopback shell, Chromium on its page with the store marked "setup complete" and
// a model chosen, so the chat page starts the server through the program's own manager.
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { installBridge, invokeInPage, launchBrowser, openPage, startShell } from '../../frontend/e2e/harness.mjs';

/** The answer of a bridge call from the page; throws on a refusal. */
export async function ok(page, command, args) {
  const answer = await invokeInPage(page, command, args);
  if (!answer.ok) throw new Error(`${command} failed: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/**
 * Starts a copy of $QUORVANTA_BIN with `server` linked in as its llama-server, its loopback shell
 * and Chromium on its page, with the setup marked done and a model chosen. `prepare(work)` writes
 * what the run needs into the work dir and answers {modelPath, env} (env goes to the shell, and so
 * to the server it starts). Resolves with {work, shell, browser, page, close()}; close() removes
 * the work dir.
 */
export async function startChatPage({ server, prepare, startTimeoutMs = 60_000 }) {
  const source = process.env.QUORVANTA_BIN;
  if (!source) throw new Error('QUORVANTA_BIN is not set: point it at the built quorvanta program');
  const work = mkdtempSync(join(tmpdir(), 'qv-chat-bench-'));
  mkdirSync(join(work, 'bin', 'llama-server'), { recursive: true });
  mkdirSync(join(work, 'models'));
  const bin = join(work, 'bin', 'quorvanta');
  copyFileSync(source, bin);
  chmodSync(bin, 0o755);
  const beside = join(work, 'bin', 'llama-server', 'llama-server');
  // BENCH_SERVER_THREADS=N: a wrapper that adds "--threads N" (the program passes the server no
  // thread setting and drops LLAMA_ARG_* from its environment), so that its own time is steady.
  const threads = process.env.BENCH_SERVER_THREADS;
  if (threads) {
    if (!/^[1-9][0-9]*$/.test(threads)) throw new Error(`BENCH_SERVER_THREADS must be a positive number, not ${threads}`);
    writeFileSync(beside, `#!/bin/sh\nexec '${realpathSync(server)}' "$@" --threads ${threads}\n`, { mode: 0o755 });
  } else {
    symlinkSync(server, beside);
  }
  const { modelPath, env = {} } = prepare(work);

  process.env.QUORVANTA_BIN = bin;
  let shell;
  let browser;
  try {
    shell = await startShell({ env, startTimeoutMs });
    browser = await launchBrowser();
    const { page } = await openPage(browser, shell);
    await installBridge(page);
    const setup = { state: { currentStep: 6, completed: true, skipped: false, useExternalModel: false }, version: 1 };
    await ok(page, 'store.set', { path: 'settings.json', key: 'setup-storage', value: JSON.stringify(setup) });
    const model = { state: { llamaCppModelPath: modelPath, isModelLoaded: true }, version: 0 };
    await ok(page, 'store.set', { path: 'settings.json', key: 'model-storage', value: JSON.stringify(model) });
    const close = async () => {
      await browser.close();
      await shell.stop();
      rmSync(work, { recursive: true, force: true });
    };
    return { work, shell, browser, page, close };
  } catch (error) {
    await browser?.close();
    await shell?.stop().catch(() => undefined);
    rmSync(work, { recursive: true, force: true });
    throw error;
  } finally {
    process.env.QUORVANTA_BIN = source;
  }
}

/** Opens a route of the page (a full load) and puts the bridge on it again. */
export async function loadRoute(page, path) {
  await page.goto(new URL(path, page.url()).href, { waitUntil: 'load' });
  await installBridge(page);
}

/** Changes the route inside the running page (no reload), as a link in the page would. */
export async function pushRoute(page, path) {
  await page.evaluate((to) => {
    history.pushState(null, '', to);
    dispatchEvent(new PopStateEvent('popstate'));
  }, path);
}

/** Waits until the chat page for `chatId` shows its message box, ready to send. */
export async function waitForChatReady(page, chatId, timeout = 60_000) {
  await page.locator(`[data-testid="chat-page"][data-chat-id="${chatId}"][data-status="ready"]`).waitFor({ timeout });
  await page.getByPlaceholder('Message Quorvanta...').waitFor({ timeout });
}

/**
 * Stores a conversation `id` of `count` messages through the bridge, questions and the given
 * answers alternating, a few saves in flight (each takes the next index; the store orders by time).
 */
export async function storeConversation(page, id, count, answers, parallel = 4) {
  await ok(page, 'create_conversation', { data: { id, title: 'A long conversation', model_id: 'tiny.gguf', backend: 'llamacpp' } });
  await page.evaluate(
    async ([conversation, total, inFlight, texts]) => {
      let next = 0;
      const worker = async () => {
        while (next < total) {
          const index = next++;
          const user = index % 2 === 0;
          const text = user ? `Question ${index}: what about the sea and the river?` : texts[((index - 1) / 2) % texts.length];
          await window.__qvBridge.invoke('save_message', {
            data: { conversation_id: conversation, role: user ? 'user' : 'assistant', parts: JSON.stringify([{ type: 'text', text }]), model_used: null },
          });
        }
      };
      await Promise.all(Array.from({ length: inFlight }, worker));
    },
    [id, count, parallel, answers],
  );
}
