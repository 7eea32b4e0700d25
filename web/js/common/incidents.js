// The incident tools of a graph panel, for both pages: a transparent overlay canvas over
// the panel's own (the engine draws episode bands, the selected range and the stale
// warning on it), the episode controls and the range button in the header, the range
// card and the episode read-out. Nothing here draws on the panel's own canvas or changes
// a control that was there before.
var BrenvikIncidents = (function () {
  'use strict';

  var REFRESH_MS = 1000;

  var attached = [];
  var timer = null;

  function refreshOne(a) {
    var engine = a.o.engine();
    if (!engine) return;
    a.refreshControls();
    BrenvikStale.update(engine, a.o.id, a.o.type, a.o.tag);
  }

  // Every panel's count and stale warning; the page also calls it after loads and polls.
  function refresh() {
    attached = attached.filter(function (a) {
      return a.o.canvas.isConnected;
    });
    attached.forEach(refreshOne);
  }

  // The overlay lies exactly over the canvas, whatever size and place the page gives it.
  function follow(canvas, overlay) {
    function sync() {
      overlay.style.left = canvas.offsetLeft + 'px';
      overlay.style.top = canvas.offsetTop + 'px';
      overlay.style.width = canvas.style.width || canvas.clientWidth + 'px';
      overlay.style.height = canvas.style.height || canvas.clientHeight + 'px';
      if (overlay.width !== canvas.width) overlay.width = canvas.width;
      if (overlay.height !== canvas.height) overlay.height = canvas.height;
    }
    sync();
    if (typeof ResizeObserver === 'function') new ResizeObserver(sync).observe(canvas);
    return sync;
  }

  function armButton() {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'range-select';
    b.textContent = '\u2194';
    b.title = 'Select a time range: drag on the graph next (or CTRL + drag at any time)';
    b.setAttribute('aria-label', 'Select a time range');
    b.setAttribute('aria-pressed', 'false');
    return b;
  }

  // o: engine(), id, tag, type, panel (the element the overlay and card are placed in; it
  // is the canvas's offset parent), canvas, host and before (where the header controls go),
  // tooltip, moved() (after an episode step moved the view).
  function attach(o) {
    var engine = o.engine();
    if (!engine || typeof engine.attach_overlay !== 'function') return;
    var overlay = document.createElement('canvas');
    overlay.className = 'panel-overlay';
    overlay.setAttribute('aria-hidden', 'true');
    o.canvas.parentNode.insertBefore(overlay, o.canvas.nextSibling);
    var sync = follow(o.canvas, overlay);
    if (!engine.attach_overlay(o.id, overlay)) {
      overlay.remove();
      return;
    }
    var arm = armButton();
    var refreshControls = BrenvikEpisodes.controls({
      engine: o.engine,
      id: o.id,
      host: o.host,
      before: o.before,
      extra: arm,
      moved: function () {
        refresh();
        o.moved();
      },
    });
    BrenvikRangeSelect.attach({ engine: o.engine, id: o.id, panel: o.panel, canvas: o.canvas, armButton: arm });

    function readout() {
      BrenvikEpisodes.showReadout(o.engine(), o.id, o.tooltip);
    }
    // After the page's own handlers have placed the tooltip.
    o.canvas.addEventListener('mousemove', readout);
    o.canvas.addEventListener('touchmove', readout, { passive: true });
    ['mouseleave', 'touchend', 'touchcancel'].forEach(function (type) {
      o.canvas.addEventListener(type, BrenvikEpisodes.hideReadout, { passive: true });
    });

    var a = { o: o, refreshControls: refreshControls, sync: sync };
    attached.push(a);
    refreshOne(a);
    if (timer === null) timer = window.setInterval(refresh, REFRESH_MS);
  }

  return { attach: attach, refresh: refresh };
})();
