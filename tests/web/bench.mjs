// bench.mjs — a program's page beside the bench's two plain SDL2 programs built the same way, in
// one run:
//   SITE=build-web/site PEER=build-web/peer node bench.mjs [RUNS]
// PEER holds plain_sdl.html, the same window and tick with a block where each character goes,
// and plain_sdl_message.html, which draws what message_window draws through SDL2_image and
// SDL2_ttf, and canvas_alone.html, no program: only a canvas that changes a character's square a
// tick, what the browser spends to show such a canvas at all. Each run is a fresh browser
// profile, as a first visit: the bytes it transfers (compressed as served), navigation to first
// frame, and the main thread's CPU time while typing and once typed out.
import { serve } from '../../tools/web/serve.mjs';
import { launchChromium, sleep } from './support.mjs';

const runs = Number(process.argv[2] || 5);
// ms after the first frame: typing, then typed out (63 ticks of at most 117 ms are 7.4 s), for all.
const windows = { typing: [1000, 5000], typedOut: [9000, 13000] };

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

// The main thread's CPU time a second over [from, to] ms after the first frame, `elapsed` being
// the time since it: its tasks' durations in the thread's own CPU time, not in wall time, which a
// busy machine stretches.
async function cpuOver(client, [from, to], elapsed) {
  const taskTime = async () => (await client.send('Performance.getMetrics')).metrics
    .find((metric) => metric.name === 'TaskDuration').value;
  await sleep(from - elapsed());
  const before = await taskTime();
  await sleep(to - elapsed());
  const after = await taskTime();
  return (after - before) / ((to - from) / 1000);  // s of CPU a second
}

async function measure(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const client = await page.createCDPSession();
  await client.send('Network.enable');
  await client.send('Network.setCacheDisabled', { cacheDisabled: true });
  await client.send('Performance.enable', { timeDomain: 'threadTicks' });
  let bytes = 0;
  client.on('Network.loadingFinished', (event) => { bytes += event.encodedDataLength; });
  await page.evaluateOnNewDocument(watchFirstFrame);
  await page.goto(url);
  await page.waitForFunction(() => window.kitFirstFrame !== undefined, { timeout: 20000, polling: 10 });
  const firstFrame = await page.evaluate(() => window.kitFirstFrame);
  const seen = Date.now();
  const elapsed = () => Date.now() - seen;
  const cpu = await cpuOver(client, windows.typing, elapsed);
  const typedOutCpu = await cpuOver(client, windows.typedOut, elapsed);
  await context.close();
  return { bytes, firstFrame, cpu, typedOutCpu };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;

const site = await serve(process.env.SITE);
const peer = await serve(process.env.PEER);
const browser = await launchChromium();
const peerUrl = (name) => `http://127.0.0.1:${peer.address().port}/${name}.html`;
const pages = {
  message_window: `http://127.0.0.1:${site.address().port}/message_window.html`,
  plain_sdl: peerUrl('plain_sdl'),
  plain_sdl_message: peerUrl('plain_sdl_message'),
  canvas_alone: peerUrl('canvas_alone'),
};
const results = Object.fromEntries(Object.keys(pages).map((name) => [name, []]));
for (let run = 0; run < runs; ++run) {
  for (const [name, url] of Object.entries(pages)) {
    results[name].push(await measure(browser, url));
  }
}
await browser.close();
site.close();
peer.close();

const figure = (name, field) => median(results[name].map((r) => r[field]));
console.log(`${runs} runs each, alternating; median (spread)`);
console.log('page               first visit (kB)  navigation to first frame (ms)'
  + '  CPU while typing (ms/s)  CPU once typed out (ms/s)');
for (const [name, list] of Object.entries(results)) {
  const column = (values, digits, width) =>
    `${median(values).toFixed(digits).padStart(width)} (${spread(values)})`;
  console.log(name.padEnd(19)
    + column(list.map((r) => r.bytes / 1000), 0, 8)
    + column(list.map((r) => r.firstFrame), 0, 12)
    + column(list.map((r) => r.cpu * 1000), 1, 12)
    + column(list.map((r) => r.typedOutCpu * 1000), 1, 12));
}
const verdict = (met) => (met ? 'met' : 'not met');
const cpuTargets = [['cpu', 'CPU while typing', 0.3], ['typedOutCpu', 'CPU once typed out', 0.1]];
for (const [field, what, most] of cpuTargets) {
  const ratio = (peerName) => figure('message_window', field) / figure(peerName, field);
  console.log(`${what}: ${ratio('plain_sdl').toFixed(2)} × plain_sdl's, `
    + `${ratio('plain_sdl_message').toFixed(2)} × plain_sdl_message's `
    + `(target: at most ${most} × plain_sdl's: ${verdict(ratio('plain_sdl') <= most)})`);
}
const floor = figure('canvas_alone', 'cpu') / figure('plain_sdl', 'cpu');
console.log(`the canvas alone, a square a tick, no program: ${floor.toFixed(2)} × plain_sdl's CPU `
  + 'while typing');
const visit = figure('message_window', 'bytes') / 1e6;
console.log(`first visit: ${visit.toFixed(2)} MB (target: at most 3 MB: ${verdict(visit <= 3)})`);
const first = figure('message_window', 'firstFrame');
console.log(`first frame: ${first.toFixed(0)} ms after navigation `
  + `(target: within 1000 ms: ${verdict(first <= 1000)})`);
