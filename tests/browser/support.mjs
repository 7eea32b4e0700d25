// Browser-test support: a scripted upstream, the real brenvik in front of it, and a
// fresh headless Chromium per test that fails the test on console errors, uncaught
// exceptions and content-security-policy violations.
import http from 'node:http';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { buildDir, freePort, startBrenvik, startSim, tempFile } from '../integration/harness.mjs';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const screenshotDir = path.join(buildDir, 'screenshots');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it answers something truthy, and answers that.
export async function until(probe, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// The /api/status answer for an upstream TagStatus: the type's members in key order.
export function statusAnswer(type, status) {
  if (status == null) return {};
  const keys = type === 'client' ? ['duplicated', 'lost', 'reordered'] : ['recv_error', 'send_error'];
  return Object.fromEntries(keys.map((k) => [k, status[k] ?? 0]));
}

// A stand-in for the upstream service: tag lists and per-tag status, with an optional
// delay on status answers and a record of how many status requests were in flight.
export async function startUpstream({ servers = [], clients = [], status = {}, statusDelayMs = 0 } = {}) {
  const up = { servers, clients, status, statusDelayMs, inFlight: 0, maxInFlight: 0, statusRequests: 0 };
  // hold() keeps status answers back until the returned release() is called.
  up.gate = Promise.resolve();
  up.hold = () => {
    let release;
    up.gate = new Promise((r) => (release = r));
    return () => {
      up.gate = Promise.resolve();
      release();
    };
  };
  up.server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const send = (code, body) => {
      res.writeHead(code, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === '/api/v1/tags') {
      const type = url.searchParams.get('type');
      const tags = type === 'server' ? up.servers : up.clients;
      if (tags === 'fail') return send(503, 'busy');
      return send(200, { tags, type, count: tags.length });
    }
    if (url.pathname === '/api/v1/status') {
      up.statusRequests++;
      up.inFlight++;
      up.maxInFlight = Math.max(up.maxInFlight, up.inFlight);
      await sleep(up.statusDelayMs);
      await up.gate;
      up.inFlight--;
      const s = up.status[url.searchParams.get('tag')];
      return send(200, s === undefined ? {} : { status: s });
    }
    send(404, { error: 'not found' });
  });
  up.port = await freePort();
  await new Promise((resolve) => up.server.listen(up.port, '127.0.0.1', resolve));
  up.url = `http://127.0.0.1:${up.port}/api/v1`;
  up.stop = () => new Promise((resolve) => up.server.close(resolve));
  return up;
}

// brenvik in front of a scripted upstream.
export async function startStack(upstreamOptions = {}, config = {}) {
  const upstream = await startUpstream(upstreamOptions);
  const brenvik = await startBrenvik({ morvantile_url: upstream.url, ...config });
  return {
    upstream,
    base: brenvik.base,
    proc: brenvik.proc,
    async stop() {
      await brenvik.proc.stop();
      await upstream.stop();
    },
  };
}

// brenvik in front of the real simulator, both holding one shared secret. `sim` answers
// direct requests with the secret, for comparing what the page shows with the source.
export async function startSimStack(simArgs = [], config = {}) {
  const secret = `s3cret-${process.pid}`;
  const sim = await startSim(['--secret-file', tempFile('secret', `${secret}\n`), '--threads', '1', ...simArgs]);
  const authorization = `Basic ${Buffer.from(`brenvik:${secret}`).toString('base64')}`;
  let brenvik;
  try {
    brenvik = await startBrenvik({ morvantile_url: sim.base, auth: { brenvik_secret: secret }, ...config });
  } catch (e) {
    await sim.proc.stop();
    throw e;
  }
  return {
    base: brenvik.base,
    proc: brenvik.proc,
    async sim(pathAndQuery) {
      const res = await fetch(`${sim.base}${pathAndQuery}`, { headers: { authorization } });
      if (!res.ok) throw new Error(`simulator answered ${res.status} to ${pathAndQuery}`);
      return res.json();
    },
    async stop() {
      await brenvik.proc.stop();
      await sim.proc.stop();
    },
  };
}

// A fresh browser profile per call. `problems` collects console errors, uncaught
// exceptions and CSP violations; check() fails the test when any occurred.
export async function openBrowser(t, stack, { viewport = { width: 1280, height: 800 }, colorScheme = 'light', initScript, hasTouch = false } = {}) {
  // The profile directory is passed to Chromium as its --user-data-dir.
  const profile = mkdtempSync(path.join(os.tmpdir(), 'brenvik-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
    colorScheme,
    hasTouch,
  });
  const problems = [];
  context.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const url = msg.location()?.url ?? '';
    problems.push(`console error: ${msg.text()} (${url})`);
  });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  if (initScript) await context.addInitScript(initScript);
  const watch = (page) => page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  context.on('page', watch);
  const page = context.pages()[0] ?? (await context.newPage());
  watch(page);

  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  t.after(close);
  return {
    close,
    context,
    page,
    problems,
    check(assert) {
      assert.deepEqual(problems, [], 'no console errors, page errors or CSP violations');
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  // Let late images (the brand mark) arrive; the health loop's later sweeps do not matter.
  await page.waitForLoadState('networkidle', { timeout: 3000 }).catch(() => {});
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

// The dashboard page with the graph engine loaded as the page loads it (the module's
// default export awaited once, the module kept as window.__engine) and one canvas per
// panel in the panel area. `logs` collects every console line as "type: text".
export async function openEnginePage(t, stack, panels, options) {
  return loadEnginePage(await openBrowser(t, stack, options), stack, panels);
}

// The same in a browser opened earlier (see openBrowser).
export async function loadEnginePage(b, stack, panels) {
  const logs = [];
  b.page.on('console', (m) => logs.push(`${m.type()}: ${m.text()}`));
  await b.page.goto(`${stack.base}/`);
  await b.page.evaluate(async () => {
    const engine = await import('/js/brenvik_wasm.js');
    await engine.default();
    window.__engine = engine;
    document.querySelector('#panel-grid .empty-message').remove();
  });
  for (const panel of panels) await addEnginePanel(b.page, panel);
  return { ...b, logs };
}

// Registers a panel with a canvas of its own, appended to the panel area and sized from
// its layout. Sizes go through DOM properties only: the page's policy refuses inline
// style text.
export async function addEnginePanel(page, { id, tag, type = 'client' }) {
  const registered = await page.evaluate(
    ([id, type, tag]) => {
      const engine = window.__engine;
      const panel = document.createElement('div');
      panel.className = 'graph-panel';
      panel.dataset.panelId = id;
      const canvas = document.createElement('canvas');
      panel.append(canvas);
      document.getElementById('panel-grid').append(panel);
      const ok = engine.register_panel(id, canvas, type, tag);
      const dpr = window.devicePixelRatio || 1;
      engine.resize_panel(id, Math.floor(canvas.clientWidth * dpr), Math.floor(canvas.clientHeight * dpr),
        canvas.clientWidth, canvas.clientHeight);
      return ok;
    },
    [id, type, tag],
  );
  if (registered !== true) throw new Error(`register_panel('${id}', ${type}, '${tag}') answered ${registered}`);
}
