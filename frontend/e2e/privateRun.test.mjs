// A run's files are the user's alone, and a program killed with kill -9 takes its llama-server
// with it instead of leaving the model's memory held until the next start.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { after, before, it } from 'node:test';

import { startFakeLlamaChat, suite, until } from './harness.mjs';

const mode = (path) => statSync(path).mode & 0o777;

// Every regular file below `dir`, recursively.
function filesBelow(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => `${entry.parentPath ?? entry.path}/${entry.name}`);
}

// Running and not a zombie left for its new parent to reap.
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

suite("a run's private files and its server child", () => {
  let chat;

  before(async () => {
    chat = await startFakeLlamaChat();
  });

  after(async () => {
    await chat?.close().catch(() => undefined);
  });

  it('keeps a fresh data dir, its log dir, a chosen slot folder and every file in them to the user', async () => {
    // The slot folder chosen in the settings need not exist yet: the program creates it.
    const slotDir = `${chat.work}/kv/slots`;
    // The chat page starts the chosen model's server on its own: once that start is done, it
    // is stopped and started again with the chosen slot folder.
    await until(async () => (await chat.call('llama_server_status', {})).running, "the page's own server start");
    await chat.call('llama_server_stop', {});
    await chat.call('llama_server_start', { modelPath: chat.model, port: null, ctxSize: 2048, slotSavePath: slotDir });
    await chat.call('llama_server_slot_save', { filename: 'c-private.bin' });
    const conversation = { id: 'c-private', title: 'Private', model_id: chat.model, backend: 'llamacpp' };
    await chat.call('create_conversation', { data: conversation });
    const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    await chat.call('save_attachments', {
      messageId: 'm-private',
      images: [{ base64: pixel, mediaType: 'image/png' }],
    });

    const dataDir = chat.shell.dataDir;
    const logDir = `${chat.shell.dirs.data}/Quorvanta/logs`;
    assert.equal(mode(dataDir).toString(8), '700');
    assert.equal(mode(logDir).toString(8), '700');
    assert.equal(mode(`${chat.work}/kv`).toString(8), '700');
    assert.equal(mode(slotDir).toString(8), '700');
    const files = [...filesBelow(dataDir), ...filesBelow(logDir), ...filesBelow(slotDir)];
    for (const name of [
      'local_llm.db',
      'llama-server.pid',
      'settings.json',
      'image_0.png',
      'quorvanta.log',
      'c-private.bin',
    ]) {
      assert.ok(
        files.some((file) => file.split('/').pop().startsWith(name)),
        `no ${name} among ${files}`,
      );
    }
    for (const file of files) assert.equal(mode(file).toString(8), '600', file);
  });

  it('ends its llama-server when the program is killed', async () => {
    // The server running now: the last one the manager launched.
    const start = chat.starts().at(-1);
    assert.ok(running(start.pid), 'the server runs');
    process.kill(chat.shell.pid, 'SIGKILL');
    const deadline = Date.now() + 10_000;
    while (running(start.pid) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(running(start.pid), false, 'the server outlived the killed program');
  });
});
