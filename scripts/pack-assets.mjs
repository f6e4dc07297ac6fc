#!/usr/bin/env node
// Packs the built front end into the binary asset table that the program embeds.
//
//   node scripts/pack-assets.mjs <distDir> <out.bin>
//
// Layout (all integers little-endian u32 unless noted):
//   "QVAS", version = 1, entry_count, script_hash_count, doc_count
//   entry_count x   key_len, key (UTF-8, "/" + path under distDir), value_len, value (brotli)
//   script_hash_count x   kind (u8: 0 script, 1 style), len, "'sha256-<base64>'"
//   doc_count x   key_len, key, n, n x (kind u8, len, hash text)
// Entries and documents are sorted by key byte-wise, so the same dist gives the same bytes.

import { createHash } from 'node:crypto';
import {
  closeSync,
  fsyncSync,
  mkdirSync,
  openSync,
  readdirSync,
  readFileSync,
  realpathSync,
  renameSync,
  rmSync,
  writeSync,
} from 'node:fs';
import { brotliCompressSync, constants as zlib } from 'node:zlib';

export const kMagic = 'QVAS';
export const kVersion = 1;
export const kKindScript = 0;
export const kKindStyle = 1;

/** The CSP source text for some bytes: "'sha256-<base64>'" (53 characters). */
export function hashSource(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

/** Every regular file under `root` as [key, absolute path], keys "/a/b.js", sorted byte-wise. */
export function listFiles(root) {
  const files = [];
  const walk = (dir, prefix) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = `${dir}/${entry.name}`;
      const key = `${prefix}/${entry.name}`;
      if (entry.isDirectory()) walk(path, key);
      else if (entry.isFile()) files.push([key, path]);
      else throw new Error(`not a regular file or folder: ${path}`);
    }
  };
  walk(root.replace(/\/+$/, '') || '/', '');
  return files.sort((a, b) => Buffer.compare(Buffer.from(a[0]), Buffer.from(b[0])));
}

const kScriptTypes = new Set([
  '',
  'module',
  'importmap',
  'text/javascript',
  'application/javascript',
  'application/ecmascript',
  'text/ecmascript',
]);

function attribute(attrs, name) {
  const match = new RegExp(`(?:^|\\s)${name}(?:\\s*=\\s*("[^"]*"|'[^']*'|[^\\s"'>]+))?`, 'i').exec(attrs);
  if (!match) return undefined;
  return (match[1] ?? '').replace(/^["']|["']$/g, '');
}

/**
 * The hashes of a document's inline scripts (kind 0) and inline style elements (kind 1), in
 * document order. Scripts with a src and data blocks (a non-script type) run no inline code.
 */
export function inlineHashes(html) {
  const text = html.replace(/<!--[\s\S]*?-->/g, '');
  const found = [];
  const pattern = /<(script|style)\b([^>]*)>([\s\S]*?)<\/\1\s*>/gi;
  for (const [, tag, attrs, body] of text.matchAll(pattern)) {
    if (tag.toLowerCase() === 'style') {
      found.push({ kind: kKindStyle, text: hashSource(Buffer.from(body)) });
      continue;
    }
    if (attribute(attrs, 'src') !== undefined) continue;
    const type = (attribute(attrs, 'type') ?? '').trim().toLowerCase();
    if (!kScriptTypes.has(type)) continue;
    found.push({ kind: kKindScript, text: hashSource(Buffer.from(body)) });
  }
  return found;
}

function compress(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [zlib.BROTLI_PARAM_QUALITY]: 11,
      [zlib.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

class Writer {
  chunks = [];

  u8(value) {
    this.chunks.push(Buffer.from([value]));
  }

  u32(value) {
    if (!Number.isInteger(value) || value < 0 || value > 0xffffffff) {
      throw new Error(`value does not fit in 32 bits: ${value}`);
    }
    const buf = Buffer.alloc(4);
    buf.writeUInt32LE(value);
    this.chunks.push(buf);
  }

  bytes(buf) {
    this.u32(buf.length);
    this.chunks.push(buf);
  }

  hash({ kind, text }) {
    this.u8(kind);
    this.bytes(Buffer.from(text, 'utf8'));
  }

  toBuffer() {
    return Buffer.concat(this.chunks);
  }
}

/** Builds the whole table for the files under `distDir`. */
export function packAssets(distDir) {
  const files = listFiles(distDir).map(([key, path]) => ({ key, data: readFileSync(path) }));
  const scripts = files.filter(({ key }) => key.endsWith('.js') || key.endsWith('.mjs'));
  const docs = files.filter(({ key }) => key.endsWith('.html'));

  const out = new Writer();
  out.chunks.push(Buffer.from(kMagic, 'ascii'));
  out.u32(kVersion);
  out.u32(files.length);
  out.u32(scripts.length);
  out.u32(docs.length);
  for (const { key, data } of files) {
    out.bytes(Buffer.from(key, 'utf8'));
    out.bytes(compress(data));
  }
  for (const { data } of scripts) out.hash({ kind: kKindScript, text: hashSource(data) });
  for (const { key, data } of docs) {
    const hashes = inlineHashes(data.toString('utf8'));
    out.bytes(Buffer.from(key, 'utf8'));
    out.u32(hashes.length);
    for (const hash of hashes) out.hash(hash);
  }
  return out.toBuffer();
}

/** Writes through a temporary file in the same folder and renames it over `path`. */
export function writeAtomic(path, data) {
  const slash = path.lastIndexOf('/');
  if (slash > 0) mkdirSync(path.slice(0, slash), { recursive: true });
  const temp = `${path}.tmp-${process.pid}`;
  try {
    const fd = openSync(temp, 'w', 0o644);
    try {
      writeSync(fd, data);
      fsyncSync(fd);
    } finally {
      closeSync(fd);
    }
    renameSync(temp, path);
  } catch (error) {
    rmSync(temp, { force: true });
    throw error;
  }
}

function main(argv) {
  if (argv.length !== 2) {
    process.stderr.write('usage: node scripts/pack-assets.mjs <distDir> <out.bin>\n');
    return 2;
  }
  const [distDir, outPath] = argv;
  const table = packAssets(distDir);
  writeAtomic(outPath, table);
  return 0;
}

if (process.argv[1] && realpathSync(process.argv[1]) === import.meta.filename) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`pack-assets: ${error.message}\n`);
    process.exitCode = 1;
  }
}
