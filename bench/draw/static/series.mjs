// One live-follow poll answer (64 client tags x 360 rows) read and applied by the engine
// in Chromium. Each run starts from the same state, set up untimed: 64 panels, one per
// tag, freshly loaded and following the live edge, and no tag cursor (a tick without
// panels prunes them). Then the page drives the steps of poll_tick itself: plan, one
// poll_apply of the answer (timed inside the module), end. Every run is checked to have
// appended the answer to every panel, so a refused or partial apply cannot pass as fast.
// The apply draws no frame itself: the engine draws the panels it changed together in the
// next animation frame, which is timed on its own (from a frame callback queued before
// the apply to one queued after it) and checked to have drawn every panel.
import init, * as engine from '/js/brenvik_wasm.js';

const PANELS = 64;
const WIDTH = 800;
const HEIGHT = 300;

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// The canvases drawn on while `drawing.on`: every engine frame starts with setTransform.
const drawing = { on: false, contexts: new Set() };
const setTransform = CanvasRenderingContext2D.prototype.setTransform;
CanvasRenderingContext2D.prototype.setTransform = function (...args) {
  if (drawing.on) drawing.contexts.add(this);
  return setTransform.apply(this, args);
};
const recordDrawing = () => {
  drawing.contexts.clear();
  drawing.on = true;
};
const stopDrawing = () => {
  drawing.on = false;
  return drawing.contexts.size;
};

// The span of the next animation frame between a callback queued now and one queued by
// `end` (frame callbacks run in the order they were queued); answers the milliseconds and
// the number of canvases drawn in between.
function frameTimer() {
  let start = 0;
  requestAnimationFrame(() => {
    start = performance.now();
    recordDrawing();
  });
  return {
    end: () => new Promise((resolve) => requestAnimationFrame(() => {
      const panels = stopDrawing();
      resolve({ ms: performance.now() - start, panels });
    })),
  };
}

let bench = null;

function setUp(ids, canvases) {
  for (const id of ids) engine.unregister_panel(id);
  const prune = engine.bench_poll_begin();
  if (prune === 0) throw new Error('poll_begin refused');
  engine.bench_poll_end(prune);
  ids.forEach((id, i) => {
    if (!engine.register_panel(id, canvases[i], 'client', engine.bench_live_tag(i))) {
      throw new Error(`register_panel ${id} failed`);
    }
    engine.resize_panel(id, WIDTH, HEIGHT, WIDTH, HEIGHT);
    if (!engine.bench_fill_live(id)) throw new Error(`bench_fill_live ${id} failed`);
  });
  void document.body.offsetHeight;  // layout now, not inside the timed apply
}

function checkApplied(ids, expected) {
  ids.forEach((id, i) => {
    const s = engine.bench_panel_state(id);
    const want = expected[i];
    if (!s || !s.found || s.seq_max !== want.max_sequence || s.live_cursor !== want.next || !s.at_live ||
        s.buffer < 300) {
      throw new Error(`panel ${id} not continued by the answer: ${JSON.stringify(s)}`);
    }
  });
}

// The answer, its canvases and panels; what the native side must match.
window.seriesSetUp = () => {
  const body = engine.bench_live_answer();
  const expected = JSON.parse(body).series;
  if (expected.length !== PANELS) throw new Error(`answer has ${expected.length} series`);
  const holder = document.getElementById('panels');
  holder.replaceChildren();
  const ids = [];
  const canvases = [];
  for (let i = 0; i < PANELS; i++) {
    const canvas = document.createElement('canvas');
    canvas.className = 'panel';
    holder.append(canvas);
    canvases.push(canvas);
    ids.push(`live_${String(i).padStart(2, '0')}`);
  }
  bench = { body, bytes: new TextEncoder().encode(body), expected, ids, canvases };
  const read = engine.bench_read_series(body, 1);
  return {
    bytes: body.length, fnv1a32: engine.bench_fnv1a32(body), series: read.series, rows: read.rows,
    isolated: self.crossOriginIsolated,
  };
};

// Raw samples of `runs` runs after `warmup` untimed ones, in milliseconds.
window.seriesRuns = async ({ runs, warmup, readRepeats }) => {
  const { body, bytes, expected, ids, canvases } = bench;
  const times = { apply: [], applyJs: [], read: [], frame: [], copyText: [], copyBytes: [], copyView: [] };
  for (let run = 0; run < warmup + runs; run++) {
    setUp(ids, canvases);
    await settle();
    const tick = engine.bench_poll_begin();
    const path = engine.bench_poll_next(tick);
    const entries = path.split('&after=').length - 1;
    if (entries !== PANELS) throw new Error(`the poll asks for ${entries} tags, not ${PANELS}: ${path.slice(0, 200)}`);
    const frame = frameTimer();
    recordDrawing();
    const t0 = performance.now();
    const apply = engine.bench_poll_apply(tick, body);
    const applyJs = performance.now() - t0;
    const drawnInApply = stopDrawing();
    const framed = frame.end();
    if (apply < 0) throw new Error('poll_apply refused the answer');
    if (drawnInApply !== 0) throw new Error(`the apply drew ${drawnInApply} panels itself`);
    const reloads = engine.bench_poll_end(tick);
    if (!reloads || reloads.length !== 0) throw new Error(`the apply asked for reloads: ${JSON.stringify(reloads)}`);
    checkApplied(ids, expected);
    const { ms: frameMs, panels: drawnInFrame } = await framed;
    if (drawnInFrame !== PANELS) throw new Error(`the next frame drew ${drawnInFrame} panels, not ${PANELS}`);
    await settle();
    // The copy of the body into the module alone: as text, as bytes through the binding,
    // and as the loader hands a response over: its bytes set into a buffer of the
    // module's memory.
    let c0 = performance.now();
    const sizeText = engine.bench_body_size(body);
    const copyText = performance.now() - c0;
    c0 = performance.now();
    const sizeBytes = engine.bench_body_size(bytes);
    const copyBytes = performance.now() - c0;
    c0 = performance.now();
    engine.bench_body_view(bytes.length).set(bytes);
    const copyView = performance.now() - c0;
    if (sizeText !== body.length || sizeBytes !== bytes.length ||
        engine.bench_body_view_fnv1a32() !== engine.bench_fnv1a32(body)) {
      throw new Error('the body did not reach the module whole');
    }
    const read = engine.bench_read_series(body, readRepeats);
    if (!read || read.ms < 0) throw new Error('the answer does not read');
    if (run >= warmup) {
      times.apply.push(apply);
      times.applyJs.push(applyJs);
      times.read.push(read.ms);
      times.frame.push(frameMs);
      times.copyText.push(copyText);
      times.copyBytes.push(copyBytes);
      times.copyView.push(copyView);
    }
    await settle();
  }
  return times;
};

init().then(() => { window.benchReady = true; }, (e) => { window.benchReady = String(e); });
