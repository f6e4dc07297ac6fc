// A stand-in for the model hub on 127.0.0.1: serves small files by their name (the last path
// segment), 404 for a name it does not hold, optionally slowly, and counts every request.
import { createServer } from 'node:http';

/**
 * Starts the fixture. files(name, {body, chunks, chunkMs}) adds or replaces a file (sent in
 * `chunks` parts `chunkMs` apart); remove(name) makes it 404 again. Resolves with
 * {origin, files, remove, requests, close}.
 */
export async function startModelHub() {
  const held = new Map();
  const requests = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const name = decodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
    requests.push({ method: req.method, path, name });
    const file = held.get(name);
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Entry not found');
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
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
