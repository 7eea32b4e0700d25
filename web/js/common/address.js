// The page's address as its state, for both pages. The dashboard's fragment lists its open
// panels in grid order, separated by ";"; the pop-out's holds its one panel's part without
// the type and tag (those are in its query):
//
//   panel = type "." tag [ ".a=" attribute *( "," attribute ) ] [ ".v=" first "+" size ]
//   type  = "c" (client) / "s" (server)
//
// "a=" lists the active attributes when they differ from the defaults; "v=" pins the view at
// its first record's sequence with that many records. Example:
//
//   #c.lab_client_001.a=rtt_avg,lost.v=985293+300;s.edge-fra-01
//
// The fragment is outside input: tags must pass the server's tag rule before any request,
// at most MAX_PANELS panels are read, and every part that does not parse is skipped with a
// console warning.
var BrenvikAddress = (function () {
  'use strict';

  var MAX_PANELS = 64;
  var WARNING = '[brenvik] Ignored part of the address: ';
  var TAG = /^[A-Za-z0-9_-]{1,64}$/;
  var ATTRS = /^a=([a-z0-9_]+(?:,[a-z0-9_]+)*)$/;
  var VIEW = /^v=(\d{1,20})\+(\d{1,9})$/;

  function warn(part) {
    console.warn(WARNING + JSON.stringify(String(part)));
  }

  // The part after type and tag: {attributes: [names] or null, view: {first, size} or null},
  // or null when it does not parse. `first` stays decimal text: sequences pass 2^53.
  function readRest(fields) {
    var out = { attributes: null, view: null };
    for (var i = 0; i < fields.length; i++) {
      var a = ATTRS.exec(fields[i]);
      var v = VIEW.exec(fields[i]);
      if (a && !out.attributes && !out.view) out.attributes = a[1].split(',');
      else if (v && !out.view) out.view = { first: v[1].replace(/^0+(?=\d)/, ''), size: Number(v[2]) };
      else return null;
    }
    return out;
  }

  // The dashboard's panels: [{type, tag, attributes, view}], warning once per skipped part.
  function parseDashboard(hash) {
    var text = String(hash || '').replace(/^#/, '');
    if (text === '') return [];
    var panels = [];
    text.split(';').forEach(function (raw) {
      var part;
      try {
        part = decodeURIComponent(raw);
      } catch (_) {
        warn(raw);
        return;
      }
      if (part === '') return;
      if (panels.length >= MAX_PANELS) {
        warn(part);
        return;
      }
      var fields = part.split('.');
      var type = fields[0] === 'c' ? 'client' : fields[0] === 's' ? 'server' : null;
      var rest = fields.length >= 2 ? readRest(fields.slice(2)) : null;
      if (!type || !TAG.test(fields[1] || '') || !rest) {
        warn(part);
        return;
      }
      panels.push({ type: type, tag: fields[1], attributes: rest.attributes, view: rest.view });
    });
    return panels;
  }

  // The pop-out's one panel part: {attributes, view}, or null (warned) when it does not parse.
  function parsePopout(hash) {
    var text = String(hash || '').replace(/^#/, '');
    if (text === '') return { attributes: null, view: null };
    var rest = readRest(text.split('.'));
    if (!rest) warn(text);
    return rest || { attributes: null, view: null };
  }

  // The part of one panel after its type and tag ("" when it shows the defaults live).
  function formatRest(state) {
    var out = '';
    if (state.attributes) out += '.a=' + state.attributes.join(',');
    if (state.view) out += '.v=' + state.view.first + '+' + state.view.size;
    return out;
  }

  function formatDashboard(panels) {
    return panels
      .map(function (p) {
        return (p.type === 'server' ? 's' : 'c') + '.' + p.tag + formatRest(p);
      })
      .join(';');
  }

  // A panel's shareable state from the engine: attributes when they differ from the
  // defaults, the view when it is pinned.
  function panelState(engine, id, type, activeNames) {
    var state = { attributes: null, view: null };
    var defaults = BrenvikAttributes.list(engine, type)
      .filter(function (a) {
        return a.default_active;
      })
      .map(function (a) {
        return a.name;
      });
    if (activeNames.join(',') !== defaults.join(',')) state.attributes = activeNames;
    var view = engine.view_state(id);
    if (view && view.pinned) state.view = { first: String(view.first_sequence), size: view.size };
    return state;
  }

  // Switches a panel's attribute buttons in `bar` to exactly `names` (those it has),
  // warning about names it does not know. Switches on first, so that the engine never
  // refuses to switch off its last attribute.
  function applyAttributes(engine, id, bar, names, colours) {
    var buttons = Array.prototype.slice.call(bar.querySelectorAll('.attr-btn'));
    var known = buttons.map(function (b) {
      return b.getAttribute('data-attr');
    });
    var unknown = names.filter(function (n) {
      return known.indexOf(n) < 0;
    });
    if (unknown.length) warn('a=' + unknown.join(','));
    [true, false].forEach(function (on) {
      buttons.forEach(function (b) {
        var wanted = names.indexOf(b.getAttribute('data-attr')) >= 0;
        if (wanted === on && b.classList.contains('active') !== on) BrenvikAttributes.toggle(engine, id, b, colours);
      });
    });
  }

  // The graph canvas names its tag and the time it shows, for screen readers.
  function labelCanvas(engine, id, tag, canvas) {
    var view = engine.view_state(id);
    if (!canvas || !view) return;
    var label = 'Graph of ' + tag + ' from ' + view.first + ' to ' + view.last + ' UTC';
    if (canvas.getAttribute('aria-label') !== label) canvas.setAttribute('aria-label', label);
  }

  // Sets the address's fragment without a history entry; no "#" at all for an empty one.
  function replace(fragment) {
    var url = location.pathname + location.search + (fragment ? '#' + fragment : '');
    if (url !== location.pathname + location.search + location.hash) history.replaceState(history.state, '', url);
  }

  return {
    MAX_PANELS: MAX_PANELS,
    parseDashboard: parseDashboard,
    parsePopout: parsePopout,
    formatDashboard: formatDashboard,
    formatRest: formatRest,
    panelState: panelState,
    applyAttributes: applyAttributes,
    labelCanvas: labelCanvas,
    replace: replace,
  };
})();
