// The incident tools in real Chromium against the real brenvik in front of a simulator
// with staged loss and error bursts: episodes counted, drawn and navigated (one beyond the
// buffer's start), range figures equal to a hand computation over the record API, SHIFT +
// CTRL on three panels, touch access, the stale warning, and a run with no new control
// touched that equals a run without the tools.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, test } from 'node:test';

import { canvasBox, drag, edges, openDashboard, openPanel, sleep, startPanelStack, until } from './panel_support.mjs';
import { openBrowser, screenshot, screenshotDir, startSimStack } from './support.mjs';

const A = 'lab_client_001';
const B = 'home-probe_001';
const S = 'edge-fra-01';

// Sequences count from each tag's newest record at the simulator's start, one a second.
const BURSTS = [
  `${A}:lost:-200--196`,
  `${A}:reordered:-420--418`,
  `${A}:lost:-1100--1090:outage`,
  `${S}:recv_error:-60--55`,
];

let stack;
before(async () => {
  stack = await startSimStack([
    '--servers', '1', '--clients', '3', '--seed', '5', '--interval-ms', '1000', '--backfill', '1500',
    '--calm-tags', '*', ...BURSTS.flatMap((b) => ['--burst', b]),
  ]);
});
after(() => stack.stop());

// Runs in the page before its scripts: notes the texts the engine writes on overlays,
// all of them and those of each overlay's latest frame (a frame starts by clearing it).
function noteOverlayTexts() {
  window.__overlayTexts = [];
  const latest = new Map();
  window.__overlayNow = () => [...latest.values()].flat();
  const proto = CanvasRenderingContext2D.prototype;
  const { fillText, clearRect } = proto;
  proto.clearRect = function (...args) {
    if (this.canvas.classList.contains('panel-overlay')) latest.set(this.canvas, []);
    return clearRect.apply(this, args);
  };
  proto.fillText = function (text, ...rest) {
    if (this.canvas.classList.contains('panel-overlay')) {
      window.__overlayTexts.push(String(text));
      latest.get(this.canvas)?.push(String(text));
    }
    return fillText.call(this, text, ...rest);
  };
}

const panelSel = (id) => `[data-panel-id="${id}"]`;

// Columns of a panel's overlay that hold any paint, as runs [from, to] in CSS pixels.
function paintedRuns(page, id) {
  return page.evaluate((id) => {
    const o = document.querySelector(`[data-panel-id="${id}"] .panel-overlay`);
    const { width, height } = o;
    const data = o.getContext('2d').getImageData(0, 0, width, height).data;
    const ratio = width / o.clientWidth;
    const runs = [];
    for (let x = 0; x < width; x++) {
      let painted = false;
      for (let y = Math.floor(height / 2); y < height / 2 + 4 && !painted; y++) painted = data[(y * width + x) * 4 + 3] > 0;
      if (!painted) continue;
      const css = x / ratio;
      if (runs.length && css - runs[runs.length - 1][1] <= 1.01 / ratio) runs[runs.length - 1][1] = css;
      else runs.push([css, css]);
    }
    return runs;
  }, id);
}

// What the panel's header shows of the episode tools.
const header = (page, id) =>
  page.$eval(panelSel(id), (p) => ({
    count: p.querySelector('.episode-count')?.textContent,
    prev: p.querySelector('.episode-prev')?.title,
    next: p.querySelector('.episode-next')?.title,
    order: [...p.querySelector('.panel-popout').parentNode.children].map((c) => c.className),
  }));

// The episode under the middle of the plot, as the engine reads it out.
const middleEpisode = (page, id) =>
  page.evaluate((id) => {
    const canvas = document.querySelector(`[data-panel-id="${id}"] canvas`);
    window.__engine.on_mouse_move(id, canvas.clientWidth / 2, 10);
    const e = window.__engine.hovered_episode(id);
    window.__engine.on_mouse_leave(id);
    return e;
  }, id);

async function stepEpisode(page, id, way) {
  const sel = `${panelSel(id)} .episode-${way}`;
  await page.click(sel);
  await until(() => page.$eval(sel, (b) => !b.hasAttribute('aria-busy')), `${way} step done`, 20000);
  return page.$eval(sel, (b) => b.title);
}

