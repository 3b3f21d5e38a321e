// The HTML report of `firma check` in headless Chromium: loaded from a file: address, it
// shows every row, failed rows first with their reason in sight, sorts on a click on a
// header, hides rows the filter does not match, opens a row to show its details, keeps the
// blanks of values, loads nothing from anywhere, and keeps every text within a phone's width
// with every row opened.
//
//   node check_page.mjs PAGE CHROMIUM SCREENSHOT_DIR ROWS NEEDLE REASON
// NEEDLE is a root of the page holding markup characters, which must show as text; REASON a
// part of the reason of the one failed row.
import { chromium } from 'playwright-core';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [pagePath, executable, shots, rowCount, needle, reason] = process.argv.slice(2);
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

// What of the page lies outside the width of the window: boxes of elements, and the lines of
// text within them (a text that does not wrap can overflow a box that fits).
const outsideTheWidth = (page) => page.evaluate(() => {
  const width = document.documentElement.clientWidth;
  const out = (r) => r.left < -0.5 || r.right > width + 0.5;
  const found = [];
  for (const e of document.body.querySelectorAll('*')) {
    const r = e.getBoundingClientRect();
    if ((r.width > 0 || r.height > 0) && out(r)) {
      found.push(`<${e.tagName.toLowerCase()} class="${e.getAttribute('class')}"> ${r.left}..${r.right}`);
    }
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.textContent.trim() === '') continue;
    range.selectNodeContents(n);
    const r = Array.from(range.getClientRects()).find(out);
    if (r) found.push(`text "${n.textContent.slice(0, 60)}" ${r.left}..${r.right}`);
  }
  // The first few are enough to see what went wrong.
  return found.length > 8 ? [...found.slice(0, 8), `and ${found.length - 8} more`] : found;
});

try {
  const { page, outside, errors } = await open(1280, 800);
  await page.screenshot({ path: path.join(shots, 'check-page.png'), fullPage: true });
  expect(await page.getAttribute('html', 'lang') === 'en', 'the page is not marked as English');

  // Trouble first: the failed row leads, its reason in sight before any click.
  const statuses = await page.$$eval('table.rows tbody tr.main td:nth-child(5)',
                                     (cells) => cells.map((c) => c.textContent));
  expect(statuses[0] === 'failed', `the first row is ${statuses[0]}, not the failed one`);
  const failed = page.locator('table.rows tbody').first();
  const why = failed.locator('tr.reason');
  const shown = (await why.count()) === 1 && await why.isVisible() ? await why.innerText() : '';
  expect(shown.includes(reason),
         `the failed row shows "${shown}" without a click, not a reason saying "${reason}"`);
  expect(!(await failed.locator('tr.detail').isVisible()), 'the failed row opened by itself');

  // Blanks within values are the values' own.
  const okRow = page.locator('table.rows tbody', { hasText: 'M_KAS' }).first();
  await okRow.locator('tr.main').click();
  const item = okRow.locator('li', { hasText: 'M_KAS' });
  const write = await item.isVisible() ? await item.innerText() : '';
  expect(write.includes('"   TTT   TTT"'), `the blanks of a value collapsed: "${write}"`);
  await okRow.locator('tr.main').click();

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
  expect(outside.length === 0, `the page asked for ${outside}`);
  expect(errors.length === 0, `errors on the page: ${errors}`);

  const phone = await open(390, 844);
  await phone.page.screenshot({ path: path.join(shots, 'check-page-phone.png'), fullPage: true });
  const width = await phone.page.evaluate(() => document.documentElement.scrollWidth);
  expect(width <= 390, `the page is ${width} px wide on a 390 px screen`);
  for (const off of await outsideTheWidth(phone.page)) expect(false, `on 390 px, outside: ${off}`);
  // Every row opened, its longest texts with it.
  for (const row of await phone.page.locator('table.rows tr.main').all()) await row.click();
  await phone.page.screenshot({ path: path.join(shots, 'check-page-phone-open.png'),
                                fullPage: true });
  for (const off of await outsideTheWidth(phone.page)) {
    expect(false, `on 390 px with every row open, outside: ${off}`);
  }
} finally {
  await browser.close();
}

if (failures.length > 0) {
  for (const f of failures) console.error(`FAILED: ${f}`);
  process.exit(1);
}
console.log(`the page passed; screenshots in ${shots}`);
