// Touch gestures on dashboard panels, sent as real touch input through the DevTools
// protocol, against the real brenvik in front of the real simulator.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { canvasBox, drag, edges, openDashboard, openPanel, sleep, startPanelStack, until } from './panel_support.mjs';
import { screenshot } from './support.mjs';

let stack;
before(async () => {
  stack = await startPanelStack();
});
after(() => stack.stop());

// A touch screen: `fingers(points)` moves every finger to its point (a new id starts
// a touch, a missing one lifts it), as the browser's input pipeline receives them.
// Page time stands still unless the test moves it, so a slow machine cannot turn a quick
// gesture into a long press or two taps into single ones.
async function touchDashboard(t, viewport = { width: 1280, height: 800 }) {
  const b = await openDashboard(t, stack, { hasTouch: true, viewport, clock: true });
  const cdp = await b.page.context().newCDPSession(b.page);
  let down = new Map();
  const fingers = async (points) => {
    const next = new Map(Object.entries(points));
    const send = (type, map) =>
      cdp.send('Input.dispatchTouchEvent', {
        type,
        touchPoints: [...map].map(([id, [x, y]]) => ({ x, y, id: Number(id) })),
      });
    const lifted = [...down.keys()].filter((id) => !next.has(id));
    if (lifted.length) {
      const rest = new Map([...down].filter(([id]) => next.has(id)));
      await send('touchEnd', rest);
      down = rest;
    }
    const added = [...next.keys()].filter((id) => !down.has(id));
    for (const id of added) {
      down.set(id, next.get(id));
      await send('touchStart', down);
    }
    const moved = [...next].some(([id, p]) => !added.includes(id) && String(down.get(id)) !== String(p));
    if (moved) {
      down = next;
      await send('touchMove', down);
    }
  };
  return { ...b, fingers };
}

