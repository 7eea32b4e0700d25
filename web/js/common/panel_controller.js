// What both pages do for a graph panel, with their differences as options: the canvas's
// mouse, wheel and touch input and its tooltip, its size in device pixels, the poll loop's
// pace, and the tools added beside the graph (incident tools, export).
var BrenvikPanel = (function () {
  'use strict';

  var DEFAULT_REFRESH_MS = 10000;

  // Until this time a dblclick is the browser's echo of a double tap already handled. One
  // per page: the echo follows the tap on whichever canvas it was.
  var dblclickSuppressedUntil = 0;

  // ---- Canvas size ----

  // Gives the canvas `cssW` × `cssH` CSS pixels at the device pixel ratio; answers both.
  function fitCanvas(canvas, cssW, cssH) {
    var ratio = window.devicePixelRatio || 1;
    var size = { w: cssW, h: cssH, bw: Math.floor(cssW * ratio), bh: Math.floor(cssH * ratio) };
    canvas.width = size.bw;
    canvas.height = size.bh;
    canvas.style.width = cssW + 'px';
    canvas.style.height = cssH + 'px';
    return size;
  }

  // A function that runs `fn` once in the next animation frame however often it is called
  // before then: resize events come in bursts, and one sizing per frame is enough.
  function oncePerFrame(fn) {
    var pending = null;
    return function () {
      if (pending !== null) return;
      pending = window.requestAnimationFrame(function () {
        pending = null;
        fn();
      });
    };
  }

  // ---- The poll loop ----

  // The shortest pace the engine suggests for `ids`, or the default. `failText(id)`: the
  // warning when the engine could not answer.
  function pollDelay(engine, ids, failText) {
    var delay = Infinity;
    ids.forEach(function (id) {
      if (!engine || typeof engine.suggested_refresh_ms !== 'function') return;
      try {
        var ms = Number(engine.suggested_refresh_ms(id));
        if (ms > 0) delay = Math.min(delay, ms);
      } catch (err) {
        console.warn(failText(id), err);
      }
    });
    return delay === Infinity ? DEFAULT_REFRESH_MS : delay;
  }

  // One chained timeout: ticks never overlap, a slow server stretches the interval and a
  // failed tick still schedules the next. o: engine(), delay(), failed(err), after().
  function follow(o) {
    var timer = null;
    function schedule() {
      if (timer !== null) return;
      timer = window.setTimeout(function () {
        timer = null;
        var engine = o.engine();
        if (!engine) return;
        Promise.resolve()
          .then(function () {
            return engine.poll_tick();
          })
          .catch(o.failed)
          .then(function () {
            schedule();
            o.after();
          });
      }, o.delay());
    }
    schedule();
  }

  // ---- Input ----

  // o: engine(), id, tag, canvas, tooltip, log (console prefix), reset(shiftKey),
  // refresh() (after anything that may have moved the view), reloaded() (after a double
  // tap's reload), and releaseOnWindow: true where a pan ends wherever the button is
  // released (the pop-out), false where it ends on leaving the canvas (the dashboard).
  function wireCanvas(o) {
    var canvas = o.canvas;
    var hover = function (clientX, clientY, touch) {
      BrenvikTooltip.hover(o.engine(), o.id, canvas, o.tooltip, clientX, clientY, touch);
    };
    var local = function (e) {
      var box = canvas.getBoundingClientRect();
      return { x: e.clientX - box.left, y: e.clientY - box.top };
    };
    canvas.addEventListener('mousemove', function (e) {
      hover(e.clientX, e.clientY, false);
    });
    canvas.addEventListener('mouseleave', function () {
      var engine = o.engine();
      if (!engine) return;
      engine.on_mouse_leave(o.id);
      BrenvikTooltip.hide(o.tooltip);
      if (!o.releaseOnWindow) engine.on_mouse_up(o.id, o.tag);
    });
    canvas.addEventListener('mousedown', function (e) {
      var engine = o.engine();
      if (e.button !== 0 || !engine) return;
      e.preventDefault();
      var p = local(e);
      engine.on_mouse_down(o.id, p.x, p.y, e.shiftKey);
    });
    if (o.releaseOnWindow) {
      window.addEventListener('mouseup', function () {
        var engine = o.engine();
        if (engine) engine.on_mouse_up(o.id, o.tag);
        o.refresh();
      });
    } else {
      canvas.addEventListener('mouseup', function () {
        var engine = o.engine();
        if (engine) engine.on_mouse_up(o.id, o.tag);
      });
    }
    canvas.addEventListener('dblclick', function (e) {
      if (Date.now() < dblclickSuppressedUntil || !o.engine()) return;
      e.preventDefault();
      o.reset(e.shiftKey);
    });
    canvas.addEventListener(
      'wheel',
      function (e) {
        e.preventDefault();
        var engine = o.engine();
        if (!engine) return;
        engine.on_wheel(o.id, e.deltaY, local(e).x, e.shiftKey);
      },
      { passive: false }
    );
    canvas.addEventListener('contextmenu', function (e) {
      e.preventDefault();
    });
    BrenvikTouch.attach(canvas, {
      engine: o.engine,
      panelId: o.id,
      tag: o.tag,
      hover: hover,
      hideTooltip: function () {
        BrenvikTooltip.hide(o.tooltip);
      },
      suppressDoubleClick: function (until) {
        dblclickSuppressedUntil = until;
      },
      reloaded: o.reloaded,
      reloadFailed: function (err) {
        console.warn(o.log + 'Re-fetch after double-tap failed:', err);
        o.refresh();
      },
    });
    // After the handlers above have moved the view.
    BrenvikBehindLive.watch(canvas, o.refresh);
  }

  // ---- The added tools ----

  // o: engine(), id, tag, type, panel (where the overlay and card go), canvas, host and
  // before (where the header controls go), tooltip, moved().
  function attachTools(o) {
    BrenvikIncidents.attach(o);
    BrenvikExport.controls(o);
  }

  return { fitCanvas: fitCanvas, oncePerFrame: oncePerFrame, pollDelay: pollDelay, follow: follow, wireCanvas: wireCanvas, attachTools: attachTools };
})();
