// A Chromium driven over its debugging pipe with no more than it takes to open a page, add a
// script before the page's own and evaluate an expression: only the Page domain is enabled (its
// scripts for new documents need it), never Network, so no devtools agent keeps a copy of what
// the page loads (Playwright enables the network agent on every page, which holds each body).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';

import { kChromiumArgs, kChromiumPath } from '../../frontend/e2e/harness.mjs';

export async function launchBareChromium() {
  const profile = mkdtempSync(`${tmpdir()}/qv-bare-chromium-`);
  const child = spawn(kChromiumPath, [...kChromiumArgs, `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
  });
  const [, , , toBrowser, fromBrowser] = child.stdio;
  const waiting = new Map();
  let nextId = 1;
  let pending = '';
  fromBrowser.setEncoding('utf8');
  fromBrowser.on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\0')) >= 0) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      const waiter = waiting.get(message.id);
      if (!waiter) continue;
      waiting.delete(message.id);
      if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
      else waiter.resolve(message.result);
    }
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject, method });
    toBrowser.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
  });

  /** A page in a context of its own; `goto` navigates, `evaluate` answers an expression's value. */
  const newContext = async () => {
    const { browserContextId } = await send('Target.createBrowserContext', { disposeOnDetach: true });
    const newPage = async () => {
      const { targetId } = await send('Target.createTarget', { url: 'about:blank', browserContextId });
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      return {
        addInitScript: async (source) => {
          await send('Page.enable', {}, sessionId);
          await send('Page.addScriptToEvaluateOnNewDocument', { source }, sessionId);
        },
        goto: (url) => send('Page.navigate', { url }, sessionId),
        evaluate: async (expression) => {
          const { result, exceptionDetails } = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
          if (exceptionDetails) throw new Error(`evaluate: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
          return result.value;
        },
        close: () => send('Target.closeTarget', { targetId }),
      };
    };
    return { newPage, close: () => send('Target.disposeBrowserContext', { browserContextId }) };
  };

  const close = async () => {
    await send('Browser.close').catch(() => undefined);
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
    if (child.exitCode === null) child.kill('SIGKILL');
    rmSync(profile, { recursive: true, force: true });
  };
  return { newContext, close };
}