// ms as the graph writes it: truncated to whole nanoseconds, two decimals below 10 ms,
// one below 100, none from 100.
function formatMs(ns) {
  const ms = Math.trunc(ns) / 1e6;
  return ms.toFixed(ms < 10 ? 2 : ms < 100 ? 1 : 0);
}

// The figures of records first..last, from the record API itself: each record's counter
// gains over the record before it (a counter that went backwards gained 0).
async function byHand(page, type, tag, first, last) {
  const url = `/api/sequence?tag=${encodeURIComponent(tag)}&type=${type}&seq=${first - 1}&limit=${last - first + 2}&direction=forward`;
  const { records } = await page.evaluate((u) => fetch(u).then((r) => r.json()), url);
  assert.equal(records[0].sequence, first - 1);
  assert.equal(records.at(-1).sequence, last);
  const counters = type === 'client' ? ['sent', 'received', 'lost', 'reordered', 'duplicated'] : ['packets_received', 'packets_sent', 'recv_error', 'send_error', 'decode_error', 'invalid_key'];
  const gains = Object.fromEntries(counters.map((c) => [c, 0]));
  for (let i = 1; i < records.length; i++) {
    for (const c of counters) gains[c] += Math.max(0, records[i][c] - records[i - 1][c]);
  }
  const inRange = records.slice(1);
  const avg = inRange.map((r) => r.rtt_avg_ns).sort((x, y) => x - y);
  const n = avg.length;
  return {
    records: inRange.length,
    gains,
    median: n % 2 ? avg[(n - 1) / 2] : (avg[n / 2 - 1] + avg[n / 2]) / 2,
    p99: avg[Math.ceil(0.99 * n) - 1],
    lowest: Math.min(...inRange.map((r) => r.rtt_min_ns)),
    highest: Math.max(...inRange.map((r) => r.rtt_max_ns)),
  };
}

// The card's rows as label → value.
const card = (page, id) =>
  page.$eval(panelSel(id), (p) => {
    const c = p.querySelector('.range-stats');
    if (!c) return null;
    const rows = Object.fromEntries([...c.querySelectorAll('dl div')].map((d) => [d.querySelector('dt').textContent, d.querySelector('dd').textContent]));
    const r = c.getBoundingClientRect();
    return { rows, rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom } };
  });

async function ctrlDrag(page, id, from, to, { shift = false } = {}) {
  const box = await canvasBox(page, id);
  const y = box.y + box.height / 2;
  const mod = process.platform === 'darwin' ? 'Meta' : 'Control';
  await page.keyboard.down(mod);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(box.x + from * box.width, y);
  await page.mouse.down();
  await page.mouse.move(box.x + ((from + to) / 2) * box.width, y);
  await page.mouse.move(box.x + to * box.width, y);
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
  await page.keyboard.up(mod);
}

function insideWindow(rect, viewport) {
  return rect.left >= 0 && rect.top >= 0 && rect.right <= viewport.width && rect.bottom <= viewport.height;
}

