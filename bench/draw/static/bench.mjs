// Median frame time of four painters on an 800x300 canvas, interleaved round by round so
// that they share the machine's noise: our engine (a full frame from panel state), uPlot
// (a full redraw with path rebuild and axis recalculation), a plain Canvas 2D floor (12
// paths of 800 precomputed min-max columns), and the same floor plus each series' column
// means as one 1.5 px round-joined line, the least canvas work that draws what our graphs
// must show. Every frame ends with a 1-pixel read-back so that the canvas actually
// rasterises inside the timed span.
import init, * as engine from '/js/brenvik_wasm.js';
import uPlot from '/vendor/uPlot.esm.js';

const WIDTH = 800;
const HEIGHT = 300;
const SERIES = 12;
const COLORS = ['#0288d1', '#00838f', '#3949ab', '#455a64', '#c2185b', '#5d4037', '#827717', '#388e3c', '#f57c00',
  '#d32f2f', '#e65100', '#7b1fa2'];

// The same shape bench_fill gives the engine.
function value(a, i) {
  const base = a < 7 ? 2e7 + 1e6 * a : 50 + 5 * a;
  return base * (1 + 0.3 * Math.sin(i * 0.01 + a) + 0.1 * Math.sin(i * 0.37 * (a + 1)));
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

const microtask = () => new Promise((resolve) => queueMicrotask(resolve));

// uPlot's copy of the engine's synthetic records: x in seconds, 1 s apart.
function seriesData(n) {
  const xs = new Float64Array(n);
  const ys = [];
  for (let i = 0; i < n; i++) xs[i] = 1.7e9 + i;
  for (let a = 0; a < SERIES; a++) {
    const y = new Float64Array(n);
    for (let i = 0; i < n; i++) y[i] = value(a, i);
    ys.push(y);
  }
  return { xs, ys };
}

function makeUplot(xs, ys) {
  const holder = document.getElementById('uplot');
  holder.replaceChildren();
  return new uPlot({
    width: WIDTH,
    height: HEIGHT,
    pxRatio: 1,
    legend: { show: false },
    cursor: { show: false },
    scales: { x: { time: true }, left: {}, right: {} },
    axes: [{}, { scale: 'left' }, { scale: 'right', side: 1 }],
    series: [{}, ...COLORS.map((stroke, a) => ({ stroke, width: 1.5, scale: a < 7 ? 'left' : 'right', points: { show: false } }))],
  }, [xs, ...ys], holder);
}

async function setup(n) {
  // Ours.
  const ours = document.getElementById('ours');
  engine.unregister_panel('bench');
  engine.register_panel('bench', ours, 'client', 'bench');
  engine.resize_panel('bench', WIDTH, HEIGHT, WIDTH, HEIGHT);
  if (!engine.bench_fill('bench', n)) throw new Error('bench_fill failed');
  const oursCtx = ours.getContext('2d');

  // uPlot.
  const { xs, ys } = seriesData(n);
  const plot = makeUplot(xs, ys);

  // Floor: columns precomputed, only the painting is timed.
  const floor = document.getElementById('floor');
  floor.width = WIDTH;
  floor.height = HEIGHT;
  const floorCtx = floor.getContext('2d');
  const columns = [];
  for (let a = 0; a < SERIES; a++) {
    const lo = new Float64Array(WIDTH).fill(Infinity);
    const hi = new Float64Array(WIDTH).fill(-Infinity);
    const mean = new Float64Array(WIDTH);
    const count = new Float64Array(WIDTH);
    let min = Infinity;
    let max = -Infinity;
    for (let i = 0; i < n; i++) {
      const c = Math.min(WIDTH - 1, Math.floor((i / n) * WIDTH));
      const v = ys[a][i];
      if (v < lo[c]) lo[c] = v;
      if (v > hi[c]) hi[c] = v;
      mean[c] += v;
      count[c] += 1;
      if (v < min) min = v;
      if (v > max) max = v;
    }
    const scale = (HEIGHT - 1) / (max - min || 1);
    for (let c = 0; c < WIDTH; c++) {
      lo[c] = HEIGHT - (lo[c] - min) * scale;
      hi[c] = HEIGHT - (hi[c] - min) * scale;
      mean[c] = HEIGHT - (mean[c] / count[c] - min) * scale;
    }
    columns.push([lo, hi, mean]);
  }
  const paintFloor = (withMeans) => {
    floorCtx.fillStyle = '#ffffff';
    floorCtx.fillRect(0, 0, WIDTH, HEIGHT);
    for (let a = 0; a < SERIES; a++) {
      const [lo, hi, mean] = columns[a];
      floorCtx.strokeStyle = COLORS[a];
      floorCtx.lineWidth = 1;
      floorCtx.beginPath();
      for (let c = 0; c < WIDTH; c++) {
        floorCtx.moveTo(c + 0.5, lo[c]);
        floorCtx.lineTo(c + 0.5, hi[c]);
      }
      floorCtx.stroke();
      if (!withMeans) continue;
      // The column means as the dashboard's graphs must draw them: 1.5 px, round joins.
      floorCtx.lineWidth = 1.5;
      floorCtx.lineJoin = 'round';
      floorCtx.beginPath();
      floorCtx.moveTo(0.5, mean[0]);
      for (let c = 1; c < WIDTH; c++) floorCtx.lineTo(c + 0.5, mean[c]);
      floorCtx.stroke();
    }
    floorCtx.getImageData(0, 0, 1, 1);
  };

  return {
    ours: () => {
      engine.redraw_panel('bench');
      oursCtx.getImageData(0, 0, 1, 1);
    },
    uplot: async () => {
      plot.redraw(true, true);
      await microtask();
      plot.ctx.getImageData(0, 0, 1, 1);
    },
    floor: () => paintFloor(false),
    floorMeans: () => paintFloor(true),
  };
}

window.runBench = async ({ n, frames, warmup }) => {
  const painters = await setup(n);
  const times = { ours: [], uplot: [], floor: [], floorMeans: [] };
  for (let round = 0; round < warmup + frames; round++) {
    for (const name of Object.keys(times)) {
      const t0 = performance.now();
      await painters[name]();
      const dt = performance.now() - t0;
      if (round >= warmup) times[name].push(dt);
    }
  }
  return {
    n, ours: median(times.ours), uplot: median(times.uplot), floor: median(times.floor),
    floorMeans: median(times.floorMeans),
  };
};

// The pan benchmark's panel (PAN_FILL in bench/synthetic_panel.hpp): 200,000 records, a
// view of 100,000 pinned at record 50,000, the pointer pressed at x = 400 and moved in
// 4 px steps swinging 100 px either side. uPlot gets the same records and, at each step,
// the x range of the view the engine's pan arithmetic gives (plot width 680 px).
const PAN = { records: 200000, viewStart: 50000, view: 100000, startX: 400, plotWidth: WIDTH - 120 };

function panX(step) {
  const p = step % 100;
  const swing = p <= 25 ? p : p <= 75 ? 50 - p : p - 100;
  return PAN.startX + 4 * swing;
}

// Median time per pan step, each a full frame read back like the draw benchmark's: ours
// (on_mouse_move while dragging), uPlot (setScale on x, then its redraw) and, as a
// reference, our plain redraw of the view the step produced. Interleaved step by step.
window.runPan = async ({ steps, warmup }) => {
  const ours = document.getElementById('ours');
  engine.unregister_panel('bench');
  engine.unregister_panel('pan');
  engine.register_panel('pan', ours, 'client', 'pan');
  engine.resize_panel('pan', WIDTH, HEIGHT, WIDTH, HEIGHT);
  if (!engine.bench_fill_pan('pan')) throw new Error('bench_fill_pan failed');
  const oursCtx = ours.getContext('2d');
  const { xs, ys } = seriesData(PAN.records);
  const plot = makeUplot(xs, ys);
  plot.setScale('x', { min: xs[PAN.viewStart], max: xs[PAN.viewStart + PAN.view - 1] });
  await microtask();

  engine.on_mouse_down('pan', PAN.startX, 0, false);
  const perRecord = PAN.plotWidth / PAN.view;
  const times = { ours: [], uplot: [], redraw: [] };
  for (let step = 1; step <= warmup + steps; step++) {
    const x = panX(step);
    const start = PAN.viewStart - Math.trunc((x - PAN.startX) / perRecord);

    let t0 = performance.now();
    engine.on_mouse_move('pan', x, 0);
    oursCtx.getImageData(0, 0, 1, 1);
    const oursMs = performance.now() - t0;
    const state = engine.bench_panel_state('pan');
    if (!state || state.view_start !== 1 + start) {
      throw new Error(`step ${step}: our view starts at ${state && state.view_start}, not ${1 + start}`);
    }

    t0 = performance.now();
    plot.setScale('x', { min: xs[start], max: xs[start + PAN.view - 1] });
    await microtask();
    plot.ctx.getImageData(0, 0, 1, 1);
    const uplotMs = performance.now() - t0;
    if (plot.scales.x.min !== xs[start]) throw new Error(`step ${step}: uPlot's view starts at ${plot.scales.x.min}`);

    t0 = performance.now();
    engine.redraw_panel('pan');
    oursCtx.getImageData(0, 0, 1, 1);
    const redrawMs = performance.now() - t0;

    if (step > warmup) {
      times.ours.push(oursMs);
      times.uplot.push(uplotMs);
      times.redraw.push(redrawMs);
    }
  }
  engine.on_mouse_up('pan', 'pan');
  return { ours: median(times.ours), uplot: median(times.uplot), redraw: median(times.redraw) };
};

init().then(() => { window.benchReady = true; }, (e) => { window.benchReady = String(e); });

// The incident overlay's cost (bench/draw/overlay.mjs): two client panels with the same
// records and `episodes` error episodes, all in view; one draws its frame alone, the other
// its frame and its overlay. Each step reads both canvases back so that they rasterise
// inside the timed span. The episodes are found once per change of the buffer; that search
// is timed apart, inside the module.
window.runOverlay = async ({ n, episodes, frames, warmup }) => {
  const canvas = (id) => {
    const c = document.getElementById(id) || document.body.appendChild(Object.assign(document.createElement('canvas'), { id, className: 'panel' }));
    c.width = WIDTH;
    c.height = HEIGHT;
    return c;
  };
  const bare = canvas('bare');
  const lit = canvas('lit');
  const over = canvas('over');
  for (const [id, c] of [['bare', bare], ['lit', lit]]) {
    engine.unregister_panel(id);
    if (!engine.register_panel(id, c, 'client', id)) throw new Error(`register ${id} failed`);
    engine.resize_panel(id, WIDTH, HEIGHT, WIDTH, HEIGHT);
    if (!engine.bench_fill_episodes(id, n, episodes)) throw new Error(`bench_fill_episodes ${id} failed`);
  }
  if (!engine.attach_overlay('lit', over)) throw new Error('attach_overlay failed');
  engine.resize_panel('lit', WIDTH, HEIGHT, WIDTH, HEIGHT);
  const counted = engine.episode_count('lit');
  if (counted !== episodes) throw new Error(`${counted} episodes, not ${episodes}`);
  const ctx = { bare: bare.getContext('2d'), lit: lit.getContext('2d'), over: over.getContext('2d') };
  const painters = {
    frame: () => {
      engine.redraw_panel('bare');
      ctx.bare.getImageData(0, 0, 1, 1);
    },
    overlay: () => {
      engine.redraw_panel('lit');
      ctx.lit.getImageData(0, 0, 1, 1);
      ctx.over.getImageData(0, 0, 1, 1);
    },
  };
  const times = { frame: [], overlay: [] };
  for (let round = 0; round < warmup + frames; round++) {
    for (const name of Object.keys(times)) {
      const t0 = performance.now();
      painters[name]();
      const dt = performance.now() - t0;
      if (round >= warmup) times[name].push(dt);
    }
  }
  // Whether the overlay holds paint at all: the bands were drawn, not skipped.
  const data = ctx.over.getImageData(0, HEIGHT / 2, WIDTH, 1).data;
  let painted = 0;
  for (let i = 3; i < data.length; i += 4) painted += data[i] > 0;
  return { frame: median(times.frame), overlay: median(times.overlay), search: engine.bench_episodes_ms('lit', 20), painted };
};
