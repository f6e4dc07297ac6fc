// Runs scripts/with-progress.sh on a small stand-in build: its output stays in the log, the
// step count shows on standard error while it runs, and a failure shows the log's last lines.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

const script = new URL('../../scripts/with-progress.sh', import.meta.url).pathname;
const work = mkdtempSync(join(tmpdir(), 'qv-progress-'));
after(() => rmSync(work, { recursive: true, force: true }));

// Three steps 1.5 s apart, each with a line of noise, then `status`.
const build = (status) =>
  `for i in 1 2 3; do echo "[$i/3] Building step $i"; echo "asset-$i.js 12 kB"; sleep 1.5; done; echo "the end"; exit ${status}`;

describe('with-progress', () => {
  for (const [name, status, shown] of [
    ['a build that succeeds', 0, []],
    ['a build that fails', 3, ['building failed (log: ', 'asset-3.js 12 kB', 'the end']],
  ]) {
    it(`keeps the output of ${name} in its log and says the step count`, () => {
      const log = join(work, `${status}.log`);
      const run = spawnSync(script, [log, 'building', 'bash', '-c', build(status)], {
        encoding: 'utf8',
        env: { ...process.env, QUORVANTA_PROGRESS_SECONDS: '1' },
      });
      assert.equal(run.status, status);
      assert.equal(run.stdout, '');
      assert.match(run.stderr, /^building: step [1-3] of 3 \(\d+ s\)$/m);
      const [progress, failure = ''] = run.stderr.split(/(?=building failed)/);
      assert.ok(!progress.includes('asset-'), 'no build output while it runs');
      for (const text of shown) assert.ok(failure.includes(text), `${text} in ${failure}`);
      if (status === 0) assert.equal(failure, '');
      assert.equal(
        readFileSync(log, 'utf8')
          .split('\n')
          .filter((line) => line.startsWith('asset-')).length,
        3,
      );
    });
  }
});
