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

// The site's server (SITE) and a browser, for one test file; close() ends both.
export async function start() {
  const server = await serve(setting('SITE'));
  const browser = await launchChromium();
  const url = (name) => `http://127.0.0.1:${server.address().port}/${name}`;
  return {
    browser,
    url,
    // A new tab on a program's page, watching its canvas. options.before runs in the page first;
    // options.rewrite(html) changes the page as it is served; options.viewport (puppeteer's
    // setViewport: a phone's size, devicePixelRatio and touch) is set before it loads.
    async open(program, { before, rewrite, viewport } = {}) {
      const page = await browser.newPage();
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
    },
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// In the page: at every animation frame, the canvas's pixels hashed, and each new picture noted
// in window.kitFrames in the order seen. kitHash hashes pixels as RGBA.
function watchCanvas() {
  window.kitHash = (data) => {
    const words = new Uint32Array(data.buffer, data.byteOffset, data.byteLength / 4);
    let hash = 0x811c9dc5;
    for (let i = 0; i < words.length; ++i) {
      hash = Math.imul(hash ^ (words[i] | 0xff000000), 0x01000193) >>> 0;
    }
    return hash;
  };
  window.kitFrames = [];
  const look = () => {
    const canvas = document.getElementById('canvas');
    const context = canvas && window.Module && window.Module.calledRun ? canvas.getContext('2d') : null;
    if (context) {
      const hash = window.kitHash(context.getImageData(0, 0, canvas.width, canvas.height).data);
      if (window.kitFrames[window.kitFrames.length - 1] !== hash) {
        window.kitFrames.push(hash);
      }
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

// The hashes of a Linux headless case's frames, by tick (1 to the last), as the page hashes them.
export async function linuxFrames(page, name) {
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

// Waits until the canvas has shown the frame hash; false after timeout ms.
export async function waitForFrame(page, hash, timeout = 15000) {
  try {
    await page.waitForFunction((hash) => window.kitFrames.includes(hash), { timeout, polling: 20 }, hash);
    return true;
  } catch {
    return false;
  }
}

// Waits until the program has shown its first frame.
export async function waitForStart(page, timeout = 15000) {
  await page.waitForFunction(() => {
    try {
      return window.Module.FS.readFile('/Log.txt', { encoding: 'utf8' }).includes('first frame shown');
    } catch {
      return false;
    }
  }, { timeout, polling: 20 });
}

export async function currentFrame(page) {
  return page.evaluate(() => window.kitFrames[window.kitFrames.length - 1]);
}

// Holds a key long enough that a 100 ms tick sees it down.
export async function holdKey(page, key, ms = 300) {
  await page.keyboard.down(key);
  await sleep(ms);
  await page.keyboard.up(key);
}

// The exit status the page shows once the program has ended, or null after timeout ms.
export async function exitStatus(page, timeout = 10000) {
  try {
    await page.waitForFunction(() => document.body.dataset.exitStatus !== undefined, { timeout, polling: 50 });
  } catch {
    return null;
  }
  return Number(await page.evaluate(() => document.body.dataset.exitStatus));
}

export const statusText = (page) => page.evaluate(() => document.getElementById('status').textContent);
export const logText = (page) => page.evaluate(() => document.getElementById('log').textContent);