test('episodes: counted, drawn, read out and stepped through, also beyond the buffer and back', async (t) => {
  const b = await openDashboard(t, stack, { initScript: noteOverlayTexts });
  const { page, api } = b;
  const a = await openPanel(page, 'client', A);
  const calm = await openPanel(page, 'client', B);
  const s = await openPanel(page, 'server', S);

  // A: the loss and the reordering in its 600 loaded records; the outage lies before them.
  await until(async () => (await header(page, a)).count === '2 episodes', 'A counts two episodes');
  assert.equal((await header(page, calm)).count, '0 episodes');
  assert.equal((await header(page, s)).count, '1 episode');
  const h = await header(page, a);
  assert.deepEqual(h.order.slice(-4), ['incident-controls', 'export-controls', 'panel-popout', 'panel-close'], 'before the pop-out door');
  assert.deepEqual([h.prev, h.next], ['Previous episode', 'Next episode']);
  assert.equal(await page.$eval(`${panelSel(a)} canvas + canvas`, (c) => c.className), 'panel-overlay');
  assert.equal(await page.$eval(`${panelSel(a)} .panel-overlay`, (c) => getComputedStyle(c).pointerEvents), 'none');
  const overlayBox = await page.$eval(`${panelSel(a)} .panel-overlay`, (c) => c.getBoundingClientRect().toJSON());
  assert.deepEqual(overlayBox, await canvasBox(page, a), 'exactly over the canvas');

  // The loss 200 records back is in view: one band. The calm panel has none.
  const runs = await paintedRuns(page, a);
  assert.equal(runs.length, 1, JSON.stringify(runs));
  assert.deepEqual(await paintedRuns(page, calm), []);

  // Hovering the band reads the episode out under the tooltip; off it, nothing.
  const box = await canvasBox(page, a);
  const bandX = box.x + (runs[0][0] + runs[0][1]) / 2;
  await page.mouse.move(bandX, box.y + box.height / 2);
  await until(() => page.$eval('.episode-readout', (e) => e.style.display === 'block').catch(() => false), 'read-out shown');
  const readout = await page.$eval('.episode-readout', (e) => ({ text: e.textContent, rect: e.getBoundingClientRect().toJSON() }));
  const tip = await page.$eval('#graph-tooltip', (e) => ({ html: e.innerHTML, rect: e.getBoundingClientRect().toJSON() }));
  assert.match(readout.text, /^Episode \d\d:\d\d:\d\d · \d+ slost\d+$/);
  assert.ok(Math.abs(readout.rect.top - tip.rect.bottom - 4) < 1, 'right under the tooltip');
  assert.doesNotMatch(tip.html, /Episode/, 'the tooltip itself keeps its rows');
  await page.mouse.move(box.x + 70, box.y + box.height / 2);
  await until(() => page.$eval('.episode-readout', (e) => e.style.display === 'none'), 'read-out hidden off the band');
  await page.mouse.move(0, 0);

  // Previous: the loss, then the reordering, both in the buffer; the badge shows the pin.
  assert.equal(await stepEpisode(page, a, 'prev'), 'Previous episode');
  const loss = await middleEpisode(page, a);
  assert.ok(loss && loss.totals[0].value > 0 && !loss.outage, JSON.stringify(loss));
  assert.ok(await page.$(`${panelSel(a)} .behind-live`), 'pinned like a pan');
  assert.equal(await stepEpisode(page, a, 'prev'), 'Previous episode');
  const reordering = await middleEpisode(page, a);
  assert.ok(reordering && reordering.totals[1].value > 0, JSON.stringify(reordering));

  // The outage lies before the buffer's start: older records are paged in to reach it.
  let from = api.length;
  assert.equal(await stepEpisode(page, a, 'prev'), 'Previous episode');
  const outage = await middleEpisode(page, a);
  assert.ok(outage && outage.outage && outage.totals[0].value > 0, JSON.stringify(outage));
  assert.ok(api.slice(from).some((p) => p.startsWith('/api/sequence?') && p.endsWith('direction=backward')), 'paged backward');
  await screenshot(page, 'incidents-outage-desktop-light');

  // Nothing before it down to the upstream's oldest record.
  from = api.length;
  assert.equal(await stepEpisode(page, a, 'prev'), 'No earlier episode');
  assert.equal((await middleEpisode(page, a))?.start ?? null, null, 'the view went to the search\'s end');
  // Forward again, paging the newer records back in, to the reordering.
  assert.equal(await stepEpisode(page, a, 'next'), 'Next episode');
  assert.equal(await page.$eval(`${panelSel(a)} .episode-prev`, (b) => b.title), 'Previous episode', 'the other way is open again');
  assert.equal((await middleEpisode(page, a))?.start, outage.start);
  assert.equal(await stepEpisode(page, a, 'next'), 'Next episode');
  assert.equal((await middleEpisode(page, a))?.start, reordering.start);
  await page.click('.theme-toggle');
  await screenshot(page, 'incidents-episodes-desktop-dark');

  // The pop-out window has the same tools at the end of its header row.
  const [popout] = await Promise.all([page.context().waitForEvent('page'), page.click(`${panelSel(calm)} .panel-popout`)]);
  await popout.waitForLoadState();
  await popout.goto(`${stack.base}/popout?tag=${A}&type=client`);
  await until(() => popout.$eval('.popout-header-top .episode-count', (e) => e.textContent).catch(() => null).then((x) => x === '2 episodes'), 'pop-out count');
  assert.equal(await popout.$eval('.popout-canvas-wrap canvas + canvas', (c) => c.className), 'panel-overlay');
  await popout.click('.episode-prev');
  await until(() => popout.$('.behind-live').then((x) => x !== null), 'pop-out moved to an episode');
  await screenshot(popout, 'incidents-episodes-popout-dark');
  b.check(assert);
});

