// pages.test.mjs — the four programs in their pages, in Debian's Chromium: the frames the Linux
// programs show, the keys, pausing without the focus, one running copy, failed starts, Log.txt.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  currentFrame, exitStatus, holdKey, linuxFrames, linuxLog, logText, sleep, start, statusText,
  waitForFrame, waitForStart,
} from './support.mjs';

let site;
before(async () => {
  site = await start();
});
after(async () => {
  await site.close();
});

// A page that has ended closes at once; one still running ends with Escape first.
async function finish(page) {
  if ((await page.evaluate(() => document.body.dataset.exitStatus)) === undefined) {
    await holdKey(page, 'Escape');
    await exitStatus(page);
  }
  await page.close();
}

describe('frames equal the Linux headless frames pixel for pixel', () => {
  for (const [program, mid] of [['message_window', 20], ['message_lines', 40], ['message_prefix', 3]]) {
    test(program, async () => {
      const page = await site.open(program);
      const frames = await linuxFrames(page, program);
      assert.ok(await waitForFrame(page, frames[mid]), `the canvas never showed Linux's tick ${mid}`);
      assert.ok(await waitForFrame(page, frames.at(-1)), 'the canvas never showed Linux\'s end state');
      await finish(page);
    });
  }

  test('message_select after F1, F2 and F3', async () => {
    const page = await site.open('message_select');
    for (const [key, name, mid] of [['F1', 'f1', 4], ['F2', 'f2', 30], ['F3', 'f3', 3], ['F1', 'f1', 4]]) {
      const frames = await linuxFrames(page, `message_select_${name}`);
      await holdKey(page, key, 150);
      assert.ok(await waitForFrame(page, frames[mid]), `${key}: the canvas never showed Linux's tick ${mid}`);
      assert.ok(await waitForFrame(page, frames.at(-1)), `${key}: the canvas never showed Linux's end state`);
    }
    await finish(page);
  });

  test('message_select with F2 held: the message stays at its start until the key goes up', async () => {
    const page = await site.open('message_select');
    const frames = await linuxFrames(page, 'message_select_f2_held');
    await page.keyboard.down('F2');
    assert.ok(await waitForFrame(page, frames[10]));
    await sleep(800);
    assert.equal(await currentFrame(page), frames[10], 'the frame moved while F2 was held');
    await page.keyboard.up('F2');
    assert.ok(await waitForFrame(page, frames.at(-1)), 'the message was not typed once F2 went up');
    await finish(page);
  });
});

describe('keys', () => {
  test('Escape ends the program with status 0, and the page offers to run it again', async () => {
    const page = await site.open('message_window');
    await sleep(500);
    await holdKey(page, 'Escape');
    assert.equal(await exitStatus(page), 0);
    assert.match(await statusText(page), /message_window ended with exit status 0\./);
    assert.equal(await page.evaluate(() => document.getElementById('again').hidden), false);
  });

  test("the browser's own F1, F3 and F5 do not happen on the canvas", async () => {
    const page = await site.open('message_select');
    await waitForStart(page);
    // Registered on the window after the page's scripts: it runs after SDL's handler on the canvas.
    await page.evaluate(() => {
      window.kitPrevented = {};
      window.addEventListener('keydown', (event) => { window.kitPrevented[event.key] = event.defaultPrevented; });
    });
    for (const key of ['F1', 'F3', 'F5']) {
      await holdKey(page, key, 100);
    }
    assert.deepEqual(await page.evaluate(() => window.kitPrevented), { F1: true, F3: true, F5: true });
    assert.equal(await page.evaluate(() => document.body.dataset.exitStatus), undefined, 'the page was left or reloaded');
    await finish(page);
  });
});

