// Both pages for readers who ask for more contrast, in a real Chromium against the real
// brenvik in front of the simulator: axe-core finds no serious or critical violation, the
// colours the graph engine draws with reach WCAG contrast on the canvas, and without the
// preference every computed style is what it was without the contrast rules.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { openDashboard, openPanel, sleep, until, watch } from './panel_support.mjs';
import { openBrowser, screenshot, startSimStack } from './support.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let stack;
let tags;
before(async () => {
  // One record a minute: the pages stay still while axe reads them.
  stack = await startSimStack(['--servers', '2', '--clients', '2', '--seed', '7', '--interval-ms', '60000', '--backfill', '900']);
  tags = { client: (await stack.sim('/tags?type=client')).tags, server: (await stack.sim('/tags?type=server')).tags };
});
after(() => stack.stop());

// ---- WCAG 2 contrast ----

// '#rgb', '#rrggbb', 'rgb(…)' or 'rgba(…)' as [r, g, b, alpha].
function parseColour(text) {
  const t = text.trim();
  let m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(t);
  if (m) {
    const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
    return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)).concat(1);
  }
  m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:\s*[,/]\s*([\d.]+))?\s*\)$/.exec(t);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
  throw new Error(`not a colour: ${text}`);
}

// A translucent colour over an opaque one.
function over(top, bottom) {
  const [r, g, b, a] = parseColour(top);
  const base = parseColour(bottom);
  return `rgb(${[r, g, b].map((c, i) => c * a + base[i] * (1 - a)).join(',')})`;
}

function luminance(colour) {
  const [r, g, b] = parseColour(colour).map((c) => c / 255);
  const lin = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('contrast arithmetic matches the WCAG examples', () => {
  assert.equal(contrast('#000', '#ffffff').toFixed(2), '21.00');
  assert.equal(contrast('#4fc3f7', 'rgb(255, 255, 255)').toFixed(2), '2.00');
  assert.equal(contrast('#767676', '#fff').toFixed(2), '4.54');
  assert.equal(over('rgba(0, 0, 0, 0.5)', '#ffffff'), 'rgb(127.5,127.5,127.5)');
});

// ---- The pages ----

// The theme cases: the operating system's scheme, and the page's own toggle over it.
const THEMES = [
  { name: 'light', colorScheme: 'light', dark: false },
  { name: 'dark from the system', colorScheme: 'dark', dark: true },
  { name: 'dark from the toggle', colorScheme: 'light', toggle: true, dark: true },
];
const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };

// The dashboard with two client and two server panels, one button of each switched, so
// that active and inactive buttons both show (every server attribute starts active).
async function dashboard(t, { viewport, colorScheme, toggle }, contrast) {
  const b = await openDashboard(t, stack, { viewport, colorScheme, prepare: (page) => page.emulateMedia({ contrast }) });
  const { page } = b;
  if (toggle) await page.click('.theme-toggle');
  const phone = viewport.width < 900;
  for (const [type, tag] of [
    ['client', tags.client[0]],
    ['client', tags.client[1]],
    ['server', tags.server[0]],
    ['server', tags.server[1]],
  ]) {
    if (phone) {
      await page.click('.sidebar-toggle');
      await sleep(300);
    }
    const id = await openPanel(page, type, tag);
    // The drawer slides away over the panels for 0.2 s after a row click.
    if (phone) await sleep(300);
    await page.click(`[data-panel-id="${id}"] .attr-btn${type === 'client' ? ':not(.active)' : '.active'}`);
  }
  await page.mouse.move(0, 0);
  return b;
}

async function popout(t, { viewport, colorScheme, toggle }, contrast) {
  const b = await openBrowser(t, stack, { viewport: viewport.width < 900 ? viewport : { width: 900, height: 560 }, colorScheme });
  const { logs } = watch(b.page);
  await b.page.emulateMedia({ contrast });
  await b.page.goto(`${stack.base}/popout?tag=${tags.client[0]}&type=client`);
  await until(() => logs.some((l) => l.startsWith('log: [popout] Auto-refresh started')), 'the first load');
  await b.page.evaluate(async () => {
    window.__engine = await import('/js/brenvik_wasm.js');
  });
  if (toggle) await b.page.click('.theme-toggle');
  await b.page.click('#attr-bar .attr-btn:not(.active)');
  await b.page.mouse.move(0, 0);
  return b;
}

// Where each page keeps its buttons and draws its graph.
const DASHBOARD = { card: '.graph-panel', graph: '.graph-panel canvas:not(.panel-overlay)' };
const POPOUT = { card: '.popout-header', graph: '#graph' };

// The rules the pages once broke are held at any impact; the rest at serious and critical.
const ALWAYS = new Set(['color-contrast', 'page-has-heading-one', 'landmark-one-main']);

