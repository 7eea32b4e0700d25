// The draw benchmark: median frame times of our engine, uPlot and a Canvas 2D floor in
// Chromium, 12 series on an 800x300 canvas, with the ratios against both peers.
// Usage: node bench/draw/run.mjs [build dir]
// floor+means adds the 1.5 px round-joined mean lines every decimated graph must draw, so
// it is the floor a frame is held to. Targets, exit status 1 when one is missed: ours at
// most 1.0 x floor+means at both sizes, and at most 0.5 x uPlot at 5,000 records.
import path from 'node:path';
import { startServer } from './server.mjs';
import { launch, openBenchPage } from './browser.mjs';

const buildDir = path.resolve(process.argv[2] || 'build');
const { server, port } = await startServer({ wasmDir: path.join(buildDir, 'bench', 'wasm') });
const { context, close } = await launch();
try {
  const { page, errors } = await openBenchPage(context, `http://127.0.0.1:${port}/bench/bench.html`);
  const cols = ['records', 'series', 'ours_ms', 'uplot_ms', 'floor_ms', 'floor+means_ms', 'ours/uplot', 'ours/floor',
    'ours/(floor+means)'];
  console.log(cols.join('  '));
  const missed = [];
  for (const n of [5000, 100000]) {
    const r = await page.evaluate((args) => window.runBench(args), { n, frames: n > 10000 ? 40 : 80, warmup: 10 });
    const cells = [n, 12, r.ours.toFixed(2), r.uplot.toFixed(2), r.floor.toFixed(2), r.floorMeans.toFixed(2),
      (r.ours / r.uplot).toFixed(2), (r.ours / r.floor).toFixed(2), (r.ours / r.floorMeans).toFixed(2)];
    console.log(cells.map((c, i) => String(c).padStart(cols[i].length)).join('  '));
    if (!(r.ours <= r.floorMeans)) missed.push(`${n} records: ${(r.ours / r.floorMeans).toFixed(2)} x floor+means, above 1.0`);
    if (n === 5000 && !(r.ours <= 0.5 * r.uplot)) missed.push(`${n} records: ${(r.ours / r.uplot).toFixed(2)} x uPlot, above 0.5`);
  }
  if (errors.length) missed.push(`page errors: ${JSON.stringify(errors)}`);
  for (const m of missed) console.log(`MISSED: ${m}`);
  process.exitCode = missed.length ? 1 : 0;
} finally {
  await close();
  server.close();
}
