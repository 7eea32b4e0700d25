// The pop-out page in a real Chromium against the real brenvik.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openBrowser, screenshot, startStack } from './support.mjs';

let stack;
before(async () => {
  stack = await startStack();
});
after(() => stack.stop());

// This upstream holds no records: the graph's first load fails, as it should here.
const withoutLoadFailures = (problems) =>
  problems.splice(0, problems.length, ...problems.filter((p) => !/status of 502 .*\/api\/data\?/.test(p)));

test('pop-out header, embed and theme for server and client tags', async (t) => {
  const cases = [
    { query: 'tag=edge-1&type=server', title: 'Brenvik \u2014 server \u2014 edge-1', badge: ['popout-badge badge-server', 'S'], tag: 'edge-1' },
    { query: 'type=client&tag=lab_a&foo=1', title: 'Brenvik \u2014 client \u2014 lab_a', badge: ['popout-badge badge-client', 'C'], tag: 'lab_a' },
  ];
  for (const c of cases) {
    const { page, check, problems } = await openBrowser(t, stack, { viewport: { width: 900, height: 560 } });
    await page.goto(`${stack.base}/popout?${c.query}`);
    assert.equal(await page.title(), c.title, c.query);
    assert.deepEqual(await page.$eval('.popout-badge', (e) => [e.className, e.textContent]), c.badge, c.query);
    assert.equal(await page.textContent('.popout-tag'), c.tag, c.query);
    assert.equal(await page.textContent('#popout-status'), 'Loading...', c.query);
    const data = JSON.parse(await page.textContent('#popout-data'));
    assert.deepEqual(data, { tag: c.tag, type: c.badge[1] === 'S' ? 'server' : 'client' }, c.query);
    // The canvas box takes the rest of the window below the header.
    const box = await page.$eval('.popout-canvas-wrap', (e) => e.getBoundingClientRect().toJSON());
    const header = await page.$eval('.popout-header', (e) => e.getBoundingClientRect().toJSON());
    assert.equal(box.top, header.bottom, c.query);
    assert.equal(box.bottom, 560, c.query);

    await page.click('.theme-toggle');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark', c.query);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--color-canvas-mode').trim()),
      'dark',
      c.query,
    );
    if (c.badge[1] === 'S') await screenshot(page, 'popout-dark');
    withoutLoadFailures(problems);
    check(assert);
  }
});

test('pop-out page follows the OS colour scheme and the stored choice', async (t) => {
  const { page, check, problems } = await openBrowser(t, stack, { colorScheme: 'dark' });
  await page.goto(`${stack.base}/popout?tag=x&type=client`);
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await bg(), 'rgb(18, 18, 18)');
  await page.evaluate(() => localStorage.setItem('brenvik.theme', 'light'));
  await page.reload();
  assert.equal(await bg(), 'rgb(232, 234, 237)');
  await screenshot(page, 'popout-light');
  withoutLoadFailures(problems);
  check(assert);
});
