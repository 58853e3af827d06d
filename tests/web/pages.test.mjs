// pages.test.mjs — the four programs in their pages, in Debian's Chromium: the frames the Linux
// programs show, the keys, pausing without the focus, one running copy, failed starts, Log.txt.
// Each test opens its pages in a browser context of its own, closed when it ends, however it ends.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  currentFrame, escape, exitStatus, framesSeen, holdKeyUntil, linuxLog, logText,
  pageRuns, start, statusText, waitForFrame, waitForLog, waitForStart,
} from './support.mjs';

let site;
before(async () => {
  site = await start();
});
after(async () => {
  await site.close();
});


describe('frames equal the Linux headless frames pixel for pixel', () => {
  for (const [program, mid] of [['message_window', 20], ['message_lines', 40], ['message_prefix', 3]]) {
    test(program, async (t) => {
      const frames = await site.linuxFrames(program);
      const page = await site.open(t, program);
      assert.ok(await waitForFrame(page, frames[mid]), `the canvas never showed Linux's tick ${mid}`);
      assert.ok(await waitForFrame(page, frames.at(-1)), 'the canvas never showed Linux\'s end state');
    });
  }

  test('message_select after F1, F2, F3 and F1 again', async (t) => {
    const page = await site.open(t, 'message_select');
    // Keys go down once the program listens: a key that went down before is not seen.
    await waitForStart(page);
    for (const [key, name, mid] of [['F1', 'f1', 4], ['F2', 'f2', 30], ['F3', 'f3', 3], ['F1', 'f1', 4]]) {
      const frames = await site.linuxFrames(`message_select_${name}`);
      // Held until the frame of the tick that saw it: the first of the chosen message.
      const since = await framesSeen(page);
      assert.ok(await holdKeyUntil(page, key, () => waitForFrame(page, frames[1], { since })),
        `${key}: the canvas never showed Linux's first tick`);
      assert.ok(await waitForFrame(page, frames[mid], { since }), `${key}: the canvas never showed Linux's tick ${mid}`);
      assert.ok(await waitForFrame(page, frames.at(-1), { since }), `${key}: the canvas never showed Linux's end state`);
    }
  });

  test('message_select with F2 held: the message stays at its start until the key goes up', async (t) => {
    const frames = await site.linuxFrames('message_select_f2_held');  // F2 held on ticks 1 to 30
    const page = await site.open(t, 'message_select');
    await waitForStart(page);
    await holdKeyUntil(page, 'F2', async () => {
      assert.ok(await waitForFrame(page, frames[1]), 'the canvas never showed F2\'s message');
      const held = await framesSeen(page);
      await pageRuns(page, 1000);  // about ten ticks
      assert.equal(await currentFrame(page), frames[30], 'the frame moved while F2 was held');
      assert.equal(await framesSeen(page), held, 'another picture was shown while F2 was held');
    });
    assert.ok(await waitForFrame(page, frames.at(-1)), 'the message was not typed once F2 went up');
    const seen = await page.evaluate(() => window.kitFrames);
    assert.equal(seen[seen.indexOf(frames[30]) + 1], frames[31], 'typing did not go on from the start');
  });
});

describe('keys', () => {
  test('Escape ends the program with status 0, and the page offers to run it again', async (t) => {
    const page = await site.open(t, 'message_window');
    await waitForStart(page);
    assert.equal(await escape(page), 0);
    assert.match(await statusText(page), /message_window ended with exit status 0\./);
    assert.equal(await page.evaluate(() => document.getElementById('again').hidden), false);
  });

  test("the browser's own F1, F3 and F5 do not happen on the canvas", async (t) => {
    const page = await site.open(t, 'message_select');
    await waitForStart(page);
    // Registered on the window after the page's scripts: it runs after SDL's handler on the canvas.
    await page.evaluate(() => {
      window.kitPrevented = {};
      window.addEventListener('keydown', (event) => { window.kitPrevented[event.key] = event.defaultPrevented; });
    });
    // A key's down event is handled by the time down() returns.
    for (const key of ['F1', 'F3', 'F5']) {
      await page.keyboard.down(key);
      await page.keyboard.up(key);
    }
    assert.deepEqual(await page.evaluate(() => window.kitPrevented), { F1: true, F3: true, F5: true });
    assert.equal(await page.evaluate(() => document.body.dataset.exitStatus), undefined, 'the page was left or reloaded');
  });
});

