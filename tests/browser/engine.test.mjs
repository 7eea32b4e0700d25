// The graph engine inside the dashboard page, driven the way the page drives it, against
// the real brenvik in front of the real simulator.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openEnginePage, screenshot, startSimStack } from './support.mjs';

let stack;
let clientTag;
before(async () => {
  stack = await startSimStack(['--servers', '2', '--clients', '3', '--seed', '7']);
  clientTag = (await stack.sim('/tags?type=client')).tags[0];
});
after(() => stack.stop());

const openWithPanel = (t, id, tag) => openEnginePage(t, stack, [{ id, tag }]);

// Canvas pixels: how many differ from the theme's background, and how many are close to
// each of the given colours.
function pixelCensus(page, bgVar, colours) {
  return page.evaluate(
    ([bgVar, colours]) => {
      const canvas = document.querySelector('#panel-grid canvas');
      const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      const rgb = (css) => {
        probe.fillStyle = css;
        probe.fillRect(0, 0, 1, 1);
        return [...probe.getImageData(0, 0, 1, 1).data.slice(0, 3)];
      };
      const bg = rgb(getComputedStyle(document.documentElement).getPropertyValue(bgVar).trim());
      const targets = colours.map(rgb);
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const near = (i, c) => Math.abs(data[i] - c[0]) + Math.abs(data[i + 1] - c[1]) + Math.abs(data[i + 2] - c[2]) <= 24;
      let ink = 0;
      const counts = targets.map(() => 0);
      for (let i = 0; i < data.length; i += 4) {
        if (!near(i, bg)) ink++;
        targets.forEach((c, k) => {
          if (near(i, c)) counts[k]++;
        });
      }
      return { ink, counts, corner: [...data.slice(0, 3)], bg, pixels: data.length / 4 };
    },
    [bgVar, colours],
  );
}

// rtt_max in its light and its dark colour: drawn only by the series, never by the axes.
const RTT_MAX = ['#3949ab', '#8c9eff'];

test('a panel in the dashboard loads the 600 latest records and draws them in both themes', async (t) => {
  const { page, check, logs } = await openWithPanel(t, 'panel_t1', clientTag);
  const answers = [];
  page.on('response', (r) => {
    if (r.url().includes('/api/data?')) answers.push(r);
  });
  const outcome = await page.evaluate(() => window.__engine.fetch_and_draw('panel_t1', 'ignored').then((v) => ({ v }), (e) => ({ e })));
  assert.deepEqual(outcome, { v: undefined });

  assert.equal(answers.length, 1);
  assert.equal(new URL(answers[0].url()).search, `?tag=${clientTag}&type=client&limit=600`);
  const body = await answers[0].json();
  assert.equal(body.records.length, 600);
  assert.ok(logs.includes(`log: [brenvik-wasm] panel 'panel_t1' received 600 client records`), logs.join('\n'));

  // A second load of a filled panel sends nothing.
  assert.deepEqual(await page.evaluate(() => window.__engine.fetch_and_draw('panel_t1', '').then((v) => ({ v }))), { v: undefined });
  assert.equal(answers.length, 1);

  const light = await pixelCensus(page, '--color-canvas-bg', RTT_MAX);
  assert.deepEqual(light.corner, light.bg);
  assert.ok(light.ink > light.pixels / 100, `light: ${light.ink} of ${light.pixels} pixels drawn`);
  assert.ok(light.counts[0] > 1000 && light.counts[1] < 100, `light: rtt_max pixels ${light.counts}`);
  await screenshot(page, 'engine-panel-light');

  // The page's toggle re-themes the engine and redraws the panel it finds in the grid.
  await page.click('.theme-toggle');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  const dark = await pixelCensus(page, '--color-canvas-bg', RTT_MAX);
  assert.deepEqual(dark.corner, [0x1e, 0x1e, 0x1e]);
  assert.deepEqual(dark.corner, dark.bg);
  assert.ok(dark.ink > dark.pixels / 100, `dark: ${dark.ink} of ${dark.pixels} pixels drawn`);
  assert.ok(dark.counts[1] > 1000 && dark.counts[0] < 100, `dark: rtt_max pixels ${dark.counts}`);
  assert.equal(
    JSON.parse(await page.evaluate(() => window.__engine.get_attributes('server')))[0].color,
    '#4db6ac',
  );
  await screenshot(page, 'engine-panel-dark');
  check(assert);
});

