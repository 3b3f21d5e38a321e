// The HTML report of `firma check` in headless Chromium: loaded from a file: address, it
// shows every row, sorts on a click on a header, hides rows the filter does not match, opens
// a row to show its details, loads nothing from anywhere, and fits a phone's width.
//
//   node check_page.mjs PAGE CHROMIUM SCREENSHOT_DIR ROWS NEEDLE
// NEEDLE is a root of the page holding markup characters, which must show as text.
import { chromium } from 'playwright-core';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [pagePath, executable, shots, rowCount, needle] = process.argv.slice(2);
const failures = [];
function expect(ok, what) {
  if (!ok) failures.push(what);
}

const browser = await chromium.launch({
  executablePath: executable,
  // Chromium's own calls home are refused on a closed network; they are no part of the page.
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});

async function open(width, height) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const outside = [];
  const errors = [];
  page.on('request', (r) => { if (!r.url().startsWith('file:')) outside.push(r.url()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(pathToFileURL(pagePath).href);
  return { page, outside, errors };
}

const rootsShown = (page) => page.$$eval('table.rows tbody tr.main td:first-child',
                                          (cells) => cells.map((c) => c.textContent));
const visible = (page) => page.$$eval('table.rows tbody',
                                      (groups) => groups.filter((g) => !g.hidden).length);

try {
  const { page, outside, errors } = await open(1200, 800);
  const roots = await rootsShown(page);
  expect(roots.length === Number(rowCount), `rows: ${roots.length}, expected ${rowCount}`);
  expect(roots.includes(needle), `the root ${needle} is not shown as text: ${roots}`);
  expect(await page.$$eval('table.rows tr.main b, table.rows tr.main script', (e) => e.length) === 0,
         'a root became markup');

  const sorted = [...roots].sort((a, b) => a.localeCompare(b, 'pl'));
  await page.click('table.rows th:has-text("Root")');
  const ascending = await rootsShown(page);
  expect(JSON.stringify(ascending) === JSON.stringify(sorted),
         `after one click on Root: ${ascending}, expected ${sorted}`);
  await page.click('table.rows th:has-text("Root")');
  const descending = await rootsShown(page);
  expect(JSON.stringify(descending) === JSON.stringify([...sorted].reverse()),
         `after two clicks on Root: ${descending}`);

  await page.click('table.rows th:has-text("Writes")');
  const writes = await page.$$eval('table.rows tbody tr.main td:nth-child(7)',
                                   (cells) => cells.map((c) => Number(c.textContent)));
  expect(writes.every((w, i) => i === 0 || writes[i - 1] <= w), `writes not ascending: ${writes}`);

  await page.fill('#filter', 'damaged');
  expect(await visible(page) === 1, `filter "damaged": ${await visible(page)} rows visible`);
  await page.fill('#filter', 'no such text anywhere');
  expect(await visible(page) === 0, 'a filter matching nothing leaves rows');
  await page.fill('#filter', '');
  expect(await visible(page) === Number(rowCount), 'an empty filter does not show every row');

  const first = page.locator('table.rows tbody').first();
  expect(!(await first.locator('tr.detail').isVisible()), 'details are open before a click');
  await first.locator('tr.main').click();
  expect(await first.locator('tr.detail').isVisible(), 'a click does not open the row');
  await page.fill('#filter', 'failed');
  await page.screenshot({ path: path.join(shots, 'check-page.png'), fullPage: true });
  expect(outside.length === 0, `the page asked for ${outside}`);
  expect(errors.length === 0, `errors on the page: ${errors}`);

  const phone = await open(390, 844);
  const width = await phone.page.evaluate(() => document.documentElement.scrollWidth);
  expect(width <= 390, `the page is ${width} px wide on a 390 px screen`);
  await phone.page.screenshot({ path: path.join(shots, 'check-page-phone.png'), fullPage: true });
} finally {
  await browser.close();
}

if (failures.length > 0) {
  for (const f of failures) console.error(`FAILED: ${f}`);
  process.exit(1);
}
console.log(`the page passed; screenshots in ${shots}`);
