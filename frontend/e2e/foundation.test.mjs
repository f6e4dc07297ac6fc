// The page in Chromium against the real program's loopback shell: loading under the
// policy, the bridge's answers and refusals, and the shell's token and Host checks; then the
// program's command line.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { request } from 'node:http';
import { after, before, it } from 'node:test';

import {
  freePort,
  installBridge,
  invokeInPage,
  launchBrowser,
  openPage,
  quorvantaBin,
  startShell,
  suite,
} from './harness.mjs';

// A raw request from Node, so headers (Host, Origin, the token) are exactly what we set.
function rawRequest(shell, { method = 'POST', path = '/__ipc/check_setup_status', headers = {}, body = '{}' } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port: shell.port,
        method,
        path,
        headers: { 'Content-Type': 'application/json', ...headers },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
      },
    );
    req.on('error', reject);
    req.end(method === 'GET' ? undefined : body);
  });
}

suite('loopback shell foundation', () => {
  let shell;
  let browser;
  let opened;

  before(async () => {
    shell = await startShell();
    browser = await launchBrowser();
    opened = await openPage(browser, shell);
    await installBridge(opened.page);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
  });

  it('loads the page under its policy and shows the setup wizard on a first run', async () => {
    const { page, problems, context } = opened;
    // A fresh profile has not completed setup, so the gate shows the wizard.
    await page
      .getByRole('heading', { name: 'Welcome to Quorvanta' })
      .waitFor({ timeout: 15_000 })
      .catch(async () => {
        const body = await page
          .locator('body')
          .innerText()
          .catch(() => null);
        assert.fail(`no setup screen; page shows: ${body}\n${shell.output()}`);
      });

    // The token left the address and lives in the tab's session storage; no cookie holds it
    // (a browser sends a host's cookies to every port of it).
    const address = new URL(page.url());
    assert.equal(address.origin, shell.origin);
    assert.equal(address.searchParams.get('token'), null);
    assert.deepEqual(await context.cookies(shell.origin), []);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvanta-shell-token')), shell.token);

    // The document carries the policy, so "no violation" means the page really ran under it.
    const doc = await page.request.get(`${shell.origin}/`);
    const policy = doc.headers()['content-security-policy'] ?? '';
    assert.match(policy, /script-src [^;]*'self'/);
    assert.match(policy, /script-src [^;]*'wasm-unsafe-eval'/);

    assert.deepEqual(await page.evaluate(() => window.__qvBridge.isInShell()), true);
    assert.deepEqual(problems.csp, [], 'no CSP violation');
    assert.deepEqual(problems.pageErrors, [], 'no uncaught page error');
    assert.deepEqual(problems.consoleErrors, [], 'no console error');
  });

  it('prints its address last, after the start-up lines, set apart by blank lines', async () => {
    const lines = shell
      .output()
      .split('\n')
      .filter((line) => line.startsWith('out| '))
      .map((line) => line.slice('out| '.length));
    const at = lines.indexOf(`Quorvanta loopback shell: ${shell.url}`);
    assert.ok(at > 0, `no address line:\n${lines.join('\n')}`);
    assert.equal(lines[at - 1], '', 'a blank line before it');
    assert.equal(lines[at + 1], '', 'a blank line after it');
    const listening = lines.findIndex((line) => line.includes('Loopback shell listening on'));
    assert.ok(listening >= 0 && listening < at, 'the start-up lines come first');
  });

  it('answers run_setup with null through the page bridge', async () => {
    assert.deepEqual(await invokeInPage(opened.page, 'run_setup'), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(opened.page, 'check_setup_status', {}), {
      ok: true,
      value: { isComplete: true },
    });
  });

  it('rejects bridge refusals with the refusal text itself', async () => {
    const cases = [
      {
        command: 'no_such_command',
        args: undefined,
        check: (v) => v.startsWith('Command ') && v.endsWith(' not found'),
      },
      { command: 'RUN_SETUP', args: undefined, check: (v) => v.startsWith('Command ') && v.endsWith(' not found') },
      { command: 'run_setup ', args: undefined, check: (v) => v.startsWith('Command ') && v.endsWith(' not found') },
      {
        command: 'list_conversations',
        args: {},
        check: (v) => v === 'command list_conversations missing required key includeArchived',
      },
      {
        command: 'list_conversations',
        args: { includeArchived: 'x' },
        check: (v) => v.startsWith('invalid args `includeArchived` for command `list_conversations`: '),
      },
    ];
    for (const { command, args, check } of cases) {
      const answer = await invokeInPage(opened.page, command, args);
      assert.equal(answer.ok, false, `${command} ${JSON.stringify(args)} is refused`);
      assert.equal(typeof answer.value, 'string', `${command}: refusal is a text, got ${JSON.stringify(answer.value)}`);
      assert.ok(
        check(answer.value),
        `${command} ${JSON.stringify(args)}: unexpected refusal ${JSON.stringify(answer.value)}`,
      );
    }
  });

  it('opens the event stream for listen and ends it on unlisten', async () => {
    const outcome = await opened.page.evaluate(async () => {
      const unlisten = await window.__qvBridge.listen('tray-new-chat', () => undefined);
      unlisten();
      return 'subscribed';
    });
    assert.equal(outcome, 'subscribed');
  });

  it('refuses requests without the token', async () => {
    const withToken = await rawRequest(shell, { headers: { 'X-Qv-Token': shell.token } });
    assert.equal(withToken.status, 200, `the same request with the token works: ${withToken.text}`);
    assert.deepEqual(JSON.parse(withToken.text), { isComplete: true });

    const plain = await fetch(`${shell.origin}/__ipc/check_setup_status`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
    assert.ok([401, 403].includes(plain.status), `token-less call answered ${plain.status}`);
    const wrong = await rawRequest(shell, { headers: { 'X-Qv-Token': `${shell.token}x` } });
    assert.ok([401, 403].includes(wrong.status), `wrong token answered ${wrong.status}`);
    // The refusal says how to get in.
    assert.match(await plain.text(), /open the address this shell printed/);
    const stream = await fetch(`${shell.origin}/__events`);
    assert.equal(stream.status, 401, 'token-less event stream');
    await stream.body?.cancel();
    // The page's own files are public and hold nothing of the run: a tab without the token
    // loads them and asks for the address itself.
    const page = await fetch(`${shell.origin}/`);
    assert.equal(page.status, 200);
    assert.equal(page.headers.get('set-cookie'), null);
    assert.ok(!(await page.text()).includes(shell.token));
  });

  it("sends the page's files and answers as they are to a browser that accepts compression", async () => {
    // Compressing on every answer cost over a second for the entry script: loopback gains
    // nothing from it, so nothing is compressed, whatever the browser accepts.
    const accepts = { 'Accept-Encoding': 'gzip, deflate, br, zstd' };
    const doc = await rawRequest(shell, { method: 'GET', path: '/', headers: accepts });
    const entry = doc.text.match(/src="(\/assets\/index-[\w-]+\.js)"/)?.[1];
    assert.ok(entry, doc.text);
    const call = { headers: { ...accepts, 'X-Qv-Token': shell.token } };
    for (const answer of [
      doc,
      await rawRequest(shell, { method: 'GET', path: entry, headers: accepts }),
      await rawRequest(shell, call),
    ]) {
      assert.equal(answer.status, 200);
      assert.equal(answer.headers['content-encoding'], undefined);
      assert.equal(Number(answer.headers['content-length']), Buffer.byteLength(answer.text));
    }
    const script = await rawRequest(shell, { method: 'GET', path: entry, headers: accepts });
    assert.match(script.headers['content-type'], /^text\/javascript/);
    assert.ok(script.text.length > 100_000, 'the whole entry script');
  });

  it('refuses a foreign Host header and grants no other origin', async () => {
    for (const host of ['evil.example', `evil.example:${shell.port}`, '127.0.0.1.evil.example']) {
      const answer = await rawRequest(shell, { headers: { Host: host, 'X-Qv-Token': shell.token } });
      assert.ok(answer.status >= 400 && answer.status < 500, `Host ${host} answered ${answer.status}`);
      assert.notEqual(answer.text.trim(), '{"isComplete":true}');
    }
    const local = await rawRequest(shell, { headers: { Host: `localhost:${shell.port}`, 'X-Qv-Token': shell.token } });
    assert.equal(local.status, 200, 'localhost:<port> is accepted');

    const cross = await rawRequest(shell, { headers: { Origin: 'http://evil.example', 'X-Qv-Token': shell.token } });
    const grant = cross.headers['access-control-allow-origin'];
    assert.ok(grant === undefined || grant === shell.origin, `CORS grant to another origin: ${grant}`);
  });

  it('ends with status 0 on SIGTERM', async () => {
    await browser.close();
    browser = undefined;
    const { code } = await shell.stop();
    assert.equal(code, 0);
  });
});

suite('the command line', () => {
  it('prints the options for --help, refuses an unknown one with them, and serves on the --port given', async () => {
    const help = spawnSync(quorvantaBin(), ['--help'], { encoding: 'utf8', timeout: 30_000 });
    assert.equal(help.status, 0, help.stderr);
    assert.match(help.stdout, /^usage: quorvanta \[--loopback \[--port N\]\] \[quorvanta:URL\.\.\.\]\n/);
    for (const option of ['--loopback', '--port N', '--print-commands', '-h, --help', 'quorvanta:URL']) {
      assert.ok(help.stdout.includes(`  ${option} `), `${option} is explained`);
    }
    const bad = spawnSync(quorvantaBin(), ['--bogus'], { encoding: 'utf8', timeout: 30_000 });
    assert.equal(bad.status, 2);
    assert.equal(bad.stderr, `quorvanta: unknown argument: --bogus\n${help.stdout}`);

    const port = await freePort();
    const shell = await startShell({ args: ['--port', String(port)] });
    assert.equal(shell.port, port);
    assert.equal(shell.origin, `http://127.0.0.1:${port}`);
    await shell.stop();
  });
});
