// Live follow, panning and paging of engine panels inside the dashboard page, against the
// real brenvik in front of the real simulator. The engine is driven the way the page will
// drive it; what it did is read from the requests the page made, the console, the texts
// and pixels it drew, and the tooltips it answers, and compared with the simulator.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadEnginePage, openBrowser, openEnginePage, screenshot, sleep, startSimStack, until } from './support.mjs';


const FIELDS = {
  client: 'sent,received,lost,reordered,duplicated,rtt_avg_ns,rtt_min_ns,rtt_max_ns,rtt_p50_ns,rtt_p90_ns,rtt_p95_ns,rtt_p99_ns',
  server: 'packets_received,packets_sent,invalid_key,decode_error,recv_error,send_error',
};
const seriesPath = (type, cursor) =>
  `/api/series?type=${type}&fields=${FIELDS[type]}&limit=360&after=${encodeURIComponent(cursor)}`;
const pollLine = (type, cursor) => `log: [brenvik-wasm] poll_tick: ${seriesPath(type, cursor)}`;

// One simulator (one tag of each type) and brenvik per test.
async function simStack(t, args) {
  const stack = await startSimStack(['--servers', '1', '--clients', '1', '--seed', '5', ...args]);
  t.after(() => stack.stop());
  stack.tag = async (type) => (await stack.sim(`/tags?type=${type}`)).tags[0];
  stack.latest = (tag) => stack.sim(`/latest?tag=${tag}&type=client&limit=1`);
  return stack;
}

// Runs in the page before its scripts: keeps, per panel, the texts of every frame the
// engine replays onto the panel's canvas. A frame begins with the transform the engine
// sets first.
function recordFrames() {
  const frames = (window.__frames = {});
  const proto = CanvasRenderingContext2D.prototype;
  const panelOf = (ctx) => ctx.canvas.parentElement?.dataset.panelId;
  const setTransform = proto.setTransform;
  proto.setTransform = function (...args) {
    const id = panelOf(this);
    if (id) (frames[id] ??= []).push([]);
    return setTransform.apply(this, args);
  };
  const fillText = proto.fillText;
  proto.fillText = function (text, ...rest) {
    const id = panelOf(this);
    if (id && frames[id]) frames[id].at(-1).push(text);
    return fillText.call(this, text, ...rest);
  };
}

// Notes every /api request the page makes, and gives a short way to call the engine.
function watched(b) {
  const api = [];
  b.page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname.startsWith('/api/')) api.push({ path: url.pathname + url.search, response: r.response() });
  });
  const engine = (name, ...args) => b.page.evaluate(([name, args]) => window.__engine[name](...args), [name, args]);
  return { ...b, api, engine };
}

const openPanels = async (t, stack, panels) => watched(await openEnginePage(t, stack, panels, { initScript: recordFrames }));

// The panel as drawn: its latest status line, every status line so far, the texts of its
// latest frame and the number of frames.
function drawn(page, id) {
  return page.evaluate((id) => {
    const frames = window.__frames[id] ?? [];
    const statusOf = (texts) => texts.find((s) => s.includes(' records')) ?? null;
    return {
      status: statusOf(frames.at(-1) ?? []),
      statuses: frames.map(statusOf).filter((s) => s !== null),
      texts: frames.at(-1) ?? [],
      frames: frames.length,
    };
  }, id);
}

const status = async (page, id) => (await drawn(page, id)).status;

// The timestamp of the record the crosshair picks at the plot's left or right edge, or at
// a fraction of the plot's width.
function hover(page, id, at) {
  return page.evaluate(
    ([id, at]) => {
      const canvas = document.querySelector(`[data-panel-id="${id}"] canvas`);
      const plot = canvas.clientWidth - 120;
      const x = at === 'left' ? 60 : at === 'right' ? 60 + plot : 60 + plot * at;
      const tip = window.__engine.on_mouse_move(id, x, 10);
      return tip === '' ? null : JSON.parse(tip)[0].timestamp;
    },
    [id, at],
  );
}

// A pan of `records` records to the right (towards older ones) at the panel's current
// view size, or of more than the whole plot when `records` is 'all'.
function dragRight(page, id, records, viewSize) {
  return page.evaluate(
    ([id, records, viewSize]) => {
      const e = window.__engine;
      const canvas = document.querySelector(`[data-panel-id="${id}"] canvas`);
      const perRecord = (canvas.clientWidth - 120) / viewSize;
      const dx = records === 'all' ? canvas.clientWidth : (records + 0.5) * perRecord;
      e.on_mouse_down(id, 80, 10, false);
      e.on_mouse_move(id, 80 + dx, 10);
      e.on_mouse_up(id, 'ignored');
    },
    [id, records, viewSize],
  );
}

