// Shareable views and export in real Chromium against the real brenvik in front of the
// simulator: the address carries panels, attributes and pinned views to a new page and to
// the pop-out; garbled, hostile and oversized addresses are skipped part by part; the CSV
// of a view equals the record API's records converted as the engine converts them; the
// PNG decodes at the canvas's size plus its title strip.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { drag, edges, openDashboard, openPanel, startPanelStack, until } from './panel_support.mjs';
import { screenshot } from './support.mjs';

let stack;
before(async () => {
  stack = await startPanelStack();
});
after(() => stack.stop());

const panelSel = (id) => `[data-panel-id="${id}"]`;

// What a panel shows: its tag, type, active attributes, view and status.
function shown(page) {
  return page.$$eval('.graph-panel', (ps) =>
    ps.map((p) => {
      const id = p.dataset.panelId;
      const view = window.__engine.view_state(id);
      return {
        tag: p.dataset.tag,
        type: p.dataset.type,
        attrs: [...p.querySelectorAll('.attr-btn.active')].map((b) => b.dataset.attr),
        view: view && { pinned: view.pinned, first: view.first_sequence, size: view.size },
        status: document.getElementById(`${id}_status`).textContent,
      };
    })
  );
}

const warnings = (logs) => logs.filter((l) => l.startsWith('warning: [brenvik] Ignored part of the address: '));

async function openAt(t, fragment, options = {}) {
  const b = await openDashboard(t, stack, options);
  await b.page.evaluate((f) => {
    location.hash = f;
    location.reload();
  }, fragment);
  await until(() => b.logs.filter((l) => l === 'log: [brenvik] WASM module loaded and ready').length === 2, 'reloaded');
  await b.page.evaluate(async () => {
    window.__engine = await import('/js/brenvik_wasm.js');
  });
  return b;
}

