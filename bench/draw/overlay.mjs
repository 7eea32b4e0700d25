// The incident overlay benchmark: in Chromium, a 12-series client panel with 100,000
// records and 200 error episodes, all in view on an 800x300 canvas. Median time of a frame
// and its overlay (episode bands over the plot) beside the same frame alone on an identical
// panel without an overlay, interleaved frame by frame; plus, for reference, the episode
// search in the module, which runs once per change of the buffer (the first frame after a
// poll or a page), not per frame.
// Usage: node bench/draw/overlay.mjs [build dir]   (target: with overlay <= 1.1 x frame; exits 1 when missed)
import path from 'node:path';
import { startServer } from './server.mjs';
import { launch, openBenchPage } from './browser.mjs';

const buildDir = path.resolve(process.argv[2] || 'build');
const RECORDS = 100000;
const EPISODES = 200;
const TARGET = 1.1;

let failed = false;
const { server, port } = await startServer({ wasmDir: path.join(buildDir, 'engine', 'bench') });
const { context, close } = await launch();
try {
  const { page, errors } = await openBenchPage(context, `http://127.0.0.1:${port}/bench/bench.html`,
    { types: ['error', 'warning'], ignore: /willReadFrequently/ });
  const r = await page.evaluate((args) => window.runOverlay(args), { n: RECORDS, episodes: EPISODES, frames: 40, warmup: 8 });
  const ratio = r.overlay / r.frame;
  console.log('records  series  episodes  frame_ms  frame+overlay_ms  ratio  episode_search_ms');
  console.log(`${String(RECORDS).padStart(7)}  ${'12'.padStart(6)}  ${String(EPISODES).padStart(8)}  ${r.frame.toFixed(2).padStart(8)}  ` +
    `${r.overlay.toFixed(2).padStart(16)}  ${ratio.toFixed(2).padStart(5)}  ${r.search.toFixed(2).padStart(17)}`);
  console.log(`target: frame+overlay / frame <= ${TARGET}`);
  if (!(ratio <= TARGET)) {
    console.log(`MISSED: a frame with its overlay takes ${ratio.toFixed(2)} x the frame alone`);
    failed = true;
  }
  if (!(r.search >= 0)) {
    console.log('MISSED: the episode search found nothing');
    failed = true;
  }
  if (!(r.painted > 0)) {
    console.log('MISSED: the overlay drew no band');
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
