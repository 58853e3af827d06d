// serve.mjs — serves a folder as a plain static web server does, on 127.0.0.1 only: the right
// content types, a file's compressed form beside it (FILE.br, FILE.gz) for a browser that takes
// it. It serves regular files inside the folder and nothing else: a link that leads out of it, a
// FIFO, a device or a directory is not found. Files are streamed, so a large one costs no memory,
// and a client that goes away ends its read.
//
//   node tools/web/serve.mjs FOLDER [PORT]      PORT 0 or none: one the system chooses
import { createServer } from 'node:http';
import { constants } from 'node:fs';
import { open, readlink, realpath, stat } from 'node:fs/promises';
import path from 'node:path';
import { pipeline } from 'node:stream';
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

// Opening never waits: not for a FIFO's writer, nor for a device.
const openFlags = constants.O_RDONLY | (constants.O_NONBLOCK ?? 0) | (constants.O_NOCTTY ?? 0);

const inside = (base, real) => real.startsWith(base + path.sep);

// Where an open file lies: as Linux knows its descriptor; without /proc (a chroot), its name
// resolved again, when that still leads to the same file.
async function openedPath(handle, info, real) {
  try {
    return await readlink(`/proc/self/fd/${handle.fd}`);
  } catch {
    const again = await realpath(real);
    const now = await stat(again);
    return now.dev === info.dev && now.ino === info.ino ? again : null;
  }
}

// The regular file at file, when it lies inside base once its links are resolved, open for
// reading: { handle, size }; null for anything else. A FIFO or a device is seen before it is
// opened, and again on the open descriptor, in case it took the file's place in between.
async function openInside(base, file) {
  let real;
  try {
    real = await realpath(file);
    if (!inside(base, real) || !(await stat(real)).isFile()) {
      return null;
    }
  } catch {
    return null;
  }
  let handle;
  try {
    handle = await open(real, openFlags);
  } catch {
    return null;
  }
  try {
    const info = await handle.stat();
    if (info.isFile() && inside(base, (await openedPath(handle, info, real)) ?? '')) {
      return { handle, size: info.size };
    }
  } catch {
    // refused below
  }
  await handle.close();
  return null;
}

// The file open, compressed when the browser accepts a form that lies beside it:
// { handle, size, encoding }, or null when there is no such file.
async function body(base, file, accepted) {
  for (const [encoding, suffix, pattern] of encodings) {
    if (pattern.test(accepted)) {
      const opened = await openInside(base, file + suffix);
      if (opened) {
        return { ...opened, encoding };
      }
    }
  }
  const opened = await openInside(base, file);
  return opened && { ...opened, encoding: null };
}

async function answer(base, request, response) {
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
  if (!inside(base, file) || (request.method !== 'GET' && request.method !== 'HEAD')) {
    response.writeHead(inside(base, file) ? 405 : 404).end();
    return;
  }
  const found = await body(base, file, request.headers['accept-encoding'] || '');
  if (!found) {
    response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found\n');
    return;
  }
  const headers = { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                    'Content-Length': found.size, 'Cache-Control': 'no-cache',
                    'Vary': 'Accept-Encoding' };
  if (found.encoding) {
    headers['Content-Encoding'] = found.encoding;
  }
  response.writeHead(200, headers);
  if (request.method === 'HEAD' || found.size === 0) {
    await found.handle.close();
    response.end();
    return;
  }
  // The size the file had when opened, read in chunks as the client takes them; the read ends
  // and the file closes when the client goes away.
  pipeline(found.handle.createReadStream({ start: 0, end: found.size - 1 }), response, () => {});
}

// Starts serving root; resolves to the server, listening on 127.0.0.1 at server.address().port.
export async function serve(root, port = 0) {
  const base = await realpath(root);
  const server = createServer((request, response) => {
    answer(base, request, response).catch(() => {
      if (!response.headersSent) {
        response.writeHead(500).end();
      } else {
        response.destroy();
      }
    });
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
    console.error(`Cannot serve ${root} on 127.0.0.1:${port}: ${error.message}` +
                  (error.code === 'EADDRINUSE' ? ' (give another port, or 0 for any free one)' : ''));
    process.exit(1);
  }
}