const pixels = (page, id) => page.evaluate((id) => document.querySelector(`[data-panel-id="${id}"] canvas`).toDataURL(), id);

async function load(b, id) {
  const outcome = await b.page.evaluate((id) => window.__engine.fetch_and_draw(id, '').then(() => 'loaded', (m) => m), id);
  assert.equal(outcome, 'loaded');
  const answer = b.api.filter((r) => r.path.startsWith('/api/data?')).at(-1);
  return (await answer.response).json();
}

// The engine draws the panels a poll changed together in the next animation frame; a
// frame callback queued after the tick runs after that drawing.
const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));

// Runs one poll tick and waits for the frame that shows it; answers the engine's console
// lines, the series requests it sent and their answers.
async function tick(b) {
  const [logs, requests] = [b.logs.length, b.api.length];
  await b.engine('poll_tick');
  await nextFrame(b.page);
  const series = b.api.slice(requests).filter((r) => r.path.startsWith('/api/series?'));
  const answers = await Promise.all(series.map(async (r) => (await r.response).json()));
  return { lines: b.logs.slice(logs).filter((l) => l.includes('[brenvik-wasm]')), series, answers };
}

// Waits until the simulator holds a record newer than `seq`; answers its newest sequence.
const newerThan = (stack, tag, seq) =>
  until(async () => {
    const newest = (await stack.latest(tag)).records[0].sequence;
    return newest > seq && newest;
  }, `a record after ${seq}`);

test('a live panel appends each poll answer and draws the simulator\'s newest record', async (t) => {
  const stack = await simStack(t, ['--interval-ms', '200', '--history', '400', '--backfill', '400']);
  const tag = await stack.tag('client');
  const b = await openPanels(t, stack, [{ id: 'live', tag }]);
  const loaded = await load(b, 'live');
  assert.equal(loaded.records.length, 400);
  let points = 399;
  assert.equal(await status(b.page, 'live'), '399 records · poll 1 s');

  let cursor = `${tag}:${loaded.seq_max}`;
  let newest = loaded.seq_max;
  for (let i = 0; i < 3; i++) {
    const simNewest = await newerThan(stack, tag, newest);
    const { lines, answers } = await tick(b);
    // The first tick starts from the loaded records, later ones from the previous answer.
    assert.deepEqual(lines, [pollLine('client', cursor)], `tick ${i}`);
    assert.equal(answers.length, 1, `tick ${i}`);
    const [entry] = answers[0].series;
    assert.deepEqual([entry.tag, entry.reset, entry.gap], [tag, false, false], `tick ${i}`);
    assert.equal(entry.sequence[0], newest + 1, `tick ${i} continues the buffer`);
    const last = entry.sequence.at(-1);
    assert.ok(last >= simNewest, `tick ${i}: answered up to ${last}, the simulator held ${simNewest}`);

    points += entry.sequence.length;
    assert.equal(await status(b.page, 'live'), `${points} records · poll 1 s`, `tick ${i}`);
    // The view follows: its right edge is the newest record, as the simulator has it.
    const shown = await hover(b.page, 'live', 'right');
    const simRecord = (await stack.sim(`/sequence?tag=${tag}&type=client&seq=${last}&limit=1&direction=forward`)).records[0];
    assert.deepEqual([simRecord.sequence, simRecord.timestamp], [last, shown], `tick ${i}`);
    assert.equal(shown, entry.timestamp.at(-1), `tick ${i}`);
    cursor = entry.next;
    newest = last;
  }
  assert.match(cursor, new RegExp(`^${tag}:[0-9a-f]{16}:${newest}$`));
  assert.equal(await b.engine('suggested_refresh_ms', 'live'), 1000);
  assert.equal(b.api.filter((r) => r.path.startsWith('/api/data?')).length, 1, 'no reload');
  assert.deepEqual(b.logs.filter((l) => l.startsWith('warning:')), []);
  await screenshot(b.page, 'live-follow-polled');
  b.check(assert);
});

