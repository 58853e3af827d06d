// serve.mjs — serves a folder as a plain static web server does, on 127.0.0.1 only: the right
// content types, a file's compressed form beside it (FILE.br, FILE.gz) for a browser that takes
// it, nothing outside the folder.
//
//   node tools/web/serve.mjs FOLDER [PORT]      PORT 0 or none: one the system chooses
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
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
const encodings = [['br', '.br'], ['gzip', '.gz']].map(
  ([name, suffix]) => [name, suffix, new RegExp(`\\b${name}\\b`)]);

// The file, compressed when the browser accepts a form that lies beside it: [body, encoding].
async function body(file, accepted) {
  for (const [encoding, suffix, pattern] of encodings) {
    if (pattern.test(accepted)) {
      try {
        return [await readFile(file + suffix), encoding];
      } catch {
        // not compressed: the next form, or the file itself
      }
    }
  }
  return [await readFile(file), null];
}

// Starts serving root; resolves to the server, listening on 127.0.0.1 at server.address().port.
export function serve(root, port = 0) {
  const base = path.resolve(root);
  const server = createServer(async (request, response) => {
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    if (name.endsWith('/')) {
      name += 'index.html';
    }
    const file = path.resolve(base, '.' + name);
    if (!file.startsWith(base + path.sep) || (request.method !== 'GET' && request.method !== 'HEAD')) {
      response.writeHead(file.startsWith(base + path.sep) ? 405 : 404).end();
      return;
    }
    let content, encoding;
    try {
      [content, encoding] = await body(file, request.headers['accept-encoding'] || '');
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found\n');
      return;
    }
    const headers = { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                      'Content-Length': content.length, 'Cache-Control': 'no-cache',
                      'Vary': 'Accept-Encoding' };
    if (encoding) {
      headers['Content-Encoding'] = encoding;
    }
    response.writeHead(200, headers);
    response.end(request.method === 'HEAD' ? undefined : content);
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
  try {
    const server = await serve(root, Number(port || 0));
    console.log(`Serving ${root} at http://127.0.0.1:${server.address().port}/ (Ctrl-C stops it)`);
  } catch (error) {
    console.error(`Cannot serve on 127.0.0.1:${port}: ${error.message}` +
                  (error.code === 'EADDRINUSE' ? ' (give another port, or 0 for any free one)' : ''));
    process.exit(1);
  }
}
