// The dashboard in a real Chromium against the real brenvik and a scripted upstream.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openBrowser, screenshot, startStack } from './support.mjs';

const SERVERS = ['edge-2', 'edge-1', 'bad tag', 'core_a', 'Alpha', 'quiet-1'];
const CLIENTS = ['lab_a', 'lab-b', 'field-07'];
const STATUS = {
  'edge-1': { recv_error: 12345, send_error: 0 },
  'edge-2': { recv_error: 0, send_error: 0 },
  core_a: { recv_error: 0, send_error: 250000 },
  Alpha: { recv_error: 0, send_error: 0 },
  'quiet-1': { recv_error: 0, send_error: 0 },
  lab_a: { lost: 9999, reordered: 100000, duplicated: 1250000 },
  'lab-b': { lost: 0, reordered: 0, duplicated: 0 },
  'field-07': { lost: 0, reordered: 999000, duplicated: 0 },
};

let stack;
before(async () => {
  stack = await startStack({ servers: SERVERS, clients: CLIENTS, status: STATUS });
});
after(() => stack.stop());

const rowTexts = (page, list) =>
  page.$$eval(`#${list} > li:not([hidden])`, (lis) =>
    lis.map((li) => li.querySelector('.tag-name')?.textContent ?? li.textContent),
  );

async function open(t, options) {
  const b = await openBrowser(t, stack, options);
  await b.page.goto(`${stack.base}/`);
  return b;
}

test('rows come from the upstream tag lists, filtered and sorted, with pop-out doors', async (t) => {
  const { page, check, problems } = await open(t);
  assert.deepEqual(await rowTexts(page, 'server-list'), ['Alpha', 'core_a', 'edge-1', 'edge-2', 'quiet-1']);
  assert.deepEqual(await rowTexts(page, 'client-list'), ['field-07', 'lab-b', 'lab_a']);
  const row = await page.$eval('#server-list > li[data-tag="edge-1"]', (li) => ({
    type: li.dataset.type,
    cls: li.className,
    children: [...li.children].map((c) => c.className),
    door: li.querySelector('.sidebar-popout').getAttribute('aria-label'),
  }));
  assert.deepEqual(row, {
    type: 'server',
    cls: 'server-tag',
    children: ['tag-name', 'tag-health', 'sidebar-popout'],
    door: 'Open in separate window',
  });
  // The pop-out door opens the pop-out page for the row's tag.
  const [popup] = await Promise.all([
    page.waitForEvent('popup'),
    page.click('#client-list > li[data-tag="lab_a"] .sidebar-popout', { force: true }),
  ]);
  await popup.waitForLoadState();
  assert.equal(new URL(popup.url()).search, '?tag=lab_a&type=client');
  assert.equal(await popup.title(), 'Brenvik \u2014 client \u2014 lab_a');
  // This upstream holds no records: the pop-out's graph fails its first load, as it should.
  problems.splice(0, problems.length, ...problems.filter((p) => !/status of 502 .*\/api\/data\?tag=lab_a&/.test(p)));
  check(assert);
});

test('health sweep paints compact counters and classifies rows', async (t) => {
  const { page, check } = await open(t);
  await page.waitForFunction(() => document.querySelectorAll('li[data-errs]').length === 8);
  const health = await page.$$eval('li[data-tag]', (lis) =>
    Object.fromEntries(
      lis.map((li) => [
        li.dataset.tag,
        [li.dataset.errs, ...[...li.querySelectorAll('.tag-health span')].map((s) => `${s.className} ${s.textContent} (${s.title})`)],
      ]),
    ),
  );
  assert.deepEqual(health['edge-1'], ['1', 'health-warn r: 12.3k (recv_error: 12345)', 'health-ok s: 0 (send_error: 0)']);
  assert.deepEqual(health.core_a, ['1', 'health-ok r: 0 (recv_error: 0)', 'health-warn s: 250k (send_error: 250000)']);
  assert.deepEqual(health.lab_a, [
    '1',
    'health-warn l: 9999 (lost: 9999)',
    'health-warn r: 100k (reordered: 100000)',
    'health-warn d: 1.3M (duplicated: 1250000)',
  ]);
  assert.deepEqual(health['field-07'], ['1', 'health-ok l: 0 (lost: 0)', 'health-warn r: 999k (reordered: 999000)', 'health-ok d: 0 (duplicated: 0)']);
  assert.equal(health['lab-b'][0], '0');
  assert.equal(await page.textContent('#client-list li[data-tag="lab_a"] .tag-health'), 'l: 9999  r: 100k  d: 1.3M');
  assert.equal(await page.textContent('.chip-count'), '4');
  check(assert);
});

