// The series apply benchmark: one poll answer of 64 client tags x 360 rows read and
// applied to 64 live panels by the engine in Chromium, beside the same reader compiled
// natively (BM_ReadSeries64x360 of engine_bench, MB/s on its CPU time, which favours the
// peer on a busy machine). The two alternate in rounds, and each figure is the median of
// its rounds' own: this machine moves between fast and slow spells of a few seconds, and
// a ratio of medians taken over all rounds could set a slow spell's browser against a
// fast spell's native read. Both read the same bytes (compared by size, rows and FNV-1a).
// Usage: node bench/draw/series.mjs [build dir]
// Targets: wasm read >= 0.5 x native MB/s; poll_apply minus the read < 2 ms.
// The frame that draws the changed panels afterwards (the next animation frame) is printed
// on its own. Exits 1 when a target is missed or a step fails.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startServer } from './server.mjs';
import { launch, openBenchPage } from './browser.mjs';

const buildDir = path.resolve(process.argv[2] || 'build');
const ROUNDS = 8;
const RUNS_PER_ROUND = 5;
const WARMUP = 5;
const READ_REPEATS = 5;
const MIN_READ_RATIO = 0.5;
const MAX_APPLY_MS = 2;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

function nativeRead() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brenvik-series-'));
  const file = path.join(dir, 'read.json');
  let out;
  try {
    execFileSync(path.join(buildDir, 'bench', 'engine_bench'), [
      '--benchmark_filter=^BM_ReadSeries64x360$', '--benchmark_min_time=0.5', `--benchmark_out=${file}`,
      '--benchmark_out_format=json'], { stdio: ['ignore', 'ignore', 'pipe'] });
    out = fs.readFileSync(file, 'utf8');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const [run] = JSON.parse(out).benchmarks;
  if (!run || run.error_occurred) throw new Error(`native read failed: ${out}`);
  return { mbps: run.bytes_per_second / 1e6, bytes: run.bytes, fnv1a32: run.fnv1a32, rows: run.rows };
}

let failed = false;
const { server, port } = await startServer({ wasmDir: path.join(buildDir, 'bench', 'wasm'), isolated: true });
const { context, close } = await launch();
const native = [];
const samples = {};
const rounds = [];  // each round's own samples
let shape;
try {
  const { page, errors } = await openBenchPage(context, `http://127.0.0.1:${port}/bench/series.html`,
    { types: ['error', 'warning'] });
  shape = await page.evaluate(() => window.seriesSetUp());
  for (let round = 0; round < ROUNDS; round++) {
    native.push(nativeRead());
    const times = await page.evaluate((args) => window.seriesRuns(args),
      { runs: RUNS_PER_ROUND, warmup: round === 0 ? WARMUP : 1, readRepeats: READ_REPEATS });
    for (const [k, v] of Object.entries(times)) samples[k] = (samples[k] || []).concat(v);
    rounds.push(times);
  }
  if (errors.length) {
    console.log(`page errors: ${JSON.stringify(errors)}`);
    failed = true;
  }
} finally {
  await close();
  server.close();
}

for (const n of native) {
  if (n.bytes !== shape.bytes || n.fnv1a32 !== shape.fnv1a32 || n.rows !== shape.rows) {
    console.log(`native and browser read different answers: ${JSON.stringify({ native: n, browser: shape })}`);
    failed = true;
  }
}
if (!shape.isolated) console.log('note: the page is not cross-origin isolated; its timers resolve 100 µs');

const m = Object.fromEntries(Object.entries(samples).map(([k, v]) => [k, median(v)]));
const nativeMbps = median(native.map((n) => n.mbps));
const wasmMbps = shape.bytes / 1e6 / (m.read / 1e3);
const perRound = rounds.map((t, r) => ({
  ratio: shape.bytes / 1e6 / (median(t.read) / 1e3) / native[r].mbps,
  after: median(t.apply) - median(t.read),
}));
const readRatio = median(perRound.map((x) => x.ratio));
const afterRead = median(perRound.map((x) => x.after));
const f = (x) => x.toFixed(2);
console.log(`answer: ${shape.series} series, ${shape.rows} rows, ${f(shape.bytes / 1e6)} MB, fnv1a32 ` +
  `${shape.fnv1a32.toString(16)}; ${samples.apply.length} runs in ${ROUNDS} rounds`);
console.log(`read   wasm ${wasmMbps.toFixed(1)} MB/s (${f(m.read)} ms)   native ${nativeMbps.toFixed(1)} MB/s ` +
  `(rounds ${native.map((n) => n.mbps.toFixed(0)).join(' ')})`);
console.log(`       wasm/native by round ${perRound.map((x) => f(x.ratio)).join(' ')}   median ${f(readRatio)}   ` +
  `target >= ${MIN_READ_RATIO}`);
console.log(`apply  poll_apply minus the read by round ${perRound.map((x) => f(x.after)).join(' ')} ms   ` +
  `median ${f(afterRead)} ms   target < ${MAX_APPLY_MS} ms`);
console.log(`       (all runs: poll_apply ${f(m.apply)} ms, read ${f(m.read)} ms)`);
console.log(`       (rows to points, appends, trims and cursors; no frame is drawn inside the apply)`);
console.log(`frame  the 64 changed panels drawn together in the next animation frame ${f(m.frame)} ms ` +
  `(min ${f(Math.min(...samples.frame))} ms)`);
console.log(`copy   the body into the module: as the loader does (bytes set into module memory) ${f(m.copyView)} ms; ` +
  `through the binding as text ${f(m.copyText)} ms, as bytes ${f(m.copyBytes)} ms`);
if (!(readRatio >= MIN_READ_RATIO)) {
  console.log(`MISSED: wasm read is ${f(readRatio)} x native, below ${MIN_READ_RATIO}`);
  failed = true;
}
if (!(afterRead < MAX_APPLY_MS)) {
  console.log(`MISSED: the apply after the read takes ${f(afterRead)} ms, not under ${MAX_APPLY_MS} ms`);
  failed = true;
}
process.exit(failed ? 1 : 0);
