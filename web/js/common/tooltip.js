// The crosshair read-out beside the pointer, for both pages. The engine answers a hover
// with a JSON array: first the timestamp, then one entry per drawn series.
var BrenvikTooltip = (function () {
  'use strict';

  var MARGIN = 8;

  function hide(el) {
    if (el) el.style.display = 'none';
  }

  function escapeHtml(text) {
    return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  // Markup comes only from fixed tags with escaped texts; colours go through the style
  // property so that no style text ever passes the HTML parser.
  function fill(el, entries) {
    var html = '';
    var first = entries[0] || {};
    var ts = first.timestamp;
    if (typeof ts === 'string' && ts !== '') {
      var clock = ts.length >= 16 ? ts.substring(11, 19) : ts;
      html += '<div class="tooltip-timestamp">' + escapeHtml(clock) + '</div>';
    }
    var colours = [];
    for (var i = 1; i < entries.length; i++) {
      var e = entries[i];
      if (!e || !e.name) continue;
      colours.push(e.color);
      html +=
        '<div class="tooltip-row"><span class="tooltip-dot"></span>' +
        '<span class="tooltip-name">' + escapeHtml(e.name) + '</span>' +
        '<span class="tooltip-value">' + escapeHtml(String(e.value)) + '</span></div>';
    }
    el.innerHTML = html;
    var dots = el.querySelectorAll('.tooltip-dot');
    for (var d = 0; d < dots.length && d < colours.length; d++) {
      dots[d].style.backgroundColor = colours[d] == null ? '' : String(colours[d]);
    }
  }

  function place(el, x, y, touch) {
    el.style.display = 'block';
    var tw = el.offsetWidth;
    var th = el.offsetHeight;
    var ww = window.innerWidth;
    var wh = window.innerHeight;
    var left;
    var top;
    if (touch) {
      // Above the finger, which would otherwise cover it.
      left = Math.max(MARGIN, x - tw / 2);
      left = Math.min(left, ww - tw - MARGIN);
      top = Math.max(MARGIN, y - th - 44);
    } else {
      left = x + 14;
      top = y - 10;
      if (left + tw > ww - MARGIN) left = x - tw - 14;
      if (top + th > wh - MARGIN) top = wh - th - MARGIN;
      if (top < MARGIN) top = MARGIN;
    }
    el.style.left = left + 'px';
    el.style.top = top + 'px';
  }

  function render(el, entries, x, y, touch) {
    if (!Array.isArray(entries) || entries.length === 0) return;
    fill(el, entries);
    place(el, x, y, touch);
  }

  // The pointer move handler of both pages (mouse and touch): asks the engine for the
  // read-out at the pointer and shows it. Answers true when the engine was asked.
  function hover(engine, panelId, canvas, el, clientX, clientY, touch) {
    if (!engine || !el) return false;
    var box = canvas.getBoundingClientRect();
    var answer = engine.on_mouse_move(panelId, clientX - box.left, clientY - box.top);
    if (!answer) {
      hide(el);
      return true;
    }
    try {
      render(el, JSON.parse(answer), clientX, clientY, touch);
    } catch (_) {
      hide(el);
    }
    return true;
  }

  return { hover: hover, hide: hide, render: render };
})();
