// Pages and static files over real sockets, with a scripted upstream for the tag lists.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { buildDir, freePort, startBrenvik } from './harness.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const SECURITY_HEADERS = [
  'content-security-policy',
  'permissions-policy',
  'referrer-policy',
  'x-content-type-options',
  'x-frame-options',
];

// Tag lists by type; 'fail' answers 503.
const upstreamTags = { server: [], client: [] };
let upstreamDelayMs = 0;
let upstreamFailBody = 'busy';
let upstream;
let upstreamUrl;
let app;

before(async () => {
  upstream = http.createServer(async (req, res) => {
    await new Promise((r) => setTimeout(r, upstreamDelayMs));
    const url = new URL(req.url, 'http://x');
    const type = url.searchParams.get('type');
    const tags = upstreamTags[type];
    if (url.pathname !== '/api/v1/tags' || tags === undefined) {
      res.writeHead(404).end();
    } else if (tags === 'fail') {
      res.writeHead(503).end(upstreamFailBody);
    } else {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ tags, type, count: tags.length }));
    }
  });
  const port = await freePort();
  await new Promise((r) => upstream.listen(port, '127.0.0.1', r));
  upstreamUrl = `http://127.0.0.1:${port}/api/v1`;
  app = await startBrenvik({ morvantile_url: upstreamUrl });
});
after(async () => {
  await app.proc.stop();
  await new Promise((r) => upstream.close(r));
});

test('static files: exact bytes, content type and no other headers', async () => {
  const files = [
    ['/favicon.ico', 'image/x-icon', 'favicon.ico'],
    ['/js/glue.js', 'application/javascript', 'js/glue.js'],
    ['/js/index.js', 'application/javascript', 'js/index.js'],
    ['/js/popout.js', 'application/javascript', 'js/popout.js'],
    ['/css/index.css', 'text/css', 'css/index.css'],
    ['/css/popout.css', 'text/css', 'css/popout.css'],
  ];
  // Some files are served composed: the style sheets with the shared rules in front, the
  // page scripts with the pieces both use (js/common/, in name order) in front, and the
  // dashboard's with the health counters (written at build time) and its sidebar before
  // its own part.
  const common = readdirSync(path.join(web, 'js/common')).filter((f) => f.endsWith('.js')).sort().map((f) => `js/common/${f}`);
  const parts = {
    'css/index.css': ['css/shared.css', 'css/index.css'],
    'css/popout.css': ['css/shared.css', 'css/popout.css'],
    'js/glue.js': [...common, path.join(buildDir, 'server/generated/health_counters.js'), 'js/sidebar.js', 'js/glue.js'],
    'js/popout.js': [...common, 'js/popout.js'],
  };
  const bytesOf = (file) => Buffer.concat((parts[file] ?? [file]).map((f) => readFileSync(path.resolve(web, f))));
  for (const [route, type, file] of files) {
    const expected = bytesOf(file);
    for (const suffix of ['', '?v=2']) {
      const res = await fetch(app.base + route + suffix);
      assert.equal(res.status, 200, route);
      assert.deepEqual([...res.headers.keys()].sort(), ['content-length', 'content-type', ...SECURITY_HEADERS].sort(), route);
      assert.equal(res.headers.get('content-type'), type, route);
      assert.equal(res.headers.get('content-length'), String(expected.length), route);
      assert.ok(Buffer.from(await res.arrayBuffer()).equals(expected), route);
    }
    const head = await fetch(app.base + route, { method: 'HEAD' });
    assert.equal(head.headers.get('content-length'), String(expected.length), route);
    assert.equal(head.headers.get('content-type'), type, route);
    assert.equal((await head.arrayBuffer()).byteLength, 0, route);
  }
  for (const missing of ['/js/', '/css/missing.css', '/css/theme.css', '/css/shared.css', '/js/sidebar.js', '/js/common/touch.js', '/index.html', '/popout.html', '/favicon.ico/']) {
    assert.equal((await fetch(app.base + missing)).status, 404, missing);
  }
});

test('the icon is one 32x32 32-bit image', async () => {
  const ico = Buffer.from(await (await fetch(`${app.base}/favicon.ico`)).arrayBuffer());
  assert.equal(ico.length, 4286);
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 1]);
  assert.deepEqual([ico[6], ico[7], ico.readUInt16LE(12), ico.readUInt32LE(14), ico.readUInt32LE(18)], [32, 32, 32, 4264, 22]);
  assert.deepEqual([ico.readUInt32LE(22), ico.readInt32LE(26), ico.readInt32LE(30), ico.readUInt16LE(36)], [40, 32, 64, 32]);
});

const embedOf = (html) => html.match(/<script type="application\/json" id="tags-data">([^<]*)<\/script>/)[1];