test('filter narrows both lists and shows "no matches" last in the server list', async (t) => {
  const { page, check } = await open(t);
  await page.fill('.tag-filter', 'EDGE');
  assert.deepEqual(await rowTexts(page, 'server-list'), ['edge-1', 'edge-2']);
  assert.deepEqual(await rowTexts(page, 'client-list'), []);
  await page.fill('.tag-filter', '  lab_  ');
  assert.deepEqual(await rowTexts(page, 'client-list'), ['lab_a']);
  await page.fill('.tag-filter', 'zzz');
  assert.deepEqual(await rowTexts(page, 'server-list'), ['no matches']);
  assert.equal(await page.$eval('#server-list', (ul) => ul.lastElementChild.className), 'no-matches');
  // Hidden rows stay hidden although tagged rows are flex containers.
  assert.equal(await page.$eval('li[data-tag="edge-1"]', (li) => getComputedStyle(li).display), 'none');
  await page.fill('.tag-filter', '');
  assert.equal((await rowTexts(page, 'server-list')).length, 5);
  assert.equal(await page.$$eval('.no-matches:not([hidden])', (x) => x.length), 0);
  check(assert);
});

test('errors-only chip filters to erroring rows and persists across reloads', async (t) => {
  const { page, check } = await open(t);
  await page.waitForFunction(() => document.querySelectorAll('li[data-errs]').length === 8);
  await page.click('.error-filter-chip');
  assert.equal(await page.getAttribute('.error-filter-chip', 'aria-pressed'), 'true');
  assert.equal(await page.evaluate(() => localStorage.getItem('brenvik.errorsOnly')), '1');
  assert.deepEqual(await rowTexts(page, 'server-list'), ['core_a', 'edge-1']);
  assert.deepEqual(await rowTexts(page, 'client-list'), ['field-07', 'lab_a']);

  await page.reload();
  assert.equal(await page.getAttribute('.error-filter-chip', 'aria-pressed'), 'true');
  // Rows are unclassified until their status arrives: nothing shows before that.
  await page.waitForFunction(() => document.querySelectorAll('li[data-errs]').length === 8);
  await page.waitForFunction(() => document.querySelectorAll('#server-list li[data-tag]:not([hidden])').length === 2);
  assert.equal(await page.isVisible('.health-pending'), false);

  await page.click('.error-filter-chip');
  assert.equal(await page.evaluate(() => localStorage.getItem('brenvik.errorsOnly')), '0');
  assert.equal((await rowTexts(page, 'server-list')).length, 5);
  check(assert);
});

test('all-clear row and pending hint with errors-only on', async (t) => {
  // A list whose rows are all clean shows only the all-clear row; until every row is
  // classified it shows nothing and the hint is visible.
  const clean = { lost: 0, reordered: 0, duplicated: 0 };
  stack.upstream.status = { ...STATUS, lab_a: clean, 'field-07': clean };
  const release = stack.upstream.hold();
  t.after(() => {
    release();
    stack.upstream.status = STATUS;
  });
  const { page, check } = await open(t, {
    initScript: () => localStorage.setItem('brenvik.errorsOnly', '1'),
  });
  assert.equal(await page.isVisible('.health-pending'), true);
  assert.deepEqual(await rowTexts(page, 'server-list'), []);
  assert.deepEqual(await rowTexts(page, 'client-list'), []);
  release();
  await page.waitForFunction(() => document.querySelectorAll('li[data-errs]').length === 8);
  await page.waitForFunction(() => document.querySelector('.health-pending').hidden);
  assert.deepEqual(await rowTexts(page, 'server-list'), ['core_a', 'edge-1']);
  assert.deepEqual(await rowTexts(page, 'client-list'), ['\u2713 no errors']);
  // The all-clear row counts as showing, so no "no matches" row although no tag matches.
  await page.fill('.tag-filter', 'quiet');
  assert.deepEqual(await rowTexts(page, 'server-list'), []);
  assert.deepEqual(await rowTexts(page, 'client-list'), ['\u2713 no errors']);
  check(assert);
});