test('range statistics: CTRL + drag figures equal a hand computation; SHIFT + CTRL on three panels; click and close clear', async (t) => {
  const viewport = { width: 1280, height: 900 };
  const b = await openDashboard(t, stack, { viewport });
  const { page } = b;
  const a = await openPanel(page, 'client', A);
  const c = await openPanel(page, 'client', B);
  const s = await openPanel(page, 'server', S);

  await ctrlDrag(page, a, 0.3, 0.7);
  await until(async () => (await card(page, a)) !== null, 'card shown');
  assert.equal(await page.$(`${panelSel(a)} .behind-live`), null, 'CTRL + drag does not pan: the view still follows the live edge');
  const got = await card(page, a);
  assert.ok(insideWindow(got.rect, viewport), JSON.stringify(got.rect));
  const [first, last] = got.rows.Sequences.split('\u2013').map(Number);
  const hand = await byHand(page, 'client', A, first, last);
  assert.equal(Number(got.rows.Records), hand.records);
  assert.equal(Number(got.rows.Records), last - first + 1);
  for (const [label, key] of [['Sent', 'sent'], ['Received', 'received'], ['Lost', 'lost'], ['Reordered', 'reordered'], ['Duplicated', 'duplicated']]) {
    assert.equal(got.rows[label], String(hand.gains[key]), label);
  }
  assert.equal(got.rows.Loss, hand.gains.sent ? `${((100 * hand.gains.lost) / hand.gains.sent).toFixed(2)} %` : '\u2013');
  assert.equal(got.rows['RTT median'], `${formatMs(hand.median)} ms`);
  assert.equal(got.rows['RTT p99'], `${formatMs(hand.p99)} ms`);
  assert.equal(got.rows['RTT lowest min'], `${formatMs(hand.lowest)} ms`);
  assert.equal(got.rows['RTT highest max'], `${formatMs(hand.highest)} ms`);
  const figures = await page.evaluate((id) => window.__engine.range_stats(id).figures, a);
  assert.deepEqual([figures.rtt_median_ns, figures.rtt_p99_ns, figures.rtt_min_ns, figures.rtt_max_ns], [hand.median, hand.p99, hand.lowest, hand.highest]);
  // Times as the tooltip writes them, from the records' own timestamps.
  const ends = await page.evaluate(async ([tag, f, l]) => {
    const r = await fetch(`/api/sequence?tag=${tag}&type=client&seq=${f}&limit=${l - f + 1}&direction=forward`).then((x) => x.json());
    return [r.records[0].timestamp.substring(11, 19), r.records.at(-1).timestamp.substring(11, 19)];
  }, [A, first, last]);
  assert.deepEqual([got.rows.Start, got.rows.End], ends.map((e) => `${e} UTC`));
  await screenshot(page, 'incidents-range-desktop-light');

  // A plain click on the panel clears it.
  const box = await canvasBox(page, a);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await until(async () => (await card(page, a)) === null, 'card gone');
  assert.equal(await page.evaluate((id) => window.__engine.range_stats(id), a), null);

  // SHIFT + CTRL: the same time on every panel, each with its own figures.
  await ctrlDrag(page, a, 0.4, 0.6, { shift: true });
  await until(async () => (await page.$$('.range-stats')).length === 3, 'three cards');
  const cards = { a: await card(page, a), c: await card(page, c), s: await card(page, s) };
  // Each tag's records have their own phase within the second.
  const clock = (text) => Date.parse(`1970-01-01T${text.slice(0, 8)}Z`);
  assert.ok(Math.abs(clock(cards.a.rows.Start) - clock(cards.c.rows.Start)) <= 1000);
  assert.ok(Math.abs(clock(cards.a.rows.End) - clock(cards.c.rows.End)) <= 1000);
  assert.match(cards.s.rows['Mean received'], /^\d+\.\d pps$/);
  const [sf, sl] = cards.s.rows.Sequences.split('\u2013').map(Number);
  const server = await byHand(page, 'server', S, sf, sl);
  assert.equal(cards.s.rows.Received, String(server.gains.packets_received));
  assert.equal(cards.s.rows['Receive errors'], String(server.gains.recv_error));
  for (const k of Object.keys(cards)) assert.ok(insideWindow(cards[k].rect, viewport), k);
  await page.click('.theme-toggle');
  await sleep(300);
  await screenshot(page, 'incidents-range-desktop-dark');

  // The close button clears one panel's range and leaves the others.
  await page.click(`${panelSel(c)} .range-stats-close`);
  await until(async () => (await card(page, c)) === null, 'closed');
  assert.equal(await page.evaluate((id) => window.__engine.range_stats(id), c), null);
  assert.ok(await card(page, a));
  b.check(assert);
});