test('dashboard embeds the valid tags sorted and logs what it dropped', async () => {
  upstreamTags.server = ['b', 'A', 'a_1', 'has space', 'a-1', 'x'.repeat(65), 'y'.repeat(64)];
  upstreamTags.client = ['lab_a'];
  const before = app.proc.stdout.length;
  const res = await fetch(`${app.base}/`);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8');
  const html = await res.text();
  assert.equal(
    embedOf(html),
    `{"servers":["A","a-1","a_1","b","${'y'.repeat(64)}"],"clients":["lab_a"],"tag_health_refresh_secs":60}`,
  );
  assert.ok(!html.includes('__TAGS_DATA__'));
  assert.match(html, /<h1 class="visually-hidden">Brenvik dashboard<\/h1>/);
  await app.proc.waitFor(/served index page/, 10000, before);
  const log = app.proc.stdout.slice(before);
  assert.match(log, /WARN brenvik::routes::index: filtered invalid tags from upstream \/tags rejected=2\n/);
  assert.match(log, /INFO brenvik::routes::index: served index page server_tags=5 client_tags=1\n/);
});

test('dashboard still answers 200 when a tag fetch fails', async () => {
  upstreamTags.server = 'fail';
  upstreamTags.client = ['lab_a', 'edge'];
  const before = app.proc.stdout.length;
  const html = await (await fetch(`${app.base}/`)).text();
  assert.equal(embedOf(html), '{"servers":[],"clients":["edge","lab_a"],"tag_health_refresh_secs":60}');
  await app.proc.waitFor(/served index page/, 10000, before);
  const log = app.proc.stdout.slice(before);
  assert.match(
    log,
    /WARN brenvik::routes::index: failed to fetch server tags from morvantile error=morvantile returned HTTP 503: busy\n/,
  );
  assert.doesNotMatch(log, /failed to fetch client tags/);
  assert.match(log, /served index page server_tags=0 client_tags=2/);

  // HEAD answers the page's headers without a body.
  const head = await fetch(`${app.base}/`, { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal((await head.arrayBuffer()).byteLength, 0);
});

test('an upstream error text cannot forge a line or reach the terminal through the dashboard warning', async () => {
  upstreamTags.server = 'fail';
  upstreamFailBody = 'busy\nFORGED \u001b[31mred';
  try {
    const before = app.proc.stdout.length;
    assert.equal((await fetch(`${app.base}/`)).status, 200);
    // This request's own warning: the HEAD request before may log its lines after `before`.
    await app.proc.waitFor(/failed to fetch server tags from morvantile error=morvantile returned HTTP 503: busy\\nFORGED/, 10000, before);
    const log = app.proc.stdout.slice(before);
    assert.match(log, /failed to fetch server tags from morvantile error=morvantile returned HTTP 503: busy\\nFORGED \\u\{1b\}\[31mred\n/);
    assert.ok(!log.split('\n').some((l) => l.startsWith('FORGED')), log);
    assert.ok(!log.includes('\u001b'), log);
  } finally {
    upstreamFailBody = 'busy';
  }
});

test('pop-out page over HTTP: served page, rejections and the log event', async () => {
  const before = app.proc.stdout.length;
  const ok = await fetch(`${app.base}/popout?tag=edge-1&type=server&foo=1`);
  assert.equal(ok.status, 200);
  assert.equal(ok.headers.get('content-type'), 'text/html; charset=utf-8');
  const html = await ok.text();
  assert.match(html, /<title>Brenvik — server — edge-1<\/title>/);
  assert.match(html, /<span class="popout-badge badge-server">S<\/span>/);
  // A heading for screen readers naming the tag, and the graph as the page's main landmark.
  assert.match(html, /<h1 class="visually-hidden">Brenvik: edge-1<\/h1>/);
  assert.match(html, /<div class="popout-canvas-wrap" role="main">\s*<canvas id="graph"><\/canvas>/);
  assert.match(html, /<script type="application\/json" id="popout-data">\{"tag":"edge-1","type":"server"\}<\/script>/);
  await app.proc.waitFor(/serving pop-out page tag=edge-1/, 10000, before);
  assert.match(app.proc.stdout.slice(before), /INFO brenvik::routes::popout: serving pop-out page tag=edge-1 stat_type=server\n/);

  const cases = [
    ['type=client', 'text/plain; charset=utf-8', 'Failed to deserialize query string: missing field `tag`'],
    ['tag=edge%201&type=server', 'application/json', '{"error":"invalid tag: tag must contain only [a-zA-Z0-9_-]"}'],
    ['tag=x&type=Client', 'application/json', `{"error":"invalid type: invalid type 'Client': must be 'client' or 'server'"}`],
  ];
  for (const [query, type, body] of cases) {
    const res = await fetch(`${app.base}/popout?${query}`);
    assert.equal(res.status, 400, query);
    assert.equal(res.headers.get('content-type'), type, query);
    assert.equal(await res.text(), body, query);
    assert.equal(res.headers.get('x-frame-options'), 'DENY', query);
  }
});

test('dashboard fetches both tag lists at the same time', async () => {
  upstreamTags.server = ['edge'];
  upstreamTags.client = ['lab_a'];
  upstreamDelayMs = 600;
  try {
    const started = Date.now();
    const html = await (await fetch(`${app.base}/`)).text();
    const elapsed = Date.now() - started;
    assert.equal(embedOf(html), '{"servers":["edge"],"clients":["lab_a"],"tag_health_refresh_secs":60}');
    // One after the other would take at least 1200 ms.
    assert.ok(elapsed < 1100, `${elapsed} ms`);
  } finally {
    upstreamDelayMs = 0;
  }
});
