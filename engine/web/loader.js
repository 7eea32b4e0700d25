
// ---- Brenvik loader half (hand-written) ----
// The page imports this module, awaits its default export once, and then calls the
// named engine operations. Every operation reports failure as a value (false, "",
// undefined, a rejected promise carrying a message); none throws. The wrappers keep the
// signatures the pages call them with, also where the engine no longer needs an argument
// (the tag of fetch_and_draw and on_mouse_up, the y of the mouse operations); those are
// taken and not passed on.

const BRENVIK_WASM_URL = '/js/brenvik_wasm_bg.wasm';
const STEP_DONE = 0;
const STEP_FAILED = 1;
const STEP_FETCH = 2;
const LOAD_INITIAL = 0;
const LOAD_RESYNC = 1;

const brenvikCanvases = new Map();
let brenvikNextHandle = 1;
let brenvikApi = null;
let brenvikReady = null;

// Starts the module once; later calls return the same promise.
export default function init() {
  if (!brenvikReady) {
    brenvikReady = createBrenvikModule({
      locateFile: (path) => (path.endsWith('.wasm') ? BRENVIK_WASM_URL : path),
      brenvikCanvases,
    }).then((module) => {
      brenvikApi = module;
      return module;
    });
    // A failed start may be retried by the next call.
    brenvikReady.catch(() => { brenvikReady = null; });
  }
  return brenvikReady;
}

const asText = (v) => (typeof v === 'string' ? v : String(v));

function guarded(fallback, body) {
  if (!brenvikApi) return fallback;
  try {
    return body(brenvikApi);
  } catch (e) {
    // NOTE: reached only for arguments that cannot become strings, or after a trap.
    console.warn('[brenvik-wasm] invalid call: ' + asErrorText(e));
    return fallback;
  }
}

function asErrorText(e) {
  try { return String(e); } catch (_) { return 'unknown error'; }
}

// The handle of the canvas's 2D context in the module's table; 0 when it has none.
function canvasHandle(canvas) {
  let ctx = null;
  try {
    ctx = canvas && typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
  } catch (_) {
    ctx = null;
  }
  if (typeof CanvasRenderingContext2D === 'undefined' || !(ctx instanceof CanvasRenderingContext2D)) return 0;
  const handle = brenvikNextHandle++;
  brenvikCanvases.set(handle, ctx);
  return handle;
}

export function register_panel(panel_id, canvas, tag_type, tag) {
  return guarded(false, (api) => {
    const id = asText(panel_id);
    const type = asText(tag_type);
    const t = asText(tag);
    return api.register_panel(id, canvasHandle(canvas), type, t);
  });
}

export function unregister_panel(panel_id) {
  return guarded(false, (api) => api.unregister_panel(asText(panel_id)));
}

export function toggle_attribute(panel_id, attr_name) {
  return guarded(false, (api) => api.toggle_attribute(asText(panel_id), asText(attr_name)));
}

export function get_attributes(tag_type) {
  return guarded('[]', (api) => api.get_attributes(asText(tag_type)));
}

export function redraw_panel(panel_id) {
  guarded(undefined, (api) => api.redraw_panel(asText(panel_id)));
}

export function resize_panel(panel_id, width, height, css_width, css_height) {
  guarded(undefined, (api) =>
    api.resize_panel(asText(panel_id), Number(width) >>> 0, Number(height) >>> 0, Number(css_width), Number(css_height)));
}

export function set_canvas_theme(colors_json) {
  guarded(undefined, (api) => api.set_canvas_theme(asText(colors_json)));
}

export function set_series_theme(mode) {
  guarded(undefined, (api) => api.set_series_theme(asText(mode)));
}

export function suggested_refresh_ms(panel_id) {
  return guarded(0, (api) => api.suggested_refresh_ms(asText(panel_id)));
}

// Milliseconds the panel's view trails the newest buffered record; -1 at the live edge,
// for an unknown panel, and before the module has started.
export function behind_live_ms(panel_id) {
  return guarded(-1, (api) => api.behind_live_ms(asText(panel_id)));
}

// ---- Pointer operations: the engine changes the view; paging jobs they record start
// here, after the engine has released its lock, and are not waited for.