test('later sweeps reclassify rows: chip count, errors-only rows and all-clear rows follow', async (t) => {
  const clean = { server: { recv_error: 0, send_error: 0 }, client: { lost: 0, reordered: 0, duplicated: 0 } };
  const fast = await startStack(
    { servers: ['a', 'b'], clients: ['c_1'], status: { a: { recv_error: 3, send_error: 0 }, b: clean.server, c_1: clean.client } },
    { tag_health_refresh_secs: 1 },
  );
  t.after(() => fast.stop());
  const b = await openBrowser(t, fast, { initScript: () => localStorage.setItem('brenvik.errorsOnly', '1') });
  await b.page.goto(`${fast.base}/`);
  // Each sweep answers row by row, so wait for the whole view rather than one figure.
  const until = (want) =>
    b.page
      .waitForFunction(
        (want) => {
          const shown = (id) => [...document.querySelectorAll(`#${id} > li:not([hidden])`)].map((li) => li.dataset.tag ?? li.textContent);
          const view = { chip: document.querySelector('.chip-count').textContent, servers: shown('server-list'), clients: shown('client-list') };
          window.__view = view;
          return JSON.stringify(view) === JSON.stringify(want);
        },
        want,
        { timeout: 5000, polling: 50 },
      )
      .catch(async () => assert.deepEqual(await b.page.evaluate(() => window.__view), want));
  await until({ chip: '1', servers: ['a'], clients: ['\u2713 no errors'] });
  fast.upstream.status = { a: clean.server, b: { recv_error: 0, send_error: 7 }, c_1: { lost: 2, reordered: 0, duplicated: 0 } };
  await until({ chip: '2', servers: ['b'], clients: ['c_1'] });
  fast.upstream.status = { a: clean.server, b: clean.server, c_1: clean.client };
  await until({ chip: '0', servers: ['\u2713 no errors'], clients: ['\u2713 no errors'] });
  assert.equal(await b.page.isVisible('.health-pending'), false);
  b.check(assert);
});

test('the health sweep keeps at most 8 status requests in flight', async (t) => {
  const many = Array.from({ length: 30 }, (_, i) => `node-${String(i).padStart(2, '0')}`);
  const big = await startStack({ servers: many, clients: ['lab_a'], status: {}, statusDelayMs: 150 });
  t.after(() => big.stop());
  const b = await openBrowser(t, big);
  // Counted where the page issues them: the browser itself opens at most 6 connections
  // per host, so the upstream never sees more than that at once.
  let inFlight = 0;
  let maxInFlight = 0;
  const isStatus = (r) => r.url().includes('/api/status?');
  b.page.on('request', (r) => {
    if (isStatus(r)) maxInFlight = Math.max(maxInFlight, ++inFlight);
  });
  const done = (r) => {
    if (isStatus(r)) inFlight--;
  };
  b.page.on('requestfinished', done);
  b.page.on('requestfailed', done);
  await b.page.goto(`${big.base}/`);
  await b.page.waitForFunction(() => document.querySelectorAll('li[data-errs="0"]').length === 31);
  assert.equal(big.upstream.statusRequests, 31);
  assert.equal(maxInFlight, 8);
  b.check(assert);
});

