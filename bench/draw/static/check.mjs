// Drives the production module the way the dashboard will: register a panel, size it,
// load 600 records, and probe the failure paths. The outcome lands in window.brenvikCheck.
import init, * as engine from '/js/brenvik_wasm.js';

const DARK = { bg: '#1e1e1e', grid: '#2c2c2c', axis: '#9e9e9e', crosshair: '#555555', edge: '#81c784',
  fetching: '#ffb74d', dim: '#9e9e9e' };

document.addEventListener('securitypolicyviolation', () => {
  window.brenvikViolations = (window.brenvikViolations || 0) + 1;
});

async function rejection(promise) {
  try {
    await promise;
    return null;
  } catch (e) {
    return e;
  }
}

async function run() {
  const beforeInit = engine.register_panel('early', document.createElement('canvas'), 'client', 'x');
  await init();
  const dark = new URLSearchParams(location.search).get('theme') === 'dark';
  if (dark) {
    document.body.classList.add('dark');
    engine.set_canvas_theme(JSON.stringify(DARK));
    engine.set_series_theme('dark');
  }
  const canvas = document.getElementById('panel');
  const out = { beforeInit };
  out.registered = engine.register_panel('panel_1', canvas, 'client', 'probe-a b');
  out.duplicate = engine.register_panel('panel_1', canvas, 'client', 'probe-a b');
  out.noContext = engine.register_panel('panel_2', {}, 'client', 'x');
  const dpr = window.devicePixelRatio;
  engine.resize_panel('panel_1', Math.floor(canvas.clientWidth * dpr), Math.floor(canvas.clientHeight * dpr),
    canvas.clientWidth, canvas.clientHeight);
  out.load = await rejection(engine.fetch_and_draw('panel_1', 'ignored'));
  out.toggle = engine.toggle_attribute('panel_1', 'rtt_p99');
  out.attributes = JSON.parse(engine.get_attributes('client')).length;
  out.unknownPanel = await rejection(engine.fetch_and_draw('nope', ''));
  const html = document.createElement('canvas');
  engine.register_panel('panel_html', html, 'server', 'html-answer');
  out.htmlAnswer = await rejection(engine.fetch_and_draw('panel_html', ''));
  const one = document.createElement('canvas');
  engine.register_panel('panel_one', one, 'client', 'one-record');
  out.oneRecord = await rejection(engine.fetch_and_draw('panel_one', ''));
  out.hostile = [
    engine.toggle_attribute(undefined, { toString() { throw new Error('no'); } }),
    engine.unregister_panel(Symbol('s')),
    engine.get_attributes(null).length > 2,
    engine.toggle_attribute('panel_1', '\u0000\ud800'),
  ];
  engine.set_canvas_theme('{"bg":1}');
  engine.set_series_theme('Dark');
  engine.resize_panel('missing', -1, NaN, Infinity, 'x');
  engine.redraw_panel('panel_1');
  window.brenvikCheck = out;
}

run().catch((e) => { window.brenvikCheck = { error: String(e) }; });