export function on_mouse_down(panel_id, mouse_x, mouse_y, shift_key) {
  guarded(undefined, (api) => api.on_mouse_down(asText(panel_id), Number(mouse_x), Boolean(shift_key)));
}

export function on_mouse_move(panel_id, mouse_x, mouse_y) {
  return guarded('', (api) => api.on_mouse_move(asText(panel_id), Number(mouse_x)));
}

export function on_mouse_up(panel_id, tag) {
  startPages(guarded([], (api) => api.on_mouse_up(asText(panel_id))));
}

export function on_mouse_leave(panel_id) {
  guarded(undefined, (api) => api.on_mouse_leave(asText(panel_id)));
}

export function on_wheel(panel_id, delta_y, mouse_x, shift_key) {
  startPages(guarded([], (api) => api.on_wheel(asText(panel_id), Number(delta_y), Number(mouse_x), Boolean(shift_key))));
}

export function on_double_click(panel_id, shift_key) {
  return guarded(true, (api) => api.on_double_click(asText(panel_id), Boolean(shift_key)));
}

// ---- Requests: the engine plans each one and installs its answer; only the fetch
// itself happens here, with no engine lock held.

// What a GET produced: the arguments of the engine step that reads it (kind 0 transport
// failure, 1 body unreadable, 2 body read) and the body's bytes.
async function get(path) {
  let response;
  try {
    response = await fetch(path);
  } catch (e) {
    return { args: [0, asErrorText(e), 0, false, ''], bytes: null };
  }
  const contentType = response.headers.get('content-type');
  const hasType = contentType !== null;
  const head = [response.status >>> 0, hasType, hasType ? contentType : ''];
  try {
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { args: [2, '', ...head], bytes };
  } catch (e) {
    return { args: [1, asErrorText(e), ...head], bytes: null };
  }
}

// Hands a response to an engine step. The bytes go into the module's memory right before
// the step: nothing else can run in between and reuse the buffer.
function deliver(api, got, step) {
  const bytes = got.bytes || new Uint8Array(0);
  api.body_buffer(bytes.length).set(bytes);
  return step(...got.args);
}

export async function fetch_and_draw(panel_id, tag) {
  try {
    return await loadLatest(asText(panel_id), LOAD_INITIAL);
  } catch (e) {
    throw typeof e === 'string' ? e : asErrorText(e);
  }
}

async function loadLatest(id, mode) {
  if (!brenvikApi) throw 'engine not initialised';
  const api = brenvikApi;
  const begin = api.load_begin(id, mode);
  if (begin.kind === STEP_DONE) return undefined;
  if (begin.kind === STEP_FAILED) throw begin.text;
  const got = await get(begin.text);
  const step = deliver(api, got, (...args) => api.load_finish(id, mode, begin.server, ...args));
  if (step.kind === STEP_FAILED) throw step.text;
  return undefined;
}

function reloadPanel(id) {
  loadLatest(id, LOAD_RESYNC).catch((e) => {
    guarded(undefined, (api) => api.reload_failed(id, typeof e === 'string' ? e : asErrorText(e)));
  });
}

function startPages(jobs) {
  for (const job of jobs) fetchDirection(job);
}

async function fetchDirection(job) {
  try {
    const api = brenvikApi;
    const begin = api.page_begin(job);
    if (begin.kind !== STEP_FETCH) return;
    const got = await get(begin.text);
    deliver(api, got, (...args) => api.page_finish(job, ...args));
  } catch (e) {
    console.warn('[brenvik-wasm] fetch_direction failed: ' + asErrorText(e));
  }
}

// One live-follow pass over every panel; always resolves.
export async function poll_tick() {
  if (!brenvikApi) return undefined;
  const api = brenvikApi;
  try {
    const tick = api.poll_begin();
    if (tick === 0) return undefined;
    for (let path = api.poll_next(tick); path !== ''; path = api.poll_next(tick)) {
      const got = await get(path);
      if (!deliver(api, got, (...args) => api.poll_apply(tick, ...args))) break;
    }
    for (const id of api.poll_end(tick)) reloadPanel(id);
  } catch (e) {
    console.warn('[brenvik-wasm] poll_tick failed: ' + asErrorText(e));
  }
  return undefined;
}

