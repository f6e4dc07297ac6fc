// The loopback shell's boundary against other local clients: a page on another port of
// 127.0.0.1 in the same browser, raw requests without the page's origin, connections that
// trickle their request and a crowd of event streams.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { after, before, it } from 'node:test';

import { invokeInPage, startBridgedPage, suite } from './harness.mjs';

// A raw request from Node, so headers are exactly what we set; fails after 15 s without answer.
function rawRequest(shell, { method = 'POST', path = '/__ipc/check_setup_status', headers = {}, body = '{}' } = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: shell.port, method, path, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.setTimeout(15_000, () => req.destroy(new Error(`no answer to ${path} within 15 s`)));
    req.end(method === 'GET' ? undefined : body);
  });
}

// Opens an event stream and answers its status once the head arrived; the stream stays open.
function openStream(shell, headers) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: shell.port, path: '/__events', headers }, (res) => {
      res.resume();
      resolve({ status: res.statusCode, close: () => req.destroy() });
    });
    req.on('error', reject);
    req.end();
  });
}

// A page on another port that tries every request a page may send without a preflight.
function attackerPage(target, victimFile) {
  return `<!doctype html><html><body>
<form id="form" method="POST" enctype="text/plain" target="sink" action="${target}/__ipc/store.set">
<input name='{"key":"pwned","value":"form","pad":"' value='"}'></form>
<iframe name="sink"></iframe>
<script>
window.attack = async () => {
  const sent = [];
  const noCors = (command, body) =>
    fetch('${target}/__ipc/' + command, { method: 'POST', mode: 'no-cors', credentials: 'include', body })
      .then(() => sent.push(command + ': sent'), (e) => sent.push(command + ': ' + e.name));
  await noCors('create_conversation', JSON.stringify({ data: { title: 'pwned', model: 'x' } }));
  await noCors('backup_database', JSON.stringify({ destination: ${JSON.stringify(victimFile)} }));
  navigator.sendBeacon('${target}/__ipc/store.set', JSON.stringify({ key: 'pwned', value: 'beacon' }));
  // A JSON body needs a preflight, which the shell never grants.
  await fetch('${target}/__ipc/store.set', {
    method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ key: 'pwned', value: 'cors' }),
  }).then(() => sent.push('cors: answered'), (e) => sent.push('cors: ' + e.name));
  return sent;
};
</script></body></html>`;
}