// axe's findings as "rule (impact): target" lines. The page's policy refuses inline
// script elements (addScriptTag with content), so axe arrives through evaluate, which the
// policy does not govern; no bypassCSP is needed.
async function axeFindings(page) {
  await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations));
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || ALWAYS.has(v.id))
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')}`));
}

// What the engine draws with and what the attribute buttons show, as the page holds them.
function drawnColours(page, where) {
  return page.evaluate(async ({ card, graph }) => {
    // Buttons ease into a new colour: read the colour they settle on.
    await Promise.all(document.getAnimations().map((a) => a.finished));
    const style = getComputedStyle(document.documentElement);
    const read = (name) => style.getPropertyValue(name).trim();
    const canvas = Object.fromEntries(
      ['bg', 'grid', 'axis', 'crosshair', 'edge', 'dim'].map((k) => [k, read(`--color-canvas-${k}`)]).concat([['fetching', read('--color-fetching')]]),
    );
    const series = Object.fromEntries(['client', 'server'].map((type) => [type, JSON.parse(window.__engine.get_attributes(type))]));
    const buttons = [...document.querySelectorAll('.attr-btn.active')].map((b) => {
      const s = getComputedStyle(b);
      return {
        name: b.dataset.attr,
        type: b.closest('[data-type]')?.dataset.type ?? 'client',
        text: s.color,
        fill: s.backgroundColor,
        card: getComputedStyle(b.closest(card)).backgroundColor,
      };
    });
    // The engine's own picture: a corner pixel of the first graph is its background.
    const corner = [...document.querySelector(graph).getContext('2d').getImageData(1, 1, 1, 1).data];
    return { canvas, series, buttons, corner };
  }, where);
}

const rgb = (colour) => parseColour(colour).slice(0, 3);

// Every pair below the ratio it must reach, as readable lines, and the lowest ratios seen.
// Lines and marks need 3:1; the colours that also draw text (axis labels, notes, the status
// line, the left axis in the first attribute's colour, the button labels) 4.5:1.
function contrastShortfalls({ canvas, series, buttons, corner }) {
  const bg = canvas.bg;
  assert.deepEqual(corner, [...rgb(bg), 255], 'the engine paints the canvas background the page holds');
  const pairs = [];
  for (const k of ['grid', 'crosshair']) pairs.push([`canvas ${k}`, canvas[k], bg, 3]);
  for (const k of ['axis', 'dim', 'edge', 'fetching']) pairs.push([`canvas ${k} text`, canvas[k], bg, 4.5]);
  for (const [type, attrs] of Object.entries(series)) {
    assert.ok(attrs.length > 0, `${type} attributes`);
    attrs.forEach((a, i) => pairs.push([`${type} ${a.name} line`, a.color, bg, i === 0 ? 4.5 : 3]));
  }
  assert.ok(buttons.length > 0, 'active attribute buttons');
  for (const b of buttons) {
    const engineColour = series[b.type].find((a) => a.name === b.name).color;
    assert.deepEqual(rgb(b.fill), rgb(engineColour), `${b.type} ${b.name}: the button wears the engine's colour`);
    pairs.push([`${b.type} ${b.name} button on its card`, b.fill, b.card, 3]);
    pairs.push([`${b.type} ${b.name} button text`, b.text, b.fill, 4.5]);
  }
  const ratios = pairs.map(([what, fg, back, need]) => ({ what, ratio: contrast(fg, back), need, fg, back }));
  const lowest = (need) => Math.min(...ratios.filter((r) => r.need === need).map((r) => r.ratio)).toFixed(2);
  return {
    short: ratios.filter((r) => r.ratio < r.need).map((r) => `${r.what}: ${r.fg} on ${r.back} is ${r.ratio.toFixed(2)}, needs ${r.need}`),
    lowest: `lowest text ${lowest(4.5)}, lowest graphic ${lowest(3)}`,
  };
}

const CASES = [
  ...THEMES.map((theme) => ({ ...theme, viewport: DESKTOP, size: 'desktop' })),
  ...THEMES.filter((theme) => !theme.toggle).map((theme) => ({ ...theme, viewport: PHONE, size: 'phone' })),
];

