// morvantile-sim as a process: every endpoint's answer shape, Basic authorization,
// refusals of bad input, and the fault-injection flags.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { run, simBin, startSim } from './harness.mjs';

const TAG_RULE = /^[A-Za-z0-9_-]{1,64}$/;
const RFC3339_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const RUN = /^[0-9a-f]{16}$/;
const CLIENT_KEYS = [
  'duplicated', 'event', 'icmp_host_unreachable', 'icmp_network_unreachable', 'icmp_port_unreachable', 'lost',
  'received', 'recv_error', 'reordered', 'rtt_avg_ns', 'rtt_max_ns', 'rtt_min_ns', 'rtt_p50_ns', 'rtt_p90_ns',
  'rtt_p95_ns', 'rtt_p99_ns', 'send_error', 'sent', 'sequence', 'tag', 'timestamp', 'too_high', 'too_low', 'uptime_ms',
];
const SERVER_KEYS = [
  'decode_error', 'event', 'invalid_key', 'packets_received', 'packets_sent', 'recv_error', 'send_error', 'sequence',
  'tag', 'timestamp', 'uptime_ms',
];
const SERIES_KEYS = ['cursor', 'gap', 'max_sequence', 'min_sequence', 'next', 'reset', 'restart', 'run', 'sequence',
  'tag', 'truncated'];
const SECRET = 'p4ss:w0rd';
const AUTH = { authorization: `Basic ${Buffer.from(`brenvik:${SECRET}`).toString('base64')}` };

function checkRecord(rec, keys, tag) {
  assert.deepEqual(Object.keys(rec).sort(), keys);
  assert.equal(rec.tag, tag);
  assert.match(rec.timestamp, RFC3339_MS);
  assert.equal(typeof rec.event, 'string');
  for (const k of keys) {
    if (!['tag', 'timestamp', 'event'].includes(k)) assert.ok(Number.isSafeInteger(rec[k]) && rec[k] >= 0, k);
  }
}

function checkRecordsAnswer(body, keys, tag) {
  assert.deepEqual(Object.keys(body).sort(), ['metadata', 'records']);
  assert.deepEqual(Object.keys(body.metadata).sort(), ['capacity', 'count', 'max_sequence', 'min_sequence']);
  const m = body.metadata;
  assert.equal(m.count, m.max_sequence - m.min_sequence + 1);
  assert.ok(m.count <= m.capacity);
  let prev = -1;
  for (const rec of body.records) {
    checkRecord(rec, keys, tag);
    assert.ok(rec.sequence > prev && rec.sequence >= m.min_sequence && rec.sequence <= m.max_sequence, `record ${rec.sequence}`);
    prev = rec.sequence;
  }
}