// ---- Incident tools: beside the operations above, none of which they change.

const VIEW_MOVED = 0;
const VIEW_PAGING = 1;
// A day of records at one a second, a view-width a page, with room to spare.
const VIEW_STEP_ROUNDS = 1000;
const PAGE_IN_FLIGHT_WAIT_MS = 50;

// Gives a registered panel the transparent canvas that lies over its own.
export function attach_overlay(panel_id, canvas) {
  return guarded(false, (api) => {
    const handle = canvasHandle(canvas);
    return handle !== 0 && api.attach_overlay(asText(panel_id), handle);
  });
}

export function episode_count(panel_id) {
  return guarded(-1, (api) => api.episode_count(asText(panel_id)));
}

// Runs a view step (`step(round)` answers {kind, jobs}) until it moves the view or gives
// up, running the pages it asks for in between. Resolves true when the view moved.
async function runViewSteps(name, step) {
  try {
    for (let round = 0; round < VIEW_STEP_ROUNDS; round++) {
      const s = step(round);
      if (s.kind === VIEW_MOVED) {
        startPages(s.jobs);
        return true;
      }
      if (s.kind !== VIEW_PAGING) return false;
      if (s.jobs.length > 0) await Promise.all(s.jobs.map(fetchDirection));
      else await new Promise((resolve) => setTimeout(resolve, PAGE_IN_FLIGHT_WAIT_MS));
    }
  } catch (e) {
    console.warn('[brenvik-wasm] ' + name + ' failed: ' + asErrorText(e));
  }
  return false;
}

// Moves the view to the previous (direction < 0) or next error episode, paging records in
// while the search needs them. Resolves true when the view moved, false when there was no
// episode that way.
export async function step_episode(panel_id, direction) {
  if (!brenvikApi) return false;
  const api = brenvikApi;
  const id = asText(panel_id);
  const way = Number(direction) < 0 ? -1 : 1;
  return runViewSteps('step_episode', (round) => api.episode_step(id, way, round > 0));
}

// The hovered record's episode as {start, duration, outage, totals}, or null.
export function hovered_episode(panel_id) {
  return parsedOrNull(guarded('', (api) => api.hovered_episode(asText(panel_id))));
}

export function select_range(panel_id, x0, x1, every_panel) {
  return guarded(false, (api) => api.select_range(asText(panel_id), Number(x0), Number(x1), Boolean(every_panel)));
}

export function clear_range(panel_id) {
  guarded(undefined, (api) => api.clear_range(asText(panel_id)));
}

// The selected range's figures as {start, end, span, records, rows, figures}, or null.
export function range_stats(panel_id) {
  return parsedOrNull(guarded('', (api) => api.range_stats(asText(panel_id))));
}

// The stale warning for the page's clock, drawn on the overlay; "" when the panel is not stale.
export function update_stale(panel_id, now_ms, listed) {
  return guarded('', (api) => api.update_stale(asText(panel_id), Number(now_ms), Boolean(listed)));
}

function parsedOrNull(text) {
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch (_) {
    return null;
  }
}

// ---- Shareable views and export.

// The view as {pinned, first_sequence, last_sequence, size, first, last}, or null.
export function view_state(panel_id) {
  return parsedOrNull(guarded('', (api) => api.view_state(asText(panel_id))));
}

// Pins the view at a sequence (decimal text or number) with `size` records, paging older
// records in as a pan would until it is filled. Resolves true when the view was set.
export async function restore_view(panel_id, first_sequence, size) {
  if (!brenvikApi) return false;
  const api = brenvikApi;
  const id = asText(panel_id);
  const seq = asText(first_sequence);
  const n = Number(size) >>> 0;
  return runViewSteps('restore_view', () => api.restore_view(id, seq, n));
}

// The records in view (or the whole buffer) as CSV text; "" when there are none.
export function export_csv(panel_id, whole_buffer) {
  return guarded('', (api) => api.export_csv(asText(panel_id), Boolean(whole_buffer)));
}