for (const c of CASES) {
  test(`contrast palette, ${c.name}, ${c.size}: axe finds nothing serious, the graphs reach 3:1 and their text 4.5:1`, async (t) => {
    const shot = `contrast-${c.dark ? 'dark' : 'light'}${c.toggle ? '-toggle' : ''}-${c.size}`;
    const d = await dashboard(t, c, 'more');
    assert.deepEqual(await axeFindings(d.page), [], 'dashboard');
    const dash = contrastShortfalls(await drawnColours(d.page, DASHBOARD));
    assert.deepEqual(dash.short, [], 'dashboard colours');
    t.diagnostic(`dashboard: ${dash.lowest}`);
    await screenshot(d.page, `${shot}-dashboard`);
    d.check(assert);
    await d.close();

    const p = await popout(t, c, 'more');
    assert.deepEqual(await axeFindings(p.page), [], 'pop-out');
    const pop = contrastShortfalls(await drawnColours(p.page, POPOUT));
    assert.deepEqual(pop.short, [], 'pop-out colours');
    t.diagnostic(`pop-out: ${pop.lowest}`);
    await screenshot(p.page, `${shot}-popout`);
    p.check(assert);
  });
}

// ---- Nothing changes unless asked ----

// The elements whose computed style (or the root's custom properties) differs when every
// contrast rule is taken out of the sheet; the rules are put back afterwards. The sheet is
// changed through the object model, which the page's policy allows.
function styleChangeWithoutContrastRules(page) {
  return page.evaluate(() => {
    const props = ['color', 'background-color', 'border-top-color', 'border-left-color', 'outline-color', 'opacity', 'box-shadow', 'color-scheme'];
    const root = document.documentElement;
    const custom = [...getComputedStyle(root)].filter((p) => p.startsWith('--color-'));
    const elements = [...document.querySelectorAll('*')];
    const snapshot = () => {
      const rootStyle = getComputedStyle(root);
      return elements
        .map((el) => {
          const s = getComputedStyle(el);
          return props.map((p) => s.getPropertyValue(p)).join('|');
        })
        .concat(custom.map((p) => rootStyle.getPropertyValue(p).trim()).join('|'));
    };
    const before = snapshot();
    const removed = [];
    for (const sheet of document.styleSheets) {
      for (let i = sheet.cssRules.length - 1; i >= 0; i--) {
        const rule = sheet.cssRules[i];
        if (rule instanceof CSSMediaRule && rule.conditionText.includes('prefers-contrast')) {
          removed.unshift([sheet, i, rule.cssText]);
          sheet.deleteRule(i);
        }
      }
    }
    const after = snapshot();
    for (const [sheet, i, text] of removed) sheet.insertRule(text, i);
    const names = elements.map((el) => el.tagName.toLowerCase() + [...el.classList].map((c) => `.${c}`).join('')).concat(':root custom properties');
    return { removed: removed.length, changed: names.filter((_, i) => before[i] !== after[i]) };
  });
}

// The series colours the engine answers now, and after the test sets `mode` itself.
function seriesNowAndIn(page, mode) {
  return page.evaluate((mode) => {
    const all = () => window.__engine.get_attributes('client') + window.__engine.get_attributes('server');
    const now = all();
    window.__engine.set_series_theme(mode);
    return [now, all()];
  }, mode);
}

for (const theme of THEMES) {
  test(`no contrast preference, ${theme.name}: styles and series are the default palette's; the preference switches both, both ways`, async (t) => {
    const base = theme.dark ? 'dark' : 'light';
    const d = await dashboard(t, { ...theme, viewport: DESKTOP }, 'no-preference');
    const { page } = d;
    const fills = () => page.$$eval('.attr-btn.active', (bs) => bs.map((b) => getComputedStyle(b).backgroundColor).join());
    const plainFills = await fills();

    const [plain, inBase] = await seriesNowAndIn(page, base);
    assert.equal(plain, inBase, `the engine draws in the ${base} mode`);
    const untouched = await styleChangeWithoutContrastRules(page);
    assert.ok(untouched.removed > 0);
    assert.deepEqual(untouched.changed, [], 'no computed style depends on the contrast rules');

    // The preference arriving while the page is open reaches the sheet, the engine and the buttons.
    await page.emulateMedia({ contrast: 'more' });
    await until(async () => (await fills()) !== plainFills, 'buttons in the contrast colours');
    const [asked, inContrast] = await seriesNowAndIn(page, `${base}-contrast`);
    assert.equal(asked, inContrast, `the engine draws in the ${base}-contrast mode`);
    assert.notEqual(asked, plain);
    assert.deepEqual(contrastShortfalls(await drawnColours(page, DASHBOARD)).short, []);
    assert.ok((await styleChangeWithoutContrastRules(page)).changed.includes(':root custom properties'), 'the contrast rules apply');

    // Withdrawn again, everything is as before.
    await page.emulateMedia({ contrast: 'no-preference' });
    await until(async () => (await fills()) === plainFills, 'buttons in the default colours');
    assert.deepEqual(await seriesNowAndIn(page, base), [plain, plain]);
    d.check(assert);
  });
}
