// devices.test.mjs — the pages on a phone, a small screen and a high-density one, in Debian's
// Chromium: no page refuses, the canvas fits the page, the key buttons type, full screen, the
// pause line, and the text read out.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  exitStatus, logText, patience, sleep, start, statusText, waitForFrame, waitForStart,
} from './support.mjs';

const PHONE = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const SMALL_PHONE = { width: 320, height: 568, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
const HIGH_DENSITY = { width: 1024, height: 768, deviceScaleFactor: 2 };

// What message_select's F1 and message_window type, and message_window's lines of 30.
const F1_MESSAGE = 'はろーわーるど';
const WINDOW_MESSAGE = 'はろーhelloわーるどWorldあいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん';
const WINDOW_LINES = [0, 30, 60].map((first) => Array.from(WINDOW_MESSAGE).slice(first, first + 30).join(''));

let site;
before(async () => {
  site = await start();
});
after(async () => {
  await site.close();
});


// The key button named name: tapped where the page has touch, else clicked; either is a press
// shorter than a tick.
async function press(page, name, viewport) {
  const buttons = await page.$$('#controls button.key');
  for (const button of buttons) {
    if ((await button.evaluate((element) => element.textContent)) === name) {
      await (viewport.hasTouch ? button.tap() : button.click());
      return;
    }
  }
  assert.fail(`no button ${name}`);
}

// Where the canvas and the buttons lie, and whether the page runs off its right edge. Each button
// is scrolled to and must then be the element under its own centre.
const layout = (page) => page.evaluate(() => {
  const canvas = document.getElementById('canvas').getBoundingClientRect();
  const buttons = [...document.querySelectorAll('#controls button:not([hidden])')].map((button) => {
    button.scrollIntoView({ block: 'center' });
    const box = button.getBoundingClientRect();
    const under = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { name: button.textContent, left: box.left, right: box.right, reachable: under === button };
  });
  return {
    viewport: window.innerWidth,
    scrollWidth: document.documentElement.scrollWidth,
    canvas: { left: canvas.left, right: canvas.right, width: canvas.width, height: canvas.height },
    devicePixels: canvas.width * window.devicePixelRatio,
    buttons,
  };
});

function assertFits(shown, names) {
  assert.ok(shown.scrollWidth <= shown.viewport, `the page is ${shown.scrollWidth} px wide in ${shown.viewport}`);
  assert.ok(shown.canvas.left >= 0 && shown.canvas.right <= shown.viewport, `the canvas lies at ${shown.canvas.left}-${shown.canvas.right}`);
  assert.ok(Math.abs(shown.canvas.width * 3 - shown.canvas.height * 4) < 1, 'the canvas is not 4:3');
  assert.deepEqual(shown.buttons.map((button) => button.name), [...names, 'Full screen']);
  for (const button of shown.buttons) {
    assert.ok(button.left >= 0 && button.right <= shown.viewport && button.reachable, `${button.name} cannot be reached`);
  }
}

// The scale Log.txt gives for the canvas shown: device pixels a frame pixel, to 3 digits.
const scaleText = (devicePixels) => String(Number((devicePixels / 640).toPrecision(3)));

// The paragraphs of the text read out, once they equal lines; null after the time-out.
async function textReadOut(page, lines) {
  try {
    await page.waitForFunction((lines) => {
      const told = [...document.querySelectorAll('#text p')].map((p) => p.textContent);
      return JSON.stringify(told) === JSON.stringify(lines);
    }, { timeout: patience, polling: 50 }, lines);
    return lines;
  } catch {
    return page.evaluate(() => [...document.querySelectorAll('#text p')].map((p) => p.textContent));
  }
}

describe('on a phone', () => {
  for (const [name, viewport] of [['390 × 844 at 3 device pixels a pixel', PHONE], ['320 px wide', SMALL_PHONE]]) {
    test(`${name}: message_select fits, a tap of F1 types Linux's frames, a tap of Escape ends it`, async (t) => {
      const page = await site.open(t, 'message_select', { viewport });
      await waitForStart(page);
      const shown = await layout(page);
      assertFits(shown, ['F1', 'F2', 'F3', 'Escape']);
      assert.ok(shown.canvas.width >= shown.viewport - 20, `the canvas is ${shown.canvas.width} px wide in ${shown.viewport}`);

      const frames = await site.linuxFrames('message_select_f1');
      await press(page, 'F1', viewport);
      assert.ok(await waitForFrame(page, frames[4]), 'the canvas never showed Linux\'s tick 4');
      assert.ok(await waitForFrame(page, frames.at(-1)), 'the canvas never showed Linux\'s end state');
      assert.deepEqual(await textReadOut(page, [F1_MESSAGE]), [F1_MESSAGE]);

      await press(page, 'Escape', viewport);
      assert.equal(await exitStatus(page), 0);
      const log = await logText(page);
      assert.match(log, new RegExp(`^window: shown at ${scaleText(shown.devicePixels)}x$`, 'm'));
      assert.doesNotMatch(log, /smaller than/);
    });
  }

  for (const program of ['message_window', 'message_lines', 'message_prefix']) {
    test(`${program} starts and fits; a tap of Escape ends it`, async (t) => {
      const page = await site.open(t, program, { viewport: PHONE });
      await waitForStart(page);
      assertFits(await layout(page), ['Escape']);
      await press(page, 'Escape', PHONE);
      assert.equal(await exitStatus(page), 0);
    });
  }
});

describe('1024 × 768 at 2 device pixels a pixel', () => {
  test('the canvas shows each frame pixel as 2 × 2 device pixels, and the same frames', async (t) => {
    const page = await site.open(t, 'message_select', { viewport: HIGH_DENSITY });
    await waitForStart(page);
    const shown = await layout(page);
    assertFits(shown, ['F1', 'F2', 'F3', 'Escape']);
    assert.equal(shown.devicePixels, 1280);
    const frames = await site.linuxFrames('message_select_f1');
    await press(page, 'F1', HIGH_DENSITY);
    assert.ok(await waitForFrame(page, frames[4]), 'the canvas never showed Linux\'s tick 4');
    assert.ok(await waitForFrame(page, frames.at(-1)), 'the canvas never showed Linux\'s end state');
    assert.match(await logText(page), /^window: shown at 2x$/m);

    const typing = await site.open(t, 'message_window', { viewport: HIGH_DENSITY });
    const windowFrames = await site.linuxFrames('message_window');
    assert.ok(await waitForFrame(typing, windowFrames[20]), 'the canvas never showed Linux\'s tick 20');
    assert.ok(await waitForFrame(typing, windowFrames.at(-1)), 'the canvas never showed Linux\'s end state');
  });

  test('the full-screen button fills the screen with the frame, in whole device pixels, and back', async (t) => {
    const page = await site.open(t, 'message_window', { viewport: HIGH_DENSITY });
    const frames = await site.linuxFrames('message_window');
    assert.ok(await waitForFrame(page, frames[5]));
    await page.click('#full-screen');
    const full = await settledView(page, true);
    assert.ok(full.fullScreen, 'the stage never filled the screen');
    assert.equal(full.shown, `window: shown at ${scaleText(full.devicePixels)}x, full screen`);
    assert.ok(full.fits, 'the canvas runs off the screen');
    assert.ok(full.devicePixels > 1280 && full.devicePixels % 640 === 0, `the canvas is ${full.devicePixels} device pixels wide`);
    assert.equal(full.background, 'rgb(0, 0, 0)');
    assert.equal(full.label, 'Leave full screen');
    // The program went on, and the canvas kept the focus.
    assert.ok(await waitForFrame(page, frames.at(-1)), 'the message was not typed out in full screen');

    await page.click('#full-screen');
    const back = await settledView(page, false);
    assert.ok(!back.fullScreen, 'the stage never left full screen');
    assert.equal(back.shown, 'window: shown at 2x');
    assert.equal(back.devicePixels, 1280);
  });
});

// How the page shows the canvas, once it is (or is not) in full screen and the log's last
// "window: shown at" line names its scale now: full screen resizes the page in steps, and the
// program notes each scale at its next tick. As it is after the time-out, if never.
async function settledView(page, fullScreen) {
  const deadline = Date.now() + patience;
  for (;;) {
    const view = await page.evaluate(() => {
      const stage = document.getElementById('stage');
      const canvas = document.getElementById('canvas').getBoundingClientRect();
      const lines = document.getElementById('log').textContent.split('\n');
      return {
        fullScreen: document.fullscreenElement === stage,
        devicePixels: canvas.width * window.devicePixelRatio,
        fits: canvas.left >= 0 && canvas.right <= window.innerWidth && canvas.bottom <= window.innerHeight,
        background: getComputedStyle(stage).backgroundColor,
        label: document.getElementById('full-screen').textContent,
        shown: lines.findLast((line) => line.startsWith('window: shown at')) ?? null,
      };
    });
    const named = `window: shown at ${scaleText(view.devicePixels)}x${fullScreen ? ', full screen' : ''}`;
    if ((view.fullScreen === fullScreen && view.shown === named) || Date.now() > deadline) {
      return view;
    }
    await sleep(50);
  }
}

// The status line once it matches pattern, or as it is after the time-out.
async function statusOnce(page, pattern, timeout = patience) {
  try {
    await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('status').textContent),
      { timeout, polling: 50 }, pattern.source);
  } catch {
    // The assertion after says what it is.
  }
  return statusText(page);
}