suite('the loopback shell against other local clients', () => {
  let shell;
  let opened;
  let close;
  // The user's own folder, outside the shell's, where its scripted dialogs point.
  const user = mkdtempSync(`${tmpdir()}/qv-user-`);
  const dialogScript = `${user}/dialogs.json`;

  before(async () => {
    ({ shell, opened, close } = await startBridgedPage({ env: { QUORVANTA_DIALOG_SCRIPT: dialogScript } }));
  });

  after(async () => {
    await close?.();
    rmSync(user, { recursive: true, force: true });
  });

  it('runs nothing for a page on another port of 127.0.0.1 in the same browser', async () => {
    const victimFile = `${shell.dirs.root}/victim.txt`;
    writeFileSync(victimFile, "the user's own file");
    const attacker = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(attackerPage(shell.origin, victimFile));
    });
    await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve));
    try {
      // The same browser context holds the shell's cookie, as a user's browser would.
      const page = await opened.context.newPage();
      await page.goto(`http://127.0.0.1:${attacker.address().port}/`, { waitUntil: 'load' });
      const sink = page.frame({ name: 'sink' });
      await Promise.all([sink.waitForNavigation(), page.evaluate(() => document.getElementById('form').submit())]);
      assert.match(await sink.content(), /forbidden origin/);
      const sent = await page.evaluate(() => window.attack());
      assert.ok(sent.includes('cors: TypeError'), `the preflighted call was not blocked: ${sent}`);
      await page.close();
    } finally {
      attacker.close();
    }

    // The form, both no-cors calls and the beacon reached the shell and were refused there.
    const refused = shell
      .output()
      .split('\n')
      .filter((line) => line.includes('from another origin'));
    assert.ok(refused.length >= 4, `refusals logged:\n${refused.join('\n')}`);
    assert.deepEqual(await invokeInPage(opened.page, 'store.get', { key: 'pwned' }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(opened.page, 'list_conversations', { includeArchived: true }), {
      ok: true,
      value: [],
    });
    assert.equal(readFileSync(victimFile, 'utf8'), "the user's own file");
  });

  it('backs up and stages a restore only where the user pointed a dialog', async () => {
    const picked = `${user}/picked.db`;
    const other = `${user}/other.db`;
    writeFileSync(dialogScript, JSON.stringify([picked, picked]));
    const denied = {
      category: 'permission',
      message: 'Access denied: the path was not chosen in a file dialog',
      recoverable: true,
      suggestion: 'Choose the file in the dialog and try again',
    };
    assert.deepEqual(await invokeInPage(opened.page, 'backup_database', { destination: other }), {
      ok: false,
      value: denied,
    });
    assert.equal(existsSync(other), false);

    assert.deepEqual(await invokeInPage(opened.page, 'dialog.save', {}), { ok: true, value: picked });
    const backup = await invokeInPage(opened.page, 'backup_database', { destination: picked });
    assert.equal(backup.ok, true, JSON.stringify(backup.value));
    assert.equal(backup.value.backup_path, picked);

    writeFileSync(other, readFileSync(picked));
    assert.deepEqual(await invokeInPage(opened.page, 'prepare_restore_database', { backupPath: other }), {
      ok: false,
      value: denied,
    });
    assert.deepEqual(await invokeInPage(opened.page, 'dialog.open', {}), { ok: true, value: picked });
    assert.deepEqual(await invokeInPage(opened.page, 'prepare_restore_database', { backupPath: picked }), {
      ok: true,
      value: true,
    });
    assert.ok(readFileSync(`${shell.dataDir}/local_llm.db.restore`).equals(readFileSync(picked)));
  });

  it('refuses calls by origin, token form and body type, and accepts the header token alone', async () => {
    const own = shell.origin;
    const cookie = `qv_token=${shell.token}`;
    const json = { 'Content-Type': 'application/json' };
    const cases = [
      { name: 'header token, no Origin', headers: { ...json, 'X-Qv-Token': shell.token }, status: 200 },
      { name: 'cookie with own Origin', headers: { ...json, Cookie: cookie, Origin: own }, status: 200 },
      {
        name: 'cookie with own Origin, JSON with charset',
        headers: { 'Content-Type': 'application/json; charset=UTF-8', Cookie: cookie, Origin: own },
        status: 200,
      },
      { name: 'cookie without Origin', headers: { ...json, Cookie: cookie }, status: 403 },
      {
        name: 'cookie with another port',
        headers: { ...json, Cookie: cookie, Origin: 'http://127.0.0.1:1' },
        status: 403,
      },
      {
        name: 'header token with another Origin',
        headers: { ...json, 'X-Qv-Token': shell.token, Origin: 'http://evil.example' },
        status: 403,
      },
      {
        name: 'cookie from a same-site fetch',
        headers: { ...json, Cookie: cookie, Origin: own, 'Sec-Fetch-Site': 'same-site' },
        status: 403,
      },
      { name: 'text/plain body', headers: { 'Content-Type': 'text/plain', Cookie: cookie, Origin: own }, status: 415 },
      {
        name: 'form body',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Qv-Token': shell.token },
        status: 415,
      },
      { name: 'no body type', headers: { 'X-Qv-Token': shell.token }, status: 415 },
    ];
    for (const { name, headers, status } of cases) {
      const answer = await rawRequest(shell, { headers });
      assert.equal(answer.status, status, `${name}: ${answer.text}`);
      if (status === 200) assert.deepEqual(JSON.parse(answer.text), { isComplete: true });
    }

    const streamCases = [
      {
        name: 'own page (cookie, no Origin)',
        headers: { Cookie: cookie, 'Sec-Fetch-Site': 'same-origin' },
        status: 200,
      },
      { name: 'another origin', headers: { Cookie: cookie, Origin: 'http://127.0.0.1:1' }, status: 403 },
      { name: 'an image on another port', headers: { Cookie: cookie, 'Sec-Fetch-Site': 'same-site' }, status: 403 },
    ];
    for (const { name, headers, status } of streamCases) {
      const stream = await openStream(shell, headers);
      stream.close();
      assert.equal(stream.status, status, `event stream, ${name}`);
    }
  });

  it('refuses binary-form arguments that are not UTF-8 as the JSON form does', async () => {
    const token = { 'X-Qv-Token': shell.token };
    const binary = await rawRequest(shell, {
      path: '/__ipc/save_temp_file',
      headers: {
        ...token,
        'Content-Type': 'application/octet-stream',
        'X-Qv-Args': '%7B%22fileName%22%3A%22a%FF.txt%22%7D',
        'X-Qv-Bytes-Key': 'fileData',
      },
      body: 'abc',
    });
    const json = await rawRequest(shell, {
      path: '/__ipc/save_temp_file',
      headers: { ...token, 'Content-Type': 'application/json' },
      body: Buffer.concat([Buffer.from('{"fileName":"a'), Buffer.from([0xff]), Buffer.from('.txt","fileData":[97]}')]),
    });
    assert.equal(binary.status, 400, binary.text);
    assert.match(binary.text, /^"invalid args for command `save_temp_file`: .*UTF-8/);
    assert.equal(binary.text, json.text);
  });

  it('redirects the token address only to a path of the shell itself', async () => {
    const cases = [
      { path: `//attacker.example/?token=${shell.token}`, location: `${shell.origin}//attacker.example/` },
      { path: `/\\attacker.example/?token=${shell.token}`, location: `${shell.origin}/\\attacker.example/` },
      { path: `/chat/1?x=1&token=${shell.token}`, location: `${shell.origin}/chat/1?x=1` },
      { path: `/?token=${shell.token}`, location: `${shell.origin}/` },
    ];
    for (const { path, location } of cases) {
      const answer = await rawRequest(shell, { method: 'GET', path });
      assert.equal(answer.status, 303, path);
      assert.equal(answer.headers.location, location, path);
      assert.equal(new URL(answer.headers.location, shell.origin).origin, shell.origin, path);
    }
  });

  it('closes connections that trickle their request and answers the page meanwhile', async () => {
    const slow = [];
    for (let i = 0; i < 60; i += 1) {
      const socket = connect(shell.port, '127.0.0.1');
      socket.on('error', () => undefined);
      slow.push({ socket, closed: new Promise((resolve) => socket.on('close', resolve)) });
    }
    // One header byte a second each: alive, but never a whole request.
    const trickle = setInterval(() => {
      for (const { socket } of slow) if (!socket.destroyed) socket.write('G');
    }, 1000);
    try {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assert.deepEqual(await invokeInPage(opened.page, 'check_setup_status', {}), {
        ok: true,
        value: { isComplete: true },
      });
      const fresh = await rawRequest(shell, {
        headers: { 'Content-Type': 'application/json', 'X-Qv-Token': shell.token },
      });
      assert.equal(fresh.status, 200, 'a call on a new connection answers');
      const unlisten = await opened.page.evaluate(async () => {
        const stop = await window.__qvBridge.listen('tray-new-chat', () => undefined);
        stop();
        return 'subscribed';
      });
      assert.equal(unlisten, 'subscribed');
      // The shell ends each of them after its head deadline, while they still trickle.
      const ended = Promise.all(slow.map(({ closed }) => closed));
      const limit = new Promise((_, reject) =>
        setTimeout(() => reject(new Error('slow connections still open')), 20_000),
      );
      await Promise.race([ended, limit]);
    } finally {
      clearInterval(trickle);
      for (const { socket } of slow) socket.destroy();
    }
  });

  it('bounds the open event streams and keeps answering calls while they are full', async () => {
    const streams = [];
    try {
      for (let i = 0; i < 20; i += 1) streams.push(await openStream(shell, { 'X-Qv-Token': shell.token }));
      const statuses = streams.map((s) => s.status);
      assert.ok(statuses.includes(503), `no stream was refused: ${statuses}`);
      assert.ok(statuses.filter((s) => s === 200).length >= 8, `too few streams: ${statuses}`);
      assert.deepEqual(await invokeInPage(opened.page, 'check_setup_status', {}), {
        ok: true,
        value: { isComplete: true },
      });
    } finally {
      for (const stream of streams) stream.close();
    }
  });
});
