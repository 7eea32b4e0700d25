// The behind-live badge on both pages, against the real brenvik in front of a simulator
// that writes a record every second: it exists only while a panel's view trails the
// newest buffered record, tells the distance in words, and its click is a double-click.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import vm from 'node:vm';

import { canvasBox, drag, edges, openDashboard as openDashboardOf, openPanel, sleep, until, watch } from './panel_support.mjs';
import { openBrowser, screenshot, startSimStack } from './support.mjs';

const source = readFileSync(new URL('../../web/js/common/behind_live.js', import.meta.url), 'utf8');
const context = vm.createContext({ Math, Number });
vm.runInContext(`${source}\nthis.words = BrenvikBehindLive.words;`, context);
const badgeText = (ms) => `${context.words(ms)} behind live`;

let stack;
let tags;
before(async () => {
  stack = await startSimStack(['--servers', '1', '--clients', '2', '--seed', '11', '--interval-ms', '1000', '--backfill', '900']);
  tags = (await stack.sim('/tags?type=client')).tags;
});
after(() => stack.stop());

// Runs in the page before its scripts: notes every panel that ever got a badge.
function noteBadges() {
  window.__badged = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.classList?.contains('behind-live')) window.__badged.push(n.closest('[data-panel-id]')?.dataset.panelId ?? 'popout');
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

const openDashboard = (t, options = {}) => openDashboardOf(t, stack, { initScript: noteBadges, ...options });

// What a panel's badge shows, beside what the engine answers at the same moment.
function badge(page, id) {
  return page.evaluate((id) => {
    const panel = id === 'popout' ? document.querySelector('.popout-header') : document.querySelector(`[data-panel-id="${id}"]`);
    const el = panel.querySelector('.behind-live');
    return {
      ms: window.__engine.behind_live_ms(id),
      text: el?.textContent ?? null,
      label: el?.getAttribute('aria-label') ?? null,
      title: el?.title ?? null,
      next: el?.nextElementSibling?.className ?? null,
    };
  }, id);
}

const ticks = (logs) => logs.filter((l) => l.startsWith('log: [brenvik-wasm] poll_tick: ')).length;
const loads = (api) => api.filter((p) => p.startsWith('/api/data?'));

test('dashboard: a pan shows the badge; records arrive; click and SHIFT+click are double-clicks; live panels never get one', async (t) => {
  const b = await openDashboard(t);
  const { page, logs, api } = b;
  const a = await openPanel(page, 'client', tags[0]);
  const live = await openPanel(page, 'client', tags[0]);
  const c = await openPanel(page, 'client', tags[1]);
  assert.equal((await badge(page, a)).text, null, 'a loaded panel follows the live edge');

  const before = await edges(page, a);
  await drag(page, a, 200);
  const panned = await edges(page, a);
  const shown = await badge(page, a);
  // The crosshair at the plot's edge picks a record within a second or two of the view's
  // last, and a record a second arrives while the test reads them.
  const moved = Date.parse(before[1]) - Date.parse(panned[1]);
  assert.ok(shown.ms >= moved - 2500 && shown.ms <= moved + 5000, `${shown.ms} ms behind, the view moved back ${moved} ms`);
  assert.equal(shown.text, badgeText(shown.ms));
  assert.match(shown.text, /^\d+ (s|min|h|d) behind live$/);
  assert.equal(shown.label, `${shown.text}: back to live`);
  assert.ok(shown.title.length > 0);
  assert.equal(shown.next, 'panel-popout', 'in the right group, before the pop-out door');

  // Records keep arriving: the live panels move on, the pinned view stays, and the badge
  // says what the engine says after every tick.
  const liveBefore = await edges(page, live);
  const seen = ticks(logs);
  for (let i = 1; i <= 3; i++) {
    await until(() => ticks(logs) >= seen + i, `poll tick ${i}`, 20000);
    await sleep(100);
    const now = await badge(page, a);
    assert.equal(now.text, badgeText(now.ms), `after tick ${i}`);
  }
  assert.ok((await edges(page, live))[1] > liveBefore[1], 'records arrived');
  assert.deepEqual(await edges(page, a), panned);

  // Click: the panel's double-click, with the same one reload.
  let from = api.length;
  await page.click(`[data-panel-id="${a}"] .behind-live`);
  await until(async () => (await page.$(`[data-panel-id="${a}"] .behind-live`)) === null, 'badge gone');
  await until(() => loads(api.slice(from)).length === 1, 'one reload');
  await until(async () => (await edges(page, a))[1] >= (await edges(page, live))[1], 'back at the live edge');
  const clickLoads = loads(api.slice(from));
  await drag(page, a, 200);
  from = api.length;
  const box = await canvasBox(page, a);
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
  await until(() => loads(api.slice(from)).length === 1, 'one reload after the double-click');
  assert.deepEqual(loads(api.slice(from)), clickLoads);
  await until(async () => (await page.$(`[data-panel-id="${a}"] .behind-live`)) === null, 'badge gone after the double-click');

  // SHIFT+click with two panels panned: every panel resets and reloads, as SHIFT double-click does.
  const shiftReset = async (act) => {
    await drag(page, a, 150);
    await drag(page, c, 150);
    assert.ok((await badge(page, a)).text && (await badge(page, c)).text);
    const start = api.length;
    const lines = logs.length;
    await page.keyboard.down('Shift');
    await act();
    await page.keyboard.up('Shift');
    await until(() => loads(api.slice(start)).length === 3, 'three reloads');
    await until(async () => (await page.$$('.behind-live')).length === 0, 'no badge left');
    return { loads: loads(api.slice(start)).sort(), lines: logs.slice(lines).filter((l) => l.includes('SHIFT')) };
  };
  const byClick = await shiftReset(() => page.click(`[data-panel-id="${c}"] .behind-live`));
  const cBox = await canvasBox(page, c);
  const byDblclick = await shiftReset(() => page.mouse.dblclick(cBox.x + cBox.width / 2, cBox.y + cBox.height / 2));
  assert.deepEqual(byClick, byDblclick);
  assert.deepEqual(byClick.lines, [`log: [brenvik-wasm] SHIFT-double-click on '${c}': reset all panels to live`]);

  assert.ok(!(await page.evaluate(() => window.__badged)).includes(live), 'the panel never panned never had a badge');
  b.check(assert);
});

