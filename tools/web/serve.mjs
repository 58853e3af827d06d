// serve.mjs — serves a folder as a plain static web server does, on 127.0.0.1 only: the right
// content types, gzip for whoever accepts it, nothing outside the folder.
//
//   node tools/web/serve.mjs FOLDER [PORT]      PORT 0 or none: one the system chooses
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { gzipSync } from 'node:zlib';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.wasm': 'application/wasm',
  '.data': 'application/octet-stream',
  '.gif': 'image/gif',
  '.png': 'image/png',
};
// Already compressed: sent as they are.
const stored = new Set(['.gif', '.png']);

// Starts serving root; resolves to the server, listening on 127.0.0.1 at server.address().port.
export function serve(root, port = 0) {
  const base = path.resolve(root);
  const gzipped = new Map();  // file -> its gzip, made at its first request
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let name = decodeURIComponent(url.pathname);
    if (name.endsWith('/')) {
      name += 'index.html';
    }
    const file = path.resolve(base, '.' + name);
    if (!file.startsWith(base + path.sep) || (request.method !== 'GET' && request.method !== 'HEAD')) {
      response.writeHead(file.startsWith(base + path.sep) ? 405 : 404).end();
      return;
    }
    let body;
    try {
      body = await readFile(file);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found\n');
      return;
    }
    const extension = path.extname(file);
    const headers = { 'Content-Type': types[extension] || 'application/octet-stream',
                      'Cache-Control': 'no-cache' };
    if (!stored.has(extension) && /\bgzip\b/.test(request.headers['accept-encoding'] || '')) {
      if (!gzipped.has(file)) {
        gzipped.set(file, gzipSync(body, { level: 9 }));
      }
      body = gzipped.get(file);
      headers['Content-Encoding'] = 'gzip';
      headers['Vary'] = 'Accept-Encoding';
    }
    headers['Content-Length'] = body.length;
    response.writeHead(200, headers);
    response.end(request.method === 'HEAD' ? undefined : body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [root, port] = process.argv.slice(2);
  if (!root) {
    console.error('usage: node tools/web/serve.mjs FOLDER [PORT]');
    process.exit(2);
  }
  const server = await serve(root, Number(port || 0));
  console.log(`Serving ${root} at http://127.0.0.1:${server.address().port}/ (Ctrl-C stops it)`);
}
