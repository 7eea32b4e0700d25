// Dashboard panels driven as a user drives them: the simulator they read, the page with
// its engine, and the view a panel shows (the records its crosshair picks at the plot's
// edges). Shared by the mouse and touch tests.
import { openBrowser, sleep, startSimStack, until } from './support.mjs';

export { sleep, until };

// A tag whose every upstream request fails (503 upstream, 502 from brenvik).
export const FAILING = 'office_gw_001';

// One record a minute keeps every view still while a test reads it.
export function startPanelStack() {
  return startSimStack([
    '--servers', '2', '--clients', '3', '--seed', '7', '--interval-ms', '60000', '--backfill', '900',
    '--fail-status', '503', '--fail-tags', FAILING,
  ]);
}

// Notes every console line as "type: text", and every /api request as path and query when
// it is sent and when its answer has arrived.
export function watch(page) {
  const logs = [];
  const api = [];
  page.on('console', (m) => logs.push(`${m.type()}: ${m.text()}`));
  const answered = [];
  const note = (list) => (r) => {
    const url = new URL(r.url());
    if (url.pathname.startsWith('/api/')) list.push(url.pathname + url.search);
  };
  page.on('request', note(api));
  page.on('requestfinished', note(answered));
  return { logs, api, answered };
}

// Runs in the page before its scripts: counts the frames the engine draws per panel.
function countFrames() {
  const frames = (window.__frames = {});
  const proto = CanvasRenderingContext2D.prototype;
  const setTransform = proto.setTransform;
  proto.setTransform = function (...args) {
    const id = this.canvas.classList.contains('panel-overlay') ? undefined : this.canvas.parentElement?.dataset.panelId;
    if (id) frames[id] = (frames[id] ?? 0) + 1;
    return setTransform.apply(this, args);
  };
}

// The dashboard with its engine loaded; `api` notes every /api request, `logs` every
// console line. The test reaches the page's engine through the same module. `prepare`
// runs on the page before it is opened.
export async function openDashboard(t, stack, options = {}) {
  const b = await openBrowser(t, stack, { initScript: countFrames, ...options });
  const { logs, api } = watch(b.page);
  if (options.prepare) await options.prepare(b.page);
  if (options.clock) await b.page.clock.install();
  await b.page.goto(`${stack.base}/`);
  await until(() => logs.includes('log: [brenvik] WASM module loaded and ready'), 'the engine');
  await b.page.evaluate(async () => {
    window.__engine = await import('/js/brenvik_wasm.js');
  });
  // From here on, page time moves only when the test moves it.
  if (options.clock) await b.page.clock.pauseAt(await b.page.evaluate(() => Date.now() + 1000));
  // The failing tag's health request fails on every sweep.
  const check = (assert) => {
    expectedProblems(b, new RegExp(`status of 502 .*/api/status\\?tag=${FAILING}&`));
    b.check(assert);
  };
  return { ...b, logs, api, check };
}

// Clicks a tag's row and waits for the new panel's first load; answers the panel id.
export async function openPanel(page, type, tag, { loaded = true } = {}) {
  const before = await page.$$eval('.graph-panel', (ps) => ps.length);
  await page.click(`#${type}-list li[data-tag="${tag}"] .tag-name`);
  const id = await page.$$eval('.graph-panel', (ps, n) => ps[n]?.dataset.panelId, before);
  if (loaded) await until(() => page.$eval(`#${id}_status`, (s) => s.textContent === ''), `${id} loaded`);
  return id;
}

// The records a panel's crosshair picks at the plot's left and right edges (client
// panels keep 60 px for each value axis).
export function edges(page, id) {
  return page.evaluate((id) => {
    const canvas = document.querySelector(`[data-panel-id="${id}"] canvas`);
    const at = (x) => {
      const tip = window.__engine.on_mouse_move(id, x, 10);
      return tip === '' ? null : JSON.parse(tip)[0].timestamp;
    };
    const view = [at(62), at(canvas.clientWidth - 62)];
    window.__engine.on_mouse_leave(id);
    return view;
  }, id);
}

export async function canvasBox(page, id) {
  return page.$eval(`[data-panel-id="${id}"] canvas`, (c) => c.getBoundingClientRect().toJSON());
}

export async function drag(page, id, dx, { shift = false } = {}) {
  const box = await canvasBox(page, id);
  const y = box.y + box.height / 2;
  const x = box.x + box.width / 3;
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y);
  await page.mouse.move(x + dx, y);
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

export const expectedProblems = (b, re) => b.problems.splice(0, b.problems.length, ...b.problems.filter((p) => !re.test(p)));

