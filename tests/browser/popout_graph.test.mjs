// The pop-out window's graph against the real brenvik in front of the real simulator:
// its own follow loop, retries, mouse, resizing and theme.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { FAILING, expectedProblems, sleep, startPanelStack, until, watch } from './panel_support.mjs';
import { openBrowser, screenshot } from './support.mjs';

let stack;
before(async () => {
  stack = await startPanelStack();
});
after(() => stack.stop());

// Runs in the page before its scripts: counts the frames drawn on the graph canvas.
function countFrames() {
  window.__frames = 0;
  const proto = CanvasRenderingContext2D.prototype;
  const setTransform = proto.setTransform;
  proto.setTransform = function (...args) {
    if (this.canvas.id === 'graph') window.__frames++;
    return setTransform.apply(this, args);
  };
}

async function openPopout(t, tag, { clock = false, viewport = { width: 900, height: 560 }, colorScheme = 'light' } = {}) {
  const b = await openBrowser(t, stack, { initScript: countFrames, viewport, colorScheme });
  const { logs, api, answered } = watch(b.page);
  // Page time moves only when the test moves it, from before the page loads.
  if (clock) {
    await b.page.clock.install();
    await b.page.clock.pauseAt(Date.now() + 1000);
  }
  await b.page.goto(`${stack.base}/popout?tag=${tag}&type=client`);
  await until(() => logs.includes('log: [popout] WASM module loaded'), 'the engine');
  await b.page.evaluate(async () => {
    window.__engine = await import('/js/brenvik_wasm.js');
  });
  return { ...b, logs, api, answered };
}

const status = (page) => page.textContent('#popout-status');
const edges = (page) =>
  page.evaluate(() => {
    const canvas = document.getElementById('graph');
    const at = (x) => {
      const tip = window.__engine.on_mouse_move('popout', x, 10);
      return tip === '' ? null : JSON.parse(tip)[0].timestamp;
    };
    const view = [at(62), at(canvas.clientWidth - 62)];
    window.__engine.on_mouse_leave('popout');
    return view;
  });

test('pop-out: first load, then its own follow loop one delay after success', async (t) => {
  const b = await openPopout(t, 'lab_client_001', { clock: true });
  const { page, api } = b;
  await until(async () => (await status(page)) === '', 'the first load');
  assert.ok(b.logs.includes('log: [popout] Auto-refresh started for tag "lab_client_001"'));
  const buttons = await page.$$eval('#attr-bar .attr-btn', (bs) => bs.map((b) => [b.dataset.attr, b.classList.contains('active')]));
  assert.ok(buttons.length >= 4 && buttons.some(([, a]) => a) && buttons.some(([, a]) => !a));
  const delay = await page.evaluate(() => window.__engine.suggested_refresh_ms('popout'));
  assert.ok(delay > 0);
  const polls = () => api.filter((p) => p.startsWith('/api/series?')).length;
  await page.clock.runFor(delay - 100);
  await sleep(200);
  assert.equal(polls(), 0);
  await page.clock.runFor(100);
  await until(() => polls() === 1, 'the first tick');
  // The next timeout is set once the tick has settled: let it, before time moves on.
  await until(() => b.answered.filter((p) => p.startsWith('/api/series?')).length === 1, 'the first tick\'s answer');
  await sleep(300);
  await page.clock.runFor(delay);
  await until(() => polls() === 2, 'the second tick');
  b.check(assert);
});

test('pop-out: a pan released anywhere in the window ends; same-size resizes draw once', async (t) => {
  const b = await openPopout(t, 'lab_client_001');
  const { page } = b;
  await until(async () => (await status(page)) === '', 'the first load');
  const live = await edges(page);
  const box = await page.$eval('#graph', (c) => c.getBoundingClientRect().toJSON());
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 200, y);
  await page.mouse.down();
  await page.mouse.move(box.x + 400, y);
  // Out of the canvas (the tooltip-free header) and released there.
  await page.mouse.move(box.x + 400, box.y - 30);
  await page.mouse.up();
  const panned = await edges(page);
  assert.ok(panned[1] < live[1]);
  await page.mouse.move(box.x + 100, y);
  await page.mouse.move(box.x + 300, y);
  assert.deepEqual(await edges(page), panned, 'no pan after the release');

  await page.setViewportSize({ width: 800, height: 500 });
  await until(() => page.evaluate(() => document.getElementById('graph').clientWidth === 800), 'the new size');
  await sleep(300);
  const frames = await page.evaluate(() => window.__frames);
  await page.setViewportSize({ width: 800, height: 500 });
  await sleep(300);
  assert.equal(await page.evaluate(() => window.__frames), frames);
  await screenshot(page, 'popout-graph-light');
  b.check(assert);
});

test('pop-out: a failing first load retries five times and gives up', async (t) => {
  const b = await openPopout(t, FAILING, { clock: true });
  const { page, api } = b;
  await until(() => b.logs.includes('warning: [popout] Initial fetch failed, starting retry cycle'), 'the first failure');
  await page.clock.runFor(3000);
  assert.equal(await status(page), 'Retrying...');
  const attempts = () => api.filter((p) => p.startsWith(`/api/data?tag=${FAILING}&`)).length;
  for (let n = 1; n <= 5; n++) {
    await page.clock.runFor(10000);
    await until(() => attempts() === 1 + n, `attempt ${n}`);
  }
  await page.clock.runFor(10000);
  assert.equal(await status(page), `Failed to load ${FAILING}`);
  assert.equal(b.logs.filter((l) => l.startsWith('log: [popout] Auto-refresh started')).length, 0);
  expectedProblems(b, new RegExp(`status of 502 .*/api/data\\?tag=${FAILING}&`));
  b.check(assert);
});

test('pop-out: the theme toggle redraws the graph and recolours only active buttons', async (t) => {
  const b = await openPopout(t, 'lab_client_001');
  const { page } = b;
  await until(async () => (await status(page)) === '', 'the first load');
  const colours = () => page.$$eval('#attr-bar .attr-btn', (bs) => bs.map((b) => [b.classList.contains('active'), b.style.backgroundColor]));
  const light = await colours();
  const frames = await page.evaluate(() => window.__frames);
  await page.click('.theme-toggle');
  await until(async () => (await page.evaluate(() => window.__frames)) > frames, 'a redraw');
  const dark = await colours();
  dark.forEach(([active, colour], i) => {
    if (active) assert.ok(colour !== '' && colour !== light[i][1]);
    else assert.equal(colour, '');
  });
  await screenshot(page, 'popout-graph-dark');
  b.check(assert);
});
