// Packs a small fixture folder with scripts/pack-assets.mjs and reads the table back.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { after, before, describe, it } from 'node:test';
import { brotliDecompressSync } from 'node:zlib';

const script = new URL('../../scripts/pack-assets.mjs', import.meta.url).pathname;
const { packAssets, inlineHashes } = await import(script);

function readTable(buf) {
  let at = 0;
  const u8 = () => buf.readUInt8(at++);
  const u32 = () => {
    const v = buf.readUInt32LE(at);
    at += 4;
    return v;
  };
  const bytes = () => {
    const len = u32();
    const out = buf.subarray(at, at + len);
    assert.equal(out.length, len, 'length runs past the end');
    at += len;
    return out;
  };
  const hash = () => ({ kind: u8(), text: bytes().toString('utf8') });

  assert.equal(buf.subarray(0, 4).toString('ascii'), 'QVAS');
  at = 4;
  const version = u32();
  const [entryCount, hashCount, docCount] = [u32(), u32(), u32()];
  const entries = [];
  for (let i = 0; i < entryCount; i++) entries.push({ key: bytes().toString('utf8'), value: bytes() });
  const hashes = [];
  for (let i = 0; i < hashCount; i++) hashes.push(hash());
  const docs = [];
  for (let i = 0; i < docCount; i++) {
    const key = bytes().toString('utf8');
    const n = u32();
    const list = [];
    for (let j = 0; j < n; j++) list.push(hash());
    docs.push({ key, list });
  }
  assert.equal(at, buf.length, 'trailing bytes after the last document');
  return { version, entries, hashes, docs };
}

const sha = (text) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;

const indexHtml = `<!doctype html>
<html lang="en"><head>
<script src="/__shell.js"></script>
<!-- <script>commented out</script> -->
<script>window.x = 1;</script>
<script type="application/json">{"data": true}</script>
<STYLE media="all">body { margin: 0 }</STYLE>
<script type="module" crossorigin src="/assets/index-abcd1234.js"></script>
</head><body><div id="root"></div></body></html>`;

const files = {
  'index.html': indexHtml,
  'docs/plain.html': '<!doctype html><p>no inline code</p>',
  'assets/index-abcd1234.js': 'console.log("entry");\n'.repeat(200),
  'assets/pdf.worker-0123abcd.mjs': 'self.onmessage = () => {};',
  'assets/index-abcd1234.css': 'body{color:red}',
  '__shell.js': '',
  'Zeta.svg': '<svg/>',
  'a.svg': '<svg></svg>',
  'é.txt': 'accent',
};

let dist;
before(() => {
  dist = mkdtempSync(`${tmpdir()}/qv-pack-`);
  for (const [name, text] of Object.entries(files)) {
    const path = `${dist}/dist/${name}`;
    mkdirSync(path.slice(0, path.lastIndexOf('/')), { recursive: true });
    writeFileSync(path, text);
  }
});
after(() => rmSync(dist, { recursive: true, force: true }));

describe('pack-assets', () => {
  it('stores every file under its key, sorted byte-wise, as one brotli stream', () => {
    const table = readTable(packAssets(`${dist}/dist`));
    assert.equal(table.version, 1);
    assert.deepEqual(
      table.entries.map((e) => e.key),
      [
        '/Zeta.svg',
        '/__shell.js',
        '/a.svg',
        '/assets/index-abcd1234.css',
        '/assets/index-abcd1234.js',
        '/assets/pdf.worker-0123abcd.mjs',
        '/docs/plain.html',
        '/index.html',
        '/é.txt',
      ],
    );
    for (const { key, value } of table.entries) {
      assert.equal(brotliDecompressSync(value).toString('utf8'), files[key.slice(1)], key);
    }
    const big = table.entries.find((e) => e.key === '/assets/index-abcd1234.js');
    assert.ok(big.value.length < 200, 'repetitive script is compressed');
  });

  it('lists one script hash per .js and .mjs file over its uncompressed bytes', () => {
    const { hashes } = readTable(packAssets(`${dist}/dist`));
    const expected = ['__shell.js', 'assets/index-abcd1234.js', 'assets/pdf.worker-0123abcd.mjs'].map((name) => ({
      kind: 0,
      text: sha(files[name]),
    }));
    assert.deepEqual(hashes, expected);
    for (const { text } of hashes) {
      assert.equal(text.length, 53);
      assert.match(text, /^'sha256-[A-Za-z0-9+/]{43}='$/);
    }
  });

  it('maps each HTML document to the hashes of its inline scripts and styles', () => {
    const { docs } = readTable(packAssets(`${dist}/dist`));
    assert.deepEqual(docs, [
      { key: '/docs/plain.html', list: [] },
      {
        key: '/index.html',
        list: [
          { kind: 0, text: sha('window.x = 1;') },
          { kind: 1, text: sha('body { margin: 0 }') },
        ],
      },
    ]);
    assert.deepEqual(inlineHashes(readFileSync(`${dist}/dist/docs/plain.html`, 'utf8')), []);
  });

  it('writes the same bytes on every run, atomically, through the command line', () => {
    const out = `${dist}/out/nested/assets.bin`;
    execFileSync(process.execPath, [script, `${dist}/dist`, out]);
    const first = readFileSync(out);
    execFileSync(process.execPath, [script, `${dist}/dist`, out]);
    assert.deepEqual(readFileSync(out), first);
    assert.deepEqual(first, packAssets(`${dist}/dist`));
    assert.deepEqual(readdirSync(`${dist}/out/nested`), ['assets.bin']);
  });

  it('fails without writing for a missing folder or wrong arguments', () => {
    const out = `${dist}/missing.bin`;
    const missing = spawnSync(process.execPath, [script, `${dist}/nope`, out], { encoding: 'utf8' });
    assert.equal(missing.status, 1);
    assert.match(missing.stderr, /^pack-assets: /);
    const usage = spawnSync(process.execPath, [script], { encoding: 'utf8' });
    assert.equal(usage.status, 2);
    assert.ok(!readdirSync(dist).includes('missing.bin'));
  });
});
