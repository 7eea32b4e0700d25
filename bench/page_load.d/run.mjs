// The work of bench/page_load. Every figure is taken in the page or at the page's own
// network events, so the simulator and brenvik only have to keep up.
import { chromium } from 'playwright-core';

import { CHROMIUM_ARGS, startSimStack } from '../../tests/browser/support.mjs';

const SIZES = [
  { label: '50 tags', servers: 25, clients: 25 },
  { label: '10000 tags', servers: 5000, clients: 5000 },
];
const SWEEP_TIMEOUT_MS = 300000;

// Runs in the page before its scripts: stamps the moment all rows exist and the moment
// the last of them got its health state, on the page's own clock (0 = navigation start).
function stampInPage(total) {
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

async function measure(browser, { servers, clients }) {
  const stack = await startSimStack(
    ['--servers', String(servers), '--clients', String(clients), '--history', '10', '--backfill', '10'],
    { tag_health_refresh_secs: 86400 },
  );
  try {
    const tags = (await stack.sim('/tags?type=server')).tags.length + (await stack.sim('/tags?type=client')).tags.length;
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      await context.addInitScript(stampInPage, tags);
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
      const marks = await page.evaluate(() => window.__pageLoad);
      const all = await Promise.all(sizes);
      const sum = (pick) => all.filter(pick).reduce((n, s) => n + s.bytes, 0);
      return {
        tags,
        rowsMs: marks.rowsAt,
        sweepMs: marks.sweptAt,
        documentBytes: sum((s) => s.document),
        pageBytes: sum((s) => !s.status),
        statusBytes: sum((s) => s.status),
        statusRequests: statusDone,
        maxInFlight,
      };
    } finally {
      await context.close();
    }
  } finally {
    await stack.stop();
  }
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
let results;
try {
  await measure(browser, SIZES[0]); // warm-up: first browser and disk caches, discarded
  results = [];
  for (const size of SIZES) results.push(await measure(browser, size));
} finally {
  await browser.close();
}

const [small, big] = results;
const rows = [
  ['rows present (ms)', 'rowsMs', (v) => v.toFixed(0)],
  ['first sweep complete (ms)', 'sweepMs', (v) => v.toFixed(0)],
  ['document bytes', 'documentBytes', String],
  ['page bytes without status', 'pageBytes', String],
  ['status bytes', 'statusBytes', String],
  ['status requests', 'statusRequests', String],
  ['max status requests open', 'maxInFlight', String],
];
const pad = (s, n) => String(s).padStart(n);
console.log(`${'page_load'.padEnd(28)}${pad(`${small.tags} tags`, 12)}${pad(`${big.tags} tags`, 14)}${pad('ratio', 10)}`);
for (const [name, key, fmt] of rows) {
  const ratio = small[key] > 0 ? (big[key] / small[key]).toFixed(2) : '-';
  console.log(`${name.padEnd(28)}${pad(fmt(small[key]), 12)}${pad(fmt(big[key]), 14)}${pad(ratio, 10)}`);
}
const rowsOk = big.rowsMs <= 3 * small.rowsMs;
const openOk = big.maxInFlight <= 8 && small.maxInFlight <= 8;
const sweepOk = big.statusRequests === big.tags;
console.log(`target rows present within 3 x the ${small.tags}-tag time: ${rowsOk ? 'met' : 'MISSED'} (${(big.rowsMs / small.rowsMs).toFixed(2)} x)`);
console.log(`target at most 8 status requests open: ${openOk ? 'met' : 'MISSED'} (${big.maxInFlight})`);
console.log(`one status request per row: ${sweepOk ? 'yes' : 'NO'} (${big.statusRequests} for ${big.tags} rows)`);
process.exit(rowsOk && openOk && sweepOk ? 0 : 1);