test('touch: the header buttons step through episodes and the range button arms a one-finger selection', async (t) => {
  const viewport = { width: 390, height: 844 };
  const b = await openDashboard(t, stack, { viewport, hasTouch: true, colorScheme: 'dark' });
  const { page } = b;
  await page.click('.sidebar-toggle');
  const a = await openPanel(page, 'client', A);
  await until(async () => (await header(page, a)).count === '2 episodes', 'count');
  await page.tap(`${panelSel(a)} .episode-prev`);
  await until(async () => (await middleEpisode(page, a)) !== null, 'moved to an episode');

  const cdp = await page.context().newCDPSession(page);
  const touch = (type, x, y) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }] });
  const box = await canvasBox(page, a);
  const y = Math.round(box.y + box.height / 2);
  const viewBefore = await edges(page, a);
  await page.tap(`${panelSel(a)} .range-select`);
  assert.equal(await page.$eval(`${panelSel(a)} .range-select`, (b) => b.getAttribute('aria-pressed')), 'true');
  await touch('touchStart', Math.round(box.x + box.width * 0.3), y);
  await touch('touchMove', Math.round(box.x + box.width * 0.5), y);
  await touch('touchMove', Math.round(box.x + box.width * 0.7), y);
  await touch('touchEnd');
  await until(async () => (await card(page, a)) !== null, 'card after the touch selection');
  assert.deepEqual(await edges(page, a), viewBefore, 'the drag selected instead of panning');
  assert.equal(await page.$eval(`${panelSel(a)} .range-select`, (b) => b.getAttribute('aria-pressed')), 'false', 'one selection per press');
  const got = await card(page, a);
  assert.ok(insideWindow(got.rect, viewport), JSON.stringify(got.rect));
  await screenshot(page, 'incidents-range-phone-dark');
  await page.tap('.theme-toggle');
  await screenshot(page, 'incidents-range-phone-light');
  await page.tap(`${panelSel(a)} .range-stats-close`);
  await until(async () => (await card(page, a)) === null, 'closed by tap');
  b.check(assert);
});

