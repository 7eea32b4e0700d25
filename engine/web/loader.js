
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
      brenvikApi = rawApi(module);
      return module;
    });
    // A failed start may be retried by the next call.
    brenvikReady.catch(() => { brenvikReady = null; });
  }
  return brenvikReady;
}

// ---- The raw operations over the module's C exports (exchange.hpp): text arguments go
// into its input buffer as UTF-8, answers are read from its output right after the call.
// They convert as embind did before them, which the page's texts were written against.

const brenvikEncoder = new TextEncoder();
const brenvikDecoder = new TextDecoder();
// Filled by the half a module with operations of its own appends (brenvik_wasm_module in
// CMake): (api, module, io) => adds them.
const brenvikRawExtras = [];

// A string as Emscripten's encoder writes it: UTF-8, but a lone surrogate takes the unit
// after it (never producing invalid UTF-8). Well-formed strings take the native encoder.
function textBytes(s) {
  if (typeof s.isWellFormed === 'function' && s.isWellFormed()) return brenvikEncoder.encode(s);
  const out = [];
  for (let i = 0; i < s.length; ++i) {
    let u = s.charCodeAt(i);
    if (u >= 0xd800 && u <= 0xdfff) u = 0x10000 + ((u & 0x3ff) << 10) | (s.charCodeAt(++i) & 0x3ff);
    if (u <= 0x7f) out.push(u);
    else if (u <= 0x7ff) out.push(0xc0 | u >> 6, 0x80 | u & 63);
    else if (u <= 0xffff) out.push(0xe0 | u >> 12, 0x80 | u >> 6 & 63, 0x80 | u & 63);
    else out.push(0xf0 | u >> 18, 0x80 | u >> 12 & 63, 0x80 | u >> 6 & 63, 0x80 | u & 63);
  }
  return new Uint8Array(out);
}

// The bytes of a text argument: a string, or bytes given as they are.
function argBytes(v) {
  if (typeof v === 'string') return textBytes(v);
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (v instanceof Uint8Array || v instanceof Uint8ClampedArray || v instanceof Int8Array) {
    return new Uint8Array(v.buffer, v.byteOffset, v.length);
  }
  const e = new Error('Cannot pass non-string to std::string');
  e.name = 'BindingError';
  throw e;
}

// One piece between NULs, decoded as Emscripten's UTF8ArrayToString does (its own loop
// up to 16 bytes, TextDecoder beyond).
function decodePiece(heap, idx, end) {
  if (end - idx > 16) return brenvikDecoder.decode(heap.subarray(idx, end));
  let str = '';
  while (idx < end) {
    let u0 = heap[idx++];
    if (!(u0 & 128)) {
      str += String.fromCharCode(u0);
      continue;
    }
    const u1 = heap[idx++] & 63;
    if ((u0 & 224) === 192) {
      str += String.fromCharCode((u0 & 31) << 6 | u1);
      continue;
    }
    const u2 = heap[idx++] & 63;
    if ((u0 & 240) === 224) u0 = (u0 & 15) << 12 | u1 << 6 | u2;
    else u0 = (u0 & 7) << 18 | u1 << 12 | u2 << 6 | heap[idx++] & 63;
    if (u0 < 65536) {
      str += String.fromCharCode(u0);
    } else {
      const ch = u0 - 65536;
      str += String.fromCharCode(55296 | ch >> 10, 56320 | ch & 1023);
    }
  }
  return str;
}

function decodeText(heap, ptr, len) {
  let str;
  let start = ptr;
  for (let i = ptr; i <= ptr + len; ++i) {
    if (i === ptr + len || heap[i] === 0) {
      const piece = decodePiece(heap, start, i);
      str = str === undefined ? piece : str + '\0' + piece;
      start = i + 1;
    }
  }
  return str;
}

