#!/usr/bin/env node
// Scale-out check: two brenvik replicas behind nginx, run with the example configuration
// of dist/nginx (TLS, HTTP/2 to the client, kept-alive upstream), on loopback against one
// simulator. A browser-free client polls /api/series (64 client tags) and /api/status
// through the front while each replica in turn is killed (SIGKILL) and started again.
// Passes when no request fails except those in flight at a kill, every answer through
// the front matches the surviving replica's direct answer (status, content type, the
// five security headers, JSON shape), and each restarted replica serves again.
//   node bench/scale_out.mjs            (after make build; needs nginx and openssl)
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http2 from 'node:http2';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Proc, brenvikBin, freePort, startSim, waitForHealth } from '../tests/integration/harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const WORKERS = 6;
const SECURITY_HEADERS = ['content-security-policy', 'x-content-type-options', 'x-frame-options', 'referrer-policy',
  'permissions-policy'];
const CLIENT_FIELDS = 'sent,received,lost,reordered,duplicated,rtt_avg_ns,rtt_min_ns,rtt_max_ns,rtt_p50_ns,rtt_p90_ns,rtt_p95_ns,rtt_p99_ns';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

for (const tool of ['nginx', 'openssl']) {
  if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) {
    console.error(`missing ${tool} (scripts/setup installs it)`);
    process.exit(1);
  }
}

const work = mkdtempSync(path.join(os.tmpdir(), 'brenvik-scale-out-'));
chmodSync(work, 0o755);
const procs = [];
let nginx;
async function cleanup() {
  if (nginx) {
    // SIGTERM, so that the master takes its workers with it.
    if (nginx.child.exitCode === null) nginx.child.kill('SIGTERM');
    await nginx.exited;
  }
  for (const p of procs) await p.stop();
  rmSync(work, { recursive: true, force: true });
}

// The JSON shape of a value: member names and value kinds, array elements as the set of
// their shapes (so a poll that caught one more row keeps its shape).
function shape(v) {
  if (Array.isArray(v)) return `[${[...new Set(v.map(shape))].sort().join('|')}]`;
  if (v === null) return 'null';
  if (typeof v === 'object') return `{${Object.keys(v).sort().map((k) => `${k}:${shape(v[k])}`).join(',')}}`;
  return typeof v;
}

function h2Get(session, p) {
  return new Promise((resolve, reject) => {
    const req = session.request({ ':path': p });
    const chunks = [];
    let headers;
    req.on('response', (h) => (headers = h));
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      if (headers) resolve({ status: headers[':status'], headers, body: Buffer.concat(chunks).toString() });
      else reject(new Error('stream ended without an answer'));
    });
    req.on('error', reject);
    req.end();
  });
}

async function directGet(port, p) {
  const res = await fetch(`http://127.0.0.1:${port}${p}`);
  const headers = Object.fromEntries(res.headers);
  return { status: res.status, headers, body: await res.text() };
}

// Why two answers differ, or '' when they agree.
function difference(front, direct) {
  if (front.status !== direct.status) return `status ${front.status} vs ${direct.status}`;
  for (const h of ['content-type', ...SECURITY_HEADERS]) {
    if (!front.headers[h]) return `${h} missing through the front`;
    if (String(front.headers[h]) !== direct.headers[h]) return `${h}: ${front.headers[h]} vs ${direct.headers[h]}`;
  }
  try {
    const a = shape(JSON.parse(front.body));
    const b = shape(JSON.parse(direct.body));
    return a === b ? '' : `JSON shape ${a} vs ${b}`;
  } catch (e) {
    return `body is not JSON: ${e.message}`;
  }
}

