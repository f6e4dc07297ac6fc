// Model downloads asked by the page through the real program's loopback shell, from a model-hub
// stand-in on 127.0.0.1: a refusal names its status with the standard phrase, and a folder
// standing where the file goes fails before the file's body is fetched.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, it } from 'node:test';

import { invokeInPage, startBridgedPage, suite } from './harness.mjs';
import { startModelHub } from './modelHub.mjs';

suite('model downloads', () => {
  let bridged;
  let hub;
  const download = (name) =>
    invokeInPage(bridged.opened.page, 'download_gguf_model', { url: `${hub.origin}/org/repo/resolve/main/${name}` });

  before(async () => {
    hub = await startModelHub();
    bridged = await startBridgedPage();
  });
  after(async () => {
    await bridged?.close();
    await hub?.close();
  });

  it('says the refused status with its standard phrase', async () => {
    for (const [status, said] of [
      [402, '402 Payment Required'],
      [406, '406 Not Acceptable'],
      [451, '451 Unavailable For Legal Reasons'],
    ]) {
      hub.files(`refused-${status}.gguf`, { status });
      const answer = await download(`refused-${status}.gguf`);
      assert.equal(answer.ok, false);
      assert.equal(answer.value.message, `Download failed with status: ${said}`);
    }
  });

  it('fails with "create model file" before the body when a folder with files stands in the way', async () => {
    const models = join(bridged.shell.dataDir, 'models');
    mkdirSync(join(models, 'taken.gguf', 'inside'), { recursive: true });
    // Twenty seconds of body, were it fetched.
    hub.files('taken.gguf', { body: Buffer.alloc(64 * 1024, 7), chunks: 100, chunkMs: 200 });
    const answer = await download('taken.gguf');
    assert.equal(answer.ok, false);
    assert.deepEqual(answer.value, {
      category: 'filesystem',
      message: 'File operation failed: create model file',
      recoverable: true,
      suggestion: answer.value.suggestion,
    });
    const asked = hub.requests.filter((r) => r.name === 'taken.gguf' && r.method === 'GET');
    assert.equal(asked.length, 1);
    assert.equal(asked[0].sent, false, 'the body was not fetched');
    assert.ok(existsSync(join(models, 'taken.gguf', 'inside')), 'the folder is left alone');
    assert.ok(!existsSync(join(models, 'taken.gguf.part')));
  });
});
