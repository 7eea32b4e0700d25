// Proxies from the environment: the real server and simulator, with a forward proxy of the
// test's own in between that alone can reach the upstream by the name the server is given.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { freePort, startBrenvik, startSim } from './harness.mjs';

// Forwards absolute-form requests to the simulator whatever host they name, and refuses
// every CONNECT; records what it was asked.
async function startProxy(simPort) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ method: req.method, target: req.url });
    let path;
    try {
      const target = new URL(req.url);
      path = target.pathname + target.search;
    } catch {
      res.writeHead(400).end();
      return;
    }
    const forward = http.request({ host: '127.0.0.1', port: simPort, method: req.method, path, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    forward.on('error', () => res.writeHead(502).end());
    req.pipe(forward);
  });
  server.on('connect', (req, socket) => {
    seen.push({ method: 'CONNECT', target: req.url });
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { seen, url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// Every variable the HTTP client reads, so that the test runner's own cannot leak in.
const PROXY_VARIABLES = ['http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY', 'no_proxy', 'NO_PROXY'];

let sim;
let proxy;
let tag;
before(async () => {
  sim = await startSim(['--servers', '1', '--clients', '1', '--history', '20', '--backfill', '20']);
  proxy = await startProxy(sim.port);
  [tag] = (await (await fetch(`${sim.base}/tags?type=client`)).json()).tags;
});
after(async () => {
  await proxy.close();
  await sim.proc.stop();
});

test('proxy variables: which requests go through the proxy', async () => {
  const dead = `http://127.0.0.1:${await freePort()}`;
  // Only the proxy can resolve this name.
  const viaName = `http://upstream.brenvik.test:${sim.port}/api/v1`;
  const cases = [
    { env: { http_proxy: proxy.url }, url: viaName, status: 200, seen: 'GET' },
    { env: { HTTP_PROXY: proxy.url }, url: viaName, status: 200, seen: 'GET' },
    // The lower-case form comes first.
    { env: { http_proxy: proxy.url, HTTP_PROXY: dead }, url: viaName, status: 200, seen: 'GET' },
    { env: { ALL_PROXY: proxy.url }, url: viaName, status: 200, seen: 'GET' },
    { env: { HTTPS_PROXY: proxy.url }, url: 'https://upstream.brenvik.test/api/v1', status: 502, seen: 'CONNECT' },
    { env: { HTTP_PROXY: proxy.url, NO_PROXY: '127.0.0.1' }, url: sim.base, status: 200, seen: undefined },
  ];
  for (const c of cases) {
    const name = JSON.stringify(c.env);
    const env = Object.fromEntries(PROXY_VARIABLES.map((v) => [v, c.env[v] ?? '']));
    const { proc, base } = await startBrenvik({ morvantile_url: c.url }, env);
    proxy.seen.length = 0;
    try {
      const res = await fetch(`${base}/api/status?tag=${tag}&type=client`);
      assert.equal(res.status, c.status, `${name}: ${proc.stdout.split('\n').filter((l) => l.includes('WARN')).join('\n')}`);
      if (c.seen === 'GET') {
        assert.deepEqual(proxy.seen, [{ method: 'GET', target: `${viaName}/status?tag=${tag}&type=client` }], name);
      } else if (c.seen === 'CONNECT') {
        assert.deepEqual(proxy.seen, [{ method: 'CONNECT', target: 'upstream.brenvik.test:443' }], name);
      } else {
        assert.deepEqual(proxy.seen, [], name);
      }
    } finally {
      await proc.stop();
    }
  }
});
