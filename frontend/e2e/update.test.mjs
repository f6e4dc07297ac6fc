// Updates in Chromium against installed copies of the real program in the loopback shell,
// pointed at a loopback HTTPS feed: the card with the version and rendered notes over the setup
// wizard, a notes link sent to the opener, "Later", a tampered package refused, a copy run from
// its build tree refused, and a real update of an installed copy from version A to version B
// that restarts as B. Then the program as built by default, with no feed: it asks nothing.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  freePort,
  installBridge,
  invokeInPage,
  kSkipReason,
  launchBrowser,
  openPage,
  quorvantaBin,
  startShell,
} from './harness.mjs';
import { flipped, installCopy, kManifestPath, startUpdateFeed, updateBuild } from './updateFeed.mjs';

const build = updateBuild();
const suite = build.skip ? (name) => it(name, { skip: build.skip }, () => undefined) : describe;
const kTimeout = { timeout: 30_000 };
const kNotes = '**Faster** start-up.\n\nSee [the release notes](https://example.org/releases/notes).';

suite('updates from the loopback feed', () => {
  let feed;
  let browser;
  let work;
  let copies = 0;
  const running = [];

  before(async () => {
    work = mkdtempSync(`${tmpdir()}/qv-update-e2e-`);
    feed = await startUpdateFeed(build);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    for (const shell of running) await shell.stop().catch(() => undefined);
    await feed?.close();
    rmSync(work, { recursive: true, force: true });
  });

  // A fresh installed copy of version A, running in the loopback shell on a port of its own.
  async function startCopyA() {
    const prefix = join(work, `prefix-${(copies += 1)}`);
    const bin = installCopy(build, 'a', prefix);
    const shell = await startShell({ bin, args: ['--port', String(await freePort())] });
    running.push(shell);
    return { shell, root: join(prefix, 'lib', 'quorvanta') };
  }

  // Opens the page and waits until it has asked the feed (and that answer has been shown).
  async function openAfterCheck(address) {
    const checks = feed.requests.filter((path) => path === kManifestPath).length;
    const opened = await openPage(browser, address);
    await opened.page.getByText('Welcome to Quorvanta').waitFor(kTimeout);
    const deadline = Date.now() + kTimeout.timeout;
    while (feed.requests.filter((path) => path === kManifestPath).length === checks) {
      assert.ok(Date.now() < deadline, 'the page asked the feed');
      await opened.page.waitForTimeout(50);
    }
    await opened.page.waitForTimeout(500);
    return opened;
  }

  const offerB = (body, options = {}) =>
    feed.offer(build.versions.b, {
      body,
      signature: feed.sign(feed.packageB, `version:${build.versions.b}`),
      notes: kNotes,
      ...options,
    });

  it('shows no card when nothing newer is offered, nor when the feed has no manifest', async () => {
    const { shell } = await startCopyA();
    feed.publish({ version: build.versions.a, platforms: {} });
    const same = await openAfterCheck(shell);
    assert.equal(await same.page.getByText('Update Available').count(), 0);
    assert.deepEqual(same.problems.consoleErrors, []);
    await same.context.close();

    feed.publish(null);
    const missing = await openAfterCheck(shell);
    assert.equal(await missing.page.getByText('Update Available').count(), 0);
    assert.ok(
      missing.problems.consoleErrors.some((text) => text.startsWith('Failed to check for updates:')),
      missing.problems.consoleErrors.join('\n'),
    );
    await missing.context.close();
  });

  it('offers version B over the wizard with its notes; a notes link goes to the opener; Later hides it until a reload', async () => {
    const { shell } = await startCopyA();
    offerB(readFileSync(feed.packageB));
    const { context, page } = await openPage(browser, shell);
    await page.getByText('Update Available').waitFor(kTimeout);
    await page.getByText(`Version ${build.versions.b} is ready to install`).waitFor(kTimeout);
    assert.equal(await page.getByTestId('update-notes').locator('strong').textContent(), 'Faster');
    // The wizard's code loads after the settings file opens, so it may come after the card.
    await page.getByText('Welcome to Quorvanta').waitFor(kTimeout);
    assert.ok(await page.getByText('Update Available').isVisible(), 'the card stays over the wizard');

    const url = page.url();
    await page.getByRole('link', { name: 'the release notes' }).click();
    await page.waitForTimeout(500);
    assert.equal(page.url(), url, 'a notes link never navigates the page');
    assert.match(shell.output(), /Open url "https:\/\/example\.org\/releases\/notes"/);

    await page.getByRole('button', { name: 'Later' }).click();
    await page.getByText('Update Available').waitFor({ ...kTimeout, state: 'detached' });
    await page.reload({ waitUntil: 'load' });
    await page.getByText('Update Available').waitFor(kTimeout);
    await context.close();
  });

  it('refuses a tampered package with the error card and leaves the installed copy alone', async () => {
    const { shell, root } = await startCopyA();
    offerB(flipped(readFileSync(feed.packageB)), { pieceMs: 20 });
    const { context, page } = await openPage(browser, shell);
    await page.getByRole('button', { name: 'Install Now' }).click(kTimeout);
    await page.getByText('Downloading Update').waitFor(kTimeout);
    await page.getByText('Update Error').waitFor(kTimeout);
    await page.getByText('Failed to install update').waitFor(kTimeout);
    assert.ok(await page.getByRole('button', { name: 'Retry' }).isVisible());
    assert.match(shell.output(), /Update not installed: the package does not verify/);
    assert.equal(readlinkSync(join(root, 'current')), build.versions.a);
    assert.deepEqual(readdirSync(root).sort(), [build.versions.a, 'current']);
    await context.close();
  });

  it('refuses to install into a copy run from its build tree, before any download, and logs why', async () => {
    const shell = await startShell({
      bin: join(build.binaryDir, 'update-a', 'quorvanta'),
      args: ['--port', String(await freePort())],
    });
    running.push(shell);
    offerB(readFileSync(feed.packageB));
    const downloads = () => feed.requests.filter((path) => path !== kManifestPath).length;
    const before = downloads();
    const { context, page } = await openPage(browser, shell);
    await page.getByRole('button', { name: 'Install Now' }).click(kTimeout);
    await page.getByText('Update Error').waitFor(kTimeout);
    assert.match(shell.output(), /Update not installed: \S+\/update-a\/quorvanta runs from its build tree/);
    assert.equal(downloads(), before, 'no download');
    await context.close();
    await shell.stop();
  });

  it('downloads B with its progress, installs it beside A and comes back as B', async () => {
    const { shell, root } = await startCopyA();
    offerB(readFileSync(feed.packageB), { pieceMs: 30 });
    const { context, page } = await openPage(browser, shell);
    await page.getByRole('button', { name: 'Install Now' }).click(kTimeout);
    await page.getByText('Downloading Update').waitFor(kTimeout);
    await page.getByText(/^\d+%$/).waitFor(kTimeout);

    // The same process runs B now: a new address line with a new token.
    const restarted = await shell.addressAt(1, 60_000);
    await context.close();
    const again = await openAfterCheck(restarted);
    await installBridge(again.page);
    assert.deepEqual(await invokeInPage(again.page, 'app.version', {}), { ok: true, value: build.versions.b });
    assert.equal(await again.page.getByText('Update Available').count(), 0, 'B is the newest release');
    assert.equal(readlinkSync(join(root, 'current')), build.versions.b);
    assert.deepEqual(readdirSync(root).sort(), [build.versions.a, build.versions.b, 'current']);
    assert.match(shell.output(), /Restarting as/);
    await again.context.close();
    await shell.stop();
  });
});

const plain = quorvantaBin() ? describe : (name) => it(name, { skip: kSkipReason }, () => undefined);

plain('a build without a feed', () => {
  it('answers no update, shows no card and opens no connection', async () => {
    // Every request of the program would go through this proxy, which only counts connections.
    let connections = 0;
    const proxy = createServer((socket) => {
      connections += 1;
      socket.destroy();
    });
    await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
    const through = `http://127.0.0.1:${proxy.address().port}`;
    const shell = await startShell({
      env: { https_proxy: through, HTTPS_PROXY: through, http_proxy: through, no_proxy: '', NO_PROXY: '' },
    });
    const browser = await launchBrowser();
    try {
      const { page } = await openPage(browser, shell);
      await page.getByText('Welcome to Quorvanta').waitFor(kTimeout);
      await installBridge(page);
      assert.deepEqual(await invokeInPage(page, 'updater.check', {}), { ok: true, value: null });
      await page.waitForTimeout(500);
      assert.equal(await page.getByText('Update Available').count(), 0);
      assert.equal(connections, 0, 'no request left the program');
    } finally {
      await browser.close();
      await shell.stop();
      proxy.close();
    }
  });
});
