// screenshot.mjs — a program's page in Chromium, as a PNG:
//   SITE=build-web/site node screenshot.mjs PROGRAM OUT.png SECONDS [KEY]
// The page is taken SECONDS after it opens; KEY, when given (F2), is held a moment first.
import { holdKey, sleep, start, waitForStart } from './support.mjs';

const [program, out, seconds, key] = process.argv.slice(2);
const site = await start();
try {
  const page = await (await site.context()).open(program);
  await page.setViewport({ width: 760, height: 720 });
  await waitForStart(page);
  if (key) {
    await holdKey(page, key);
  }
  await sleep(Number(seconds) * 1000);
  await page.screenshot({ path: out });
} finally {
  await site.close();
}
