// The work of bench/page_load. Every figure is taken in the page or at the page's own
// network events, so the simulator and brenvik only have to keep up.
import { chromium } from 'playwright-core';

import { CHROMIUM_ARGS, startSimStack } from '../../tests/browser/support.mjs';
import { measureRestore, RESTORE_TARGET } from './restore.mjs';

// 50 tags is the peer of the rows-present target. At 1,000 and 10,000 tags the first
// sweep runs twice on one stack: with the sidebar's lists shown, and with them hidden
// (`display: none`), which leaves what the status requests cost the browser itself.
const SIZES = [
  { servers: 25, clients: 25, hiddenPeer: false },
  { servers: 500, clients: 500, hiddenPeer: true },
  { servers: 5000, clients: 5000, hiddenPeer: true },
];
// Before the sidebar's rows were contained, a loaded machine took over 5 minutes here.
const SWEEP_TIMEOUT_MS = 1200000;
const SWEEP_TARGET = 1.5; // shown sweep / hidden sweep at 10,000 tags

// Runs in the page before its scripts: stamps the moment all rows exist and the moment
// the last of them got its health state, on the page's own clock (0 = navigation start).
function stampInPage({ total, hideLists }) {
  if (hideLists) {
    // A constructed sheet: the page's policy refuses inline style elements.
    const sheet = new CSSStyleSheet();
    sheet.replaceSync('.tag-list { display: none !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  }
  const marks = { rowsAt: null, sweptAt: null };
  window.__pageLoad = marks;
  const classified = new Set();
  new MutationObserver((mutations) => {
    for (const m of mutations) {
      if (m.type === 'attributes') classified.add(m.target);
    }
    const now = performance.now();
    if (marks.rowsAt === null && document.querySelectorAll('li[data-tag]').length >= total) marks.rowsAt = now;
    if (marks.sweptAt === null && classified.size >= total) marks.sweptAt = now;
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-errs'] });
}

// Reads the page after the sweep: its marks, when it asked for the first status, and
// whether the lists were laid out at all.
function readPage() {
  const first = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/status?'));
  const lists = [...document.querySelectorAll('.tag-list')];
  return {
    ...window.__pageLoad,
    firstStatusAt: first ? first.startTime : null,
    listsShown: lists.map((ul) => getComputedStyle(ul).display !== 'none' && ul.getBoundingClientRect().height > 0),
  };
}

async function measure(browser, stack, tags, hideLists) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    await context.addInitScript(stampInPage, { total: tags, hideLists });
    const page = await context.newPage();
    const isStatus = (r) => r.url().includes('/api/status?');
    let inFlight = 0;
    let maxInFlight = 0;
    let statusDone = 0;
    const sizes = [];
    page.on('request', (r) => {
      if (isStatus(r)) maxInFlight = Math.max(maxInFlight, ++inFlight);
    });
    page.on('requestfinished', (r) => {
      if (isStatus(r)) {
        inFlight--;
        statusDone++;
      }
      sizes.push(r.sizes().then((s) => ({ status: isStatus(r), document: r.resourceType() === 'document', bytes: s.responseHeadersSize + s.responseBodySize })));
    });
    page.on('requestfailed', (r) => {
      if (isStatus(r)) inFlight--;
    });
    await page.goto(`${stack.base}/`, { waitUntil: 'commit' });
    await page.waitForFunction(() => window.__pageLoad?.sweptAt != null, null, { timeout: SWEEP_TIMEOUT_MS, polling: 100 });
    const marks = await page.evaluate(readPage);
    if (marks.firstStatusAt === null) throw new Error('no status request in the resource timing of the page');
    if (marks.listsShown.some((shown) => shown === hideLists)) {
      throw new Error(`lists ${hideLists ? 'hidden' : 'shown'} expected, laid out: ${marks.listsShown.join(', ')}`);
    }
    const all = await Promise.all(sizes);
    const sum = (pick) => all.filter(pick).reduce((n, s) => n + s.bytes, 0);
    return {
      tags,
      rowsMs: marks.rowsAt,
      loadMs: marks.sweptAt,
      sweepMs: marks.sweptAt - marks.firstStatusAt,
      documentBytes: sum((s) => s.document),
      pageBytes: sum((s) => !s.status),
      statusBytes: sum((s) => s.status),
      statusRequests: statusDone,
      maxInFlight,
    };
  } finally {
    await context.close();
  }
}

async function measureSize(browser, { servers, clients, hiddenPeer }) {
  const stack = await startSimStack(
    ['--servers', String(servers), '--clients', String(clients), '--history', '10', '--backfill', '10'],
    { tag_health_refresh_secs: 86400 },
  );
  try {
    const tags = (await stack.sim('/tags?type=server')).tags.length + (await stack.sim('/tags?type=client')).tags.length;
    const hidden = hiddenPeer ? await measure(browser, stack, tags, true) : null;
    if (hidden) console.error(`  ${tags} tags, lists hidden: sweep ${hidden.sweepMs.toFixed(0)} ms`);
    const shown = await measure(browser, stack, tags, false);
    console.error(`  ${tags} tags, lists shown: sweep ${shown.sweepMs.toFixed(0)} ms`);
    return { tags, shown, hidden };
  } finally {
    await stack.stop();
  }
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
const restoreOnly = process.argv[2] === 'restore';
let results;
let restore;
try {
  if (!restoreOnly) {
    await measureSize(browser, SIZES[0]); // warm-up: first browser and disk caches, discarded
    results = [];
    for (const size of SIZES) results.push(await measureSize(browser, size));
  }
  restore = await measureRestore(browser);
} finally {
  await browser.close();
}

const restoreLine = () =>
  `16 panels drawn: link ${restore.linkMs.toFixed(0)} ms, clicks ${restore.clicksMs.toFixed(0)} ms; ` +
  `link/clicks median ${restore.median.toFixed(2)} (range ${restore.min.toFixed(2)}-${restore.max.toFixed(2)}); ` +
  `target <= ${RESTORE_TARGET}: ${restore.ok ? 'met' : 'MISSED'}`;
if (restoreOnly) {
  console.log(restoreLine());
  process.exit(restore.ok ? 0 : 1);
}

const pad = (s, n) => String(s).padStart(n);
const [small, , big] = results;
const rows = [
  ['rows present (ms)', 'rowsMs', (v) => v.toFixed(0)],
  ['first sweep complete (ms)', 'loadMs', (v) => v.toFixed(0)],
  ['document bytes', 'documentBytes', String],
  ['page bytes without status', 'pageBytes', String],
  ['status bytes', 'statusBytes', String],
  ['status requests', 'statusRequests', String],
  ['max status requests open', 'maxInFlight', String],
];
console.log(`${'page_load'.padEnd(28)}${pad(`${small.tags} tags`, 12)}${pad(`${big.tags} tags`, 14)}${pad('ratio', 10)}`);
for (const [name, key, fmt] of rows) {
  const a = small.shown[key];
  const b = big.shown[key];
  console.log(`${name.padEnd(28)}${pad(fmt(a), 12)}${pad(fmt(b), 14)}${pad(a > 0 ? (b / a).toFixed(2) : '-', 10)}`);
}

console.log('');
console.log(
  `${'first health sweep'.padEnd(20)}${pad('shown ms', 10)}${pad('hidden ms', 11)}${pad('shown/hidden', 14)}${pad('shown rows/s', 14)}${pad('hidden rows/s', 15)}`,
);
const rate = (r) => ((r.tags * 1000) / r.sweepMs).toFixed(0);
for (const { tags, shown, hidden } of results.filter((r) => r.hidden)) {
  console.log(
    `${`${tags} tags`.padEnd(20)}${pad(shown.sweepMs.toFixed(0), 10)}${pad(hidden.sweepMs.toFixed(0), 11)}` +
      `${pad((shown.sweepMs / hidden.sweepMs).toFixed(2), 14)}${pad(rate(shown), 14)}${pad(rate(hidden), 15)}`,
  );
}

const runs = results.flatMap((r) => [r.shown, r.hidden].filter(Boolean));
const rowsOk = big.shown.rowsMs <= 3 * small.shown.rowsMs;
const maxOpen = Math.max(...runs.map((r) => r.maxInFlight));
const openOk = maxOpen <= 8;
const sweepOk = runs.every((r) => r.statusRequests === r.tags);
const sweepRatio = big.shown.sweepMs / big.hidden.sweepMs;
const ratioOk = sweepRatio <= SWEEP_TARGET;
console.log('');
console.log(`target rows present within 3 x the ${small.tags}-tag time: ${rowsOk ? 'met' : 'MISSED'} (${(big.shown.rowsMs / small.shown.rowsMs).toFixed(2)} x)`);
console.log(`target at most 8 status requests open: ${openOk ? 'met' : 'MISSED'} (${maxOpen})`);
console.log(
  `target first sweep at ${big.tags} tags within ${SWEEP_TARGET} x the hidden-list sweep: ${ratioOk ? 'met' : 'MISSED'} (${sweepRatio.toFixed(2)} x)`,
);
console.log(`one status request per row in every run: ${sweepOk ? 'yes' : 'NO'} (${runs.map((r) => `${r.statusRequests}/${r.tags}`).join(', ')})`);
console.log(restoreLine());
process.exit(rowsOk && openOk && sweepOk && ratioOk && restore.ok ? 0 : 1);
