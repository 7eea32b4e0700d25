// /api/series end to end: the one upstream POST it makes, the re-encoded answer, and the
// mapping of upstream failures.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrenvik } from './harness.mjs';
import { startUpstream } from './scripted_upstream.mjs';

const SERIES_ANSWER = JSON.stringify({
  fields: ['lost', 'rtt_avg_ns'],
  series: [
    {
      tag: 'lab_a', cursor: 3, run: '0123456789abcdef', reset: false, next: 'lab_a:0123456789abcdef:12',
      min_sequence: 1, max_sequence: 12, gap: false, truncated: false, sequence: [11, 12],
      t0: null, dt_ms: [0, -1000], restart: [false, true],
      rtt_avg_ns: [1.5, 'U64_MAX'], lost: [0, 2], zz: { b: 1, a: [null] },
    },
    {
      tag: 'lab_b', cursor: 0, run: 'ffffffffffffffff', reset: true, next: 'lab_b:1', min_sequence: 0,
      max_sequence: 1, gap: true, truncated: true, sequence: [1], timestamp: ['2026-01-01T00:00:00Z'],
      dt_ms: null, restart: [false], lost: [0],
    },
  ],
  missing: ['gone'], busy: [], failed: ['x', 'y'],
}).replace('"U64_MAX"', '18446744073709551615'); // exact beyond what a JS number holds

describe('series API', () => {
  let upstream;
  let brenvik;
  before(async () => {
    upstream = await startUpstream();
    brenvik = await startBrenvik({ morvantile_url: upstream.base, auth: { brenvik_secret: 'k' } });
  });
  after(async () => {
    await brenvik.proc.stop();
    await upstream.stop();
  });

  test('one POST with the validated body; the answer comes back sorted with its value columns', async () => {
    upstream.answer = () => ({ body: SERIES_ANSWER });
    const q = 'type=server&type=client&after=lab_a:0123456789abcdef:10&after=lab_b:%2B0&fields=+lost+,,rtt_avg_ns&limit=360&x=1';
    const res = await fetch(`${brenvik.base}/api/series?${q}`);
    assert.equal(res.status, 200);
    const seen = upstream.last();
    assert.equal(seen.method, 'POST');
    assert.equal(seen.url, '/api/v1/series');
    assert.equal(seen.headers['content-type'], 'application/json');
    assert.equal(seen.headers.authorization, `Basic ${Buffer.from('brenvik:k').toString('base64')}`);
    assert.equal(
      seen.body,
      '{"type":"client","after":["lab_a:0123456789abcdef:10","lab_b:+0"],"fields":["lost","rtt_avg_ns"],"limit":360}',
    );
    assert.equal(
      await res.text(),
      '{"busy":[],"failed":["x","y"],"fields":["lost","rtt_avg_ns"],"missing":["gone"],"series":[' +
        '{"cursor":3,"dt_ms":[0,-1000],"gap":false,"lost":[0,2],"max_sequence":12,"min_sequence":1,' +
        '"next":"lab_a:0123456789abcdef:12","reset":false,"restart":[false,true],"rtt_avg_ns":[1.5,18446744073709551615],' +
        '"run":"0123456789abcdef","sequence":[11,12],"t0":null,"tag":"lab_a","truncated":false,"zz":{"a":[null],"b":1}},' +
        '{"cursor":0,"gap":true,"lost":[0],"max_sequence":1,"min_sequence":0,"next":"lab_b:1","reset":true,' +
        '"restart":[false],"run":"ffffffffffffffff","sequence":[1],"tag":"lab_b","timestamp":["2026-01-01T00:00:00Z"],' +
        '"truncated":true}]}',
    );
    await brenvik.proc.waitFor(/INFO brenvik::routes::api: series request stat_type=Client count=2/);
    await brenvik.proc.waitFor(/INFO brenvik::routes::api: series response stat_type=Client series=2 missing=1 busy=0 failed=2/);
  });

  test('without time and limit the body has neither; time is forwarded when given', async () => {
    upstream.answer = () => ({ body: '{"fields":[],"series":[],"missing":[],"busy":[],"failed":[]}' });
    await fetch(`${brenvik.base}/api/series?type=server&fields=lost&after=edge-1:5`);
    assert.equal(upstream.last().body, '{"type":"server","after":["edge-1:5"],"fields":["lost"]}');
    await fetch(`${brenvik.base}/api/series?type=server&fields=lost&after=edge-1:5&time=offset`);
    assert.equal(upstream.last().body, '{"type":"server","after":["edge-1:5"],"fields":["lost"],"time":"offset"}');
  });

  test('upstream failures map to 400, 503 with Retry-After, or 502', async () => {
    const cases = [
      [{ status: 400, body: 'bad cursor' }, 400, 'invalid series request', null],
      [{ status: 503, body: 'busy' }, 503, 'data source overloaded', '5'],
      [{ status: 404, body: 'nope' }, 502, 'data source unavailable', null],
      [{ status: 401, body: '' }, 502, 'data source unavailable', null],
      [{ status: 200, body: '{"fields":[],"series":[],"missing":[],"failed":[]}' }, 502, 'data source unavailable', null],
    ];
    for (const [answer, status, message, retry] of cases) {
      upstream.answer = () => answer;
      const res = await fetch(`${brenvik.base}/api/series?type=client&fields=lost&after=a:1`);
      assert.equal(res.status, status, JSON.stringify(answer));
      assert.equal(res.headers.get('retry-after'), retry, JSON.stringify(answer));
      assert.equal(res.headers.get('content-type'), 'application/json', JSON.stringify(answer));
      assert.deepEqual(await res.json(), { error: message }, JSON.stringify(answer));
    }
    await brenvik.proc.waitFor(/ERROR .*response failed classification=Status code: 503 Service Unavailable/);
  });

  test('validation failures are JSON 400s and nothing goes upstream', async () => {
    const before = upstream.requests.length;
    const cases = [
      ['type=client&after=a:1', 'text', 'Failed to deserialize query string: missing field `fields`'],
      ['after=a:1', 'text', 'Failed to deserialize query string: missing field `type`'],
      ['type=client&fields=lost&after=a:1&limit=abc', 'text', 'Failed to deserialize query string: limit: invalid digit found in string'],
      ['type=client&fields=lost', 'json', 'after must contain 1-64 entries, got 0'],
      ['type=client&fields=lost&after=a:1&after=a:0123456789abcdef:2', 'json', "duplicate tag in after: 'a'"],
      ['type=client&fields=lost&after=a:1&limit=361', 'json', 'limit 361 exceeds maximum 360'],
    ];
    for (const [q, kind, message] of cases) {
      const res = await fetch(`${brenvik.base}/api/series?${q}`);
      assert.equal(res.status, 400, q);
      if (kind === 'text') assert.equal(await res.text(), message, q);
      else assert.deepEqual(await res.json(), { error: message }, q);
    }
    assert.equal(upstream.requests.length, before);
  });
});