test('stale warning: a stopped tag that left the list is named; a live panel warns when page time runs ahead and clears', async (t) => {
  const stopped = await startSimStack(['--servers', '1', '--clients', '2', '--seed', '5', '--interval-ms', '1000', '--backfill', '300', '--stop', `${B}@1000`, '--unlist-stopped']);
  t.after(() => stopped.stop());
  const b = await openBrowser(t, stopped, { initScript: noteOverlayTexts });
  const { page } = b;
  await page.goto(`${stopped.base}/popout?tag=${B}&type=client`);
  const note = /^No new records since (\d\d:\d\d:\d\d) \(\d+ s\); the upstream no longer lists (.*)$/;
  const named = await until(() => page.evaluate(() => window.__overlayTexts).then((texts) => texts.map((x) => note.exec(x)).find(Boolean)), 'the warning names the unlisted tag', 60000);
  // Read once the tag has stopped (it warns 30 s after), so this is the record it stopped at.
  const newest = (await stopped.sim(`/latest?tag=${B}&type=client&limit=1`)).records[0].timestamp.substring(11, 19);
  assert.deepEqual(named.slice(1), [newest, B]);
  assert.equal(await page.$eval('#popout-status', (s) => s.textContent), '', 'the status keeps its text');
  await screenshot(page, 'incidents-stale-popout-light');
  b.check(assert);

  // Page time two minutes ahead of the records: the live panel warns; back in step, the
  // records it polls are fresh again and the warning goes.
  const d = await openDashboard(t, stack, { initScript: noteOverlayTexts, clock: true });
  const p = await openPanel(d.page, 'client', A);
  const shown = () => d.page.evaluate(() => window.__overlayNow());
  assert.deepEqual(await shown(), []);
  await d.page.clock.setSystemTime(Date.now() + 120000);
  await d.page.clock.runFor(1100);
  const warned = await shown();
  assert.equal(warned.length, 1);
  assert.match(warned[0], /^No new records since \d\d:\d\d:\d\d \(2 min \d+ s\)$/);
  assert.equal(await d.page.$eval(`#${p}_status`, (s) => s.textContent), '', 'the status keeps its text');
  await d.page.click('.theme-toggle');
  await d.page.screenshot({ path: `${screenshotDir}/incidents-stale-dashboard-dark.png` });
  await d.page.clock.setSystemTime(Date.now());
  await d.page.clock.runFor(2200);
  assert.deepEqual(await shown(), [], 'cleared');
  d.check(assert);
});

// ---- The additive rule ----

// The dashboard as it was before the incident tools: the same served script with the
// tools' entry points made empty, so the page never creates an overlay, control or timer.
async function withoutTools(page) {
  await page.route('**/js/glue.js', async (route) => {
    const res = await route.fetch();
    const body = await res.text();
    const marker = 'var BrenvikIncidents = (function () {';
    assert.ok(body.includes(marker));
    await route.fulfill({ response: res, body: body.replace(marker, 'var BrenvikIncidents = { attach: function () {}, refresh: function () {} };\nvar unusedIncidents = (function () {') });
  });
}

test('with no new control touched, frames, texts, requests and console lines equal the dashboard without the tools', async (t) => {
  const still = await startPanelStack();
  t.after(() => still.stop());
  const run = async (tools) => {
    const b = await openDashboard(t, still, tools ? {} : { prepare: withoutTools });
    const { page, api, logs } = b;
    const from = { api: api.length, logs: logs.length };
    const ids = [await openPanel(page, 'client', 'lab_client_001'), await openPanel(page, 'server', 'edge-fra-01'), await openPanel(page, 'client', 'home-probe_001')];
    await drag(page, ids[2], 150);
    await drag(page, ids[1], -100);
    const box = await canvasBox(page, ids[0]);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await sleep(300);
    const state = await page.evaluate(() => {
      const frames = [...document.querySelectorAll('.graph-panel')].map((p) => {
        const c = p.querySelector('canvas');
        return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data.filter((_, i) => i % 7 === 0)).join(',');
      });
      const clone = document.getElementById('panel-grid').cloneNode(true);
      clone.querySelectorAll('.incident-controls, .panel-overlay').forEach((n) => n.remove());
      return { frames, markup: clone.innerHTML, tooltip: document.getElementById('graph-tooltip').outerHTML, title: document.title };
    });
    state.frames = state.frames.map((f) => createHash('sha256').update(f).digest('hex'));
    state.api = api.slice(from.api).filter((p) => !p.startsWith('/api/status?'));
    // The health sweep's failures of the failing tag come whenever its sweep does.
    state.logs = logs.slice(from.logs).filter((l) => !l.startsWith('error: Failed to load resource'));
    b.check(assert);
    await b.close();
    return state;
  };
  // A record a minute: both runs see the same records unless one arrives between them.
  let withTools;
  let without;
  for (let attempt = 0; attempt < 2; attempt++) {
    withTools = await run(true);
    without = await run(false);
    if (JSON.stringify(withTools.frames) === JSON.stringify(without.frames)) break;
  }
  assert.deepEqual(withTools.frames, without.frames, 'every panel canvas pixel');
  assert.equal(withTools.markup, without.markup, 'the panel markup the dashboard had');
  assert.equal(withTools.tooltip, without.tooltip);
  assert.deepEqual(withTools.api, without.api);
  assert.deepEqual(withTools.logs, without.logs);
});
