// The loopback update feed of the end-to-end update tests, on https://127.0.0.1:18444 (where the
// update-test copies of the program look; run under the shared lock of the end-to-end suites):
// a certificate made here with openssl and written where those copies trust it, packages built
// from `cmake --install` of copy B, signed here with Debian's minisign and the build's test key.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const kFeedPort = 18444;
export const kManifestPath = '/quorvanta/releases/latest/latest.json';

/** The build's update-test material, or a reason to skip when the build has none. */
export function updateBuild(binaryDir = process.env.QUORVANTA_BINARY_DIR) {
  if (!binaryDir) return { skip: 'QUORVANTA_BINARY_DIR is not set' };
  const feedDir = join(binaryDir, 'update-feed');
  if (!existsSync(join(feedDir, 'feed.key'))) return { skip: 'the build has no update-test copies (minisign missing)' };
  const versions = JSON.parse(readFileSync(join(feedDir, 'versions.json'), 'utf8'));
  return { binaryDir, feedDir, versions };
}

/** Installs copy `which` ("a" or "b") of the program into `prefix` as `cmake --install` does. */
export function installCopy(build, which, prefix) {
  execFileSync(
    'cmake',
    ['--install', build.binaryDir, '--component', `update-test-${which}`, '--prefix', prefix, '--strip'],
    {
      stdio: 'ignore',
    },
  );
  return join(prefix, 'bin', 'quorvanta');
}

/**
 * Starts the feed. Answers {work, packageB, publish(manifest), offer(version, file, options),
 * addPackage(name, bytes, signature), requests, close}: offer() publishes a manifest whose
 * package is `file` (served in 64 KiB pieces `pieceMs` apart).
 */
export async function startUpdateFeed(build) {
  const work = mkdtempSync(`${tmpdir()}/qv-feed-`);
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:P-256',
      '-nodes',
      '-days',
      '2',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1,DNS:localhost',
      '-keyout',
      join(work, 'key.pem'),
      '-out',
      join(build.feedDir, 'ca.pem'),
    ],
    { stdio: 'ignore' },
  );

  // Version B's package: its installed version folder as a tarball, signed by the test key.
  const stage = join(work, 'stage');
  installCopy(build, 'b', stage);
  const packageB = join(work, `quorvanta-${build.versions.b}-linux-x86_64.tar.gz`);
  execFileSync('tar', ['-czf', packageB, '-C', join(stage, 'lib', 'quorvanta', build.versions.b), '.']);

  const packages = new Map();
  let manifest = null;
  const requests = [];
  const server = createServer(
    { key: readFileSync(join(work, 'key.pem')), cert: readFileSync(join(build.feedDir, 'ca.pem')) },
    (req, res) => {
      const path = new URL(req.url, 'https://127.0.0.1').pathname;
      requests.push(path);
      if (path === kManifestPath) {
        if (manifest === null) return res.writeHead(404).end();
        return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(manifest));
      }
      const held = packages.get(path);
      if (!held) return res.writeHead(404).end();
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': held.body.length });
      let sent = 0;
      const next = () => {
        if (res.destroyed) return;
        const end = Math.min(sent + 64 * 1024, held.body.length);
        res.write(held.body.subarray(sent, end));
        sent = end;
        if (sent >= held.body.length) res.end();
        else setTimeout(next, held.pieceMs);
      };
      next();
    },
  );
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(kFeedPort, '127.0.0.1', resolve);
  });

  /** The minisign signature file of `file` (prehashed), with `trusted` as its trusted comment. */
  const sign = (file, trusted) => {
    const signature = `${file}.minisig`;
    execFileSync(
      'minisign',
      ['-S', '-s', join(build.feedDir, 'feed.key'), '-m', file, '-x', signature, '-t', trusted],
      {
        stdio: ['ignore', 'ignore', 'ignore'],
      },
    );
    return readFileSync(signature, 'utf8');
  };

  return {
    work,
    packageB,
    requests,
    sign,
    publish: (value) => {
      manifest = value;
    },
    /** Publishes `version` with `body` (the package's bytes) and `signature`, served slowly. */
    offer: (version, { body, signature, notes, pieceMs = 0 }) => {
      const path = `/quorvanta/releases/${version}/quorvanta-${version}-${requests.length}.tar.gz`;
      packages.set(path, { body, pieceMs });
      manifest = {
        version,
        notes,
        date: '2025-06-01T12:00:00Z',
        platforms: {
          'linux-x86_64': {
            url: `https://127.0.0.1:${kFeedPort}${path}`,
            signature: Buffer.from(signature).toString('base64'),
          },
        },
      };
    },
    close: async () => {
      const closed = new Promise((resolve) => server.close(resolve));
      server.closeAllConnections();
      await closed;
      rmSync(work, { recursive: true, force: true });
    },
  };
}

/** A copy of `bytes` with one bit of its middle byte flipped. */
export function flipped(bytes) {
  const copy = Buffer.from(bytes);
  copy[copy.length >> 1] ^= 0x01;
  return copy;
}