test('without pan or zoom no badge is ever made, and the console and requests hold only the known lines', async (t) => {
  const b = await openDashboard(t);
  const { page, logs, api } = b;
  await openPanel(page, 'client', tags[0]);
  await openPanel(page, 'client', tags[1]);
  const seen = ticks(logs);
  // The first tick comes 10 s after the engine loaded, without panels to pace it.
  await until(() => ticks(logs) >= seen + 3, 'three poll ticks', 20000);
  // Hovering and wheel-free pointer movement leave the view at the live edge.
  const box = await canvasBox(page, 'panel_1');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.move(box.x + 10, box.y - 20);
  await sleep(200);
  assert.deepEqual(await page.evaluate(() => window.__badged), []);
  assert.equal(await page.$$eval('.behind-live', (els) => els.length), 0);
  const known = [
    /^log: \[brenvik\] WASM module loaded and ready$/,
    /^log: \[brenvik-wasm\] registered panel 'panel_\d' type=Client \(total: \d\)$/,
    /^log: \[brenvik-wasm\] panel 'panel_\d' initial load: \/api\/data\?tag=[\w-]+&type=client&limit=600$/,
    /^log: \[brenvik-wasm\] panel 'panel_\d' received 600 client records$/,
    /^log: \[brenvik-wasm\] poll_tick: \/api\/series\?type=client&fields=[a-z0-9_,]+&limit=360(&after=[^&]+)+$/,
  ];
  assert.deepEqual(logs.filter((l) => !known.some((re) => re.test(l))), []);
  assert.deepEqual(api.filter((p) => !/^\/api\/(status|data|series)\?/.test(p)), []);
  b.check(assert);
});

async function openPopout(t, options = {}) {
  const b = await openBrowser(t, stack, { initScript: noteBadges, viewport: { width: 900, height: 560 }, ...options });
  const { logs, api } = watch(b.page);
  await b.page.goto(`${stack.base}/popout?tag=${tags[0]}&type=client`);
  await until(() => logs.some((l) => l.startsWith('log: [popout] Auto-refresh started')), 'the first load');
  await b.page.evaluate(async () => {
    window.__engine = await import('/js/brenvik_wasm.js');
  });
  return { ...b, logs, api };
}

async function dragPopout(page, dx) {
  const box = await page.$eval('#graph', (c) => c.getBoundingClientRect().toJSON());
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width / 3, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 3 + dx, y);
  await page.mouse.up();
  return box;
}

test('pop-out: a pan shows the badge after the status; its click reloads like a double-click', async (t) => {
  const b = await openPopout(t);
  const { page, api } = b;
  assert.equal((await badge(page, 'popout')).text, null);
  await dragPopout(page, 200);
  const shown = await badge(page, 'popout');
  assert.ok(shown.ms > 0);
  assert.equal(shown.text, badgeText(shown.ms));
  assert.equal(
    await page.$eval('.behind-live', (el) => el.previousElementSibling.id),
    'popout-status',
    'at the end of the header row'
  );

  let from = api.length;
  await page.click('.behind-live');
  await until(() => loads(api.slice(from)).length === 1, 'one reload');
  await until(async () => (await page.$('.behind-live')) === null, 'badge gone');
  const clickLoads = loads(api.slice(from));

  const box = await dragPopout(page, 200);
  assert.ok((await badge(page, 'popout')).text);
  from = api.length;
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
  await until(() => loads(api.slice(from)).length === 1, 'one reload after the double-click');
  assert.deepEqual(loads(api.slice(from)), clickLoads);
  await until(async () => (await page.$('.behind-live')) === null, 'badge gone after the double-click');
  b.check(assert);
});

for (const [name, viewport] of [['desktop', { width: 1280, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
  test(`screenshots: a panel behind live beside a live one, and the pop-out, light and dark, ${name}`, async (t) => {
    for (const colorScheme of ['light', 'dark']) {
      const b = await openDashboard(t, { viewport, colorScheme });
      const { page } = b;
      for (const tag of tags) {
        if (name === 'phone') {
          await page.click('.sidebar-toggle');
          await sleep(300);
        }
        await openPanel(page, 'client', tag);
      }
      // The drawer slides away over the panels for 0.2 s after the last row click.
      if (name === 'phone') await sleep(300);
      await drag(page, 'panel_1', name === 'phone' ? 120 : 250);
      assert.ok((await badge(page, 'panel_1')).text);
      await page.mouse.move(0, 0);
      await screenshot(page, `behind-live-dashboard-${name}-${colorScheme}`);
      b.check(assert);
      await b.close();

      const p = await openPopout(t, { viewport: name === 'phone' ? viewport : { width: 900, height: 560 }, colorScheme });
      await dragPopout(p.page, name === 'phone' ? 120 : 250);
      assert.ok((await badge(p.page, 'popout')).text);
      await p.page.mouse.move(0, 0);
      await screenshot(p.page, `behind-live-popout-${name}-${colorScheme}`);
      p.check(assert);
      await p.close();
    }
  });
}