test('a panned panel stays pinned while a live panel on its tag takes in new records', async (t) => {
  const stack = await simStack(t, ['--interval-ms', '200', '--history', '400', '--backfill', '400']);
  const tag = await stack.tag('client');
  const b = await openPanels(t, stack, [{ id: 'pinned', tag }, { id: 'follower', tag }]);
  const pinnedData = await load(b, 'pinned');
  await newerThan(stack, tag, pinnedData.seq_max);
  const followerData = await load(b, 'follower');
  assert.ok(followerData.seq_max > pinnedData.seq_max);

  // 399 points, a view of the last 300 starting at point 99; 60 records back puts its
  // first point at 39, i.e. loaded record 40 (record 0 gives no point).
  await dragRight(b.page, 'pinned', 60, 300);
  const rec = pinnedData.records;
  const view = async () => [
    await hover(b.page, 'pinned', 'left'),
    await hover(b.page, 'pinned', 0.5),
    await hover(b.page, 'pinned', 'right'),
  ];
  const pinnedView = await view();
  assert.deepEqual([pinnedView[0], pinnedView[2]], [rec[40].timestamp, rec[339].timestamp]);
  assert.equal(await status(b.page, 'pinned'), '399 records · poll passive');
  // All records were at hand, so the pan paged nothing in.
  assert.deepEqual(b.api.filter((r) => r.path.startsWith('/api/sequence?')), []);
  // Hovering redraws, so what was drawn is taken again after each hover.
  const drawnNow = async () => [await pixels(b.page, 'pinned'), (await drawn(b.page, 'pinned')).frames];
  let pinnedDrawn = await drawnNow();

  let newest = followerData.seq_max;
  let points = 399;
  let cursor = `${tag}:${newest}`;
  for (let i = 0; i < 2; i++) {
    await newerThan(stack, tag, newest);
    const { lines, answers } = await tick(b);
    // Only the follower takes part: the cursor is its own, not the pinned panel's older one.
    assert.deepEqual(lines, [pollLine('client', cursor)], `tick ${i}`);
    const [entry] = answers[0].series;
    points += entry.sequence.length;
    assert.equal(await status(b.page, 'follower'), `${points} records · poll 1 s`, `tick ${i}`);
    assert.equal(await hover(b.page, 'follower', 'right'), entry.timestamp.at(-1), `tick ${i}`);
    newest = entry.sequence.at(-1);
    cursor = entry.next;

    assert.deepEqual(await drawnNow(), pinnedDrawn, `tick ${i}: the pinned panel was not redrawn`);
    assert.equal(await status(b.page, 'pinned'), '399 records · poll passive', `tick ${i}`);
    assert.deepEqual(await view(), pinnedView, `tick ${i}`);
    pinnedDrawn = await drawnNow();
  }
  b.check(assert);
});

test('dragging to the oldest buffered record pages older records in, once and without duplicates', async (t) => {
  // One record an hour: the simulator's history stands still while the test runs.
  const stack = await simStack(t, ['--interval-ms', '3600000', '--history', '700', '--backfill', '700']);
  const tag = await stack.tag('client');
  const b = await openPanels(t, stack, [{ id: 'paged', tag }]);
  const loaded = await load(b, 'paged');
  assert.equal(loaded.records.length, 600);
  assert.equal(loaded.seq_min - loaded.global_seq_min, 100, 'the simulator holds 100 older records');
  assert.equal(await status(b.page, 'paged'), '599 records · poll 60 s');

  const from = b.logs.length;
  await dragRight(b.page, 'paged', 'all', 300);
  await until(() => b.logs.slice(from).some((l) => l.includes('spliced')), 'the splice');
  const path = `/api/sequence?tag=${tag}&type=client&seq=${loaded.seq_min - 1}&limit=300&direction=backward`;
  const pages = b.api.filter((r) => r.path.startsWith('/api/sequence?'));
  assert.deepEqual(pages.map((r) => r.path), [path]);
  const older = (await (await pages[0].response).json()).records;
  assert.deepEqual(older.map((r) => r.sequence), Array.from({ length: 100 }, (_, i) => loaded.global_seq_min + i));

  // Every older record but the first gives a point, and the first loaded record (which
  // had none) gets its point at the junction: 100 new points, one per sequence.
  const spliced = 100;
  const after = 599 + spliced;
  assert.equal(after, loaded.seq_max - older[0].sequence);
  assert.deepEqual(b.logs.slice(from), [
    `log: [brenvik-wasm] panel 'paged' fetching backward: ${path}`,
    `log: [brenvik-wasm] panel 'paged' spliced ${spliced} rate points backward (buffer: 599 → ${after})`,
  ]);
  const { statuses } = await drawn(b.page, 'paged');
  assert.ok(statuses.includes('[599 records, fetching...]'), statuses.join('\n'));
  assert.equal(statuses.at(-1), `${after} records · poll passive`);
  // The view stayed on the records it showed before the page arrived.
  assert.equal(await hover(b.page, 'paged', 'left'), loaded.records[1].timestamp);

  // At the simulator's oldest record now: a second drag shows it and asks for nothing.
  await dragRight(b.page, 'paged', 'all', 300);
  await sleep(200);
  assert.equal(b.api.filter((r) => r.path.startsWith('/api/sequence?')).length, 1);
  assert.equal(await hover(b.page, 'paged', 'left'), older[1].timestamp);
  const { status: agingStatus, texts } = await drawn(b.page, 'paged');
  assert.match(agingStatus, /^\d+ records · poll aging$/);
  assert.ok(texts.includes('oldest'), texts.join(' | '));
  await screenshot(b.page, 'live-follow-paged-to-oldest');
  b.check(assert);
});

