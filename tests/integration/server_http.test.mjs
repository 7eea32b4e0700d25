// The real brenvik binary over real sockets: routes, headers, trace lines, and
// connection hygiene (keep-alive, pipelining, limits, hostile peers).
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { rawExchange, startBrenvik } from './harness.mjs';
import { startUpstream } from './scripted_upstream.mjs';

const SECURITY = {
  'content-security-policy':
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
  'x-content-type-options': 'nosniff',
  'x-frame-options': 'DENY',
  'referrer-policy': 'no-referrer',
  'permissions-policy': 'camera=(), microphone=(), geolocation=()',
};

let server;
before(async () => {
  server = await startBrenvik({}, { BRENVIK_LOG: 'debug' });
});
after(async () => {
  await server.proc.stop();
});

function assertSecurity(res) {
  for (const [name, value] of Object.entries(SECURITY)) assert.equal(res.headers.get(name), value, name);
}

test('/health, 404, 405 and HEAD carry the security headers', async () => {
  const health = await fetch(`${server.base}/health`);
  assert.equal(health.status, 200);
  assert.equal(health.headers.get('content-type'), 'application/json');
  assert.equal(await health.text(), '{"status":"ok","version":"0.31.1-0416837"}');
  assertSecurity(health);

  for (const path of ['/Health', '/health/', '/nope?x=1']) {
    const res = await fetch(`${server.base}${path}`);
    assert.equal(res.status, 404, path);
    assert.equal(await res.text(), '', path);
    assert.equal(res.headers.get('content-type'), null, path);
    assertSecurity(res);
  }

  const post = await fetch(`${server.base}/health`, { method: 'POST', body: 'x' });
  assert.equal(post.status, 405);
  assert.equal(post.headers.get('allow'), 'GET,HEAD');
  assert.equal(await post.text(), '');
  assertSecurity(post);

  const raw = await rawExchange(server.port, 'HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
  assert.match(raw, /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(raw, /\r\nContent-Length: 42\r\n/);
  assert.ok(raw.endsWith('\r\n\r\n'), 'HEAD answer has no body');
});

test('the request trace at debug, and only the listed fields', async () => {
  const before = server.proc.stdout.length;
  await fetch(`${server.base}/health?from=test`);
  // The previous test's lines may still reach the pipe after `before`: wait for this request's own.
  await server.proc.waitFor(/uri=\/health\?from=test version=HTTP\/1\.1\}: \S+: finished processing request/, 10000, before);
  const lines = server.proc.stdout.slice(before);
  assert.match(lines, /DEBUG request\{method=GET uri=\/health\?from=test version=HTTP\/1\.1\}: \S+: started processing request\n/);
  assert.match(lines, /DEBUG request\{method=GET uri=\/health\?from=test version=HTTP\/1\.1\}: \S+: finished processing request latency=\d+ ms status=200\n/);
});

test('keep-alive and pipelined requests are answered in order on one connection', async () => {
  const req = (path) => `GET ${path} HTTP/1.1\r\nHost: x\r\n\r\n`;
  const raw = await rawExchange(server.port, req('/health') + req('/missing') + req('/health') + 'GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
  const statuses = [...raw.matchAll(/HTTP\/1\.1 (\d{3})/g)].map((m) => m[1]);
  assert.deepEqual(statuses, ['200', '404', '200', '200']);
});

test('oversized and malformed requests get a 4xx or a closed connection, and the server keeps serving', async () => {
  const cases = [
    { payload: `GET /health HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(64 * 1024)}\r\n\r\n`, status: /^HTTP\/1\.1 431 /, },
    { payload: `POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: ${1024 * 1024}\r\n\r\n${'b'.repeat(70 * 1024)}`, status: /^HTTP\/1\.1 413 / },
    { payload: 'GARBAGE\r\n\r\n', status: /^HTTP\/1\.1 400 / },
    { payload: 'GET /health HTTP/9.9\r\n\r\n', status: /^(HTTP\/1\.1 400 |$)/ },
    { payload: 'GET /health HTTP/1.1\r\nContent-Length: -5\r\n\r\n', status: /^HTTP\/1\.1 400 / },
    { payload: 'GET /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n', status: /^HTTP\/1\.1 400 / },
    { payload: '\x00\x01\x02\xff\r\n\r\n', status: /^HTTP\/1\.1 400 / },
  ];
  for (const c of cases) {
    const raw = await rawExchange(server.port, c.payload);
    assert.match(raw, c.status, JSON.stringify(c.payload.slice(0, 40)));
    if (raw) assert.match(raw, /X-Frame-Options: DENY/, JSON.stringify(c.payload));
  }
  assert.equal((await fetch(`${server.base}/health`)).status, 200);
});

test('every byte of a request counts against a limit, from the first one: refused within it', async () => {
  const head = 'GET /health HTTP/1.1\r\nHost: x\r\n';
  const chunked = `${head}Transfer-Encoding: chunked\r\n\r\n`;
  const mib = 'a'.repeat(1 << 20);
  // A header block of n bytes in all, made of 100-byte fields.
  const headers = (n) => {
    const fields = Math.floor((n - head.length - 2) / 100);
    const rest = n - head.length - 2 - fields * 100;
    let block = head;
    for (let i = 0; i < fields; i++) block += `X-${String(i).padStart(4, '0')}: ${'v'.repeat(90)}\r\n`;
    if (rest > 0) block = block.slice(0, -2) + 'w'.repeat(rest) + '\r\n';
    return `${block}\r\n`;
  };
  const cases = [
    { name: 'a chunk extension', payload: `${chunked}1;${mib}\r\nx\r\n0\r\n\r\n`, status: '413' },
    { name: 'leading zeros of a chunk size', payload: `${chunked}${'0'.repeat(1 << 20)}1\r\nx\r\n0\r\n\r\n`, status: '413' },
    { name: 'a trailer field', payload: `${chunked}1\r\nx\r\n0\r\nX-T: ${mib}\r\n\r\n`, status: '413' },
    { name: 'a header block of 19,942 bytes', payload: headers(19942), status: '431' },
    { name: 'a header block of 16,384 bytes', payload: headers(16384), status: '200' },
    { name: 'a header block of 16,385 bytes', payload: headers(16385), status: '431' },
  ];
  assert.equal(headers(19942).length, 19942);
  for (const c of cases) {
    const started = Date.now();
    const raw = await rawExchange(server.port, c.payload);
    assert.deepEqual([...raw.matchAll(/HTTP\/1\.1 (\d{3})/g)].map((m) => m[1]), [c.status], c.name);
    if (c.status !== '200') assert.match(raw, /\r\nConnection: close\r\n/, c.name);
    assert.ok(Date.now() - started < 3000, `${c.name}: answered in ${Date.now() - started} ms`);
  }
});

test('HTTP/1.0 with a Transfer-Encoding is answered, then the connection closes', async () => {
  const payload =
    'GET /health HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n1\r\nx\r\n0\r\n\r\n' +
    'GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n';
  const raw = await rawExchange(server.port, payload);
  assert.deepEqual([...raw.matchAll(/HTTP\/1\.[01] (\d{3})/g)].map((m) => m[1]), ['200']);
  assert.doesNotMatch(raw, /Connection: keep-alive/i);
});

test('stalled and vanishing peers hold no worker: many of them, then a normal request', async () => {
  const sockets = [];
  for (let i = 0; i < 50; i++) {
    const s = net.connect(server.port, '127.0.0.1');
    s.on('error', () => {});
    s.write(i % 2 ? 'GET /health HTTP/1.1\r\nHost: slow\r\n' : 'GET /heal');
    sockets.push(s);
  }
  // Peers that send a request and vanish before reading the answer.
  for (let i = 0; i < 20; i++) {
    const s = net.connect(server.port, '127.0.0.1', () => {
      s.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
      s.destroy();
    });
    s.on('error', () => {});
  }
  const started = Date.now();
  const res = await fetch(`${server.base}/health`);
  assert.equal(res.status, 200);
  assert.ok(Date.now() - started < 2000);
  for (const s of sockets) s.destroy();
  assert.equal(server.proc.child.exitCode, null);
});

test('framing a proxy could read differently is refused with 400 and a closed connection', async () => {
  const next = 'GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n';
  const refused = [
    `POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n${next}`,
    `POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n${next}`,
    `POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n${next}`,
    `POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: ${next.length}\r\n\r\n${next}`,
    `GET /health HTTP/1.1\r\n\r\n${next}`,
    `GET /health HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n${next}`,
  ];
  for (const payload of refused) {
    const raw = await rawExchange(server.port, payload);
    assert.match(raw, /^HTTP\/1\.1 400 Bad Request\r\n/, JSON.stringify(payload));
    assert.match(raw, /\r\nConnection: close\r\n/, JSON.stringify(payload));
    assert.equal(raw.match(/HTTP\/1\.1 \d{3}/g).length, 1, `only one answer: ${JSON.stringify(raw)}`);
  }
  // Sound framing is still served: a body chunked last, and HTTP/1.0 needs no Host.
  const accepted = [
    [`POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n${next}`, ['405', '404']],
    ['GET /health HTTP/1.0\r\n\r\n', ['200']],
  ];
  for (const [payload, statuses] of accepted) {
    const raw = await rawExchange(server.port, payload);
    assert.deepEqual([...raw.matchAll(/HTTP\/1\.[01] (\d{3})/g)].map((m) => m[1]), statuses, JSON.stringify(payload));
  }
});

test('a client that goes away cancels its upstream call; connected and pipelining clients are answered', async () => {
  const upstream = await startUpstream();
  const app = await startBrenvik({ morvantile_url: upstream.base });
  try {
    const status = '{"status":{"lost":1,"reordered":2,"duplicated":3,"recv_error":4,"send_error":5}}';
    upstream.answer = () => ({ body: status, delayMs: 3000 });
    const sock = net.connect(app.port, '127.0.0.1');
    sock.on('error', () => {});
    sock.write('GET /api/status?tag=edge-1&type=client HTTP/1.1\r\nHost: x\r\n\r\n');
    while (upstream.requests.length === 0) await new Promise((r) => setTimeout(r, 10));
    const gone = Date.now();
    sock.destroy();
    const closedAfter = (await upstream.requests[0].closed) - gone;
    assert.ok(closedAfter < 1000, `upstream exchange ended ${closedAfter} ms after the client left`);
    await new Promise((r) => setTimeout(r, 200));
    assert.doesNotMatch(app.proc.stdout, /morvantile request failed|response failed/);

    // Two pipelined requests: the second one's bytes arrive while the first waits.
    upstream.answer = () => ({ body: status, delayMs: 300 });
    const req = 'GET /api/status?tag=edge-1&type=client HTTP/1.1\r\nHost: x\r\n\r\n';
    const raw = await rawExchange(app.port, req + req, { idleMs: 1500 });
    assert.deepEqual([...raw.matchAll(/HTTP\/1\.1 (\d{3})/g)].map((m) => m[1]), ['200', '200']);
  } finally {
    await app.proc.stop();
    await upstream.stop();
  }
});
