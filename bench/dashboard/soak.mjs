#!/usr/bin/env node
// Soak of the dashboard: eight live panels in Chromium against the simulator for a while
// (default 5 minutes). Prints the JS heap and the engine's WebAssembly memory at the
// start and at the end, the poll requests made against those expected from the panels'
// own suggested pace, and every console error. Exits 1 on a console error, on memory
// that keeps growing (end > 1.5 x start + 4 MiB for the heap, any wasm growth beyond
// 16 MiB), or on a poll count off the expected pace by more than 20 %.
//   node bench/dashboard/soak.mjs [seconds]     (BUILD_DIR=build)
import { chromium } from 'playwright-core';

import { CHROMIUM, CHROMIUM_ARGS, startSimStack } from '../../tests/browser/support.mjs';

const SECONDS = Number(process.argv[2] ?? 300);
const MiB = 1024 * 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs in the page before its scripts: keeps the engine's WebAssembly memory in reach.
function catchWasmMemory() {
  const keep = (result) => {
    const instance = result.instance ?? result;
    window.__wasmMemory = Object.values(instance.exports).find((e) => e instanceof WebAssembly.Memory);
    return result;
  };
  const streaming = WebAssembly.instantiateStreaming;
  WebAssembly.instantiateStreaming = (...args) => streaming.apply(WebAssembly, args).then(keep);
  const plain = WebAssembly.instantiate;
  WebAssembly.instantiate = (...args) => plain.apply(WebAssembly, args).then(keep);
}

const stack = await startSimStack(['--servers', '4', '--clients', '4', '--seed', '3', '--interval-ms', '1000']);
const browser = await chromium.launch({ executablePath: CHROMIUM, args: [...CHROMIUM_ARGS, '--enable-precise-memory-info'] });
let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.addInitScript(catchWasmMemory);
  const errors = [];
  let polls = 0;
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('request', (r) => {
    if (r.url().includes('/api/series?')) polls++;
  });
  await page.goto(`${stack.base}/`);
  await page.waitForFunction(() => document.querySelectorAll('li[data-tag]').length === 8);
  await page.waitForFunction(() => typeof BrenvikEngine === 'object');
  await sleep(1000);
  for (const li of await page.$$('li[data-tag] .tag-name')) await li.click();
  await page.waitForFunction(() => [...document.querySelectorAll('.panel-status')].every((s) => s.textContent === ''), null, { timeout: 30000 });

  const sample = () =>
    page.evaluate(async () => {
      const engine = await import('/js/brenvik_wasm.js');
      const ids = [...document.querySelectorAll('.graph-panel')].map((p) => p.dataset.panelId);
      return {
        heap: performance.memory.usedJSHeapSize,
        wasm: window.__wasmMemory ? window.__wasmMemory.buffer.byteLength : null,
        pace: Math.min(...ids.map((id) => engine.suggested_refresh_ms(id)).map((ms) => (ms > 0 ? ms : 10000))),
      };
    });
  // Let the first ticks settle the pace before counting.
  await sleep(15000);
  const client = await page.context().newCDPSession(page);
  const gc = () => client.send('HeapProfiler.collectGarbage');
  await gc();
  const start = await sample();
  const pollsAtStart = polls;
  const startedAt = Date.now();
  await sleep(SECONDS * 1000);
  const elapsed = Date.now() - startedAt;
  await gc();
  const end = await sample();
  const made = polls - pollsAtStart;
  // Two stat types: one series request each per tick.
  const expected = (2 * elapsed) / start.pace;

  const mib = (n) => (n == null ? 'n/a' : `${(n / MiB).toFixed(1)} MiB`);
  console.log(`soak: 8 live panels for ${(elapsed / 1000).toFixed(0)} s`);
  console.log(`  JS heap     start ${mib(start.heap)}  end ${mib(end.heap)}`);
  console.log(`  wasm memory start ${mib(start.wasm)}  end ${mib(end.wasm)}`);
  console.log(`  polls       ${made} series requests, ${expected.toFixed(0)} expected at ${start.pace} ms per tick`);
  console.log(`  console errors ${errors.length}`);
  for (const e of errors) console.log(`    ${e}`);

  if (errors.length) failed = true;
  if (end.heap > 1.5 * start.heap + 4 * MiB) failed = true;
  if (start.wasm != null && end.wasm - start.wasm > 16 * MiB) failed = true;
  if (Math.abs(made - expected) > 0.2 * expected) failed = true;
} finally {
  await browser.close();
  await stack.stop();
}
console.log(failed ? 'soak: FAILED' : 'soak: ok');
process.exit(failed ? 1 : 0);
