// A stand-in for the model hub on 127.0.0.1: serves small files by their name (the last path
// segment), 404 for a name it does not hold (or at a revision it is not under), optionally
// slowly or with another status; answers the model-info API for the repositories it was given;
// records every request (with `sent`, whether its whole answer went out).
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';

const kCatalogue = fileURLToPath(new URL('../src/lib/models/catalogueEntries.ts', import.meta.url));
/** The hub's address as the page's catalogue names it. */
export const kHub = /const kModelHub = '([^']+)'/.exec(readFileSync(kCatalogue, 'utf8'))[1];

/**
 * Sends the page's hub calls (through `target`, a page or a browser context) to the stand-in
 * `hub`; plain http is let through to localhost only. Each call is pushed to `asked`, when given.
 */
export async function routeHub(target, hub, asked) {
  const rewrite = (url) =>
    url.startsWith(`${kHub}/`) ? `http://localhost:${new URL(hub.origin).port}${url.slice(kHub.length)}` : url;
  for (const command of ['http.fetch', 'download_gguf_model']) {
    await target.route(`**/__ipc/${command}`, (route) => {
      const args = JSON.parse(route.request().postData());
      asked?.push({ command, method: args.method ?? 'GET', url: args.url });
      return route.continue({ postData: JSON.stringify({ ...args, url: rewrite(args.url) }) });
    });
  }
}

/**
 * Starts the fixture. files(name, {body, chunks, chunkMs, revisions, status}) adds or replaces a
 * file (sent in `chunks` parts `chunkMs` apart; under ".../resolve/<revision>/..." only for the
 * listed revisions, when given; `status` answers that status with a short text instead); remove(name) makes it 404 again; model(repoId, info) answers
 * info as JSON at "/api/models/<repoId>". Resolves with {origin, files, remove, model,
 * requests, close}.
 */
export async function startModelHub() {
  const held = new Map();
  const models = new Map();
  const requests = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const name = decodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
    const record = { method: req.method, path, name, sent: false };
    requests.push(record);
    res.on('finish', () => (record.sent = true));
    if (path.startsWith('/api/models/')) {
      const info = models.get(decodeURIComponent(path.slice('/api/models/'.length)));
      const body = JSON.stringify(info ?? { error: 'Repository not found' });
      res.writeHead(info ? 200 : 404, { 'Content-Type': 'application/json' }).end(body);
      return;
    }
    const revision = /\/resolve\/([^/]+)\//.exec(path)?.[1];
    const file = held.get(name);
    if (!file || (file.revisions && revision !== undefined && !file.revisions.includes(decodeURIComponent(revision)))) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Entry not found');
      return;
    }
    if (file.status) {
      res.writeHead(file.status, { 'Content-Type': 'text/plain' }).end('Refused');
      return;
    }
    const { body, chunks = 1, chunkMs = 0 } = file;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    if (req.method === 'HEAD') return res.end();
    const size = Math.ceil(body.length / chunks);
    let sent = 0;
    const next = () => {
      if (res.destroyed) return;
      const end = Math.min(sent + size, body.length);
      res.write(body.subarray(sent, end));
      sent = end;
      if (sent >= body.length) res.end();
      else setTimeout(next, chunkMs);
    };
    next();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    files: (name, file) => held.set(name, file),
    remove: (name) => held.delete(name),
    model: (repoId, info) => models.set(repoId, info),
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
