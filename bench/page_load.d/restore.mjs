// A shared link against clicks: the dashboard opened at an address listing 16 panels until
// all 16 are drawn, beside the dashboard opened bare and the same 16 rows clicked at once,
// from inside the page, as soon as the engine is ready, until all 16 are drawn. Both are timed from navigation start on the
// page's own clock, in interleaved rounds; the ratio is formed per round and its median
// printed with the range. Target: link ≤ 1.2 × clicks.
import { startSimStack } from '../../tests/browser/support.mjs';

export const RESTORE_TARGET = 1.2;
const PANELS = 16;
const ROUNDS = 7;

// Milliseconds from navigation start until every panel's status is empty (its first load
// drawn), for `count` panels.
function allDrawn(count) {
  const ps = document.querySelectorAll('.graph-panel');
  if (ps.length < count) return null;
  for (const p of ps) {
    const s = document.getElementById(`${p.dataset.panelId}_status`);
    if (!s || s.textContent !== '') return null;
  }
  return performance.now();
}

async function timed(browser, url, clickRows) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  try {
    const page = await context.newPage();
    const ready = new Promise((resolve) => page.on('console', (m) => m.text() === '[brenvik] WASM module loaded and ready' && resolve()));
    await page.goto(url, { waitUntil: 'commit' });
    if (clickRows) {
      await ready;
      // All at once from inside the page: the quickest hand, not Playwright's pace.
      await page.evaluate((list) => {
        for (const r of list) document.querySelector(`#${r.type}-list li[data-tag="${r.tag}"] .tag-name`).click();
      }, clickRows);
    }
    const handle = await page.waitForFunction(allDrawn, PANELS, { timeout: 60000, polling: 'raf' });
    return await handle.jsonValue();
  } finally {
    await context.close();
  }
}

export async function measureRestore(browser) {
  const stack = await startSimStack(['--servers', '8', '--clients', '8', '--interval-ms', '60000', '--backfill', '900'], { tag_health_refresh_secs: 86400 });
  try {
    const rows = [
      ...(await stack.sim('/tags?type=server')).tags.map((tag) => ({ type: 'server', tag })),
      ...(await stack.sim('/tags?type=client')).tags.map((tag) => ({ type: 'client', tag })),
    ].slice(0, PANELS);
    // The order the clicks open them in: the link lists the same panels in the same order.
    const link = `${stack.base}/#${rows.map((r) => `${r.type === 'server' ? 's' : 'c'}.${r.tag}`).join(';')}`;
    await timed(browser, link, null); // warm-up, discarded
    const ratios = [];
    const pairs = [];
    for (let round = 0; round < ROUNDS; round++) {
      // Alternate which side goes first so that neither always meets a warmer machine.
      const first = round % 2 === 0;
      const a = first ? await timed(browser, link, null) : null;
      const clicks = await timed(browser, `${stack.base}/`, rows);
      const linked = a ?? (await timed(browser, link, null));
      pairs.push([linked, clicks]);
      ratios.push(linked / clicks);
    }
    const sorted = [...ratios].sort((x, y) => x - y);
    const median = sorted[Math.floor(sorted.length / 2)];
    const med = (i) => [...pairs.map((p) => p[i])].sort((x, y) => x - y)[Math.floor(pairs.length / 2)];
    return { linkMs: med(0), clicksMs: med(1), median, min: sorted[0], max: sorted[sorted.length - 1], ok: median <= RESTORE_TARGET };
  } finally {
    await stack.stop();
  }
}