test('a link reopens the panels with their attributes and views; the pop-out door carries a panel along', async (t) => {
  const b = await openDashboard(t, stack);
  const { page } = b;
  const a = await openPanel(page, 'client', 'lab_client_001');
  const s = await openPanel(page, 'server', 'edge-fra-01');
  const c = await openPanel(page, 'client', 'home-probe_001');
  await page.click(`${panelSel(a)} .attr-btn[data-attr="rtt_p99"]`);
  await page.click(`${panelSel(a)} .attr-btn[data-attr="rtt_min"]`);
  await page.click(`${panelSel(s)} .attr-btn[data-attr="packets_sent"]`);
  await page.click(`${panelSel(c)} .attr-btn[data-attr="sent"]`);
  await drag(page, c, 250);
  await page.mouse.wheel(0, 100);
  const want = await shown(page);
  const wantEdges = await edges(page, c);
  assert.equal(want[2].view.pinned, true);
  await until(async () => new URL(page.url()).hash.includes('.v='), 'the address follows');
  const url = page.url();
  assert.match(new URL(url).hash, /^#c\.lab_client_001\.a=[a-z0-9_,]+;s\.edge-fra-01\.a=[a-z0-9_,]+;c\.home-probe_001\.a=[a-z0-9_,]+\.v=\d+\+300$/);
  await screenshot(page, 'share-dashboard-desktop-light');

  // A new page at that address shows the same.
  const other = await openDashboard(t, stack);
  await other.page.goto(url);
  await other.page.reload();
  await until(() => other.logs.filter((l) => l === 'log: [brenvik] WASM module loaded and ready').length >= 1, 'engine');
  await other.page.evaluate(async () => {
    window.__engine = await import('/js/brenvik_wasm.js');
  });
  await until(async () => JSON.stringify(await shown(other.page)) === JSON.stringify(want), 'restored', 20000);
  const ids = await other.page.$$eval('.graph-panel', (ps) => ps.map((p) => p.dataset.panelId));
  assert.deepEqual(await edges(other.page, ids[2]), wantEdges, 'the same records at the view\'s edges');
  assert.equal(other.page.url(), url, 'the restored page describes itself the same way');

  // The door of the pinned panel opens the pop-out with its attributes and view.
  const [popout] = await Promise.all([page.context().waitForEvent('page'), page.click(`${panelSel(c)} .panel-popout`)]);
  await popout.waitForLoadState();
  assert.match(new URL(popout.url()).hash, /^#a=[a-z0-9_,]+\.v=\d+\+300$/);
  await popout.evaluate(async () => {
    window.__engine = await import('/js/brenvik_wasm.js');
  });
  await until(
    () => popout.evaluate(() => window.__engine.view_state('popout')?.first_sequence).then((f) => f === want[2].view.first),
    'pop-out view'
  );
  assert.deepEqual(await popout.$$eval('.attr-btn.active', (bs) => bs.map((x) => x.dataset.attr)), want[2].attrs);
  await screenshot(popout, 'share-popout-desktop-light');
  b.check(assert);
  other.check(assert);
});

test('garbled, hostile and oversized addresses: each bad part skipped with a warning, nothing requested for it', async (t) => {
  const hostile = encodeURIComponent('c.<img src=x onerror=alert(1)>');
  const fragment = ['c.lab_client_001', 'x.bad', hostile, 'c.ok.a=', 's.edge-fra-01.v=abc', '%E0%A4%A', 'c.' + 'a'.repeat(65), 'c.home-probe_001.a=lost,nope'].join(';');
  const b = await openAt(t, fragment);
  const { page, logs, api } = b;
  await until(async () => (await page.$$('.graph-panel')).length === 2, 'the two good panels');
  await until(() => page.$$eval('.panel-status', (s) => s.every((x) => x.textContent === '')), 'loaded');
  const got = await shown(page);
  assert.deepEqual(got.map((p) => p.tag), ['lab_client_001', 'home-probe_001']);
  assert.deepEqual(got[1].attrs, ['lost'], 'the known attribute applied');
  const w = warnings(logs);
  assert.equal(w.length, 7, w.join('\n'));
  assert.ok(w.some((x) => x.includes('\\u003cimg') || x.includes('<img')), 'the hostile part is named, as text');
  assert.ok(api.every((p) => !p.includes('img') && !p.includes('bad')), 'no request for a bad part');
  assert.equal(await page.$('img[src="x"]'), null, 'nothing of it became markup');

  // 65 panels: the first 64 come back, the 65th is skipped with a warning.
  const many = Array.from({ length: 65 }, (_, i) => (i % 2 ? 'c.home-probe_001' : 's.edge-fra-01')).join(';');
  const m = await openAt(t, many, { viewport: { width: 1280, height: 800 } });
  await until(async () => (await m.page.$$('.graph-panel')).length === 64, '64 panels', 20000);
  assert.equal(warnings(m.logs).length, 1);
  b.check(assert);
});

// The record API's records converted as the engine converts them: rates against the record
// before, round trips in milliseconds. A time is its whole seconds plus its fraction, added
// in doubles as the engine adds them, so the intervals round alike.
function converted(records) {
  const rows = [];
  const counters = ['sent', 'received', 'lost', 'reordered', 'duplicated'];
  const seconds = (ts) => {
    const ms = Date.parse(ts);
    return Math.floor(ms / 1000) + (ms % 1000) / 1000;
  };
  for (let i = 1; i < records.length; i++) {
    const dt = seconds(records[i].timestamp) - seconds(records[i - 1].timestamp);
    const row = { timestamp: new Date(Date.parse(records[i].timestamp)).toISOString(), sequence: records[i].sequence };
    for (const k of ['rtt_avg', 'rtt_min', 'rtt_max']) row[`${k}_ms`] = records[i][`${k}_ns`] / 1e6;
    for (const k of counters) {
      const d = records[i][k] - records[i - 1][k];
      row[`${k}_pps`] = d >= 0 ? d / dt : 0;
    }
    rows.push(row);
  }
  return rows;
}

test('CSV of a view equals the records converted by hand; PNG decodes at the canvas size plus its strip', async (t) => {
  const b = await openDashboard(t, stack, { viewport: { width: 1280, height: 800 } });
  const { page } = b;
  const a = await openPanel(page, 'client', 'lab_client_001');
  await page.click(`${panelSel(a)} .attr-btn[data-attr="sent"]`);
  await drag(page, a, 150);
  const view = await page.evaluate((id) => window.__engine.view_state(id), a);

  const [download] = await Promise.all([page.waitForEvent('download'), page.click(`${panelSel(a)} .panel-export-csv`)]);
  assert.equal(download.suggestedFilename(), `brenvik-client-lab_client_001-${view.first_sequence}-${view.last_sequence}.csv`);
  const text = readFileSync(await download.path(), 'utf8');
  const lines = text.split('\r\n');
  assert.equal(lines.pop(), '', 'every line ends with CRLF');
  assert.equal(lines[0], 'timestamp,sequence,rtt_avg_ms,rtt_min_ms,rtt_max_ms,sent_pps,lost_pps,reordered_pps,duplicated_pps');
  const count = view.last_sequence - view.first_sequence + 1;
  assert.equal(lines.length - 1, count);
  const { records } = await page.evaluate(
    (q) => fetch(`/api/sequence?tag=lab_client_001&type=client&seq=${q.seq}&limit=${q.n}&direction=forward`).then((r) => r.json()),
    { seq: view.first_sequence - 1, n: count + 1 }
  );
  const want = converted(records);
  const header = lines[0].split(',');
  for (let i = 1; i < lines.length; i++) {
    const cells = lines[i].split(',');
    const w = want[i - 1];
    assert.equal(cells[0], w.timestamp);
    assert.equal(Number(cells[1]), w.sequence);
    for (let c = 2; c < header.length; c++) {
      const got = Number(cells[c]);
      assert.equal(got, w[header[c]], `${header[c]} of ${w.sequence}`);
    }
  }
  // SHIFT: every record the panel holds.
  const [all] = await Promise.all([page.waitForEvent('download'), page.click(`${panelSel(a)} .panel-export-csv`, { modifiers: ['Shift'] })]);
  const held = await page.evaluate((id) => window.__engine.export_csv(id, true).split('\r\n').length - 2, a);
  assert.equal(readFileSync(await all.path(), 'utf8').split('\r\n').length - 2, held);
  assert.ok(held > count);

  const [png] = await Promise.all([page.waitForEvent('download'), page.click(`${panelSel(a)} .panel-export-png`)]);
  assert.match(png.suggestedFilename(), new RegExp(`^brenvik-client-lab_client_001-${view.first_sequence}-${view.last_sequence}\\.png$`));
  const bytes = readFileSync(await png.path());
  const size = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  }, bytes.toString('base64'));
  const canvas = await page.$eval(`${panelSel(a)} canvas`, (c) => [c.width, c.height, c.width / c.clientWidth]);
  assert.deepEqual(size, [canvas[0], canvas[1] + Math.round(28 * canvas[2])]);
  await page.click('.theme-toggle');
  await screenshot(page, 'share-export-desktop-dark');
  b.check(assert);
});

test('phone: the controls fit and the link copies', async (t) => {
  const b = await openDashboard(t, stack, { viewport: { width: 390, height: 844 }, colorScheme: 'dark' });
  const { page } = b;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('.sidebar-toggle');
  await openPanel(page, 'client', 'lab_client_001');
  await page.click('.copy-link');
  await until(() => page.$eval('.copy-link', (x) => x.title === 'Link copied'), 'copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), page.url());
  const fits = await page.$$eval('.graph-panel .panel-header-top > :last-child > *', (els) =>
    els.every((e) => e.getBoundingClientRect().right <= window.innerWidth));
  assert.ok(fits, 'every header control within the window');
  await screenshot(page, 'share-export-phone-dark');
  await page.click('.theme-toggle');
  await screenshot(page, 'share-export-phone-light');
  b.check(assert);
});