test('the pause between sweeps comes from the embed, 60 s when unusable', async (t) => {
  const fast = await startStack({ servers: ['a', 'b'], clients: [] }, { tag_health_refresh_secs: 1 });
  t.after(() => fast.stop());
  // With a 1 s pause a second sweep starts within 2.5 s; with 60 s only the first runs.
  for (const [embedSecs, repeats] of [[null, true], ['0.5', false], ['"abc"', false]]) {
    fast.upstream.statusRequests = 0;
    const b = await openBrowser(t, fast);
    if (embedSecs !== null) {
      await b.page.route(`${fast.base}/`, async (route) => {
        const res = await route.fetch();
        const html = (await res.text()).replace('"tag_health_refresh_secs":1', `"tag_health_refresh_secs":${embedSecs}`);
        await route.fulfill({ response: res, body: html });
      });
    }
    await b.page.goto(`${fast.base}/`);
    await b.page.waitForTimeout(2500);
    const sweeps = fast.upstream.statusRequests / 2;
    assert.ok(repeats ? sweeps >= 2 : sweeps === 1, `embed ${embedSecs}: ${sweeps} sweeps`);
    b.check(assert);
    await b.close();
  }
});

test('drawer: shown at 899 px, not at 900 px; toggle, backdrop and Escape', async (t) => {
  const { page, check, problems } = await open(t, { viewport: { width: 899, height: 700 } });
  const layout = () =>
    page.evaluate(() => ({
      toggle: getComputedStyle(document.querySelector('.sidebar-toggle')).display !== 'none',
      fixed: getComputedStyle(document.querySelector('.sidebar')).position === 'fixed',
      onScreen: document.querySelector('.sidebar').getBoundingClientRect().right > 0,
      expanded: document.querySelector('.sidebar-toggle').getAttribute('aria-expanded'),
    }));
  assert.deepEqual(await layout(), { toggle: true, fixed: true, onScreen: false, expanded: 'false' });

  await page.click('.sidebar-toggle');
  await page.waitForTimeout(300);
  assert.deepEqual(await layout(), { toggle: true, fixed: true, onScreen: true, expanded: 'true' });
  await screenshot(page, 'dashboard-narrow-drawer');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.body.classList.contains('sidebar-open')), false);

  await page.click('.sidebar-toggle');
  await page.waitForTimeout(300);
  await page.mouse.click(880, 400); // the backdrop, right of the drawer
  assert.equal(await page.getAttribute('.sidebar-toggle', 'aria-expanded'), 'false');

  // A row click opens a panel and closes the drawer on narrow screens. This upstream
  // holds no records, so the panel's first load fails.
  await page.click('.sidebar-toggle');
  await page.waitForTimeout(300);
  await page.click('li[data-tag="edge-1"] .tag-name');
  assert.equal(await page.evaluate(() => document.body.classList.contains('sidebar-open')), false);
  await page.waitForSelector('.graph-panel[data-tag="edge-1"]');
  await page.waitForTimeout(300);
  problems.splice(0, problems.length, ...problems.filter((p) => !/status of 502 .*\/api\/data\?tag=edge-1&/.test(p)));

  await page.setViewportSize({ width: 900, height: 700 });
  assert.deepEqual(await layout(), { toggle: false, fixed: false, onScreen: true, expanded: 'false' });
  await page.setViewportSize({ width: 639, height: 700 });
  await page.mouse.move(600, 650);
  await page.waitForTimeout(300);
  await screenshot(page, 'dashboard-narrow');
  check(assert);
});

