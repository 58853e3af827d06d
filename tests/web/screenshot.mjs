// screenshot.mjs — a program's page in Chromium, as a PNG:
//   SITE=build-web/site node screenshot.mjs PROGRAM OUT.png SECONDS [KEY [phone]]
// The page is taken SECONDS after it opens; KEY, when given (F2), is held a moment first. With
// phone, the page is a phone's (390 × 844 at 2 device pixels a pixel, touch), KEY is tapped on its
// button, and the picture ends below the status line.
import { holdKey, sleep, start, waitForStart } from './support.mjs';

const [program, out, seconds, key, device] = process.argv.slice(2);
const phone = device === 'phone';
const site = await start();
try {
  const page = await (await site.context()).open(program, {
    viewport: phone ? { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true } : undefined,
  });
  if (!phone) {
    await page.setViewport({ width: 760, height: 720 });
  }
  await waitForStart(page);
  if (key && phone) {
    const button = await page.$(`xpath/.//button[@class="key" and text()="${key}"]`);
    await button.tap();
  } else if (key) {
    await holdKey(page, key);
  }
  await sleep(Number(seconds) * 1000);
  const clip = phone ? await page.evaluate(() => {
    const status = document.getElementById('status').getBoundingClientRect();
    return { x: 0, y: 0, width: window.innerWidth, height: Math.ceil(status.bottom + window.scrollY + 8) };
  }) : undefined;
  await page.screenshot({ path: out, clip });
} finally {
  await site.close();
}
