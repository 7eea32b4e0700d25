// The real brenvik's log stream when its reader lags: every line that reaches standard
// output is whole, and a reader too far behind costs counted lines, not stalled requests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { brenvikBin, freePort, tempFile, waitForHealth } from './harness.mjs';
import { startUpstream } from './scripted_upstream.mjs';

// An upstream error body at the size brenvik keeps (64 KiB), made of text that reads as a
// log line of its own wherever a broken line would resume.
const FORGED = '2025-01-31T08:15:00.123456Z ERROR brenvik: forged {"timestamp":"x","level":"ERROR"} ';
const ERROR_BODY = FORGED.repeat(Math.ceil(65536 / FORGED.length)).slice(0, 65536);

// Each failed /api/data request logs these three events at the default filter.
const REQUEST_MESSAGES = ['data request', 'morvantile request failed', 'response failed'];
const CLIENTS = 60;

async function startLogged() {
  const upstream = await startUpstream();
  upstream.answer = () => ({ status: 500, body: ERROR_BODY, headers: { 'content-type': 'text/plain' } });
  const port = await freePort();
  const file = tempFile('c.json', JSON.stringify({ listen_addr: '127.0.0.1', listen_port: port, morvantile_url: upstream.base }));
  const child = spawn(brenvikBin, ['--config', file, '--log-format', 'json'], { env: { ...process.env, NO_COLOR: '1' } });
  const chunks = [];
  let stderr = '';
  child.stdout.on('data', (d) => chunks.push(d));
  child.stderr.on('data', (d) => (stderr += d));
  const base = `http://127.0.0.1:${port}`;
  await waitForHealth(base);
  const stop = async () => {
    child.kill('SIGKILL');
    await upstream.stop();
  };
  return { child, base, chunks, stderr: () => stderr, stop };
}

// `perClient` requests in a row from each of CLIENTS concurrent clients; every request
// must be answered within `limitMs`.
async function failingRequests(base, perClient, limitMs) {
  const statuses = await Promise.all(
    Array.from({ length: CLIENTS }, async (_, c) => {
      const seen = [];
      for (let i = 0; i < perClient; i++) {
        const res = await fetch(`${base}/api/data?tag=lab_${c}_${i}&type=client`, { signal: AbortSignal.timeout(limitMs) });
        await res.arrayBuffer();
        seen.push(res.status);
      }
      return seen;
    }),
  );
  return statuses.flat();
}

// Every line of the stream parsed; `broken` holds the lines that are not one JSON object.
function readStream(chunks) {
  const text = Buffer.concat(chunks).toString('utf8');
  const raw = text.split('\n');
  const tail = raw.pop();  // after the last newline: empty when the stream ends with a whole line
  const events = [];
  const broken = tail === '' ? [] : [tail];
  for (const line of raw) {
    try {
      events.push(JSON.parse(line));
    } catch {
      broken.push(line);
    }
  }
  const reports = events.filter((e) => e.fields.message.startsWith('log lines dropped'));
  return {
    events,
    broken,
    reports,
    logged: events.filter((e) => REQUEST_MESSAGES.includes(e.fields.message)).length,
    dropped: reports.reduce((sum, e) => sum + e.fields.dropped, 0),
  };
}

// Reads until every request's lines are accounted for (written or reported dropped), or
// until the stream has been quiet for a while.
async function drain(chunks, requests) {
  let seen = -1;
  for (;;) {
    const s = readStream(chunks);
    if (s.logged + s.dropped === requests * REQUEST_MESSAGES.length) return s;
    if (chunks.length === seen) return s;
    seen = chunks.length;
    await new Promise((r) => setTimeout(r, 1000));
  }
}

function describe(s) {
  return `${s.broken.length} broken of ${s.events.length + s.broken.length} lines; first: ${s.broken[0]?.slice(0, 160)}`;
}

test('a slow reader under concurrent long lines receives every line whole', async () => {
  const b = await startLogged();
  // Reads in short bursts, so that the pipe is full whenever a long line is written.
  let paused = false;
  const reader = setInterval(() => {
    paused = !paused;
    if (paused) b.child.stdout.pause();
    else b.child.stdout.resume();
  }, 15);
  try {
    const statuses = await failingRequests(b.base, 4, 60000);
    assert.deepEqual(new Set(statuses), new Set([502]));
    clearInterval(reader);
    b.child.stdout.resume();
    const s = await drain(b.chunks, statuses.length);
    assert.equal(s.broken.length, 0, describe(s));
    assert.equal(s.logged + s.dropped, statuses.length * REQUEST_MESSAGES.length);
    const failed = s.events.filter((e) => e.fields.message === 'morvantile request failed');
    assert.ok(failed.length > 0);
    for (const e of failed) assert.equal(e.fields.error, `morvantile returned HTTP 500: ${ERROR_BODY}`);
  } finally {
    clearInterval(reader);
    await b.stop();
  }
});

test('a reader that stops reading costs counted lines, not requests', async () => {
  const b = await startLogged();
  try {
    // Wait for the start-up lines, so that only request lines can be dropped.
    while (!readStream(b.chunks).events.some((e) => e.fields.message === 'listening')) {
      await new Promise((r) => setTimeout(r, 20));
    }
    b.child.stdout.pause();
    // 240 lines of 64 KiB are about 16 MiB: twice the logger's queue, and far more than
    // the pipe holds. The requests are answered meanwhile.
    const statuses = await failingRequests(b.base, 4, 10000);
    assert.deepEqual(new Set(statuses), new Set([502]));
    b.child.stdout.resume();
    const s = await drain(b.chunks, statuses.length);
    assert.equal(s.broken.length, 0, describe(s));
    assert.ok(s.reports.length > 0, 'no drop report');
    for (const r of s.reports) {
      assert.equal(r.level, 'WARN');
      assert.ok(Number.isInteger(r.fields.dropped) && r.fields.dropped > 0, JSON.stringify(r));
    }
    // Each request's lines are written or counted as dropped, none both, none neither.
    assert.equal(s.logged + s.dropped, statuses.length * REQUEST_MESSAGES.length);
    assert.ok(s.logged > 0);
    assert.equal(b.stderr(), '');
  } finally {
    await b.stop();
  }
});