async function main() {
  // One simulator with a shared secret, as in production.
  const secretFile = path.join(work, 'secret');
  writeFileSync(secretFile, 'scale-out-check-secret', { mode: 0o600 });
  const sim = await startSim(['--secret-file', secretFile, '--clients', '64', '--servers', '16']);
  procs.push(sim.proc);
  const auth = { authorization: `Basic ${Buffer.from('brenvik:scale-out-check-secret').toString('base64')}` };
  const tags = (await (await fetch(`${sim.base}/tags?type=client`, { headers: auth })).json()).tags;
  if (tags.length !== 64) throw new Error(`expected 64 client tags, got ${tags.length}`);

  // Two replicas, alike but for their ports.
  const replicas = [];
  for (const name of ['A', 'B']) {
    const port = await freePort();
    const config = path.join(work, `brenvik-${name}.json`);
    writeFileSync(config, JSON.stringify({
      listen_addr: '127.0.0.1', listen_port: port, morvantile_url: sim.base,
      auth: { brenvik_secret: 'scale-out-check-secret' },
    }), { mode: 0o600 });
    replicas.push({ name, port, config, proc: null, log: '' });
  }
  const start = async (r) => {
    r.proc = new Proc(brenvikBin, ['--config', r.config]);
    procs.push(r.proc);
    await r.proc.waitFor(/listening/);
    await waitForHealth(`http://127.0.0.1:${r.port}`);
  };
  for (const r of replicas) await start(r);

  // nginx with the example configuration, only the addresses and certificate changed.
  const ng = path.join(work, 'nginx');
  mkdirSync(ng, { mode: 0o777 });
  chmodSync(ng, 0o777); // nginx workers run as nobody and buffer large answers here
  const cert = path.join(ng, 'cert.pem');
  const key = path.join(ng, 'key.pem');
  const ssl = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert],
  { encoding: 'utf8' });
  if (ssl.status !== 0) throw new Error(`openssl: ${ssl.stderr}`);
  const httpPort = await freePort();
  const tlsPort = await freePort();
  const substitutions = [
    [/^ {4}listen \[::\]:.*\n/gm, ''],
    [/^ {4}listen 80;$/m, `    listen 127.0.0.1:${httpPort};`],
    [/^ {4}listen 443 ssl http2;$/m, `    listen 127.0.0.1:${tlsPort} ssl http2;`],
    [/server 127\.0\.0\.1:8081 /, `server 127.0.0.1:${replicas[0].port} `],
    [/server 127\.0\.0\.1:8082 /, `server 127.0.0.1:${replicas[1].port} `],
    [/^( {4}ssl_certificate {5})\S+;$/m, `$1${cert};`],
    [/^( {4}ssl_certificate_key )\S+;$/m, `$1${key};`],
  ];
  let site = readFileSync(path.join(root, 'dist/nginx/brenvik.conf'), 'utf8');
  for (const [re, to] of substitutions) {
    const before = site;
    site = site.replace(re, to);
    if (site === before) throw new Error(`dist/nginx/brenvik.conf no longer holds ${re}`);
  }
  writeFileSync(path.join(ng, 'site.conf'), site);
  writeFileSync(path.join(ng, 'nginx.conf'), `worker_processes 2;
pid ${ng}/nginx.pid;
error_log ${ng}/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${ng}/body;
  proxy_temp_path ${ng}/proxy;
  fastcgi_temp_path ${ng}/fastcgi;
  uwsgi_temp_path ${ng}/uwsgi;
  scgi_temp_path ${ng}/scgi;
  include ${ng}/site.conf;
}
`);
  const check = spawnSync('nginx', ['-t', '-p', ng, '-c', path.join(ng, 'nginx.conf')], { encoding: 'utf8' });
  if (check.status !== 0) throw new Error(`nginx -t:\n${check.stderr}`);
  nginx = new Proc('nginx', ['-p', ng, '-c', path.join(ng, 'nginx.conf'), '-g', 'daemon off;']);

  // One HTTP/2 connection at a time, as a browser holds it; nginx ends each after
  // keepalive_requests (GOAWAY) and the next request opens a new one.
  const ca = readFileSync(cert);
  let session = null;
  let sessions = 0;
  const front = () => {
    if (!session || session.closed || session.destroyed) {
      const s = http2.connect(`https://127.0.0.1:${tlsPort}`, { ca });
      s.on('error', () => {});
      s.on('goaway', () => { if (session === s) session = null; });
      session = s;
      sessions++;
    }
    return session;
  };
  // A stream the server refused or a connection it had already ended never reached a
  // replica; a browser sends such a request again, and so does this client, once.
  let resent = 0;
  const frontGet = async (p) => {
    try {
      return await h2Get(front(), p);
    } catch (e) {
      if (!/GOAWAY|REFUSED_STREAM|INVALID_SESSION|closed/i.test(`${e.code} ${e.message}`)) throw e;
      resent++;
      if (session?.closed || session?.destroyed) session = null;
      return h2Get(front(), p);
    }
  };
  for (let i = 0; ; i++) {
    try {
      if ((await frontGet('/health')).status === 200) break;
    } catch {
      // not accepting yet
    }
    if (i > 200) throw new Error('nginx never answered');
    await sleep(25);
  }
  const alpn = front().alpnProtocol;
  if (alpn !== 'h2') throw new Error(`front spoke ${alpn}, not h2`);
  const redirect = await fetch(`http://127.0.0.1:${httpPort}/`, { redirect: 'manual' });
  if (redirect.status !== 301) throw new Error(`plain HTTP answered ${redirect.status}, not a redirect`);

  // Cursors a few records behind each tag's newest, as a dashboard's live poll holds them.
  const probe = await directGet(replicas[0].port,
    `/api/series?type=client&fields=sent&limit=1&${tags.map((t) => `after=${t}%3A0`).join('&')}`);
  const newest = Object.fromEntries(JSON.parse(probe.body).series.map((s) => [s.tag, s.max_sequence]));
  const seriesPath = `/api/series?type=client&fields=${CLIENT_FIELDS}&limit=360&${
    tags.map((t) => `after=${t}%3A${Math.max(0, newest[t] - 5)}`).join('&')}`;

  // The poll: workers in parallel on the one HTTP/2 connection, as a browser's tabs would.
  const results = [];
  const mismatches = [];
  const directErrors = [];
  let survivor = replicas[1];
  let inFlight = 0;
  let running = true;
  const kills = [];
  const worker = async (w) => {
    for (let i = 0; running; i++) {
      const p = (i + w) % 2 === 0 ? seriesPath : `/api/status?tag=${tags[(i * 7 + w) % tags.length]}&type=client`;
      const entry = { kind: p.startsWith('/api/series') ? 'series' : 'status', start: performance.now() };
      inFlight++;
      let answer;
      try {
        answer = await frontGet(p);
        entry.ok = answer.status < 500;
        if (!entry.ok) entry.error = `status ${answer.status}`;
      } catch (e) {
        entry.ok = false;
        entry.error = e.message;
      }
      entry.end = performance.now();
      inFlight--;
      if (answer) {
        try {
          const direct = await directGet(survivor.port, p);
          const why = difference(answer, direct);
          if (why) mismatches.push(`${p.slice(0, 40)}…: ${why}`);
          entry.compared = true;
          entry.identical = answer.body === direct.body;
        } catch (e) {
          directErrors.push(e.message);
        }
      }
      results.push(entry);
    }
  };
  const workers = Array.from({ length: WORKERS }, (_, w) => worker(w));

  await sleep(2000);
  for (const [victim, other] of [[replicas[0], replicas[1]], [replicas[1], replicas[0]]]) {
    survivor = other;
    await sleep(200); // comparisons already started against the victim finish first
    const at = performance.now();
    kills.push({ name: victim.name, at, inFlight });
    victim.proc.child.kill('SIGKILL');
    await victim.proc.exited;
    await sleep(2000);
    victim.log = victim.proc.stdout;
    await start(victim);
    // nginx leaves a failed replica alone for fail_timeout (5 s), then tries it again.
    await sleep(7000);
    // Until now only the front asked this replica for series.
    victim.servedAfterRestart = (victim.proc.stdout.match(/series request/g) ?? []).length;
  }
  running = false;
  await Promise.all(workers);
  session?.close();

  const atKill = (e) => kills.some((k) => e.start <= k.at && e.end >= k.at);
  const failed = results.filter((e) => !e.ok);
  const failedAtKill = failed.filter(atKill);
  const failedOther = failed.filter((e) => !atKill(e));
  const count = (kind) => results.filter((e) => e.kind === kind).length;
  const served = replicas.map((r) => ({ name: r.name, afterRestart: r.servedAfterRestart }));

  console.log(`front: nginx ${tlsPort} (TLS, ${alpn}), replicas A ${replicas[0].port}, B ${replicas[1].port}, ` +
    `simulator ${sim.port}; ${WORKERS} pollers, 64 tags per /api/series`);
  for (const k of kills) console.log(`killed ${k.name} with ${k.inFlight} requests in flight through the front`);
  console.log(`requests through the front: ${results.length} (series ${count('series')}, status ${count('status')}) ` +
    `on ${sessions} HTTP/2 connections, ${resent} sent again after a GOAWAY or refused stream`);
  console.log(`failed: ${failed.length} (${failedAtKill.length} in flight at a kill, ${failedOther.length} otherwise)`);
  console.log(`compared with a replica directly: ${results.filter((e) => e.compared).length}, ` +
    `differing: ${mismatches.length}, byte-identical bodies: ${results.filter((e) => e.identical).length}`);
  for (const s of served) console.log(`replica ${s.name}: ${s.afterRestart} series requests through the front since its restart`);
  if (directErrors.length) console.log(`direct requests to the surviving replica that failed: ${directErrors.length}`);

  const problems = [];
  const allowed = kills.reduce((n, k) => n + k.inFlight, 0);
  if (failedOther.length) problems.push(`${failedOther.length} requests failed outside a kill: ${failedOther[0].error}`);
  if (failedAtKill.length > allowed) problems.push(`${failedAtKill.length} failures at the kills, more than ${allowed} in flight`);
  if (directErrors.length) problems.push(`${directErrors.length} direct requests to a live replica failed: ${directErrors[0]}`);
  if (mismatches.length) problems.push(`${mismatches.length} answers differ, first: ${mismatches[0]}`);
  for (const s of served) if (s.afterRestart === 0) problems.push(`replica ${s.name} served nothing after its restart`);
  if (count('series') < 50) problems.push(`only ${count('series')} series polls went through`);
  for (const p of problems) console.log(`FAIL: ${p}`);
  console.log(problems.length ? 'scale-out check FAILED' : 'scale-out check passed');
  return problems.length ? 1 : 0;
}

let status = 1;
try {
  status = await main();
} catch (e) {
  console.error(`scale-out check could not run: ${e.stack}`);
} finally {
  await cleanup();
}
process.exit(status);