describe('morvantile-sim endpoints', () => {
  let sim;
  const get = (path, headers = AUTH) => fetch(`${sim.base}/${path}`, { headers });
  const post = (body, headers = AUTH) =>
    fetch(`${sim.base}/series`, { method: 'POST', headers: { ...headers, 'content-type': 'application/json' },
      body: typeof body === 'string' ? body : JSON.stringify(body) });
  const json = async (res, status = 200) => {
    assert.equal(res.status, status);
    assert.equal(res.headers.get('content-type'), 'application/json');
    return res.json();
  };

  before(async () => {
    sim = await startSim(['--secret', SECRET, '--servers', '5', '--clients', '7', '--seed', '11', '--history', '500',
      '--backfill', '400', '--busy-tags', 'lab_client_002', '--failed-tags', 'lab_client_003']);
  });
  after(() => sim.proc.stop());

  test('tags of each type', async () => {
    for (const [type, n] of [['server', 5], ['client', 7]]) {
      const body = await json(await get(`tags?type=${type}`));
      assert.deepEqual(Object.keys(body).sort(), ['count', 'tags', 'type'], type);
      assert.equal(body.type, type, type);
      assert.equal(body.count, n, type);
      assert.equal(new Set(body.tags).size, n, type);
      for (const t of body.tags) assert.match(t, TAG_RULE, type);
    }
  });

  test('latest, oldest and sequence pages', async () => {
    const cases = [
      ['server', 'edge-fra-01', SERVER_KEYS],
      ['client', 'lab_client_001', CLIENT_KEYS],
    ];
    for (const [type, tag, keys] of cases) {
      const q = `tag=${tag}&type=${type}`;
      const latest = await json(await get(`latest?${q}&limit=30`));
      checkRecordsAnswer(latest, keys, tag);
      assert.equal(latest.records.length, 30, type);
      assert.ok(latest.metadata.max_sequence - latest.records.at(-1).sequence <= 1, type); // a record may have arrived since
      assert.equal(latest.metadata.capacity, 500, type);
      assert.ok(latest.metadata.count >= 400, type);

      const oldest = await json(await get(`oldest?${q}&limit=3`));
      checkRecordsAnswer(oldest, keys, tag);
      assert.deepEqual(oldest.records.map((r) => r.sequence),
        [0, 1, 2].map((i) => oldest.metadata.min_sequence + i), type);

      const from = latest.records[10].sequence;
      const fwd = await json(await get(`sequence?${q}&seq=${from}&limit=5&direction=forward`));
      assert.deepEqual(fwd.records, latest.records.slice(10, 15), type);
      const back = await json(await get(`sequence?${q}&seq=${from}&limit=5&direction=backward`));
      assert.deepEqual(back.records, latest.records.slice(6, 11), type);
      const beyond = await json(await get(`sequence?${q}&seq=${latest.metadata.max_sequence + 1000}&limit=5&direction=forward`));
      assert.deepEqual(beyond.records, [], type);
    }
  });

  test('unknown tags answer empty records and a null status', async () => {
    assert.deepEqual(await json(await get('latest?tag=nobody&type=client&limit=5')), { records: [] });
    // A server tag asked as a client tag is unknown too.
    assert.deepEqual(await json(await get('latest?tag=edge-fra-01&type=client&limit=5')), { records: [] });
    assert.deepEqual(await json(await get('status?tag=nobody&type=server')), { status: null });
  });

  test('status counters are the newest record\'s totals', async () => {
    for (const [type, tag] of [['client', 'lab_client_001'], ['server', 'edge-ams-01']]) {
      const { status } = await json(await get(`status?tag=${tag}&type=${type}`));
      assert.deepEqual(Object.keys(status).sort(), ['duplicated', 'lost', 'recv_error', 'reordered', 'send_error'], type);
      const [rec] = (await json(await get(`latest?tag=${tag}&type=${type}&limit=1`))).records;
      for (const k of ['recv_error', 'send_error', ...(type === 'client' ? ['lost', 'reordered', 'duplicated'] : [])]) {
        // Counters only grow within a run; a restart between the two calls is unlikely at this cadence.
        assert.ok(status[k] <= rec[k], k);
      }
    }
  });

  test('series answers columns after each cursor', async () => {
    const latest = await json(await get('latest?tag=lab_client_001&type=client&limit=20'));
    const start = latest.records[0];
    const body = await json(await post({
      type: 'client',
      after: [`lab_client_001:${start.sequence}`, 'nobody:5', 'lab_client_002:1', 'lab_client_003:1'],
      fields: ['sent', 'lost', 'rtt_avg_ns'],
      limit: 5,
    }));
    assert.deepEqual(Object.keys(body), ['busy', 'failed', 'fields', 'missing', 'series']);
    assert.deepEqual(body.missing, ['nobody']);
    assert.deepEqual(body.busy, ['lab_client_002']);
    assert.deepEqual(body.failed, ['lab_client_003']);
    assert.deepEqual(body.fields, ['sent', 'lost', 'rtt_avg_ns']);
    const [entry] = body.series;
    for (const k of [...SERIES_KEYS, 'timestamp', 'sent', 'lost', 'rtt_avg_ns']) assert.ok(k in entry, k);
    assert.equal(entry.tag, 'lab_client_001');
    assert.match(entry.run, RUN);
    assert.equal(entry.reset, false);
    assert.equal(entry.gap, false);
    assert.equal(entry.truncated, true);
    assert.deepEqual(entry.sequence, [1, 2, 3, 4, 5].map((i) => start.sequence + i));
    assert.equal(entry.next, `lab_client_001:${entry.run}:${start.sequence + 5}`);
    for (const col of ['timestamp', 'restart', 'sent', 'lost', 'rtt_avg_ns']) assert.equal(entry[col].length, 5, col);
    // Counter columns are increments: they add up to the difference of the running totals.
    const recs = latest.records;
    if (!entry.restart.includes(true)) {
      assert.equal(entry.sent.reduce((a, b) => a + b, 0), recs[5].sent - recs[0].sent);
    }
    assert.deepEqual(entry.rtt_avg_ns, recs.slice(1, 6).map((r) => r.rtt_avg_ns));
    assert.deepEqual(entry.timestamp, recs.slice(1, 6).map((r) => r.timestamp));

    // Following `next` from there, and a cursor from another run.
    const again = await json(await post({ type: 'client', after: [entry.next, 'home-probe_001:00000000000000aa:1'],
      fields: ['sent'], time: 'offset' }));
    const [cont, reset] = again.series;
    assert.equal(cont.sequence[0], start.sequence + 6);
    assert.equal(cont.reset, false);
    assert.equal(typeof cont.t0, 'string');
    assert.equal(cont.dt_ms[0], 0);
    assert.ok(!('timestamp' in cont));
    assert.equal(reset.reset, true);
    assert.equal(reset.gap, true);
  });

  test('authorization is required on every endpoint', async () => {
    const wrong = { authorization: `Basic ${Buffer.from('brenvik:nope').toString('base64')}` };
    for (const headers of [{}, wrong, { authorization: `Bearer ${SECRET}` }]) {
      for (const res of [await get('tags?type=client', headers), await get('status?tag=x&type=client', headers),
        await post({ type: 'client', after: ['a:1'], fields: ['sent'] }, headers)]) {
        const label = `${JSON.stringify(headers)} ${res.url}`;
        assert.equal(res.status, 401, label);
        assert.match(res.headers.get('www-authenticate'), /^Basic /, label);
        assert.equal(typeof (await res.json()).error, 'string', label);
      }
    }
  });

  test('bad requests are refused with a reason and the simulator keeps serving', async () => {
    const cases = [
      ['tags', 400], ['tags?type=Client', 400], ['latest?tag=a&type=client', 400],
      ['latest?tag=a&type=client&limit=-5', 400], ['latest?tag=a&type=client&limit=abc', 400],
      ['latest?tag=a&tag=b&type=client&limit=1', 400], ['sequence?tag=a&type=client&limit=1&direction=forward', 400],
      ['sequence?tag=a&type=client&seq=1&limit=1&direction=BACKWARD', 400], ['status?type=client', 400],
      ['latest?tag=a&type=client&limit=99999999999999999999', 400],
    ];
    for (const [path, status] of cases) {
      const body = await json(await get(path), status);
      assert.equal(typeof body.error, 'string', path);
    }
    for (const bad of ['', '{', '[]', '{"type":"client","after":["a:1"],"fields":["sent"],"x":1}',
      '{"type":"client","after":["a"],"fields":["sent"]}']) {
      assert.equal(typeof (await json(await post(bad), 400)).error, 'string', bad);
    }
    assert.equal((await get('series')).status, 405);
    assert.equal((await fetch(`${sim.base}/latest?tag=a&type=client&limit=1`, { method: 'POST', headers: AUTH })).status, 405);
    assert.equal((await get('nothing')).status, 404);
    assert.equal((await json(await get('tags?type=client'))).count, 7);
  });
});

