// A program killed with kill -9 in the middle of its writes loses none that it acknowledged and
// leaves its database whole: for message saves, conversation creates and restore staging, a few
// kills each at different moments, every acknowledged write is there after the next start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { after, it } from 'node:test';

import { startShell, suite } from './harness.mjs';

const kKillAfterMs = [120, 350, 800];

// A bridge call as the page makes it; throws with the answer's text unless it succeeded.
async function call(shell, command, args = {}) {
  const answer = await fetch(`${shell.origin}/__ipc/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Qv-Token': shell.token },
    body: JSON.stringify(args),
  });
  const text = await answer.text();
  if (!answer.ok) throw new Error(`${command} failed: ${answer.status} ${text}`);
  return JSON.parse(text);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs `write(writer, n)` in `writers` loops until the program is killed `ms` from now (at the
// first moment after that when `ready()` holds, if given); answers the values of the writes it
// acknowledged.
async function killDuring(shell, ms, writers, write, ready = () => true) {
  const acknowledged = [];
  let killed = false;
  const loop = async (writer) => {
    for (let n = 0; !killed; n += 1) {
      try {
        acknowledged.push(await write(writer, n));
      } catch (error) {
        if (!killed) throw error;
      }
    }
  };
  const loops = Array.from({ length: writers }, (_, writer) => loop(writer));
  await sleep(ms);
  for (const deadline = Date.now() + 2000; !ready() && Date.now() < deadline;) await sleep(1);
  killed = true;
  process.kill(shell.pid, 'SIGKILL');
  await Promise.all(loops);
  return acknowledged;
}

function integrity(dataDir) {
  return execFileSync('sqlite3', [`${dataDir}/local_llm.db`, 'PRAGMA integrity_check;'], { encoding: 'utf8' }).trim();
}

const conversation = (id) => ({ data: { id, title: id, model_id: 'tiny.gguf', backend: 'llamacpp' } });
const text = (words) => JSON.stringify([{ type: 'text', text: words }]);

// Each phase: `prepare` runs once on the first start, `write` in `writers` loops in the killed
// runs, and `check` after every restart with the acknowledged values of the run before.
let restoreRun = 0;
const phases = [
  {
    name: 'message saves',
    writers: 4,
    prepare: (shell) => call(shell, 'create_conversation', conversation('saves')),
    write: async (shell, writer, n) => {
      const parts = text(`writer ${writer} message ${n} ${'x'.repeat(2000)}`);
      await call(shell, 'save_message', { data: { conversation_id: 'saves', role: 'user', parts, model_used: null } });
      return parts;
    },
    check: async (shell, acknowledged) => {
      const stored = new Set((await call(shell, 'load_messages', { conversationId: 'saves' })).map((m) => m.parts));
      for (const parts of acknowledged) assert.ok(stored.has(parts), `lost ${parts.slice(0, 40)}`);
    },
  },
  {
    name: 'conversation creates',
    writers: 4,
    prepare: async () => undefined,
    write: async (shell, writer, n) => {
      const id = `c-${process.hrtime.bigint()}-${writer}-${n}`;
      await call(shell, 'create_conversation', conversation(id));
      return id;
    },
    check: async (shell, acknowledged) => {
      const stored = new Set((await call(shell, 'list_conversations', { includeArchived: true })).map((c) => c.id));
      for (const id of acknowledged) assert.ok(stored.has(id), `lost ${id}`);
    },
  },
  {
    // A backup of a few megabytes, so that kills land while its copy is being staged. A staged
    // restore that was acknowledged is applied whole at the next start: the conversation
    // created after the backup is gone.
    name: 'restore staging',
    writers: 1,
    prepare: async (shell, user) => {
      await call(shell, 'create_conversation', conversation('kept'));
      for (let n = 0; n < 6; n += 1) {
        const parts = text(`${n} ${'y'.repeat(1 << 20)}`);
        await call(shell, 'save_message', { data: { conversation_id: 'kept', role: 'user', parts, model_used: null } });
      }
      assert.equal(await call(shell, 'dialog.save', {}), `${user}/backup.db`);
      await call(shell, 'backup_database', { destination: `${user}/backup.db` });
    },
    // Killed while a copy is being staged.
    ready: (shell) => readdirSync(shell.dataDir).some((name) => name.endsWith('.tmp')),
    write: async (shell, writer, n, user) => {
      if (n === 0) {
        restoreRun += 1;
        await call(shell, 'create_conversation', conversation(`after-backup-${restoreRun}`));
        assert.equal(await call(shell, 'dialog.open', {}), `${user}/backup.db`);
      }
      assert.equal(await call(shell, 'prepare_restore_database', { backupPath: `${user}/backup.db` }), true);
      return 'staged';
    },
    check: async (shell, acknowledged) => {
      const ids = (await call(shell, 'list_conversations', { includeArchived: true })).map((c) => c.id);
      assert.ok(ids.includes('kept'), `the backup's conversation is missing: ${ids}`);
      if (acknowledged.length)
        assert.ok(!ids.includes(`after-backup-${restoreRun}`), 'an acknowledged restore was not applied');
      const left = readdirSync(shell.dataDir).filter((name) => name.endsWith('.tmp'));
      assert.deepEqual(left, [], 'staging files outlived the kill');
    },
  },
];

suite('writes cut short by kill -9', () => {
  const user = mkdtempSync(`${tmpdir()}/qv-user-`);
  const dialogs = `${user}/dialogs.json`;
  writeFileSync(dialogs, JSON.stringify(Array(8).fill(`${user}/backup.db`)));
  const env = { QUORVANTA_DIALOG_SCRIPT: dialogs };

  after(() => rmSync(user, { recursive: true, force: true }));

  for (const phase of phases) {
    it(`loses no acknowledged write and keeps the database whole during ${phase.name}`, async () => {
      let shell = await startShell({ env });
      const root = shell.dirs.root;
      try {
        await phase.prepare(shell, user);
        for (const ms of kKillAfterMs) {
          const write = (writer, n) => phase.write(shell, writer, n, user);
          const acknowledged = await killDuring(
            shell,
            ms,
            phase.writers,
            write,
            phase.ready && (() => phase.ready(shell)),
          );
          assert.equal(integrity(shell.dataDir), 'ok', `after a kill at ${ms} ms`);
          shell = await startShell({ env, root });
          await phase.check(shell, acknowledged);
          assert.equal(integrity(shell.dataDir), 'ok', `after the start that followed a kill at ${ms} ms`);
        }
      } finally {
        await shell.stop();
        rmSync(root, { recursive: true, force: true });
      }
    });
  }
});