const center = (box) => [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
const tooltip = (page) =>
  page.$eval('#graph-tooltip', (el) => ({ display: el.style.display, time: el.querySelector('.tooltip-timestamp')?.textContent, rect: el.getBoundingClientRect().toJSON() }));

test('one finger pans past the slop; a pinch from 100 to 150 px is one wheel step in', async (t) => {
  const b = await touchDashboard(t);
  const { page, fingers } = b;
  const p1 = await openPanel(page, 'client', 'lab_client_001');
  const p2 = await openPanel(page, 'client', 'lab_client_001');
  const p3 = await openPanel(page, 'client', 'lab_client_001');
  const live = await edges(page, p1);
  const [x, y] = center(await canvasBox(page, p1));

  await fingers({ 1: [x, y] });
  await fingers({ 1: [x + 8, y] });
  await fingers({ 1: [x + 8, y] });
  assert.deepEqual(await edges(page, p1), live, 'within the slop nothing moves');
  await fingers({ 1: [x + 80, y] });
  await fingers({ 1: [x + 160, y] });
  await fingers({});
  const panned = await edges(page, p1);
  assert.ok(panned[1] < live[1], `${panned} after ${live}`);

  // Fingers 100 px apart spread to 150 px; another panel gets one wheel step at the
  // fingers' final midpoint.
  const box2 = await canvasBox(page, p2);
  const box3 = await canvasBox(page, p3);
  assert.equal(box2.width, box3.width);
  const [x2, y2] = center(box2);
  await fingers({ 1: [x2 - 50, y2] });
  await fingers({ 1: [x2 - 50, y2], 2: [x2 + 50, y2] });
  await fingers({ 1: [x2 - 50, y2], 2: [x2 + 100, y2] });
  await fingers({});
  await page.evaluate(([id, x]) => window.__engine.on_wheel(id, -100, x, false), [p3, x2 + 25 - box2.x]);
  const pinched = await edges(page, p2);
  assert.ok(Date.parse(pinched[1]) - Date.parse(pinched[0]) < Date.parse(live[1]) - Date.parse(live[0]));
  assert.deepEqual(pinched, await edges(page, p3));
  b.check(assert);
});

test('a long press shows the tooltip above the finger, scrubs, and lifting hides it', async (t) => {
  const b = await touchDashboard(t);
  const { page, fingers } = b;
  const p1 = await openPanel(page, 'client', 'lab_client_001');
  const live = await edges(page, p1);
  const [x, y] = center(await canvasBox(page, p1));
  await fingers({ 1: [x, y] });
  await page.clock.runFor(399);
  assert.notEqual((await tooltip(page)).display, 'block', 'not before 400 ms');
  await page.clock.runFor(1);
  assert.equal((await tooltip(page)).display, 'block');
  const shown = await tooltip(page);
  assert.ok(Math.abs(shown.rect.x + shown.rect.width / 2 - x) <= 1, 'centred on the finger');
  assert.ok(Math.abs(shown.rect.y + shown.rect.height - (y - 44)) <= 1, 'above the finger');
  await screenshot(page, 'dashboard-touch-longpress');

  await fingers({ 1: [x - 120, y] });
  const scrubbed = await tooltip(page);
  assert.notEqual(scrubbed.time, shown.time);
  assert.deepEqual(await edges(page, p1), live, 'a locked crosshair never pans');
  await fingers({});
  assert.equal((await tooltip(page)).display, 'none');
  b.check(assert);
});

test('a double-tap resets the panel and the browser double-click after it is ignored for 700 ms', async (t) => {
  const b = await touchDashboard(t);
  const { page, fingers } = b;
  const p1 = await openPanel(page, 'client', 'lab_client_001');
  const p2 = await openPanel(page, 'client', 'lab_client_001');
  const live = await edges(page, p1);
  const [x, y] = center(await canvasBox(page, p1));
  const [x2, y2] = center(await canvasBox(page, p2));
  const loads = () => b.api.filter((p) => p.startsWith('/api/data?')).length;

  await drag(page, p1, 200);
  await drag(page, p2, 200);
  const panned = await edges(page, p2);
  assert.ok((await edges(page, p1))[1] < live[1] && panned[1] < live[1]);
  const before = loads();
  await fingers({ 1: [x, y] });
  await fingers({});
  await fingers({ 1: [x + 10, y + 10] });
  await fingers({});
  // The suppression holds for the whole page: a double-click on the other panel now is ignored.
  await page.mouse.dblclick(x2, y2);
  await until(() => loads() === before + 1, 'the reload after the reset');
  await until(async () => (await edges(page, p1))[1] === live[1], 'the live edge');
  await page.clock.runFor(699);
  await page.mouse.dblclick(x2, y2);
  await sleep(300);
  assert.deepEqual(await edges(page, p2), panned, 'suppressed');
  assert.equal(loads(), before + 1);
  await page.clock.runFor(1);
  await page.mouse.dblclick(x2, y2);
  await until(async () => (await edges(page, p2))[1] === live[1], 'reset by the double-click');
  b.check(assert);
});

test('vertical finger movement scrolls the page and is never a tap', async (t) => {
  const b = await touchDashboard(t, { width: 390, height: 844 });
  const { page, fingers } = b;
  for (let i = 0; i < 3; i++) {
    await page.click('.sidebar-toggle');
    await sleep(300);
    await openPanel(page, 'client', 'lab_client_001');
  }
  // The drawer slides shut after the last pick; until it is gone it covers the canvas.
  await until(() => page.$eval('.sidebar', (s) => getComputedStyle(s).visibility === 'hidden'), 'the drawer closed');
  const id = 'panel_1';
  const live = await edges(page, id);
  await drag(page, id, 150);
  const panned = await edges(page, id);
  assert.ok(panned[1] < live[1]);
  const scrolled = () => page.evaluate(() => document.scrollingElement.scrollTop + document.getElementById('panel-grid').scrollTop);
  // Two upward flicks past the slop, each lifted at the same point of the canvas as the
  // page scrolls under them, on a clock that stands still: were they taps, the pair would
  // reset the panel.
  for (let i = 0; i < 2; i++) {
    const [x, y] = center(await canvasBox(page, id));
    await fingers({ 1: [x, y] });
    for (const dy of [12, 24]) await fingers({ 1: [x + 2, y - dy] });
    await fingers({});
    await sleep(600);
  }
  await sleep(300);
  assert.deepEqual(await edges(page, id), panned, 'neither flick reached the engine');
  assert.ok((await scrolled()) > 0, 'the page scrolled');
  b.check(assert);
});
