// support.mjs — what the browser tests share: the site served on 127.0.0.1, Debian's Chromium,
// and the Linux programs' frames and logs to compare the pages with.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { serve } from '../../tools/web/serve.mjs';

// What tools/web/test.sh names: the site, and the Linux reference (tools/web/linux_reference.py).
function setting(name) {
  if (!process.env[name]) {
    throw new Error(`${name} must name a folder (tools/web/test.sh sets it)`);
  }
  return process.env[name];
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Debian's Chromium, headless. Root needs no sandbox; a page in the background keeps its timers,
// as a visible one does.
export function launchChromium() {
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-timer-throttling'],
  });
}

// A new tab of context on a program's page, watching its canvas. options.before runs in the page
// first; options.rewrite(html) changes the page as it is served;
// options.viewport (puppeteer's setViewport: a phone's size, devicePixelRatio and touch) is set
// before it loads.
async function openPage(context, url, program, { before, rewrite, viewport } = {}) {
  const page = await context.newPage();
  if (viewport) {
    await page.setViewport(viewport);
  }
  await page.evaluateOnNewDocument(watchCanvas);
  if (before) {
    await page.evaluateOnNewDocument(before);
  }
  if (rewrite) {
    await page.setRequestInterception(true);
    page.on('request', async (request) => {
      if (!request.url().endsWith(`/${program}.html`)) {
        request.continue();
        return;
      }
      const html = await (await fetch(request.url())).text();
      request.respond({ status: 200, contentType: 'text/html; charset=utf-8', body: rewrite(html) });
    });
  }
  await page.goto(url(`${program}.html`));
  return page;
}

