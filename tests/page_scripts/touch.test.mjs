// The touch gesture translator on its own: touches in, engine calls out, on a fake clock.
// The browser tests send real touches; these pin the rules (slop, tap timing, pinch
// arithmetic, long press) exactly.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../web/js/common/touch.js', import.meta.url), 'utf8');

// A canvas at (100, 50) with one translator; `calls` lists what reached the engine and
// the page hooks. touch(type, points): points are [id, x, y] in client coordinates; for
// touchend and touchcancel they are the lifted fingers.
function rig({ engine = true } = {}) {
  let now = 1000;
  const timers = new Map();
  let nextTimer = 1;
  const window = {
    setTimeout(fn, ms) {
      timers.set(nextTimer, { fn, at: now + ms });
      return nextTimer++;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
  };
  const context = vm.createContext({ window, Date: { now: () => now }, Math, Promise });
  vm.runInContext(`${source}\nthis.BrenvikTouch = BrenvikTouch;`, context);

  const calls = [];
  const listeners = {};
  const canvas = {
    isConnected: true,
    getBoundingClientRect: () => ({ left: 100, top: 50 }),
    addEventListener(type, fn, options) {
      listeners[type] = { fn, options };
    },
  };
  const record = (name) => (...args) => {
    calls.push([name, ...args]);
    return true;
  };
  const fake = {
    on_mouse_down: record('down'),
    on_mouse_up: record('up'),
    on_mouse_leave: record('leave'),
    on_wheel: record('wheel'),
    on_double_click: record('dblclick'),
    fetch_and_draw: (...args) => {
      calls.push(['reload', ...args]);
      return Promise.resolve();
    },
  };
  context.BrenvikTouch.attach(canvas, {
    engine: () => (engine ? fake : null),
    panelId: 'p',
    tag: 't',
    hover: record('hover'),
    hideTooltip: record('hide'),
    suppressDoubleClick: record('suppress'),
    reloaded: () => {},
    reloadFailed: () => {},
  });

  const down = new Map();
  const list = (entries) => entries.map(([identifier, clientX, clientY]) => ({ identifier, clientX, clientY }));
  return {
    calls,
    listeners,
    touch(type, points) {
      if (type === 'touchstart' || type === 'touchmove') for (const p of points) down.set(p[0], p);
      if (type === 'touchend' || type === 'touchcancel') for (const p of points) down.delete(p[0]);
      let prevented = false;
      listeners[type].fn({
        changedTouches: list(points),
        touches: list([...down.values()]),
        cancelable: true,
        preventDefault: () => (prevented = true),
      });
      return prevented;
    },
    advance(ms) {
      now += ms;
      for (const [id, t] of [...timers]) {
        if (t.at <= now) {
          timers.delete(id);
          t.fn();
        }
      }
    },
  };
}

const names = (calls) => calls.map((c) => c[0]);

test('listeners: passive start, move and cancel; the end listener may prevent defaults', () => {
  const r = rig();
  assert.deepEqual(
    Object.fromEntries(Object.entries(r.listeners).map(([k, v]) => [k, v.options.passive])),
    { touchstart: true, touchmove: true, touchend: false, touchcancel: true },
  );
});

test('taps: a double-tap within 300 ms and 30 px resets and reloads; others stay single', async () => {
  const cases = [
    { what: 'double-tap', gap: 250, second: [120, 110], reset: true },
    { what: '300 ms exactly', gap: 300, second: [110, 100], reset: true },
    { what: 'too slow', gap: 301, second: [110, 100], reset: false },
    { what: 'too far', gap: 100, second: [141, 100], reset: false },
  ];
  for (const c of cases) {
    const r = rig();
    r.touch('touchstart', [[1, 110, 100]]);
    assert.equal(r.touch('touchend', [[1, 110, 100]]), true, 'a tap prevents the default');
    r.advance(c.gap);
    r.touch('touchstart', [[2, ...c.second]]);
    r.touch('touchend', [[2, ...c.second]]);
    await Promise.resolve();
    await Promise.resolve();
    if (c.reset) {
      assert.deepEqual(r.calls, [['suppress', 1000 + c.gap + 700], ['dblclick', 'p', false], ['reload', 'p', 't']], c.what);
    } else {
      assert.deepEqual(r.calls, [], c.what);
    }
  }
});

test('movement: horizontal past the slop pans from the start point; vertical is never a tap', () => {
  const r = rig();
  r.touch('touchstart', [[1, 200, 100]]);
  r.touch('touchmove', [[1, 210, 100]]);
  assert.deepEqual(r.calls, [], 'within the slop');
  r.touch('touchmove', [[1, 211, 100]]);
  r.touch('touchmove', [[1, 250, 100]]);
  r.touch('touchend', [[1, 250, 100]]);
  assert.deepEqual(r.calls, [['down', 'p', 100, 50, false], ['hover', 211, 100, false], ['hover', 250, 100, false], ['up', 'p', 't']]);

  // Two quick vertical flicks (the page scrolls under them) reach nothing and reset nothing.
  const v = rig();
  for (let i = 0; i < 2; i++) {
    v.touch('touchstart', [[1, 200, 300]]);
    v.touch('touchmove', [[1, 202, 280]]);
    v.touch('touchmove', [[1, 203, 200]]);
    assert.equal(v.touch('touchend', [[1, 203, 200]]), false, `flick ${i}`);
    v.advance(50);
  }
  v.advance(1000);
  assert.deepEqual(v.calls, []);
});

test('pinch: 100 px spreading to 150 px is one wheel step in at the midpoint', () => {
  const r = rig();
  r.touch('touchstart', [[1, 150, 100]]);
  r.touch('touchstart', [[2, 250, 100]]);
  r.touch('touchmove', [[2, 300, 100]]);
  const [wheel] = r.calls;
  assert.equal(wheel[0], 'wheel');
  assert.ok(Math.abs(wheel[2] + 100) < 1e-9, `delta ${wheel[2]}`);
  assert.deepEqual([wheel[1], wheel[3], wheel[4]], ['p', 125, false]);
  // Lifting one finger leaves the other inert until a new touch begins.
  r.touch('touchend', [[2, 300, 100]]);
  r.touch('touchmove', [[1, 400, 100]]);
  r.touch('touchend', [[1, 400, 100]]);
  r.advance(1000);
  assert.deepEqual(names(r.calls), ['wheel']);
});

test('a second finger during a pan ends the pan and starts a pinch', () => {
  const r = rig();
  r.touch('touchstart', [[1, 200, 100]]);
  r.touch('touchmove', [[1, 230, 100]]);
  r.touch('touchstart', [[2, 300, 100]]);
  assert.deepEqual(names(r.calls), ['down', 'hover', 'up']);
});

test('long press: locks the crosshair after 400 ms, scrubs, and lifting hides it', () => {
  const r = rig();
  r.touch('touchstart', [[1, 200, 100]]);
  r.advance(399);
  assert.deepEqual(r.calls, []);
  r.advance(1);
  assert.deepEqual(r.calls, [['hover', 200, 100, true]]);
  r.touch('touchmove', [[1, 260, 100]]);
  assert.equal(r.touch('touchend', [[1, 260, 100]]), true);
  assert.deepEqual(r.calls.slice(1), [['hover', 260, 100, true], ['leave', 'p'], ['hide']]);

  // Movement before the time is up (either way) cancels it.
  for (const to of [[215, 100], [200, 115]]) {
    const m = rig();
    m.touch('touchstart', [[1, 200, 100]]);
    m.touch('touchmove', [[1, ...to]]);
    m.advance(1000);
    assert.ok(!m.calls.some((c) => c[0] === 'hover' && c[3] === true), `moved to ${to}`);
  }
});

test('a cancelled touch ends a pan; without an engine touches do nothing', () => {
  const r = rig();
  r.touch('touchstart', [[1, 200, 100]]);
  r.touch('touchmove', [[1, 230, 100]]);
  r.touch('touchcancel', [[1, 230, 100]]);
  assert.deepEqual(names(r.calls), ['down', 'hover', 'up']);

  const none = rig({ engine: false });
  none.touch('touchstart', [[1, 200, 100]]);
  none.touch('touchmove', [[1, 260, 100]]);
  none.advance(1000);
  none.touch('touchend', [[1, 260, 100]]);
  assert.deepEqual(none.calls, []);
});