describe('morvantile-sim command line and faults', () => {
  test('--help lists every flag; a bad flag is a usage error', async () => {
    const help = await run(simBin, ['--help']);
    assert.equal(help.status, 0);
    for (const flag of ['--listen', '--secret', '--servers', '--clients', '--seed', '--interval-ms', '--history',
      '--backfill', '--latency-ms', '--fail-status', '--fail-path', '--fail-body', '--malformed', '--busy-tags',
      '--failed-tags', '--invalid-tags', '--threads', '--restart-every', '--secret-file', '--fail-tags', '--fault-window',
      '--stop', '--unlist-stopped', '--burst', '--calm-tags']) {
      assert.ok(help.stdout.includes(flag), flag);
    }
    for (const args of [['--bogus'], ['--servers', 'x'], ['--fail-status', '503'], ['--malformed', 'nope'],
      ['--interval-ms', '0'], ['--burst', 'nobody:lost:1-2'], ['--burst', 'edge-fra-01:lost:1-2'], ['--stop', 'x']]) {
      const bad = await run(simBin, args);
      assert.equal(bad.status, 2, args.join(' '));
      assert.match(bad.stderr, /^error: /, args.join(' '));
    }
  });

  test('--latency-ms delays answers', async () => {
    const sim = await startSim(['--latency-ms', '300', '--servers', '1', '--clients', '1']);
    try {
      const t0 = Date.now();
      assert.equal((await fetch(`${sim.base}/tags?type=server`)).status, 200);
      assert.ok(Date.now() - t0 >= 290);
    } finally {
      await sim.proc.stop();
    }
  });

  test('--fail-status, --malformed and --invalid-tags', async () => {
    const sim = await startSim(['--fail-status', '503', '--fail-path', '/api/v1/status', '--fail-body', 'busy',
      '--malformed', 'latest', '--invalid-tags', '--servers', '2', '--clients', '2', '--fail-tags', 'edge-ams-01']);
    const series = (after) => fetch(`${sim.base}/series`, { method: 'POST',
      body: JSON.stringify({ type: 'server', after, fields: ['send_error'] }) });
    try {
      assert.equal((await fetch(`${sim.base}/status?tag=a&type=client`)).status, 503);
      const failing = await series(['edge-fra-01:1', 'edge-ams-01:1']);
      assert.equal(failing.status, 503);
      assert.equal(await failing.text(), 'busy');
      assert.equal((await series(['edge-fra-01:1'])).status, 200);
      const latest = await fetch(`${sim.base}/latest?tag=lab_client_001&type=client&limit=1`);
      assert.equal(latest.status, 200);
      await assert.rejects(latest.json());
      const oldest = await fetch(`${sim.base}/oldest?tag=lab_client_001&type=client&limit=1`);
      assert.equal((await oldest.json()).records.length, 1);
      // --fail-tags: only the named tag fails, on any endpoint.
      assert.equal((await fetch(`${sim.base}/oldest?tag=edge-ams-01&type=server&limit=1`)).status, 503);
      assert.equal((await fetch(`${sim.base}/oldest?tag=edge-fra-01&type=server&limit=1`)).status, 200);
      for (const type of ['server', 'client']) {
        const { tags, count } = await (await fetch(`${sim.base}/tags?type=${type}`)).json();
        assert.equal(count, tags.length, type);
        const invalid = tags.filter((t) => !TAG_RULE.test(t));
        assert.ok(invalid.some((t) => t.includes(' ')), type);
        assert.ok(invalid.some((t) => t.length === 65), type);
        assert.ok(invalid.some((t) => /[<>"&]/.test(t)), type);
        assert.equal(tags.length - invalid.length, 2, type);
      }
    } finally {
      await sim.proc.stop();
    }
  });

  test('--fault-window limits faults to a stretch of time after start', async () => {
    const sim = await startSim(['--fail-status', '500', '--fail-path', '*', '--fault-window', '400:1400',
      '--servers', '1', '--clients', '1']);
    const started = Date.now();
    try {
      const statusAt = async (ms) => {
        await new Promise((r) => setTimeout(r, Math.max(0, started + ms - Date.now())));
        return (await fetch(`${sim.base}/tags?type=server`)).status;
      };
      assert.equal(await statusAt(0), 200);
      assert.equal(await statusAt(900), 500);
      assert.equal(await statusAt(1800), 200);
    } finally {
      await sim.proc.stop();
    }
  });

  test('--restart-every restarts every probe on cue; a cursor from the old run gets a reset', async () => {
    const sim = await startSim(['--restart-every', '4', '--interval-ms', '50', '--servers', '1', '--clients', '1']);
    try {
      const latest = async () =>
        (await (await fetch(`${sim.base}/latest?tag=lab_client_001&type=client&limit=12`)).json()).records;
      const recs = await latest();
      for (let i = 1; i < recs.length; i++) {
        const restart = recs[i].sequence % 4 === 0;
        assert.equal(recs[i].event, restart ? 'restart' : 'stats');
        // Uptime starts again; counters too, but at this cadence they are too small to tell apart.
        assert.equal(recs[i].uptime_ms < recs[i - 1].uptime_ms, restart, `sequence ${recs[i].sequence}`);
      }
      const last = recs.at(-1).sequence;
      const first = await (await fetch(`${sim.base}/series`, { method: 'POST', body: JSON.stringify({
        type: 'client', after: [`lab_client_001:${last - 1}`], fields: ['sent'] }) })).json();
      const { next } = first.series[0];
      await new Promise((r) => setTimeout(r, 400)); // several restarts later
      const later = await (await fetch(`${sim.base}/series`, { method: 'POST', body: JSON.stringify({
        type: 'client', after: [next], fields: ['sent'] }) })).json();
      const entry = later.series[0];
      assert.equal(entry.reset, true);
      assert.notEqual(entry.run, next.split(':')[1]);
      assert.equal(entry.sequence[0] % 4, 0); // rows start at the current run's first record
      assert.equal(entry.restart[0], true);
    } finally {
      await sim.proc.stop();
    }
  });

  test('new records appear, the oldest sequence advances, and a seed fixes the data', async () => {
    const args = ['--interval-ms', '50', '--history', '200', '--backfill', '200', '--servers', '1', '--clients', '1',
      '--seed', '99'];
    const [a, b] = [await startSim(args), await startSim(args)];
    try {
      const meta = async (sim, query) => (await (await fetch(`${sim.base}/latest?${query}&limit=1`)).json()).metadata;
      const first = await meta(a, 'tag=edge-fra-01&type=server');
      assert.equal(first.count, 200);
      await new Promise((r) => setTimeout(r, 400));
      const later = await meta(a, 'tag=edge-fra-01&type=server');
      assert.ok(later.max_sequence >= first.max_sequence + 5);
      assert.equal(later.min_sequence, later.max_sequence - 199);
      assert.equal(later.count, 200);

      // The same sequences from both processes hold the same data; only times follow each one's start.
      const { max_sequence: newest } = await meta(a, 'tag=lab_client_001&type=client');
      const page = async (sim) => (await (await fetch(
        `${sim.base}/sequence?tag=lab_client_001&type=client&seq=${newest - 100}&limit=10&direction=backward`,
      )).json()).records.map(({ timestamp, ...rest }) => rest);
      const [pa, pb] = [await page(a), await page(b)];
      assert.equal(pa.length, 10);
      assert.equal(pa[9].sequence, newest - 100);
      assert.deepEqual(pa, pb);
    } finally {
      await a.proc.stop();
      await b.proc.stop();
    }
  });

  test('--stop, --burst and --calm-tags stage incidents a test can count', async () => {
    const backfill = 100;
    const sim = await startSim(['--interval-ms', '250', '--backfill', String(backfill), '--servers', '2',
      '--clients', '2', '--seed', '5', '--calm-tags', '*', '--stop', 'edge-fra-01@400', '--unlist-stopped',
      '--burst', 'home-probe_001:lost:-40--31', '--burst', 'home-probe_001:lost:-20--11:outage',
      '--burst', 'home-probe_001:reordered:-25--23', '--burst', 'edge-ams-01:decode_error:-30--21']);
    const started = Date.now();
    const getJson = async (path) => (await fetch(`${sim.base}/${path}`)).json();
    try {
      // The back-filled history ends at the newest sequence at start, which relative bounds count from.
      const { metadata } = await getJson('oldest?tag=home-probe_001&type=client&limit=1');
      const seq0 = metadata.min_sequence + backfill - 1;
      const recs = (await getJson(`sequence?tag=home-probe_001&type=client&seq=${seq0 - 50}&limit=51&direction=forward`))
        .records;
      assert.equal(recs.length, 51);
      assert.equal(recs[0].lost, 0); // calm: no loss of its own before the bursts
      const inRange = (rel, ranges) => ranges.some(([a, b]) => rel >= a && rel <= b);
      let lostSum = 0;
      for (let i = 1; i < recs.length; i++) {
        const rel = recs[i].sequence - seq0;
        const inc = (k) => recs[i][k] - recs[i - 1][k];
        assert.equal(inc('lost') > 0, inRange(rel, [[-40, -31], [-20, -11]]), `lost at ${rel}`);
        assert.equal(inc('reordered') > 0, inRange(rel, [[-25, -23]]), `reordered at ${rel}`);
        for (const k of ['duplicated', 'send_error', 'recv_error', 'too_low', 'too_high']) assert.equal(inc(k), 0, `${k} at ${rel}`);
        if (inRange(rel, [[-20, -11]])) assert.equal(inc('received'), 0, `outage at ${rel}`);
        lostSum += inc('lost');
      }
      const { status } = await getJson('status?tag=home-probe_001&type=client');
      assert.equal(status.lost, lostSum);

      const series = await (await fetch(`${sim.base}/series`, { method: 'POST', body: JSON.stringify({
        type: 'server', after: [`edge-ams-01:${seq0 - 51}`], fields: ['decode_error', 'invalid_key', 'recv_error'],
        limit: 51 }) })).json();
      const entry = series.series[0];
      assert.equal(entry.sequence.length, 51);
      entry.sequence.forEach((seq, i) => {
        const rel = seq - seq0;
        assert.equal(entry.decode_error[i] > 0, inRange(rel, [[-30, -21]]), `decode_error at ${rel}`);
        assert.equal(entry.invalid_key[i] + entry.recv_error[i], 0, `others at ${rel}`);
      });

      // The stopped tag: its newest record stays put, it answers still, and it leaves the tag list.
      await new Promise((r) => setTimeout(r, Math.max(0, started + 900 - Date.now())));
      const newest = async (tag) => (await getJson(`latest?tag=${tag}&type=server&limit=1`)).metadata.max_sequence;
      const [stopped, running] = [await newest('edge-fra-01'), await newest('edge-ams-01')];
      await new Promise((r) => setTimeout(r, 700));
      assert.equal(await newest('edge-fra-01'), stopped);
      assert.ok(await newest('edge-ams-01') >= running + 2);
      assert.deepEqual((await getJson('tags?type=server')).tags, ['edge-ams-01']);
      assert.notEqual((await getJson('status?tag=edge-fra-01&type=server')).status, null);
      const after = await (await fetch(`${sim.base}/series`, { method: 'POST', body: JSON.stringify({
        type: 'server', after: [`edge-fra-01:${stopped}`], fields: ['recv_error'] }) })).json();
      assert.deepEqual(after.series[0].sequence, []);
    } finally {
      await sim.proc.stop();
    }
  });
});
