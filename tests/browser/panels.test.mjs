// Graph panels on the dashboard, driven as a user drives them (clicks, mouse, wheel,
// theme toggle) against the real brenvik in front of the real simulator. What happened
// is read from the page's markup, its requests and console, the tooltip, and the view
// each panel shows (the records its crosshair picks at the plot's edges).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  FAILING, canvasBox, drag, edges, expectedProblems, openDashboard as openDashboardOf, openPanel, sleep, startPanelStack, until,
} from './panel_support.mjs';
import { openBrowser, screenshot } from './support.mjs';

let stack;
before(async () => {
  stack = await startPanelStack();
});
after(() => stack.stop());

const openDashboard = (t, options) => openDashboardOf(t, stack, options);

test('panel lifecycle: a tag click opens a loaded panel; two panels of one tag; closing', async (t) => {
  const b = await openDashboard(t);
  const { page } = b;
  assert.equal(await page.isVisible('#panel-grid .empty-message'), true);

  const first = await openPanel(page, 'client', 'lab_client_001');
  const second = await openPanel(page, 'client', 'lab_client_001');
  const server = await openPanel(page, 'server', 'edge-ams-01');
  assert.deepEqual([first, second, server], ['panel_1', 'panel_2', 'panel_3']);
  assert.equal(await page.isVisible('#panel-grid .empty-message'), false);

  const panel = await page.$eval('[data-panel-id="panel_1"]', (p) => ({
    data: [p.dataset.tag, p.dataset.type],
    badge: [p.querySelector('.panel-badge').className, p.querySelector('.panel-badge').textContent],
    tag: p.querySelector('.panel-tag').textContent,
    buttons: [...p.querySelectorAll('.panel-attributes .attr-btn')].map((b) => [
      b.dataset.attr,
      b.classList.contains('active'),
      b.style.backgroundColor !== '',
    ]),
    close: p.querySelector('.panel-close').getAttribute('aria-label'),
    door: p.querySelector('.panel-popout').title,
  }));
  assert.deepEqual(panel.data, ['lab_client_001', 'client']);
  assert.deepEqual(panel.badge, ['panel-badge badge-client', 'C']);
  assert.equal(panel.tag, 'lab_client_001');
  assert.equal(await page.textContent('[data-panel-id="panel_3"] .panel-badge'), 'S');
  assert.equal(panel.close, 'Remove graph');
  assert.equal(panel.door, 'Open in separate window');
  assert.ok(panel.buttons.length >= 4);
  // Default-active buttons carry their colour inline, the others none.
  for (const [name, active, coloured] of panel.buttons) assert.equal(coloured, active, name);
  assert.ok(panel.buttons.some(([, active]) => active) && panel.buttons.some(([, active]) => !active));

  // The canvas fills the panel below its header, at the device pixel ratio.
  const size = await page.$eval('[data-panel-id="panel_1"]', (p) => {
    const c = p.querySelector('canvas');
    const header = p.querySelector('.panel-header').getBoundingClientRect().height;
    return { w: c.width, h: c.height, cssW: c.clientWidth, cssH: c.clientHeight, box: p.getBoundingClientRect().toJSON(), header };
  });
  assert.equal(size.cssW, Math.floor(size.box.width));
  assert.equal(size.cssH, Math.floor(size.box.height - size.header));
  assert.deepEqual([size.w, size.h], [size.cssW, size.cssH]);
  assert.ok((await page.evaluate(() => window.__frames.panel_1)) > 0);

  const rowActive = (type, tag) => page.$eval(`#${type}-list li[data-tag="${tag}"]`, (li) => li.classList.contains('active'));
  assert.equal(await rowActive('client', 'lab_client_001'), true);
  assert.equal(await rowActive('server', 'edge-ams-01'), true);
  await page.click('[data-panel-id="panel_1"] .panel-close');
  assert.equal(await rowActive('client', 'lab_client_001'), true, 'the second panel of the tag is still open');
  await page.click('[data-panel-id="panel_2"] .panel-close');
  assert.equal(await rowActive('client', 'lab_client_001'), false);
  await page.click('[data-panel-id="panel_3"] .panel-close');
  assert.equal(await page.$$eval('.graph-panel', (ps) => ps.length), 0);
  assert.equal(await page.isVisible('#panel-grid .empty-message'), true);
  // Ids are never reused.
  assert.equal(await openPanel(page, 'client', 'home-probe_001'), 'panel_4');
  b.check(assert);
});

