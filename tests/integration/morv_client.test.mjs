// The upstream client as seen from outside: what it sends to the service, how each kind
// of failure reaches the browser, and the warning lines it writes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrenvik, freePort } from './harness.mjs';
import { startUpstream } from './scripted_upstream.mjs';

const STATUS_OK = JSON.stringify({ status: { lost: 1, reordered: 2, duplicated: 3, recv_error: 4, send_error: 5 } });

async function settle(proc, pattern) {
  await proc.waitFor(pattern, 5000);
}

describe('authorization and request shape', () => {
  let upstream;
  before(async () => {
    upstream = await startUpstream();
    upstream.answer = () => ({ body: STATUS_OK });
  });
  after(() => upstream.stop());

  const cases = [
    { name: 'no auth section', auth: undefined, expect: undefined },
    { name: 'null secret', auth: { brenvik_secret: null }, expect: undefined },
    { name: 'empty secret', auth: { brenvik_secret: '' }, expect: undefined },
    // A colon inside the secret stays; the padding shows.
    { name: 'secret with colon', auth: { brenvik_secret: 'a:b' }, expect: `Basic ${Buffer.from('brenvik:a:b').toString('base64')}` },
    { name: 'secret without padding', auth: { brenvik_secret: 'quorbanzel' }, expect: `Basic ${Buffer.from('brenvik:quorbanzel').toString('base64')}` },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const config = { morvantile_url: upstream.base };
      if (c.auth !== undefined) config.auth = c.auth;
      const { proc, base } = await startBrenvik(config);
      try {
        const res = await fetch(`${base}/api/status?tag=edge-1&type=server`);
        assert.equal(res.status, 200);
        const seen = upstream.last();
        assert.equal(seen.headers.authorization, c.expect);
        assert.equal(seen.headers.accept, '*/*');
        assert.equal(seen.headers['user-agent'], undefined);
        assert.equal(seen.headers['accept-encoding'], undefined);
        assert.equal(seen.url, '/api/v1/status?tag=edge-1&type=server');
      } finally {
        await proc.stop();
      }
    });
  }

  test('a base URL with a trailing slash is joined with a double slash', async () => {
    const { proc, base } = await startBrenvik({ morvantile_url: `${upstream.base}/` });
    try {
      await fetch(`${base}/api/status?tag=edge-1&type=client`);
      assert.equal(upstream.last().url, '/api/v1//status?tag=edge-1&type=client');
    } finally {
      await proc.stop();
    }
  });
});

