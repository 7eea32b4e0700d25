// Touch gestures for a graph canvas, translated into the engine's pointer operations so
// that pan physics, zoom limits, paging and live-edge following are those of the mouse:
// one-finger horizontal pan, two-finger pinch zoom, long press to lock the crosshair,
// double-tap to reset. The canvas style leaves vertical scrolling to the browser.
var BrenvikTouch = (function () {
  'use strict';

  var PAN_SLOP_PX = 10;
  var DOUBLE_TAP_MS = 300;
  var DOUBLE_TAP_DIST_PX = 30;
  var PINCH_ZOOM_BASE = 1.5;
  var LONGPRESS_MS = 400;
  var DBLCLICK_SUPPRESS_MS = 700;

  function find(list, id) {
    for (var i = 0; i < list.length; i++) if (list[i].identifier === id) return list[i];
    return null;
  }

  // The state of one canvas's gesture: which touches it follows, where the first began,
  // and what it has turned into (a pan, a pinch, a locked crosshair).
  function gesture(canvas, hooks) {
    return {
      canvas: canvas,
      hooks: hooks,
      ids: [],
      startX: 0,
      startY: 0,
      clientX: 0,
      clientY: 0,
      pan: false,
      moved: false,
      pinch: false,
      crosshair: false,
      pinchDist: 0,
      lastTap: null,
      timer: null,
    };
  }

  function local(g, t) {
    var box = g.canvas.getBoundingClientRect();
    return { x: t.clientX - box.left, y: t.clientY - box.top };
  }

  function cancelLongPress(g) {
    if (g.timer !== null) {
      window.clearTimeout(g.timer);
      g.timer = null;
    }
  }

  function dismissCrosshair(g, engine) {
    if (!g.crosshair) return;
    g.crosshair = false;
    engine.on_mouse_leave(g.hooks.panelId);
    g.hooks.hideTooltip();
  }

  function endPan(g, engine) {
    if (!g.pan) return;
    g.pan = false;
    engine.on_mouse_up(g.hooks.panelId, g.hooks.tag);
  }

  function longPress(g) {
    g.timer = null;
    if (g.pan || g.pinch || g.moved || g.ids.length !== 1 || !g.canvas.isConnected) return;
    g.crosshair = true;
    g.moved = true;
    g.hooks.hover(g.clientX, g.clientY, true);
  }

  function pinchDistance(g, e) {
    var a = find(e.touches, g.ids[0]);
    var b = find(e.touches, g.ids[1]);
    if (!a || !b) return null;
    return {
      d: Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY),
      midX: (a.clientX + b.clientX) / 2,
    };
  }

  function onStart(g, e) {
    var engine = g.hooks.engine();
    if (!engine) return;
    for (var i = 0; i < e.changedTouches.length; i++) {
      var t = e.changedTouches[i];
      if (g.ids.length === 0) {
        g.ids = [t.identifier];
        var p = local(g, t);
        g.startX = p.x;
        g.startY = p.y;
        g.clientX = t.clientX;
        g.clientY = t.clientY;
        g.pan = false;
        g.moved = false;
        g.pinch = false;
        cancelLongPress(g);
        g.timer = window.setTimeout(function () {
        longPress(g);
      }, LONGPRESS_MS);
      } else if (g.ids.length === 1) {
        cancelLongPress(g);
        dismissCrosshair(g, engine);
        endPan(g, engine);
        g.moved = true;
        g.lastTap = null;
        g.ids.push(t.identifier);
        g.pinch = true;
        var m = pinchDistance(g, e);
        g.pinchDist = m ? m.d : 0;
      }
    }
  }

  function onMove(g, e) {
    var engine = g.hooks.engine();
    if (!engine || g.ids.length === 0) return;
    if (g.pinch) {
      if (g.ids.length !== 2) return;
      var m = pinchDistance(g, e);
      if (!m) return;
      if (g.pinchDist > 0 && m.d > 0) {
        var delta = (-100 * Math.log(m.d / g.pinchDist)) / Math.log(PINCH_ZOOM_BASE);
        var box = g.canvas.getBoundingClientRect();
        engine.on_wheel(g.hooks.panelId, delta, m.midX - box.left, false);
      }
      g.pinchDist = m.d;
      return;
    }
    if (g.ids.length !== 1) return;
    var t = find(e.touches, g.ids[0]);
    if (!t) return;
    g.clientX = t.clientX;
    g.clientY = t.clientY;
    if (g.crosshair) {
      g.hooks.hover(g.clientX, g.clientY, true);
      return;
    }
    var p = local(g, t);
    if (!g.pan && Math.abs(p.x - g.startX) > PAN_SLOP_PX) {
      cancelLongPress(g);
      g.pan = true;
      g.moved = true;
      engine.on_mouse_down(g.hooks.panelId, g.startX, g.startY, false);
    } else if (!g.pan && Math.abs(p.y - g.startY) > PAN_SLOP_PX) {
      // The page scrolled under the finger: whatever happens next, this is no tap.
      cancelLongPress(g);
      g.moved = true;
    }
    if (g.pan) g.hooks.hover(g.clientX, g.clientY, false);
  }

  // A touchend that the browser already turned into a scroll cannot be cancelled.
  function preventDefault(e) {
    if (e.cancelable) e.preventDefault();
  }

  function tap(g, e, t) {
    preventDefault(e);
    var p = local(g, t);
    var now = Date.now();
    if (
      g.lastTap &&
      now - g.lastTap.time <= DOUBLE_TAP_MS &&
      Math.hypot(p.x - g.lastTap.x, p.y - g.lastTap.y) <= DOUBLE_TAP_DIST_PX
    ) {
      g.lastTap = null;
      g.hooks.suppressDoubleClick(now + DBLCLICK_SUPPRESS_MS);
      var engine = g.hooks.engine();
      if (engine.on_double_click(g.hooks.panelId, false)) {
        Promise.resolve()
          .then(function () {
            return engine.fetch_and_draw(g.hooks.panelId, g.hooks.tag);
          })
          .then(g.hooks.reloaded, g.hooks.reloadFailed);
      }
      return;
    }
    g.lastTap = { time: now, x: p.x, y: p.y };
  }

  function onEnd(g, e) {
    var engine = g.hooks.engine();
    if (!engine) return;
    var ended = null;
    for (var i = 0; i < e.changedTouches.length; i++) {
      if (g.ids.indexOf(e.changedTouches[i].identifier) !== -1) {
        ended = e.changedTouches[i];
        break;
      }
    }
    if (!ended) return;
    cancelLongPress(g);
    if (g.pinch) {
      // The remaining finger stays inert until a new touch begins.
      g.pinch = false;
      g.pan = false;
      g.pinchDist = 0;
      g.ids = [];
      return;
    }
    g.ids = g.ids.filter(function (id) {
      return id !== ended.identifier;
    });
    if (g.pan) {
      endPan(g, engine);
    } else if (g.crosshair) {
      preventDefault(e);
      dismissCrosshair(g, engine);
    } else if (!g.moved) {
      tap(g, e, ended);
    }
  }

  function onCancel(g, e) {
    for (var i = 0; i < e.changedTouches.length; i++) {
      var id = e.changedTouches[i].identifier;
      g.ids = g.ids.filter(function (x) {
        return x !== id;
      });
    }
    cancelLongPress(g);
    var engine = g.hooks.engine();
    if (g.crosshair) {
      g.crosshair = false;
      if (engine) engine.on_mouse_leave(g.hooks.panelId);
      g.hooks.hideTooltip();
    }
    if (g.pan) {
      g.pan = false;
      if (engine) engine.on_mouse_up(g.hooks.panelId, g.hooks.tag);
    }
    g.pinch = false;
    g.moved = false;
    g.lastTap = null;
  }

  // hooks: engine() → engine or null; panelId, tag; hover(clientX, clientY, touch);
  // hideTooltip(); suppressDoubleClick(untilMs); reloaded() after a successful reset
  // reload; reloadFailed(err).
  function attach(canvas, hooks) {
    var g = gesture(canvas, hooks);
    canvas.addEventListener('touchstart', function (e) {
      onStart(g, e);
    }, { passive: true });
    canvas.addEventListener('touchmove', function (e) {
      onMove(g, e);
    }, { passive: true });
    canvas.addEventListener('touchend', function (e) {
      onEnd(g, e);
    }, { passive: false });
    canvas.addEventListener('touchcancel', function (e) {
      onCancel(g, e);
    }, { passive: true });
  }

  return { attach: attach };
})();