// After a discontinuity the buffer holds exactly the answer's rows, the first without a
// point, and the view follows them.
async function assertReplaced(b, id, entry) {
  const rows = entry.sequence.length;
  assert.ok(rows >= 5, `${rows} rows`);
  assert.equal(await status(b.page, id), `${rows - 1} records · poll 1 s`);
  assert.equal(await hover(b.page, id, 'left'), entry.timestamp[1]);
  assert.equal(await hover(b.page, id, 'right'), entry.timestamp.at(-1));
}

// The next tick goes on from the replacement as from any answer.
async function assertFollowsOn(b, stack, id, tag, replaced) {
  await newerThan(stack, tag, replaced.sequence.at(-1));
  const { lines, answers } = await tick(b);
  assert.deepEqual(lines, [pollLine('client', replaced.next)]);
  const [entry] = answers[0].series;
  assert.deepEqual([entry.reset, entry.gap, entry.run], [false, false, replaced.run]);
  assert.equal(entry.sequence[0], replaced.sequence.at(-1) + 1);
  assert.equal(await status(b.page, id), `${replaced.sequence.length - 1 + entry.sequence.length} records · poll 1 s`);
  assert.equal(await hover(b.page, id, 'right'), entry.timestamp.at(-1));
}

test('a probe restart (reset) replaces the followed buffer with the new run', async (t) => {
  const EVERY = 20;
  const stack = await simStack(t, [
    '--interval-ms', '100', '--restart-every', String(EVERY), '--history', '600', '--backfill', '600',
  ]);
  const tag = await stack.tag('client');
  const b = await openPanels(t, stack, [{ id: 'restarted', tag }]);
  const loaded = await load(b, 'restarted');

  // A first tick gives the panel a cursor naming its run.
  await newerThan(stack, tag, loaded.seq_max);
  const first = (await tick(b)).answers[0].series[0];
  assert.equal(first.reset, false);
  const oldRunStart = Math.floor(first.sequence.at(-1) / EVERY) * EVERY;

  // Wait for a later run with a few records, and well before its end.
  await until(async () => {
    const n = (await stack.latest(tag)).records[0].sequence;
    return n - oldRunStart >= EVERY && n % EVERY >= 4 && n % EVERY <= 10;
  }, 'a new run');
  const { lines, answers } = await tick(b);
  assert.deepEqual(lines, [pollLine('client', first.next)]);
  const [entry] = answers[0].series;
  assert.equal(entry.reset, true);
  assert.notEqual(entry.run, first.run);
  assert.equal(entry.sequence[0] % EVERY, 0, 'the rows start at the new run');
  await assertReplaced(b, 'restarted', entry);
  await assertFollowsOn(b, stack, 'restarted', tag, entry);

  // Followed from the answers alone: no reload, no warning.
  assert.equal(b.api.filter((r) => r.path.startsWith('/api/data?')).length, 1);
  assert.deepEqual(b.logs.filter((l) => l.startsWith('warning:')), []);
  b.check(assert);
});

