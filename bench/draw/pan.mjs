// The pan benchmark: median time per pan step in Chromium on a 12-series panel with
// 100,000 records in view (800x300 canvas), ours (on_mouse_move while dragging, a full
// frame) beside uPlot panning the same records by the same shift (setScale on x, then its
// redraw), with our plain redraw of the same views for reference.
// Usage: node bench/draw/pan.mjs [build dir]     (target: ours <= 1.0 x uPlot; exits 1 when missed)
import path from 'node:path';
import { startServer } from './server.mjs';
import { launch, openBenchPage } from './browser.mjs';

const buildDir = path.resolve(process.argv[2] || 'build');
const STEPS = 40;
const WARMUP = 6;
const TARGET = 1.0;

let failed = false;
const { server, port } = await startServer({ wasmDir: path.join(buildDir, 'bench', 'wasm') });
const { context, close } = await launch();
try {
  // Chromium's advice to read canvases back with willReadFrequently is about the
  // benchmark's own read-backs, not a fault.
  const { page, errors } = await openBenchPage(context, `http://127.0.0.1:${port}/bench/bench.html`,
    { types: ['error', 'warning'], ignore: /willReadFrequently/ });
  const r = await page.evaluate((args) => window.runPan(args), { steps: STEPS, warmup: WARMUP });
  const ratio = r.ours / r.uplot;
  console.log('records_in_view  series  steps  ours_pan_ms  uplot_pan_ms  ours_redraw_ms  ours/uplot  pan/redraw');
  console.log(`${'100000'.padStart(15)}  ${'12'.padStart(6)}  ${String(STEPS).padStart(5)}  ` +
    `${r.ours.toFixed(2).padStart(11)}  ${r.uplot.toFixed(2).padStart(12)}  ${r.redraw.toFixed(2).padStart(14)}  ` +
    `${ratio.toFixed(2).padStart(10)}  ${(r.ours / r.redraw).toFixed(2).padStart(10)}`);
  console.log(`target: ours/uplot <= ${TARGET}`);
  if (!(ratio <= TARGET)) {
    console.log(`MISSED: a pan step takes ${ratio.toFixed(2)} x uPlot's`);
    failed = true;
  }
  if (errors.length) {
    console.log(`page errors: ${JSON.stringify(errors)}`);
    failed = true;
  }
} finally {
  await close();
  server.close();
}
process.exit(failed ? 1 : 0);