test('retry cycle: "Retrying..." after 3 s, five attempts 10 s apart, then "Failed to load"', async (t) => {
  const b = await openDashboard(t, { clock: true });
  const { page, api } = b;
  const id = await openPanel(page, 'client', FAILING, { loaded: false });
  const attempts = () => api.filter((p) => p.startsWith(`/api/data?tag=${FAILING}&`)).length;
  const status = () => page.textContent(`#${id}_status`);
  await until(() => b.logs.some((l) => l.startsWith(`warning: [brenvik] Initial fetch failed for panel ${id}:`)), 'first failure');
  assert.equal(await status(), 'Loading...');
  await page.clock.runFor(2900);
  assert.equal(await status(), 'Loading...');
  await page.clock.runFor(100);
  assert.equal(await status(), 'Retrying...');
  assert.match(await page.getAttribute(`[data-panel-id="${id}"]`, 'data-retry-timer'), /^\d+$/);
  for (let n = 1; n <= 5; n++) {
    await page.clock.runFor(10000);
    await until(() => b.logs.some((l) => l.startsWith(`warning: [brenvik] Retry #${n} failed for panel ${id}:`)), `attempt ${n}`);
    assert.equal(attempts(), 1 + n);
  }
  assert.equal(await status(), 'Retrying...');
  await page.clock.runFor(10000);
  assert.equal(await status(), `Failed to load ${FAILING}`);
  assert.equal(await page.getAttribute(`[data-panel-id="${id}"]`, 'data-retry-timer'), null);
  await page.clock.runFor(60000);
  assert.equal(attempts(), 6);
  expectedProblems(b, new RegExp(`status of 502 .*/api/data\\?tag=${FAILING}&`));
  b.check(assert);
});

test('one poll loop at the pace of the fastest panel, 10 s without panels', async (t) => {
  const b = await openDashboard(t, { clock: true });
  const { page, api } = b;
  const polls = () => api.filter((p) => p.startsWith('/api/series?')).length;
  // No panel: the loop still runs, every 10 s.
  await page.clock.runFor(9900);
  assert.equal(polls(), 0);
  await page.clock.runFor(100);
  await sleep(200);
  const a = await openPanel(page, 'client', 'lab_client_001');
  const c = await openPanel(page, 'server', 'edge-fra-01');
  await page.clock.runFor(10000);
  await until(() => polls() >= 2, 'the first tick with panels');
  await sleep(300);
  const suggested = await page.evaluate(([a, c]) => [a, c].map((id) => window.__engine.suggested_refresh_ms(id)), [a, c]);
  assert.ok(suggested.every((ms) => ms > 0), `suggestions ${suggested}`);
  const pace = Math.min(...suggested);
  const before = polls();
  await page.clock.runFor(pace - 100);
  await sleep(200);
  assert.equal(polls(), before, 'no tick before the fastest panel\'s delay');
  await page.clock.runFor(100);
  // One series request per tag type, both in one tick.
  await until(() => polls() === before + 2, 'the next tick');
  b.check(assert);
});