describe('pausing without the focus', () => {
  // The tick shown now, from the Linux frames; -1 when it is none of them.
  const tickShown = async (page, frames) => frames.indexOf(await currentFrame(page));
  // What decides whether the canvas has the focus, for a failure's message.
  const focusState = (page) => page.evaluate(() => `the tab ${document.visibilityState}, ` +
    `the window ${document.hasFocus() ? 'focused' : 'not focused'}, the focus on ${document.activeElement?.id || 'the page'}`);

  for (const [how, leave, comeBack] of [
    ['a canvas that loses the focus', async (page) => {
      await page.evaluate(() => document.getElementById('canvas').blur());
      await page.waitForFunction(() => document.activeElement !== document.getElementById('canvas'), { polling: 50 });
    }, (page) => page.evaluate(() => document.getElementById('canvas').focus())],
    ['a hidden tab', async (page) => {
      const other = await page.browserContext().newPage();
      await other.bringToFront();
      // Polled by a timer: a hidden tab has no animation frames.
      await page.waitForFunction(() => document.visibilityState === 'hidden', { polling: 50 });
      return other;
    }, async (page, other) => {
      await other.close();
      await page.bringToFront();
      await page.waitForFunction(() => document.visibilityState === 'visible' && document.hasFocus(), { polling: 50 });
      await page.evaluate(() => document.getElementById('canvas').focus());
    }],
  ]) {
    test(`${how} pauses the frame, which goes on with the next character`, async (t) => {
      const frames = await site.linuxFrames('message_window');
      const page = await site.open(t, 'message_window');
      // Early in the message, so that characters are left to type however late the leave comes.
      assert.ok(await waitForFrame(page, frames[3]));
      const left = await leave(page);
      // The focus is gone: a tick under way may still show its frame, no tick after it.
      const atLeave = await tickShown(page, frames);
      await pageRuns(page, 500);
      const paused = await tickShown(page, frames);
      assert.ok(atLeave >= 3 && paused >= atLeave && paused <= atLeave + 1,
        `paused at tick ${paused}, the focus left at tick ${atLeave}`);
      assert.notEqual(frames[paused + 1], frames[paused], `paused at tick ${paused}, with nothing left to type`);
      await pageRuns(page, 1000);
      assert.equal(await tickShown(page, frames), paused, 'the frame went on without the focus');
      await comeBack(page, left);
      assert.ok(await waitForFrame(page, frames[paused + 1]), `the frame did not go on: ${await focusState(page)}`);
      const seen = await page.evaluate(() => window.kitFrames);
      assert.equal(seen[seen.indexOf(frames[paused]) + 1], frames[paused + 1], 'a character was skipped');
    });
  }
});

describe('one running copy', () => {
  test('a second tab is refused with its reason, and the first goes on', async (t) => {
    const tabs = await site.context(t);
    const frames = await site.linuxFrames('message_window');
    const first = await tabs.open('message_window');
    assert.ok(await waitForFrame(first, frames[5]));
    const second = await tabs.open('message_lines');
    assert.equal(await exitStatus(second), 255);
    assert.match(await statusText(second), /another copy runs in another tab of this site/);
    await second.close();
    await first.bringToFront();
    await first.evaluate(() => document.getElementById('canvas').focus());
    assert.ok(await waitForFrame(first, frames.at(-1)), 'the first tab did not go on');
  });
});

describe('failed starts show status 255 and the reason', () => {
  test('no canvas', async (t) => {
    const page = await site.open(t, 'message_window', { rewrite: (html) => html.replace(/<canvas[^>]*><\/canvas>/, '') });
    assert.equal(await exitStatus(page), 255);
    assert.match(await statusText(page), /the page has no canvas to draw in/);
  });

  test('a browser without WebAssembly', async (t) => {
    const page = await site.open(t, 'message_window', { before: () => { delete window.WebAssembly; } });
    assert.equal(await exitStatus(page), 255);
    assert.match(await statusText(page), /this browser cannot run WebAssembly/);
  });

  test('a missing picture: the run goes on, with its black text on black as on Linux', async (t) => {
    const frames = await site.linuxFrames('message_window_no_picture');
    const page = await site.open(t, 'message_window', {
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
    assert.ok(await waitForFrame(page, frames.at(-1)), 'the canvas never showed Linux\'s end state');
    assert.equal(await page.evaluate(() => document.body.dataset.exitStatus), undefined);
    assert.equal(await escape(page), 0);
    assert.match(await logText(page), /picture \.\/Pic\/boxd3\.jpg: cannot open: No such file or directory/);
  });
});

describe('Log.txt', () => {
  // A log's lines with the platform's names made alike: the display, and the face and its file.
  // Sorted: the page opens the font before the window, Linux while the window opens.
  const alike = (log) => log.split('\n').map((line) => line
    .replace(/^display: .*/, 'display: (the platform\'s)')
    .replace(/^font: .* from \/\S+/, 'font: (the platform\'s face) from (its file)')).sort();

  for (const program of ['message_select', 'message_window', 'message_lines', 'message_prefix']) {
    test(`${program}'s says what the Linux one says`, async (t) => {
      const page = await site.open(t, program);
      // What the Linux run had logged when Escape ended it (tools/web/linux_reference.py).
      await waitForLog(page, /^font: .* from \//m);
      await waitForStart(page);
      assert.equal(await escape(page), 0);
      assert.deepEqual(alike(await logText(page)), alike(linuxLog(program)));
    });
  }
});
