// present.test.mjs — what a present puts on the canvas: while message_window types, only the
// character that changed, opaque; once it is typed out, nothing. pages.test.mjs checks that the
// canvas shows the Linux frames.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { patience, start, waitForFrame } from './support.mjs';

let site;
before(async () => {
  site = await start();
});
after(async () => {
  await site.close();
});

// In the page, before the program: each putImageData on a canvas noted in window.kitPuts as the
// [width, height] it put, and the program's sleeps (Emscripten's are timers) counted in
// window.kitSleeps.
function watchPuts() {
  window.kitPuts = [];
  window.kitSleeps = 0;
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, x, y, ...dirty) {
    window.kitPuts.push(dirty.length === 4 ? [dirty[2], dirty[3]] : [image.width, image.height]);
    return put.call(this, image, x, y, ...dirty);
  };
  const setTimer = window.setTimeout;
  window.setTimeout = function (...options) {
    ++window.kitSleeps;
    return setTimer.apply(this, options);
  };
}

const puts = (page) => page.evaluate(() => window.kitPuts.splice(0));

test('message_window puts only the character typed, and nothing once typed out', async (t) => {
  const frames = await site.linuxFrames('message_window');
  const page = await site.open(t, 'message_window', { before: watchPuts });
  assert.ok(await waitForFrame(page, frames[2]), 'the canvas never showed Linux\'s tick 2');
  await puts(page);
  assert.ok(await waitForFrame(page, frames[20]), 'the canvas never showed Linux\'s tick 20');
  const typing = await puts(page);
  assert.ok(typing.length > 0, 'nothing was put on the canvas while typing');
  // A character is 16 pixels a side; a whole row or the whole canvas is far more.
  const larger = typing.filter(([width, height]) => width > 32 || height > 32);
  assert.deepEqual(larger, [], 'puts larger than a character while typing');
  const alphas = await page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return [...new Set(data.filter((_, i) => i % 4 === 3))];
  });
  assert.deepEqual(alphas, [255], 'the canvas is not opaque everywhere');

  assert.ok(await waitForFrame(page, frames.at(-1)), 'the canvas never showed Linux\'s end state');
  await puts(page);
  // Ten ticks at least, each of which sleeps once or twice.
  const slept = await page.evaluate(() => window.kitSleeps);
  await page.waitForFunction((slept) => window.kitSleeps >= slept + 20,
    { timeout: patience, polling: 20 }, slept);
  assert.deepEqual(await puts(page), [], 'puts once typed out');
});