// The site's server (SITE) and a browser, for one test file; close() ends both.
export async function start() {
  const server = await serve(setting('SITE'));
  const browser = await launchChromium();
  const url = (name) => `http://127.0.0.1:${server.address().port}/${name}`;
  // The Linux frames are hashed once each, in a page of their own: a test has them before it opens
  // its pages, whose programs run meanwhile.
  let scratch;
  const hashed = new Map();
  return {
    browser,
    url,
    linuxFrames(name) {
      scratch ??= (async () => {
        const page = await browser.newPage();
        await page.evaluateOnNewDocument(watchCanvas);
        await page.goto(url('font-licence.txt'));
        return page;
      })();
      if (!hashed.has(name)) {
        hashed.set(name, scratch.then((page) => hashLinuxFrames(page, name)));
      }
      return hashed.get(name);
    },
    // A browser context of its own, as a fresh profile: its storage and Web Locks are its own, so
    // nothing a test before left running holds the one-running-copy lock. Given the test t, it
    // closes with its pages when t ends, passed or failed. open(program, options) opens a tab.
    async context(t) {
      const context = await browser.createBrowserContext();
      t?.after(() => context.close());
      return { context, open: (program, options) => openPage(context, url, program, options) };
    },
    // A tab on a program's page, in a browser context of test t's own.
    async open(t, program, options) {
      return (await this.context(t)).open(program, options);
    },
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// In the page: at every animation frame, the canvas's pixels hashed, and each new picture noted
// in window.kitFrames in the order seen. kitHash hashes pixels as RGBA; kitCanvasHash hashes the
// canvas now (animation frames stop in a hidden tab, its timers do not). window.kitBeats counts
// 50 ms beats of the page's timers: how long the page has run, which a loaded machine slows.
function watchCanvas() {
  window.kitHash = (data) => {
    const words = new Uint32Array(data.buffer, data.byteOffset, data.byteLength / 4);
    let hash = 0x811c9dc5;
    for (let i = 0; i < words.length; ++i) {
      hash = Math.imul(hash ^ (words[i] | 0xff000000), 0x01000193) >>> 0;
    }
    return hash;
  };
  window.kitCanvasHash = () => {
    const canvas = document.getElementById('canvas');
    const context = canvas && window.Module && window.Module.calledRun ? canvas.getContext('2d') : null;
    return context ? window.kitHash(context.getImageData(0, 0, canvas.width, canvas.height).data) : undefined;
  };
  window.kitFrames = [];
  const look = () => {
    const hash = window.kitCanvasHash();
    if (hash !== undefined && window.kitFrames[window.kitFrames.length - 1] !== hash) {
      window.kitFrames.push(hash);
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
  window.kitBeats = 0;
  setInterval(() => ++window.kitBeats, 50);
}

// The hashes of a Linux headless case's frames, by tick (1 to the last), as a page hashes them.
async function hashLinuxFrames(page, name) {
  const folder = path.join(setting('LINUX_REFERENCE'), name);
  const files = readdirSync(folder).filter((file) => file.endsWith('.png')).sort();
  const pictures = files.map((file) => readFileSync(path.join(folder, file)).toString('base64'));
  const hashes = await page.evaluate(async (pictures) => {
    const canvas = new OffscreenCanvas(640, 480);
    const context = canvas.getContext('2d');
    const out = [];
    for (const picture of pictures) {
      const blob = await (await fetch(`data:image/png;base64,${picture}`)).blob();
      const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      context.drawImage(bitmap, 0, 0);
      out.push(window.kitHash(context.getImageData(0, 0, 640, 480).data));
    }
    return out;
  }, pictures);
  return [undefined, ...hashes];  // frame_00001 is tick 1
}

export function linuxLog(program) {
  return readFileSync(path.join(setting('LINUX_REFERENCE'), `${program}.log`), 'utf8');
}

// How long a wait for the page lasts before it fails: generous, for a loaded machine.
export const patience = 60000;

// How many pictures the canvas has shown so far: a mark for waitForFrame.
export const framesSeen = (page) => page.evaluate(() => window.kitFrames.length);

// Waits until the canvas has shown the frame hash, as the since-th picture or later; false after
// timeout ms.
export async function waitForFrame(page, hash, { since = 0, timeout = patience } = {}) {
  try {
    await page.waitForFunction((hash, since) => window.kitFrames.indexOf(hash, since) !== -1,
      { timeout, polling: 20 }, hash, since);
    return true;
  } catch {
    return false;
  }
}

// Waits until the page's Log.txt matches pattern (a RegExp).
export async function waitForLog(page, pattern, timeout = patience) {
  await page.waitForFunction((source, flags) => {
    try {
      return new RegExp(source, flags).test(window.Module.FS.readFile('/Log.txt', { encoding: 'utf8' }));
    } catch {
      return false;
    }
  }, { timeout, polling: 20 }, pattern.source, pattern.flags);
}

// Waits until the program has shown its first frame.
export const waitForStart = (page, timeout = patience) => waitForLog(page, /^first frame shown$/m, timeout);

// Waits until the page has run for ms of its own timers: on a loaded machine, longer than ms.
export async function pageRuns(page, ms, timeout = patience) {
  const beats = await page.evaluate(() => window.kitBeats);
  await page.waitForFunction((until) => window.kitBeats >= until, { timeout, polling: 50 },
    beats + Math.ceil(ms / 50));
}

// The canvas's picture now, hashed.
export const currentFrame = (page) => page.evaluate(() => window.kitCanvasHash());

// Holds a key down until seen() resolves (the state that proves the program saw it), then lets
// it go, whatever seen() did. Only once the program has started: a key that went down before it
// listens is not seen.
export async function holdKeyUntil(page, key, seen) {
  await waitForStart(page);
  await page.keyboard.down(key);
  try {
    return await seen();
  } finally {
    await page.keyboard.up(key);
  }
}

// Holds a key long enough that a 100 ms tick sees it down, on a machine that is not loaded: for the
// screenshot tool, which no check depends on.
export async function holdKey(page, key, ms = 300) {
  await page.keyboard.down(key);
  await sleep(ms);
  await page.keyboard.up(key);
}

// The exit status the page shows once the program has ended, or null after timeout ms.
export async function exitStatus(page, timeout = patience) {
  try {
    await page.waitForFunction(() => document.body.dataset.exitStatus !== undefined, { timeout, polling: 50 });
  } catch {
    return null;
  }
  return Number(await page.evaluate(() => document.body.dataset.exitStatus));
}

// Holds Escape until the program has ended; its exit status.
export const escape = (page) => holdKeyUntil(page, 'Escape', () => exitStatus(page));

export const statusText = (page) => page.evaluate(() => document.getElementById('status').textContent);
export const logText = (page) => page.evaluate(() => document.getElementById('log').textContent);