test('history lost behind the cursor (gap) replaces the followed buffer with what is held', async (t) => {
  const stack = await simStack(t, ['--interval-ms', '100', '--history', '20', '--backfill', '20']);
  const tag = await stack.tag('client');
  const b = await openPanels(t, stack, [{ id: 'gapped', tag }]);
  const loaded = await load(b, 'gapped');
  assert.equal(await status(b.page, 'gapped'), '19 records · poll 1 s');

  // The simulator drops every record after the panel's newest one.
  await until(async () => (await stack.latest(tag)).metadata.min_sequence > loaded.seq_max + 1, 'history loss');
  const { lines, answers } = await tick(b);
  assert.deepEqual(lines, [pollLine('client', `${tag}:${loaded.seq_max}`)]);
  const [entry] = answers[0].series;
  assert.deepEqual([entry.gap, entry.reset], [true, false]);
  assert.equal(entry.sequence[0], entry.min_sequence);
  await assertReplaced(b, 'gapped', entry);
  await assertFollowsOn(b, stack, 'gapped', tag, entry);

  assert.equal(b.api.filter((r) => r.path.startsWith('/api/data?')).length, 1);
  assert.deepEqual(b.logs.filter((l) => l.startsWith('warning:')), []);
  b.check(assert);
});

test('a 503 from the series endpoint ends the tick and changes no panel', async (t) => {
  // The simulator refuses series requests for its first FAULT_MS milliseconds.
  const FAULT_MS = 6000;
  // The browser starts first: its start is the slowest step and must not eat the window.
  const browser = await openBrowser(t, null, { initScript: recordFrames });
  const beforeStart = Date.now();
  const stack = await simStack(t, [
    '--interval-ms', '200', '--history', '400', '--backfill', '400',
    '--fail-status', '503', '--fail-path', 'series', '--fault-window', `0:${FAULT_MS}`,
  ]);
  const afterStart = Date.now();
  const [clientTag, serverTag] = [await stack.tag('client'), await stack.tag('server')];
  const panels = [{ id: 'c', tag: clientTag }, { id: 's', tag: serverTag, type: 'server' }];
  const b = watched(await loadEnginePage(browser, stack, panels));
  const c = await load(b, 'c');
  const s = await load(b, 's');
  await newerThan(stack, clientTag, c.seq_max);
  const before = {};
  for (const id of ['c', 's']) before[id] = [await pixels(b.page, id), await drawn(b.page, id)];

  const failed = await tick(b);
  assert.ok(Date.now() < beforeStart + FAULT_MS, 'the failing tick ran inside the fault window');
  // The client request comes first; after its 503 the server request is not sent.
  assert.deepEqual(failed.lines, [
    pollLine('client', `${clientTag}:${c.seq_max}`),
    'warning: [brenvik-wasm] poll_tick returned HTTP 503',
  ]);
  assert.deepEqual(failed.series.map((r) => r.path), [seriesPath('client', `${clientTag}:${c.seq_max}`)]);
  assert.equal((await failed.series[0].response).status(), 503);
  for (const id of ['c', 's']) {
    assert.deepEqual([await pixels(b.page, id), await drawn(b.page, id)], before[id], `panel ${id} unchanged`);
  }
  assert.equal(b.api.filter((r) => r.path.startsWith('/api/data?')).length, 2, 'no reload');

  // After the window the same cursors are sent again, and both answers change their panels.
  await sleep(afterStart + FAULT_MS + 100 - Date.now());
  const ok = await tick(b);
  assert.deepEqual(ok.lines, [
    pollLine('client', `${clientTag}:${c.seq_max}`),
    pollLine('server', `${serverTag}:${s.seq_max}`),
  ]);
  assert.deepEqual(await Promise.all(ok.series.map(async (r) => (await r.response).status())), [200, 200]);
  for (const [id, answer] of [['c', ok.answers[0]], ['s', ok.answers[1]]]) {
    const rows = answer.series[0].sequence.length;
    assert.ok(rows > 0, `panel ${id}: ${rows} rows`);
    assert.notEqual(await pixels(b.page, id), before[id][0], `panel ${id} redrawn`);
    const [count, mode] = (await status(b.page, id)).split(' records · ');
    const countBefore = Number(before[id][1].status.split(' ')[0]);
    assert.deepEqual([Number(count), mode], [countBefore + rows, 'poll 1 s'], `panel ${id}`);
  }

  // The browser reports the refused request on its error channel; nothing else went wrong.
  const refused = b.problems.filter((p) => /status of 503 .*\/api\/series\?type=client/.test(p));
  assert.equal(refused.length, 1, b.problems.join('\n'));
  b.problems.splice(0, b.problems.length, ...b.problems.filter((p) => !refused.includes(p)));
  b.check(assert);
});