test('bad panel ids and tags are refused with the documented results', async (t) => {
  const { page, problems, check } = await openWithPanel(t, 'panel_ok', clientTag);
  const requests = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/data?')) requests.push(new URL(r.url()).search);
  });
  const loads = [
    // [what, panel id, tag registered, rejection, query sent or null]
    ['unknown panel', 'panel_none', null, "panel 'panel_none' not found", null],
    ['empty tag', 'panel_empty', '', 'server returned HTTP 400', '?tag=&type=client&limit=600'],
    ['markup and a space', 'panel_hostile', '<img src=x> a/ü', 'server returned HTTP 400',
      '?tag=%3Cimg%20src%3Dx%3E%20a%2F%C3%BC&type=client&limit=600'],
    ['65 characters', 'panel_long', 'x'.repeat(65), 'server returned HTTP 400', `?tag=${'x'.repeat(65)}&type=client&limit=600`],
    ['tag the upstream lacks', 'panel_absent', 'no-such-probe', 'no data available for this tag',
      '?tag=no-such-probe&type=client&limit=600'],
  ];
  for (const [what, id, tag, rejection, query] of loads) {
    requests.length = 0;
    const got = await page.evaluate(
      async ([id, tag]) => {
        const e = window.__engine;
        if (tag !== null && !e.register_panel(id, document.createElement('canvas'), 'client', tag)) return 'not registered';
        return e.fetch_and_draw(id, 'ignored').then(() => 'resolved', (m) => m);
      },
      [id, tag],
    );
    assert.equal(got, rejection, what);
    assert.deepEqual(requests, query ? [query] : [], what);
  }

  const calls = await page.evaluate(() => {
    const e = window.__engine;
    return {
      duplicateId: e.register_panel('panel_ok', document.createElement('canvas'), 'client', 'other'),
      noContext: e.register_panel('panel_div', document.createElement('div'), 'client', 'x'),
      toggleUnknownPanel: e.toggle_attribute('panel_none', 'rtt_avg'),
      toggleServerAttrOnClient: e.toggle_attribute('panel_ok', 'packets_sent'),
      unregisterUnknown: e.unregister_panel('panel_none'),
      unregisterKnown: e.unregister_panel('panel_absent'),
      unregisterAgain: e.unregister_panel('panel_absent'),
    };
  });
  assert.deepEqual(calls, {
    duplicateId: false,
    noContext: false,
    toggleUnknownPanel: false,
    toggleServerAttrOnClient: false,
    unregisterUnknown: false,
    unregisterKnown: true,
    unregisterAgain: false,
  });
  // The duplicate left the first panel on its own tag.
  requests.length = 0;
  assert.equal(await page.evaluate(() => window.__engine.fetch_and_draw('panel_ok', '').then(() => 'resolved', (m) => m)), 'resolved');
  assert.deepEqual(requests, [`?tag=${clientTag}&type=client&limit=600`]);

  // Expected on the error channel: the three refused tags (the browser reports each 400)
  // and the panel without a 2D context; nothing else.
  const expected = [
    /status of 400 .*\/api\/data\?tag=&type=client/,
    /status of 400 .*\/api\/data\?tag=%3Cimg/,
    /status of 400 .*\/api\/data\?tag=x{65}&/,
    /^console error: \[brenvik-wasm\] failed to get 2d context for panel 'panel_div'/,
  ];
  for (const re of expected) {
    assert.equal(problems.filter((p) => re.test(p)).length, 1, `${re}\n${problems.join('\n')}`);
  }
  problems.splice(0, problems.length, ...problems.filter((p) => !expected.some((re) => re.test(p))));
  check(assert);
});

test('texts cross into the module and back unchanged, lone surrogates as Emscripten encodes them', async (t) => {
  const { page, check } = await openWithPanel(t, 'panel_texts', clientTag);
  // An unknown panel's load is refused with a message naming the id: the id goes in as a
  // text argument and comes back inside the answer's text.
  const cases = [
    // [what, id, the id as the message names it]
    ['NUL inside', 'a\0b', 'a\0b'],
    ['astral and accented', '\u{10000}é', '\u{10000}é'],
    ['longer than 16 bytes', `${'x'.repeat(40)}ü`, `${'x'.repeat(40)}ü`],
    ['empty', '', ''],
    // A lone surrogate takes the unit after it (none at the end: 0) into one code point.
    ['lone high surrogate', '\uD800x', '\u{10078}'],
    ['lone low surrogate at the end', 'y\uDC00', 'y\u{10000}'],
  ];
  const got = await page.evaluate(
    (ids) => Promise.all(ids.map((id) => window.__engine.fetch_and_draw(id, '').then(() => 'resolved', (m) => m))),
    cases.map((c) => c[1]),
  );
  cases.forEach(([what, , named], i) => assert.equal(got[i], `panel '${named}' not found`, what));

  // The same encoding both ways in: a panel registered under a lone surrogate is found again.
  const roundTrip = await page.evaluate(() => {
    const e = window.__engine;
    const id = 'z\uDBFF';
    return [e.register_panel(id, document.createElement('canvas'), 'client', 't'), e.unregister_panel(id)];
  });
  assert.deepEqual(roundTrip, [true, true]);
  check(assert);
});