describe('upstream failures', () => {
  let upstream;
  let brenvik;
  before(async () => {
    upstream = await startUpstream();
    brenvik = await startBrenvik({ morvantile_url: upstream.base, morv_request_timeout_secs: 1 });
  });
  after(async () => {
    await brenvik.proc.stop();
    await upstream.stop();
  });

  const unavailable = { error: 'data source unavailable' };

  test('401 answers 502 and logs the secret hint with auth_hint', async () => {
    upstream.answer = () => ({ status: 401, body: 'unauthorized' });
    const res = await fetch(`${brenvik.base}/api/data?tag=lab_a&type=client`);
    assert.equal(res.status, 502);
    assert.equal(res.headers.get('content-type'), 'application/json');
    assert.deepEqual(await res.json(), unavailable);
    await settle(brenvik.proc, /auth_hint/);
    const line = brenvik.proc.stdout.split('\n').find((l) => l.includes('auth_hint'));
    assert.match(line, / WARN brenvik::morv_client: morvantile request failed \u2014 verify brenvik_secret matches morvantile auth\.brenvik_secret /);
    assert.match(line, /endpoint=latest/);
    assert.match(line, /morvantile returned HTTP 401: unauthorized/);
    assert.match(line, /auth_hint=true/);
  });

  test('403 logs the plain warning without the hint', async () => {
    upstream.answer = () => ({ status: 403, body: 'forbidden-body' });
    const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=server`);
    assert.equal(res.status, 502);
    assert.doesNotMatch(await res.text(), /forbidden-body/);
    await settle(brenvik.proc, /forbidden-body/);
    const line = brenvik.proc.stdout.split('\n').find((l) => l.includes('forbidden-body'));
    assert.match(line, /brenvik::morv_client: morvantile request failed endpoint=status /);
    assert.match(line, /morvantile returned HTTP 403: forbidden-body/);
    assert.doesNotMatch(line, /auth_hint|verify/);
  });

  test('a 2xx answer that does not decode is a parse failure, 502 for the browser', async () => {
    const bodies = [
      { status: 204, body: '' },
      { status: 200, body: '' },
      { status: 200, body: '{"status":{"lost":-1}}' },
      { status: 200, body: '{"records":[]} trailing' },
    ];
    for (const b of bodies) {
      upstream.answer = () => b;
      const before = brenvik.proc.stdout.length;
      const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=server`);
      assert.equal(res.status, 502, JSON.stringify(b));
      assert.deepEqual(await res.json(), unavailable, JSON.stringify(b));
      await brenvik.proc.waitFor(/failed to parse response: error decoding response body/, 5000, before);
      const fresh = brenvik.proc.stdout.slice(before);
      assert.match(fresh, /failed to parse response: error decoding response body/, JSON.stringify(b));
    }
  });

  test('invalid UTF-8 in an error body is logged with replacement characters', async () => {
    upstream.answer = () => ({ status: 500, body: Buffer.from([0x62, 0xff, 0x75, 0x73, 0x79]) });
    const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=client`);
    assert.equal(res.status, 502);
    await settle(brenvik.proc, /HTTP 500: b\ufffdusy/);
  });

  test('control characters of an error body cannot forge log lines', async () => {
    upstream.answer = () => ({ status: 500, body: 'line1\nFORGED ERROR\u001b[31m' });
    const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=client`);
    assert.equal(res.status, 502);
    await settle(brenvik.proc, /HTTP 500: line1\\nFORGED ERROR\\u\{1b\}\[31m/);
    assert.ok(!brenvik.proc.stdout.split('\n').some((l) => l.startsWith('FORGED')));
    assert.ok(!brenvik.proc.stdout.includes('\u001b'));
  });

  test('an error body is kept to 64 KiB, cut at a whole character, and the rest counted', async () => {
    const KEPT = 64 * 1024;
    const cases = [
      { body: 'x'.repeat(200000), shown: `${'x'.repeat(KEPT)} \u2026 (${200000 - KEPT} more bytes)` },
      // 'a' then two-byte characters: byte 65536 is the first half of one, which is dropped too.
      { body: `a${'\u00e9'.repeat(50000)}`, shown: `a${'\u00e9'.repeat(32767)} \u2026 (${100001 - (KEPT - 1)} more bytes)` },
      { body: 'y'.repeat(KEPT), shown: 'y'.repeat(KEPT) },
    ];
    for (const c of cases) {
      upstream.answer = () => ({ status: 500, body: c.body });
      const before = brenvik.proc.stdout.length;
      const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=client`);
      assert.equal(res.status, 502, `body of ${c.body.length} characters`);
      await brenvik.proc.waitFor(/HTTP 500: /, 5000, before);
      const line = brenvik.proc.stdout.slice(before).split('\n').find((l) => l.includes('HTTP 500: '));
      assert.ok(line.endsWith(`error=morvantile returned HTTP 500: ${c.shown}`), `${line.slice(0, 80)}…${line.slice(-80)}`);
    }
  });

  test('a slow upstream runs into the request timeout', async () => {
    upstream.answer = () => ({ body: '{}', delayMs: 3000 });
    const start = Date.now();
    const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=client`);
    const took = Date.now() - start;
    assert.equal(res.status, 502);
    assert.ok(took >= 900 && took < 2500, `took ${took} ms`);
    await settle(brenvik.proc, /request failed: .*timed out/);
  });

  test('a body that stops arriving after a 2xx status is a parse failure', async () => {
    upstream.answer = () => ({ body: STATUS_OK, stallAfter: 5, headers: { 'content-length': String(STATUS_OK.length) } });
    const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=client`);
    assert.equal(res.status, 502);
    await settle(brenvik.proc, /error=failed to parse response: .*timed out/);
  });

  test('redirects are followed, at most 10 in a row', async () => {
    upstream.answer = (req) =>
      req.url.startsWith('/moved')
        ? { body: STATUS_OK }
        : { status: 302, headers: { location: `/moved${req.url}` } };
    const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=client`);
    assert.equal(res.status, 200);
    assert.equal(await res.text(), '{"duplicated":3,"lost":1,"reordered":2}');
    assert.equal(upstream.last().url, '/moved/api/v1/status?tag=edge-1&type=client');

    upstream.answer = (req) => ({ status: 302, headers: { location: `${req.url}x` } });
    const before = upstream.requests.length;
    const loop = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=client`);
    assert.equal(loop.status, 502);
    assert.equal(upstream.requests.length - before, 11);
    await settle(brenvik.proc, /error=request failed: .*[Rr]edirect/);
  });

  test('concurrent requests all complete', async () => {
    upstream.answer = () => ({ body: STATUS_OK, delayMs: 50 });
    const all = await Promise.all(
      Array.from({ length: 40 }, (_, i) => fetch(`${brenvik.base}/api/status?tag=t${i}&type=client`)),
    );
    assert.deepEqual(all.map((r) => r.status), Array(40).fill(200));
  });
});

describe('the secret in upstream answers', () => {
  const SECRET = 'quorbanzel-9f3';
  const CREDENTIALS = Buffer.from(`brenvik:${SECRET}`).toString('base64');
  let upstream;
  let brenvik;
  before(async () => {
    upstream = await startUpstream();
    brenvik = await startBrenvik({ morvantile_url: upstream.base, auth: { brenvik_secret: SECRET } });
  });
  after(async () => {
    await brenvik.proc.stop();
    await upstream.stop();
  });

  test('is logged as <redacted>, echoed whole or cut by the 64 KiB cap', async () => {
    const KEPT = 64 * 1024;
    const cases = [
      // An error page that echoes the request's headers and names the secret.
      {
        status: 401,
        body: (req) => `bad credentials\nAuthorization: ${req.headers.authorization}\nexpected: ${SECRET}`,
        shown: 'bad credentials\\nAuthorization: Basic <redacted>\\nexpected: <redacted>',
      },
      // The cap falls 8 bytes into the credentials, then 5 bytes into the secret: no start of either is shown.
      {
        status: 500,
        body: () => `${'x'.repeat(KEPT - 8)}${CREDENTIALS}${'y'.repeat(100)}`,
        shown: `${'x'.repeat(KEPT - 8)} \u2026 (${CREDENTIALS.length + 100} more bytes)`,
      },
      {
        status: 500,
        body: () => `${'x'.repeat(KEPT - 5)}${SECRET}`,
        shown: `${'x'.repeat(KEPT - 5)} \u2026 (${SECRET.length} more bytes)`,
      },
    ];
    for (const c of cases) {
      upstream.answer = (req) => ({ status: c.status, body: c.body(req) });
      const before = brenvik.proc.stdout.length;
      const res = await fetch(`${brenvik.base}/api/status?tag=edge-1&type=client`);
      assert.equal(res.status, 502);
      await brenvik.proc.waitFor(new RegExp(`HTTP ${c.status}: `), 5000, before);
      const line = brenvik.proc.stdout.slice(before).split('\n').find((l) => l.includes(`HTTP ${c.status}: `));
      assert.ok(line.includes(`error=morvantile returned HTTP ${c.status}: ${c.shown}`), `${line.slice(0, 160)}…${line.slice(-80)}`);
    }

    // The dashboard page logs the error of its tag lists on its own: redacted there too.
    upstream.answer = (req) => ({ status: 401, body: cases[0].body(req) });
    const res = await fetch(`${brenvik.base}/`);
    assert.equal(res.status, 200);
    await brenvik.proc.waitFor(/failed to fetch client tags from morvantile error=morvantile returned HTTP 401: /, 5000);
    const page = brenvik.proc.stdout.split('\n').find((l) => l.includes('failed to fetch client tags'));
    assert.ok(page.includes(cases[0].shown), page);
    assert.ok(!brenvik.proc.stdout.includes(SECRET) && !brenvik.proc.stdout.includes(CREDENTIALS));
  });
});

test('an upstream that is down gives 502 and the server keeps serving', async () => {
  const deadPort = await freePort();
  const { proc, base } = await startBrenvik({ morvantile_url: `http://127.0.0.1:${deadPort}/api/v1` });
  try {
    for (let i = 0; i < 2; i++) {
      const res = await fetch(`${base}/api/oldest?tag=lab_a&type=client`);
      assert.equal(res.status, 502, `call ${i}`);
      assert.deepEqual(await res.json(), { error: 'data source unavailable' }, `call ${i}`);
    }
    await proc.waitFor(/morvantile request failed endpoint=oldest error=request failed: /);
    await proc.waitFor(/ERROR .*response failed classification=Status code: 502 Bad Gateway/);
    assert.equal((await fetch(`${base}/health`)).status, 200);
  } finally {
    await proc.stop();
  }
});