function rawApi(m) {
  // Stages the text arguments and answers their byte lengths, in order.
  const texts = (...values) => {
    const bytes = values.map(argBytes);
    const ptr = m._brenvik_in(bytes.reduce((n, b) => n + b.length, 0)) >>> 0;
    // NOTE: taken after the call: a grown memory replaces HEAPU8.
    const heap = m.HEAPU8;
    let at = ptr;
    for (const b of bytes) {
      heap.set(b, at);
      at += b.length;
    }
    return bytes.map((b) => b.length);
  };
  const outWords = () => {
    const at = (m._brenvik_out(1) >>> 0) >>> 2;
    return Array.from(m.HEAPU32.subarray(at, at + (m._brenvik_out(4) >>> 0)));
  };
  const outText = () => decodeText(m.HEAPU8, m._brenvik_out(0) >>> 0, m._brenvik_out(3) >>> 0);
  const outTexts = () => {
    let at = m._brenvik_out(0) >>> 0;
    return outWords().map((len) => {
      const t = decodeText(m.HEAPU8, at, len);
      at += len;
      return t;
    });
  };
  const loadStep = (kind) => ({ kind, text: outText(), server: outWords()[0] !== 0 });
  const viewStep = (kind) => ({ kind, jobs: outWords() });
  const flag = (b) => (b ? 1 : 0);
  const outcome = (fn, lead, kind, errorText, status, hasType, contentType) => {
    const [e, c] = texts(errorText, contentType);
    return fn(...lead, kind, e, status, flag(hasType), c);
  };
  const api = {
    register_panel: (id, handle, type, tag) => {
      const [i, ty, t] = texts(id, type, tag);
      return m._brenvik_register_panel(i, handle, ty, t) !== 0;
    },
    unregister_panel: (id) => m._brenvik_unregister_panel(...texts(id)) !== 0,
    toggle_attribute: (id, attr) => m._brenvik_toggle_attribute(...texts(id, attr)) !== 0,
    get_attributes: (type) => (m._brenvik_get_attributes(...texts(type)), outText()),
    body_buffer: (size) => {
      const ptr = m._brenvik_body_buffer(size) >>> 0;
      return m.HEAPU8.subarray(ptr, ptr + size);
    },
    load_begin: (id, mode) => loadStep(m._brenvik_load_begin(...texts(id), mode)),
    load_finish: (id, mode, server, kind, errorText, status, hasType, contentType) => {
      const [i, e, c] = texts(id, errorText, contentType);
      return loadStep(m._brenvik_load_finish(i, mode, flag(server), kind, e, status, flag(hasType), c));
    },
    page_begin: (job) => loadStep(m._brenvik_page_begin(job)),
    page_finish: (job, ...rest) => {
      outcome(m._brenvik_page_finish, [job], ...rest);
    },
    poll_begin: () => m._brenvik_poll_begin() >>> 0,
    poll_next: (tick) => (m._brenvik_poll_next(tick), outText()),
    poll_apply: (tick, ...rest) => outcome(m._brenvik_poll_apply, [tick], ...rest) !== 0,
    poll_end: (tick) => (m._brenvik_poll_end(tick), outTexts()),
    reload_failed: (id, message) => {
      m._brenvik_reload_failed(...texts(id, message));
    },
    suggested_refresh_ms: (id) => m._brenvik_suggested_refresh_ms(...texts(id)) >>> 0,
    behind_live_ms: (id) => m._brenvik_behind_live_ms(...texts(id)),
    on_mouse_down: (id, x, shift) => {
      m._brenvik_on_mouse_down(...texts(id), x, flag(shift));
    },
    on_mouse_move: (id, x) => (m._brenvik_on_mouse_move(...texts(id), x), outText()),
    on_mouse_up: (id) => (m._brenvik_on_mouse_up(...texts(id)), outWords()),
    on_mouse_leave: (id) => {
      m._brenvik_on_mouse_leave(...texts(id));
    },
    on_wheel: (id, dy, x, shift) => (m._brenvik_on_wheel(...texts(id), dy, x, flag(shift)), outWords()),
    on_double_click: (id, shift) => m._brenvik_on_double_click(...texts(id), flag(shift)) !== 0,
    attach_overlay: (id, handle) => m._brenvik_attach_overlay(...texts(id), handle) !== 0,
    episode_count: (id) => m._brenvik_episode_count(...texts(id)),
    episode_step: (id, direction, continuing) =>
      viewStep(m._brenvik_episode_step(...texts(id), direction, flag(continuing))),
    hovered_episode: (id) => (m._brenvik_hovered_episode(...texts(id)), outText()),
    select_range: (id, x0, x1, every) => m._brenvik_select_range(...texts(id), x0, x1, flag(every)) !== 0,
    clear_range: (id) => {
      m._brenvik_clear_range(...texts(id));
    },
    range_stats: (id) => (m._brenvik_range_stats(...texts(id)), outText()),
    update_stale: (id, now, listed) => (m._brenvik_update_stale(...texts(id), now, flag(listed)), outText()),
    view_state: (id) => (m._brenvik_view_state(...texts(id)), outText()),
    restore_view: (id, seq, size) => viewStep(m._brenvik_restore_view(...texts(id, seq), size)),
    export_csv: (id, whole) => (m._brenvik_export_csv(...texts(id), flag(whole)), outText()),
    redraw_panel: (id) => {
      m._brenvik_redraw_panel(...texts(id));
    },
    resize_panel: (id, w, h, cw, ch) => {
      m._brenvik_resize_panel(...texts(id), w, h, cw, ch);
    },
    set_canvas_theme: (json) => {
      m._brenvik_set_canvas_theme(...texts(json));
    },
    set_series_theme: (mode) => {
      m._brenvik_set_series_theme(...texts(mode));
    },
  };
  for (const add of brenvikRawExtras) add(api, m, { texts, outText, outWords });
  return api;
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
