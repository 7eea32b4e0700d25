// The record API end to end against a scripted upstream: what is asked upstream and the
// envelope the browser gets back.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrenvik } from './harness.mjs';
import { startUpstream, clientRecord, serverRecord } from './scripted_upstream.mjs';

const CLIENT_KEYS = [
  'duplicated', 'event', 'icmp_host_unreachable', 'icmp_network_unreachable', 'icmp_port_unreachable', 'lost',
  'received', 'recv_error', 'reordered', 'rtt_avg_ns', 'rtt_max_ns', 'rtt_min_ns', 'rtt_p50_ns', 'rtt_p90_ns',
  'rtt_p95_ns', 'rtt_p99_ns', 'send_error', 'sent', 'sequence', 'tag', 'timestamp', 'too_high', 'too_low', 'uptime_ms',
];

function query(url) {
  return Object.fromEntries(new URL(url, 'http://x').searchParams);
}

describe('record API', () => {
  let upstream;
  let brenvik;
  before(async () => {
    upstream = await startUpstream();
    brenvik = await startBrenvik({ morvantile_url: upstream.base });
  });
  after(async () => {
    await brenvik.proc.stop();
    await upstream.stop();
  });

  test('/api/data: envelope in sorted member order, seq_min/seq_max by position, globals from metadata', async () => {
    // Out of sequence order on purpose; one record without sequence and percentiles.
    const sparse = clientRecord(0);
    for (const k of ['sequence', 'rtt_p50_ns', 'rtt_p90_ns', 'rtt_p95_ns', 'rtt_p99_ns']) delete sparse[k];
    const records = [clientRecord(7), clientRecord(3, { extra: 'ignored' }), sparse, clientRecord(5)];
    upstream.answer = () => ({
      body: JSON.stringify({ metadata: { capacity: 1000, min_sequence: 1, max_sequence: 9, count: 9 }, records }),
    });
    const res = await fetch(`${brenvik.base}/api/data?tag=lab_a&type=client`);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'application/json');
    const text = await res.text();
    assert.match(text, /^\{"global_seq_max":9,"global_seq_min":1,"records":\[\{"duplicated":3,"event":"stats",/);
    assert.match(text, /\],"seq_max":5,"seq_min":7\}$/);
    const body = JSON.parse(text);
    assert.deepEqual(Object.keys(body.records[0]), CLIENT_KEYS);
    assert.deepEqual(body.records.map((r) => r.sequence), [7, 3, 0, 5]);
    assert.equal(body.records[1].extra, undefined);
    assert.equal(body.records[2].rtt_p99_ns, 0);
    assert.deepEqual(query(upstream.last().url), { tag: 'lab_a', type: 'client', limit: '300' });
    assert.match(upstream.last().url, /^\/api\/v1\/latest\?tag=lab_a&type=client&limit=300$/);
    await brenvik.proc.waitFor(/INFO brenvik::routes::api: data response tag=lab_a stat_type=Client/);
    assert.match(brenvik.proc.stdout, /INFO brenvik::routes::api: data request tag=lab_a stat_type=Client limit=300/);
  });

  test('/api/oldest: server records, no metadata, default limit 1, limit 0 sent as 1', async () => {
    upstream.answer = () => ({ body: JSON.stringify({ records: [serverRecord(4)], metadata: null }) });
    for (const q of ['', '&limit=0']) {
      const res = await fetch(`${brenvik.base}/api/oldest?tag=edge-1&type=server${q}`);
      assert.equal(res.status, 200, `query '${q}'`);
      assert.equal(
        await res.text(),
        '{"records":[{"decode_error":2,"event":"stats","invalid_key":1,"packets_received":100,"packets_sent":90,' +
          '"recv_error":3,"send_error":4,"sequence":4,"tag":"edge-1","timestamp":"2026-01-01T00:00:00Z","uptime_ms":5}],' +
          '"seq_max":4,"seq_min":4}',
        `query '${q}'`,
      );
      assert.equal(upstream.last().url, '/api/v1/oldest?tag=edge-1&type=server&limit=1', `query '${q}'`);
    }
  });

  test('an empty records array keeps only the globals', async () => {
    upstream.answer = () => ({
      body: JSON.stringify({ records: [], metadata: { capacity: 1, min_sequence: 10, max_sequence: 20, count: 0 } }),
    });
    const res = await fetch(`${brenvik.base}/api/data?tag=lab_a&type=client&limit=5`);
    assert.equal(await res.text(), '{"global_seq_max":20,"global_seq_min":10,"records":[]}');
  });

  test('/api/sequence forwards seq, limit and direction (forward by default)', async () => {
    upstream.answer = () => ({ body: JSON.stringify({ records: [clientRecord(11), clientRecord(12)] }) });
    const cases = [
      ['seq=10', { seq: '10', limit: '300', direction: 'forward' }],
      ['seq=%2B10&limit=20&direction=backward', { seq: '10', limit: '20', direction: 'backward' }],
    ];
    for (const [q, expect] of cases) {
      const res = await fetch(`${brenvik.base}/api/sequence?tag=lab_a&type=client&${q}`);
      assert.equal(res.status, 200, q);
      const body = await res.json();
      assert.equal(body.seq_min, 11, q);
      assert.equal(body.seq_max, 12, q);
      assert.deepEqual(query(upstream.last().url), { tag: 'lab_a', type: 'client', ...expect }, q);
      assert.match(upstream.last().url, /^\/api\/v1\/sequence\?tag=lab_a&type=client&seq=\d+&limit=\d+&direction=\w+$/, q);
    }
    await brenvik.proc.waitFor(
      /INFO brenvik::routes::api: sequence request tag=lab_a stat_type=Client seq=10 limit=20 direction=backward/,
    );
  });

  test('rejections: plain text for unreadable queries, JSON for invalid values, nothing sent upstream', async () => {
    const before = upstream.requests.length;
    const cases = [
      ['/api/data?type=client', 'text', 'Failed to deserialize query string: missing field `tag`'],
      ['/api/data?tag=a&type=client&limit=-5', 'text', 'Failed to deserialize query string: limit: invalid digit found in string'],
      ['/api/data?tag=a&type=client&limit=abc', 'text', 'Failed to deserialize query string: limit: invalid digit found in string'],
      ['/api/data?tag=a&tag=b&type=client', 'text', 'Failed to deserialize query string: duplicate field `tag`'],
      ['/api/sequence?tag=a&type=client', 'text', 'Failed to deserialize query string: missing field `seq`'],
      ['/api/status?tag=a&type=client&type=server', 'text', 'Failed to deserialize query string: duplicate field `type`'],
      ['/api/data?tag=a&type=Client', 'json', "invalid type 'Client': must be 'client' or 'server'"],
      ['/api/oldest?tag=edge%201&type=client', 'json', 'tag must contain only [a-zA-Z0-9_-]'],
      ['/api/status?tag=&type=client', 'json', 'tag length must be 1-64 characters, got 0'],
      ['/api/status?tag=a|b&type=client', 'json', 'tag must contain only [a-zA-Z0-9_-]'],
      ['/api/status?tag=a%zz&type=client', 'json', 'tag must contain only [a-zA-Z0-9_-]'],
      ['/api/sequence?tag=a&type=client&seq=1&direction=BACKWARD', 'json', "invalid direction 'BACKWARD': must be 'forward' or 'backward'"],
      ['/api/sequence?tag=a%20b&type=client&seq=1&direction=up', 'json', 'tag must contain only [a-zA-Z0-9_-]'],
    ];
    for (const [path, kind, message] of cases) {
      const res = await fetch(`${brenvik.base}${path}`);
      assert.equal(res.status, 400, path);
      if (kind === 'text') {
        assert.equal(res.headers.get('content-type'), 'text/plain; charset=utf-8', path);
        assert.equal(await res.text(), message, path);
      } else {
        assert.equal(res.headers.get('content-type'), 'application/json', path);
        assert.deepEqual(await res.json(), { error: message }, path);
      }
    }
    assert.equal(upstream.requests.length, before);
  });

  test('/api/status answers the counters of the tag type', async () => {
    upstream.answer = () => ({
      body: '{"status":{"lost":1,"reordered":2,"duplicated":3,"recv_error":4,"send_error":5}}',
    });
    const client = await fetch(`${brenvik.base}/api/status?tag=lab_a&type=client`);
    assert.equal(await client.text(), '{"duplicated":3,"lost":1,"reordered":2}');
    const server = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=server`);
    assert.equal(await server.text(), '{"recv_error":4,"send_error":5}');
    for (const body of ['{"status":null}', '{}']) {
      upstream.answer = () => ({ body });
      const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=server`);
      assert.equal(res.status, 200, body);
      assert.equal(await res.text(), '{}', body);
    }
    await brenvik.proc.waitFor(/INFO brenvik::routes::api: status response tag=edge-1 stat_type=Server/);
  });
});