test('mouse: tooltip, pan, wheel zoom, SHIFT sync across panels, double-click reset', async (t) => {
  const b = await openDashboard(t);
  const { page } = b;
  const p1 = await openPanel(page, 'client', 'lab_client_001');
  const p2 = await openPanel(page, 'client', 'lab_client_001');
  const live = await edges(page, p1);
  assert.deepEqual(await edges(page, p2), live);

  // Hover: the tooltip shows the record's clock time and one row per drawn series.
  const box = await canvasBox(page, p1);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const tip = await page.$eval('#graph-tooltip', (el) => ({
    display: el.style.display,
    time: el.querySelector('.tooltip-timestamp')?.textContent,
    rows: [...el.querySelectorAll('.tooltip-row')].map((r) => [r.querySelector('.tooltip-name').textContent, r.querySelector('.tooltip-dot').style.backgroundColor]),
    rect: el.getBoundingClientRect().toJSON(),
  }));
  assert.equal(tip.display, 'block');
  assert.match(tip.time, /^\d\d:\d\d:\d\d$/);
  const active = await page.$$eval(`[data-panel-id="${p1}"] .attr-btn.active`, (bs) => bs.map((b) => b.dataset.attr));
  assert.deepEqual(tip.rows.map(([name]) => name).sort(), active.sort());
  assert.ok(tip.rows.every(([, colour]) => colour.startsWith('rgb')));
  assert.equal(tip.rect.x, box.x + box.width / 2 + 14);
  await page.mouse.move(box.x + box.width / 2, box.y - 20);
  assert.equal(await page.$eval('#graph-tooltip', (el) => el.style.display), 'none');

  // A drag to the right shows older records on that panel only.
  await drag(page, p1, 200);
  const panned = await edges(page, p1);
  assert.ok(panned[1] < live[1], `${panned} after ${live}`);
  assert.deepEqual(await edges(page, p2), live);

  // With SHIFT the other panel follows by the same amount.
  await drag(page, p1, 100, { shift: true });
  const [a, c] = [await edges(page, p1), await edges(page, p2)];
  assert.ok(a[1] < panned[1] && c[1] < live[1]);
  // The same number of records: equal time spans within the records' jitter.
  const shift = (from, to) => Date.parse(from[1]) - Date.parse(to[1]);
  assert.ok(Math.abs(shift(panned, a) - shift(live, c)) < 30000, `${shift(panned, a)} and ${shift(live, c)}`);

  // Wheel up zooms in around the pointer: the view narrows.
  const box2 = await canvasBox(page, p2);
  await page.mouse.move(box2.x + box2.width / 2, box2.y + box2.height / 2);
  await page.mouse.wheel(0, -100);
  const zoomed = await edges(page, p2);
  assert.ok(Date.parse(zoomed[1]) - Date.parse(zoomed[0]) < Date.parse(c[1]) - Date.parse(c[0]), `${zoomed} after ${c}`);

  // SHIFT double-click resets every panel and reloads each.
  const loads = b.api.filter((p) => p.startsWith('/api/data?')).length;
  await page.keyboard.down('Shift');
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.up('Shift');
  await until(() => b.api.filter((p) => p.startsWith('/api/data?')).length === loads + 2, 'two reloads');
  await until(async () => (await edges(page, p2))[1] === live[1] && (await edges(page, p1))[1] === live[1], 'both at the live edge');
  b.check(assert);
});

test('a theme switch redraws every panel and recolours only active buttons', async (t) => {
  const b = await openDashboard(t);
  const { page } = b;
  const c = await openPanel(page, 'client', 'lab_client_001');
  const s = await openPanel(page, 'server', 'edge-ams-01');
  // One inactive button that was active: it must stay uncoloured.
  await page.click(`[data-panel-id="${c}"] .attr-btn[data-attr="rtt_min"]`);
  const buttons = () =>
    page.$$eval('.attr-btn', (bs) => bs.map((b) => [b.closest('.graph-panel').dataset.panelId, b.dataset.attr, b.classList.contains('active'), b.style.backgroundColor]));
  const lightButtons = await buttons();
  assert.ok(lightButtons.some(([id, name, active, colour]) => id === c && name === 'rtt_min' && !active && colour === ''));
  const frames = await page.evaluate(() => ({ ...window.__frames }));

  await page.click('.theme-toggle');
  await until(async () => {
    const now = await page.evaluate(() => window.__frames);
    return now[c] > frames[c] && now[s] > frames[s];
  }, 'a redraw of every panel');
  const darkButtons = await buttons();
  for (let i = 0; i < darkButtons.length; i++) {
    const [id, name, active, colour] = darkButtons[i];
    if (active) assert.ok(colour !== '' && colour !== lightButtons[i][3], `${id} ${name} recoloured`);
    else assert.equal(colour, '', `${id} ${name} stays uncoloured`);
  }
  // rtt_avg in the dark series mode.
  assert.ok(darkButtons.some(([id, name, , colour]) => id === c && name === 'rtt_avg' && colour === 'rgb(79, 195, 247)'));
  // Activating after the switch takes the dark colour.
  await page.click(`[data-panel-id="${c}"] .attr-btn[data-attr="rtt_min"]`);
  const [expected, actual] = await page.evaluate((id) => {
    const colour = JSON.parse(window.__engine.get_attributes('client')).find((a) => a.name === 'rtt_min').color;
    const probe = document.createElement('span');
    probe.style.backgroundColor = colour;
    return [probe.style.backgroundColor, document.querySelector(`[data-panel-id="${id}"] .attr-btn[data-attr="rtt_min"]`).style.backgroundColor];
  }, c);
  assert.equal(actual, expected);
  b.check(assert);
});

