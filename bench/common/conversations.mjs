// A loopback shell whose store holds many conversations (setup done), made through the bridge
// with several calls in flight at once.
import { randomUUID } from 'node:crypto';

import { installBridge, launchBrowser, openPage, startShell } from '../../frontend/e2e/harness.mjs';
import { fixed } from './stats.mjs';

/** Makes `count` conversations through `create_conversation`; answers their ids in order. */
export async function makeConversations(page, count, parallel = 6) {
  const ids = Array.from({ length: count }, () => randomUUID());
  await page.evaluate(
    async ([list, inFlight]) => {
      let next = 0;
      const worker = async () => {
        while (next < list.length) {
          const index = next++;
          await window.__qvBridge.invoke('create_conversation', {
            data: { id: list[index], title: `Conversation ${index}: notes on topic ${index % 97}`, model_id: '/models/m.gguf', backend: 'llamacpp' },
          });
        }
      };
      await Promise.all(Array.from({ length: inFlight }, worker));
    },
    [ids, parallel],
  );
  return ids;
}

const kSetupDone = JSON.stringify({
  state: { currentStep: 6, completed: true, skipped: false, useExternalModel: false },
  version: 1,
});

/**
 * Starts the shell and Chromium, marks setup complete and makes `count` conversations. Answers
 * {shell, browser, createdInSeconds}; the page used for filling is left open.
 */
export async function startFilledShell(count, parallel = 6) {
  const shell = await startShell({ startTimeoutMs: 60_000 });
  const browser = await launchBrowser();
  try {
    const { page } = await openPage(browser, shell);
    await installBridge(page);
    await page.evaluate((value) => window.__qvBridge.invoke('store.set', { path: 'settings.json', key: 'setup-storage', value }), kSetupDone);
    const madeStart = Date.now();
    await makeConversations(page, count, parallel);
    return { shell, browser, createdInSeconds: fixed((Date.now() - madeStart) / 1000, 1) };
  } catch (error) {
    await browser.close();
    await shell.stop();
    throw error;
  }
}
