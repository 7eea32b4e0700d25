
// ---- Brenvik loader half (hand-written) ----
// The page imports this module, awaits its default export once, and then calls the
// named engine operations. Every operation reports failure as a value (false, "",
// undefined, a rejected promise carrying a message); none throws.

const BRENVIK_WASM_URL = '/js/brenvik_wasm_bg.wasm';
const STEP_DONE = 0;
const STEP_FAILED = 1;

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

export function register_panel(panel_id, canvas, tag_type, tag) {
  return guarded(false, (api) => {
    const id = asText(panel_id);
    const type = asText(tag_type);
    const t = asText(tag);
    let ctx = null;
    try {
      ctx = canvas && typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
    } catch (_) {
      ctx = null;
    }
    let handle = 0;
    if (typeof CanvasRenderingContext2D !== 'undefined' && ctx instanceof CanvasRenderingContext2D) {
      handle = brenvikNextHandle++;
      brenvikCanvases.set(handle, ctx);
    }
    return api.register_panel(id, handle, type, t);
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

// The initial load: the engine plans the request and installs the answer; only the
// fetch itself happens here, with no engine lock held.
export async function fetch_and_draw(panel_id, tag) {
  try {
    return await loadLatest(panel_id);
  } catch (e) {
    throw typeof e === 'string' ? e : asErrorText(e);
  }
}

async function loadLatest(panel_id) {
  if (!brenvikApi) throw 'engine not initialised';
  const api = brenvikApi;
  const id = asText(panel_id);
  const begin = api.load_begin(id, 0);
  if (begin.kind === STEP_DONE) return undefined;
  if (begin.kind === STEP_FAILED) throw begin.text;
  const finish = (kind, errorText, status, contentType, body) => {
    const step = api.load_finish(id, 0, begin.server, kind, errorText, status >>> 0, contentType !== null,
      contentType === null ? '' : contentType, body);
    if (step.kind === STEP_FAILED) throw step.text;
    return undefined;
  };
  let response;
  try {
    response = await fetch(begin.text);
  } catch (e) {
    return finish(0, asErrorText(e), 0, null, '');
  }
  const contentType = response.headers.get('content-type');
  let body;
  try {
    body = await response.text();
  } catch (e) {
    return finish(1, asErrorText(e), response.status, contentType, '');
  }
  return finish(2, '', response.status, contentType, body);
}
