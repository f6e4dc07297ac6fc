// The page's commandBindings against the native command table that `quorvanta --print-commands`
// prints: the same commands, in the same order, each sending exactly the native argument keys.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { it } from 'node:test';

import ts from 'typescript';

import { quorvantaBin, suite } from './harness.mjs';

const kBindingsSource = new URL('../src/lib/commandBindings.ts', import.meta.url);
const kSentinels = Array.from({ length: 12 }, (_, i) => `arg${i}`);

// commandBindings compiled from its source, with the bridge's invoke replaced by a recorder.
async function loadBindings() {
  const { outputText } = ts.transpileModule(readFileSync(kBindingsSource, 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022, verbatimModuleSyntax: true },
  });
  const bridgeImport = /^import \{ invoke \} from '\.\/bridge';$/m;
  assert.match(outputText, bridgeImport, 'commandBindings reaches the native side through the bridge invoke');
  const dir = mkdtempSync(join(tmpdir(), 'qv-bindings-'));
  try {
    const file = join(dir, 'commandBindings.mjs');
    writeFileSync(
      file,
      outputText.replace(bridgeImport, 'const invoke = (...a) => globalThis.__qvRecordInvoke(...a);'),
    );
    return (await import(pathToFileURL(file).href)).commandBindings;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// What each method sends when called with more distinct arguments than any command takes.
async function sentByBindings(bindings) {
  const sent = [];
  globalThis.__qvRecordInvoke = async (command, args) => {
    sent.push({ command, keys: Object.keys(args), values: Object.values(args) });
    return null;
  };
  for (const method of Object.keys(bindings)) {
    const result = await bindings[method](...kSentinels);
    assert.deepEqual(result, { status: 'ok', data: null }, `${method} answers a CommandResult`);
  }
  return sent;
}

suite('command bindings match the native command table', () => {
  it('has the native commands in order, each with its argument keys in parameter order', async () => {
    const native = JSON.parse(
      execFileSync(quorvantaBin(), ['--print-commands'], { encoding: 'utf8', timeout: 30_000 }),
    );
    assert.equal(native.length, 33, 'the native registry has 33 commands');
    const sent = await sentByBindings(await loadBindings());

    assert.deepEqual(
      sent.map((s) => s.command),
      native.map((c) => c.name),
      'command names and order',
    );
    for (const [i, command] of native.entries()) {
      const keys = command.args.map((a) => a.key);
      assert.deepEqual(sent[i].keys, keys, `argument keys of ${command.name}`);
      // Positional parameters go out unchanged under the key of their position.
      assert.deepEqual(sent[i].values, kSentinels.slice(0, keys.length), `argument values of ${command.name}`);
    }
  });
});
