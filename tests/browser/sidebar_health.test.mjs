// The dashboard's sidebar against the real simulator: rows for every upstream tag, the
// first health sweep, and the errors-only view, all compared with what the simulator
// answers directly.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openBrowser, screenshot, startSimStack } from './support.mjs';

// Counters that flag a row, per type; the others of the upstream status do not count.
const FLAGGING = { server: ['recv_error', 'send_error'], client: ['lost', 'reordered', 'duplicated'] };

let stack;
before(async () => {
  // One record per hour keeps every tag's counters still while the test reads them.
  stack = await startSimStack(['--servers', '12', '--clients', '12', '--seed', '7', '--interval-ms', '3600000', '--backfill', '10']);
});
after(() => stack.stop());

const byteOrder = (a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : Buffer.from(a) > Buffer.from(b) ? 1 : 0);

test('every simulator tag gets a row, classified by the first health sweep', async (t) => {
  const upstream = {};
  for (const type of ['server', 'client']) {
    const tags = (await stack.sim(`/tags?type=${type}`)).tags;
    upstream[type] = await Promise.all(
      tags.map(async (tag) => {
        const { status } = await stack.sim(`/status?tag=${tag}&type=${type}`);
        return { tag, counters: FLAGGING[type].map((k) => [k, status[k]]) };
      }),
    );
  }
  const flagged = (type) => upstream[type].filter((r) => r.counters.some(([, v]) => v > 0)).map((r) => r.tag);
  // The seed must give both kinds of row, or the classification below proves little.
  assert.ok(flagged('server').length > 0 && flagged('client').length > 0);
  assert.ok(flagged('server').length < 12 && flagged('client').length < 12);

  const { page, check } = await openBrowser(t, stack);
  await page.goto(`${stack.base}/`);
  for (const type of ['server', 'client']) {
    const rows = await page.$$eval(`#${type}-list > li[data-tag]`, (lis) => lis.map((li) => [li.dataset.tag, li.dataset.type]));
    const want = upstream[type].map((r) => r.tag).sort(byteOrder);
    assert.deepEqual(rows, want.map((tag) => [tag, type]), type);
  }

  await page.waitForFunction(() => document.querySelectorAll('li[data-tag]:not([data-errs])').length === 0, null, { timeout: 10000 });
  for (const type of ['server', 'client']) {
    const painted = await page.$$eval(`#${type}-list > li[data-tag]`, (lis) =>
      Object.fromEntries(
        lis.map((li) => [li.dataset.tag, [li.dataset.errs, [...li.querySelectorAll('.tag-health span')].map((s) => [s.className, s.title])]]),
      ),
    );
    for (const { tag, counters } of upstream[type]) {
      const errs = counters.some(([, v]) => v > 0) ? '1' : '0';
      const spans = counters.map(([k, v]) => [v > 0 ? 'health-warn' : 'health-ok', `${k}: ${v}`]);
      assert.deepEqual(painted[tag], [errs, spans], `${type} ${tag}`);
    }
  }
  const nFlagged = flagged('server').length + flagged('client').length;
  assert.equal(await page.textContent('.chip-count'), String(nFlagged));
  await screenshot(page, 'dashboard-live');

  await page.click('.error-filter-chip');
  for (const type of ['server', 'client']) {
    const shown = await page.$$eval(`#${type}-list > li:not([hidden])`, (lis) => lis.map((li) => li.dataset.tag ?? li.className));
    assert.deepEqual(shown, flagged(type).sort(byteOrder), type);
  }
  check(assert);
});