test('theme: toggle and stored choice; OS preference when nothing is stored', async (t) => {
  const vars = (page) =>
    page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return {
        bg: getComputedStyle(document.body).backgroundColor,
        mode: s.getPropertyValue('--color-canvas-mode').trim(),
      };
    });
  const light = { bg: 'rgb(232, 234, 237)', mode: 'light' };
  const dark = { bg: 'rgb(18, 18, 18)', mode: 'dark' };

  const { page, check } = await open(t);
  await page.waitForFunction(() => document.querySelectorAll('li[data-errs]').length === 8);
  assert.deepEqual(await vars(page), light);
  await screenshot(page, 'dashboard-light');
  await page.click('.theme-toggle');
  assert.deepEqual(await vars(page), dark);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.getAttribute('.theme-toggle', 'aria-pressed'), 'true');
  assert.equal(await page.$eval('.icon-sun', (e) => e.classList.contains('icon-hidden')), true);
  await page.reload();
  assert.deepEqual(await vars(page), dark);
  await page.waitForFunction(() => document.querySelectorAll('li[data-errs]').length === 8);
  await screenshot(page, 'dashboard-dark');
  check(assert);

  const os = await open(t, { colorScheme: 'dark' });
  assert.deepEqual(await vars(os.page), dark);
  assert.equal(await os.page.getAttribute('html', 'data-theme'), null);
  await os.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  assert.deepEqual(await vars(os.page), light);
  os.check(assert);
});

test('unavailable local storage is ignored', async (t) => {
  const { page, check } = await open(t, {
    initScript: () => {
      Object.defineProperty(window, 'localStorage', {
        get() {
          throw new DOMException('denied', 'SecurityError');
        },
      });
    },
  });
  await page.click('.error-filter-chip');
  assert.equal(await page.getAttribute('.error-filter-chip', 'aria-pressed'), 'true');
  await page.click('.theme-toggle');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  check(assert);
});

test('embedded text is inserted as text; a broken embed leaves the lists empty', async (t) => {
  // The server only embeds valid tags; these pages stand in for a hostile or broken
  // embed to show what the page scripts do with one.
  const cases = [
    {
      embed: '{"servers":["\\u003cimg src=x onerror=window.__pwned=1\\u003e"],"clients":[],"tag_health_refresh_secs":3600}',
      servers: ['<img src=x onerror=window.__pwned=1>'],
      clients: ['none'],
      pageError: null,
    },
    { embed: '{"servers":[', servers: [], clients: [], pageError: /JSON/ },
  ];
  for (const c of cases) {
    const b = await openBrowser(t, stack);
    await b.page.route(`${stack.base}/`, async (route) => {
      const res = await route.fetch();
      const html = (await res.text()).replace(/(<script type="application\/json" id="tags-data">)[^<]*/, `$1${c.embed}`);
      await route.fulfill({ response: res, body: html });
    });
    // The sweep asks for the hostile tag's status, which the server refuses by the tag rule.
    const refusal = c.pageError ? null : b.page.waitForResponse((r) => r.url().includes('/api/status?tag=%3Cimg'));
    await b.page.goto(`${stack.base}/`);
    if (refusal) assert.equal((await refusal).status(), 400, c.embed);
    assert.deepEqual(await rowTexts(b.page, 'server-list'), c.servers, c.embed);
    assert.deepEqual(await rowTexts(b.page, 'client-list'), c.clients, c.embed);
    assert.equal(await b.page.evaluate(() => window.__pwned), undefined, c.embed);
    assert.equal(await b.page.$$eval('img', (x) => x.length), 0, c.embed);
    if (c.pageError) {
      assert.equal(b.problems.length, 1, c.embed);
      assert.match(b.problems.pop(), c.pageError, c.embed);
    }
    // Theme and drawer still work.
    await b.page.click('.theme-toggle');
    assert.equal(await b.page.getAttribute('html', 'data-theme'), 'dark', c.embed);
    await b.page.setViewportSize({ width: 600, height: 700 });
    await b.page.click('.sidebar-toggle');
    assert.equal(await b.page.getAttribute('.sidebar-toggle', 'aria-expanded'), 'true', c.embed);
    // The browser reports that refusal on the console; it is the one expected line.
    const expected = (p) => /status of 400 .*\/api\/status\?tag=%3Cimg/.test(p);
    if (refusal) assert.equal(b.problems.filter(expected).length, 1, c.embed);
    b.problems.splice(0, b.problems.length, ...b.problems.filter((p) => !expected(p)));
    b.check(assert);
  }
});