test('api_max_limit clamps the forwarded count and logs the clamp at DEBUG', async () => {
  const upstream = await startUpstream();
  upstream.answer = () => ({ body: '{"records":[]}' });
  const { proc, base } = await startBrenvik(
    { morvantile_url: upstream.base, api_max_limit: 100 },
    { BRENVIK_LOG: 'info,brenvik::routes::api=debug' },
  );
  try {
    await fetch(`${base}/api/data?tag=lab_a&type=client&limit=500`);
    assert.match(upstream.last().url, /limit=100$/);
    await proc.waitFor(/DEBUG brenvik::routes::api: limit clamped by api_max_limit endpoint=data requested=500 effective=100/);
    const clampLines = () => proc.stdout.split('\n').filter((l) => l.includes('limit clamped')).length;
    await fetch(`${base}/api/data?tag=lab_a&type=client&limit=0`);
    assert.match(upstream.last().url, /limit=1$/);
    await fetch(`${base}/api/data?tag=lab_a&type=client`);
    assert.match(upstream.last().url, /limit=100$/);
    await fetch(`${base}/api/sequence?tag=lab_a&type=client&seq=1&limit=99`);
    assert.match(upstream.last().url, /limit=99&direction=forward$/);
    // A clamp is logged before its request line.
    await proc.waitFor(/sequence request tag=lab_a stat_type=Client seq=1 limit=99/);
    assert.equal(clampLines(), 2);
  } finally {
    await proc.stop();
    await upstream.stop();
  }
});
