// bench.mjs — a program's page beside the plain SDL2 program built the same way, in one run:
//   SITE=build-web/site PEER=build-web/peer node bench.mjs [RUNS]
// Each run is a fresh browser profile, as a first visit: the bytes it transfers (compressed as
// served), navigation to first frame, and the main thread's CPU time while typing.
import { serve } from '../../tools/web/serve.mjs';
import { launchChromium, sleep } from './support.mjs';

const runs = Number(process.argv[2] || 5);
const typingWindow = [1000, 5000];  // ms after the first frame: typing, for both

// In the page: the time from navigation to the first canvas that is not all black.
function watchFirstFrame() {
  const look = () => {
    const canvas = document.getElementById('canvas');
    const context = canvas && window.Module && window.Module.calledRun ? canvas.getContext('2d') : null;
    if (context) {
      const pixels = new Uint32Array(context.getImageData(0, 0, canvas.width, canvas.height).data.buffer);
      if (pixels.some((pixel) => (pixel & 0xffffff) !== 0)) {
        window.kitFirstFrame = performance.now();
        return;
      }
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

async function measure(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const client = await page.createCDPSession();
  await client.send('Network.enable');
  await client.send('Network.setCacheDisabled', { cacheDisabled: true });
  let bytes = 0;
  client.on('Network.loadingFinished', (event) => { bytes += event.encodedDataLength; });
  await page.evaluateOnNewDocument(watchFirstFrame);
  await page.goto(url);
  await page.waitForFunction(() => window.kitFirstFrame !== undefined, { timeout: 20000, polling: 10 });
  const firstFrame = await page.evaluate(() => window.kitFirstFrame);
  await sleep(typingWindow[0]);
  const before = (await page.metrics()).TaskDuration;
  await sleep(typingWindow[1] - typingWindow[0]);
  const after = (await page.metrics()).TaskDuration;
  const cpu = (after - before) / ((typingWindow[1] - typingWindow[0]) / 1000);  // s of CPU a second
  await context.close();
  return { bytes, firstFrame, cpu };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;

const site = await serve(process.env.SITE);
const peer = await serve(process.env.PEER);
const browser = await launchChromium();
const pages = {
  message_window: `http://127.0.0.1:${site.address().port}/message_window.html`,
  plain_sdl: `http://127.0.0.1:${peer.address().port}/peer.html`,
};
const results = { message_window: [], plain_sdl: [] };
for (let run = 0; run < runs; ++run) {
  for (const [name, url] of Object.entries(pages)) {
    results[name].push(await measure(browser, url));
  }
}
await browser.close();
site.close();
peer.close();

console.log(`${runs} runs each, alternating; median (spread)`);
console.log('page            first visit (kB)  navigation to first frame (ms)  CPU while typing (ms/s)');
for (const [name, list] of Object.entries(results)) {
  const kb = list.map((r) => r.bytes / 1000);
  const ms = list.map((r) => r.firstFrame);
  const cpu = list.map((r) => r.cpu * 1000);
  console.log(`${name.padEnd(16)}${median(kb).toFixed(0).padStart(8)} (${spread(kb)})`
    + `${median(ms).toFixed(0).padStart(12)} (${spread(ms)})`
    + `${median(cpu).toFixed(1).padStart(12)} (${spread(cpu)})`);
}
const ratio = median(results.message_window.map((r) => r.cpu)) / median(results.plain_sdl.map((r) => r.cpu));
console.log(`CPU while typing: ${ratio.toFixed(2)} × the peer's (target: at most 1)`);
console.log(`first visit: ${(median(results.message_window.map((r) => r.bytes)) / 1e6).toFixed(2)} MB (target: at most 3 MB)`);
console.log(`first frame: ${median(results.message_window.map((r) => r.firstFrame)).toFixed(0)} ms after navigation (target: within 1000 ms)`);