describe('pausing without the focus', () => {
  // The tick shown now, from the Linux frames; -1 when it is none of them.
  const tickShown = async (page, frames) => frames.indexOf(await currentFrame(page));

  for (const [how, leave, comeBack] of [
    ['a canvas that loses the focus', (page) => page.evaluate(() => document.getElementById('canvas').blur()),
      (page) => page.evaluate(() => document.getElementById('canvas').focus())],
    ['a hidden tab', async (page) => {
      const other = await page.browser().newPage();
      await other.bringToFront();
      assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
      return other;
    }, async (page, other) => {
      await other.close();
      await page.bringToFront();
      await page.evaluate(() => document.getElementById('canvas').focus());
    }],
  ]) {
    test(`${how} pauses the frame, which goes on with the next character`, async () => {
      const page = await site.open('message_window');
      const frames = await linuxFrames(page, 'message_window');
      assert.ok(await waitForFrame(page, frames[10]));
      const left = await leave(page);
      await sleep(300);
      const paused = await tickShown(page, frames);
      assert.ok(paused >= 10 && paused < 20, `paused at tick ${paused}`);
      await sleep(1000);
      assert.equal(await tickShown(page, frames), paused, 'the frame went on without the focus');
      await comeBack(page, left);
      assert.ok(await waitForFrame(page, frames[paused + 1]));
      const seen = await page.evaluate(() => window.kitFrames);
      assert.equal(seen[seen.indexOf(frames[paused]) + 1], frames[paused + 1], 'a character was skipped');
      await finish(page);
    });
  }
});

describe('one running copy', () => {
  test('a second tab is refused with its reason, and the first goes on', async () => {
    const first = await site.open('message_window');
    const frames = await linuxFrames(first, 'message_window');
    assert.ok(await waitForFrame(first, frames[5]));
    const second = await site.open('message_lines');
    assert.equal(await exitStatus(second), 255);
    assert.match(await statusText(second), /another copy runs in another tab of this site/);
    await second.close();
    await first.bringToFront();
    await first.evaluate(() => document.getElementById('canvas').focus());
    assert.ok(await waitForFrame(first, frames.at(-1)), 'the first tab did not go on');
    await finish(first);
  });
});

describe('failed starts show status 255 and the reason', () => {
  test('no canvas', async () => {
    const page = await site.open('message_window', { rewrite: (html) => html.replace(/<canvas[^>]*><\/canvas>/, '') });
    assert.equal(await exitStatus(page), 255);
    assert.match(await statusText(page), /the page has no canvas to draw in/);
    await page.close();
  });

  test('a browser without WebAssembly', async () => {
    const page = await site.open('message_window', { before: () => { delete window.WebAssembly; } });
    assert.equal(await exitStatus(page), 255);
    assert.match(await statusText(page), /this browser cannot run WebAssembly/);
    await page.close();
  });

  test('a missing picture: the run goes on, with its black text on black as on Linux', async () => {
    const page = await site.open('message_window', {
      before: () => {
        let module;
        Object.defineProperty(window, 'Module', {
          configurable: true,
          get: () => module,
          // Once the files are in place, just before the program starts.
          // (Emscripten's script sets it again to itself.)
          set: (value) => {
            if (value === module) {
              return;
            }
            module = value;
            const started = value.onRuntimeInitialized;
            value.onRuntimeInitialized = () => {
              value.FS.unlink('/Pic/boxd3.jpg');
              started?.();
            };
          },
        });
      },
    });
    const frames = await linuxFrames(page, 'message_window_no_picture');
    assert.ok(await waitForFrame(page, frames.at(-1)), 'the canvas never showed Linux\'s end state');
    assert.equal(await page.evaluate(() => document.body.dataset.exitStatus), undefined);
    await holdKey(page, 'Escape');
    assert.equal(await exitStatus(page), 0);
    assert.match(await logText(page), /picture \.\/Pic\/boxd3\.jpg: cannot open: No such file or directory/);
    await page.close();
  });
});

describe('Log.txt', () => {
  // A log's lines with the platform's names made alike: the display, and the face and its file.
  // Sorted: the page opens the font before the window, Linux while the window opens.
  const alike = (log) => log.split('\n').map((line) => line
    .replace(/^display: .*/, 'display: (the platform\'s)')
    .replace(/^font: .* from \/\S+/, 'font: (the platform\'s face) from (its file)')).sort();

  for (const program of ['message_select', 'message_window', 'message_lines', 'message_prefix']) {
    test(`${program}'s says what the Linux one says`, async () => {
      const page = await site.open(program);
      await sleep(1500);
      await holdKey(page, 'Escape');
      assert.equal(await exitStatus(page), 0);
      assert.deepEqual(alike(await logText(page)), alike(linuxLog(program)));
      await page.close();
    });
  }
});