test('an engine that fails to load leaves the sidebar working; rows only warn', async (t) => {
  const b = await openBrowser(t, stack);
  const logs = [];
  b.page.on('console', (m) => logs.push(`${m.type()}: ${m.text()}`));
  await b.page.route('**/js/brenvik_wasm_bg.wasm', (r) => r.fulfill({ status: 404, body: '' }));
  await b.page.goto(`${stack.base}/`);
  await until(() => logs.some((l) => l.startsWith('warning: [brenvik] Failed to load WASM module \u2014 graph feature unavailable.')), 'the warning');
  // The health sweep still classifies rows.
  await until(() => b.page.$$eval('li[data-tag][data-errs]', (lis) => lis.length >= 4), 'health');
  await b.page.click('#client-list li[data-tag="lab_client_001"] .tag-name');
  await until(() => logs.includes('warning: [brenvik] WASM module not loaded yet'), 'the click warning');
  assert.equal(await b.page.$$eval('.graph-panel', (ps) => ps.length), 0);
  expectedProblems(b, new RegExp(`status of 404|status of 502 .*/api/status\\?tag=${FAILING}&`));
  b.check(assert);
});

test('an unreadable tooltip answer hides the tooltip', async (t) => {
  const b = await openDashboard(t);
  const shown = await b.page.evaluate(() => {
    const el = document.getElementById('graph-tooltip');
    const canvas = document.createElement('canvas');
    document.body.append(canvas);
    const answer = (text) => ({ on_mouse_move: () => text });
    BrenvikTooltip.hover(answer('[{"timestamp":"2026-01-01T10:11:12Z"},{"name":"a","value":1,"color":"#f00"}]'), 'p', canvas, el, 10, 10, false);
    const before = el.style.display;
    BrenvikTooltip.hover(answer('[{"timestamp":'), 'p', canvas, el, 10, 10, false);
    return [before, el.style.display, el.querySelector('.tooltip-timestamp').textContent];
  });
  assert.deepEqual(shown, ['block', 'none', '10:11:12']);
  b.check(assert);
});

for (const [name, viewport] of [['desktop', { width: 1280, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
  test(`screenshots: four panels, light and dark, ${name}`, async (t) => {
    for (const colorScheme of ['light', 'dark']) {
      const b = await openDashboard(t, { viewport, colorScheme });
      const { page } = b;
      const tags = [['client', 'lab_client_001'], ['client', 'home-probe_001'], ['server', 'edge-ams-01'], ['server', 'edge-fra-01']];
      for (const [type, tag] of tags) {
        if (name === 'phone') {
          await page.click('.sidebar-toggle');
          await sleep(300);
        }
        await openPanel(page, type, tag);
      }
      if (name === 'phone') assert.equal(await page.evaluate(() => document.body.classList.contains('sidebar-open')), false, `${name} ${colorScheme}`);
      const box = await canvasBox(page, 'panel_1');
      await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
      await screenshot(page, `dashboard-panels-${name}-${colorScheme}`);
      b.check(assert);
      await b.close();
    }
  });
}