describe('the pause line', () => {
  for (const [how, leave, comeBack] of [
    ['the canvas loses the focus', (page) => page.evaluate(() => document.getElementById('canvas').blur()),
      (page) => page.evaluate(() => document.getElementById('canvas').focus())],
    ['the tab is hidden', async (page) => {
      const other = await page.browserContext().newPage();
      await other.bringToFront();
      return other;
    }, async (page, other) => {
      await other.close();
      await page.bringToFront();
      await page.evaluate(() => document.getElementById('canvas').focus());
    }],
  ]) {
    test(`says the program is paused while ${how}, and that it runs again after`, async (t) => {
      const page = await site.open(t, 'message_window');
      // The program gives the canvas the focus as it shows its window, once it holds the
      // one-running-copy lock: a leave before that would be undone.
      await waitForStart(page);
      assert.equal(await statusOnce(page, /running/), 'message_window is running.');
      const left = await leave(page);
      assert.equal(await statusOnce(page, /^Paused/), 'Paused: click or tap the picture to go on.');
      await comeBack(page, left);
      assert.equal(await statusOnce(page, /running/), 'message_window is running.');
      });
  }
});

describe('the text on the canvas, for screen readers', () => {
  test('message_window\'s lines are read out a line at a time, and equal its message once typed', async (t) => {
    const page = await site.open(t, 'message_window');
    // Each change the text read out goes through, as its paragraphs.
    await page.evaluate(() => {
      const box = document.getElementById('text');
      window.kitTextChanges = [];
      new MutationObserver(() => {
        window.kitTextChanges.push([...box.querySelectorAll('p')].map((p) => p.textContent));
      }).observe(box, { childList: true, characterData: true, subtree: true });
    });
    const frames = await site.linuxFrames('message_window');
    assert.ok(await waitForFrame(page, frames.at(-1)), `never typed out: ${await statusText(page)}`);
    assert.deepEqual(await textReadOut(page, WINDOW_LINES), WINDOW_LINES);
    assert.equal(WINDOW_LINES.join(''), WINDOW_MESSAGE);
    const changes = await page.evaluate(() => window.kitTextChanges);
    // A line at a time, and the last when typing stops; a busy machine that stalls a tick may
    // count as a stop or two more, but never nearly a change a character (63).
    assert.ok(changes.length >= WINDOW_LINES.length && changes.length <= 10, `${changes.length} changes: ${JSON.stringify(changes)}`);
    const named = await page.evaluate(() => ({
      live: document.getElementById('text').getAttribute('aria-live'),
      role: document.getElementById('canvas').getAttribute('role'),
      label: document.getElementById('canvas').getAttribute('aria-label'),
    }));
    assert.equal(named.live, 'polite');
    assert.equal(named.role, 'img');
    assert.match(named.label, /^message_window/);
  });
});
