// serve.test.mjs — tools/web/serve.mjs, run as ./run.sh web runs it, on a small folder of its own:
// it serves the folder's regular files, and refuses at once links that lead out of it, FIFOs and
// devices, with its memory bounded and other requests answered meanwhile.
import { after, afterEach, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, symlinkSync,
         truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const serveScript = fileURLToPath(new URL('../../tools/web/serve.mjs', import.meta.url));
const wait = 20000;                 // ms: generous, for a busy machine
const memoryBound = 300 * 1024;     // kB of resident memory the server may ever reach
const bigSize = 2 * 1024 ** 3 - 1;  // bytes: a sparse file, more than the bound, less than readFile's limit

let folder, site, server, origin;

// The server's resident memory now and at its peak, in kB.
function memory() {
  const status = readFileSync(`/proc/${server.pid}/status`, 'utf8');
  const kb = (field) => Number(status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))[1]);
  return { now: kb('VmRSS'), peak: kb('VmHWM') };
}

// Resolves when check() is true, checking every 20 ms; fails after the wait.
async function until(check, what) {
  const end = Date.now() + wait;
  while (!check()) {
    assert.ok(Date.now() < end, `waited ${wait} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A request to the server, its body as sent: { status, headers, body }, or for a response
// streamed, once its headers come: { status, headers, response, request }.
function request(name, { method = 'GET', encoding = '', stream = false } = {}) {
  return new Promise((resolve, reject) => {
    const sent = http.request(origin + name, { method, headers: { 'Accept-Encoding': encoding } },
      (response) => {
        if (stream) {
          resolve({ status: response.statusCode, headers: response.headers, response, request: sent });
          return;
        }
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
                                           body: Buffer.concat(chunks) }));
        response.on('error', reject);
      });
    sent.on('error', reject);
    sent.end();
  });
}

// request(), failing if no answer comes within the wait or if the server's memory passes the
// bound meanwhile: then the server is ended, before a read without end takes the machine's memory.
async function get(name, options) {
  let watching = true;
  const watchdog = (async () => {
    const end = Date.now() + wait;
    while (watching) {
      const { now } = memory();
      if (now > memoryBound) {
        server.kill('SIGKILL');
        throw new Error(`the server grew to ${now} kB answering ${name}`);
      }
      if (Date.now() > end) {
        throw new Error(`no answer to ${name} within ${wait} ms`);
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  })();
  try {
    return await Promise.race([request(name, options), watchdog]);
  } finally {
    watching = false;
    await watchdog.catch(() => {});
  }
}

// The folder's files the server holds open.
function openFiles() {
  const fds = `/proc/${server.pid}/fd`;
  return readdirSync(fds).map((fd) => {
    try {
      return readlinkSync(path.join(fds, fd));
    } catch {
      return '';  // closed meanwhile
    }
  }).filter((target) => target.startsWith(folder));
}

before(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'serve-test-'));
  site = path.join(folder, 'site');
  mkdirSync(path.join(site, 'sub'), { recursive: true });
  mkdirSync(path.join(folder, 'outside'));
  writeFileSync(path.join(site, 'index.html'), '<p>index</p>');
  writeFileSync(path.join(site, 'app.js'), 'plain();');
  writeFileSync(path.join(site, 'app.js.br'), 'brotli');
  writeFileSync(path.join(site, 'app.js.gz'), 'gzip');
  writeFileSync(path.join(site, 'page.js'), 'page();');
  writeFileSync(path.join(site, 'empty.txt'), '');
  writeFileSync(path.join(site, 'sub', 'index.html'), '<p>sub</p>');
  writeFileSync(path.join(folder, 'outside', 'secret.txt'), 'secret');
  writeFileSync(path.join(site, 'big.data'), '');
  truncateSync(path.join(site, 'big.data'), bigSize);
  symlinkSync('app.js', path.join(site, 'alias.js'));
  symlinkSync('/dev/zero', path.join(site, 'page.js.br'));  // a compressed form that is no file
  symlinkSync('/etc/passwd', path.join(site, 'passwd'));
  symlinkSync('/etc', path.join(site, 'etc'));
  symlinkSync('../outside/secret.txt', path.join(site, 'secret.txt'));
  symlinkSync('../outside', path.join(site, 'out'));
  symlinkSync('/dev/zero', path.join(site, 'zero.data'));
  symlinkSync('/dev/urandom', path.join(site, 'random.data'));
  symlinkSync('/dev/null', path.join(site, 'null.txt'));
  execFileSync('mkfifo', [path.join(site, 'fifo.js')]);

});

// A server of its own for each test, so that one that fails leaves the others theirs.
beforeEach(async () => {
  server = spawn(process.execPath, [serveScript, site, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  server.stdout.on('data', (chunk) => { said += chunk; });
  await until(() => /http:\/\/127\.0\.0\.1:\d+\//.test(said), 'the server to say its address');
  origin = said.match(/(http:\/\/127\.0\.0\.1:\d+)\//)[1];
});

afterEach(() => server.kill('SIGKILL'));

after(() => {
  if (folder) {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('regular files inside the folder are served, with their type and compressed forms', async () => {
  const cases = [
    // [name, Accept-Encoding, body, Content-Type, Content-Encoding]
    ['/', '', '<p>index</p>', 'text/html; charset=utf-8', null],
    ['/sub/', '', '<p>sub</p>', 'text/html; charset=utf-8', null],
    ['/app.js', 'gzip, deflate, br', 'brotli', 'text/javascript; charset=utf-8', 'br'],
    ['/app.js', 'gzip', 'gzip', 'text/javascript; charset=utf-8', 'gzip'],
    ['/app.js', '', 'plain();', 'text/javascript; charset=utf-8', null],
    ['/alias.js', '', 'plain();', 'text/javascript; charset=utf-8', null],
    ['/empty.txt', '', '', 'text/plain; charset=utf-8', null],
  ];
  for (const [name, encoding, body, type, coding] of cases) {
    const reply = await get(name, { encoding });
    const what = `${name} (${encoding || 'no encoding'})`;
    assert.equal(reply.status, 200, what);
    assert.equal(reply.body.toString(), body, what);
    assert.equal(reply.headers['content-type'], type, what);
    assert.equal(reply.headers['content-encoding'] ?? null, coding, what);
  }
  const head = await get('/app.js', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], '8');
  assert.equal(head.body.length, 0);
  assert.equal((await get('/app.js', { method: 'POST' })).status, 405);
});

test('links out of the folder, FIFOs, devices and directories are not found, at once', async () => {
  // More requests for the FIFO than Node has threads for files: none may hold one.
  const fifos = Promise.all(Array.from({ length: 6 }, () => get('/fifo.js')));
  fifos.catch(() => {});  // awaited below
  const refused = ['/passwd', '/etc/passwd', '/secret.txt', '/out/secret.txt', '/zero.data',
                   '/random.data', '/null.txt', '/sub', '/missing.js', '/..%2foutside%2fsecret.txt',
                   '/%2e%2e/outside/secret.txt', '/app.js%00'];
  for (const name of refused) {
    assert.equal((await get(name, { encoding: 'gzip, br' })).status, 404, name);
  }
  for (const reply of await fifos) {
    assert.equal(reply.status, 404, '/fifo.js');
  }
  assert.equal((await get('/app.js')).body.toString(), 'plain();');
  // A compressed form that is a device is passed over for the file itself.
  assert.equal((await get('/page.js', { encoding: 'br' })).body.toString(), 'page();');
  // A file is closed once its stream has ended, a moment after the reply.
  await until(() => openFiles().length === 0, 'the server to close the files it served');
});

test('a large file is streamed, and a client that goes away ends its read', async () => {
  const big = await get('/big.data', { stream: true });
  assert.equal(big.headers['content-length'], String(bigSize));
  let received = 0;
  for await (const chunk of big.response) {
    received += chunk.length;
    if (received >= 1024 * 1024) {
      break;
    }
  }
  assert.equal((await get('/index.html')).status, 200, 'another request meanwhile');
  big.request.destroy();
  await until(() => openFiles().length === 0, 'the server to close big.data');
  assert.ok(memory().peak < memoryBound, `the server's peak memory: ${memory().peak} kB`);
});
