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

  // hooks: engine() → engine or null; panelId, tag; hover(clientX, clientY, touch);
  // hideTooltip(); suppressDoubleClick(untilMs); reloaded() after a successful reset
  // reload; reloadFailed(err).
  function attach(canvas, hooks) {
    var ids = [];
    var startX = 0;
    var startY = 0;
    var clientX = 0;
    var clientY = 0;
    var pan = false;
    var moved = false;
    var pinch = false;
    var crosshair = false;
    var pinchDist = 0;
    var lastTap = null;
    var timer = null;

    function local(t) {
      var box = canvas.getBoundingClientRect();
      return { x: t.clientX - box.left, y: t.clientY - box.top };
    }

    function cancelLongPress() {
      if (timer !== null) {
        window.clearTimeout(timer);
        timer = null;
      }
    }

    function dismissCrosshair(engine) {
      if (!crosshair) return;
      crosshair = false;
      engine.on_mouse_leave(hooks.panelId);
      hooks.hideTooltip();
    }

    function endPan(engine) {
      if (!pan) return;
      pan = false;
      engine.on_mouse_up(hooks.panelId, hooks.tag);
    }

    function longPress() {
      timer = null;
      if (pan || pinch || moved || ids.length !== 1 || !canvas.isConnected) return;
      crosshair = true;
      moved = true;
      hooks.hover(clientX, clientY, true);
    }

    function pinchDistance(e) {
      var a = find(e.touches, ids[0]);
      var b = find(e.touches, ids[1]);
      if (!a || !b) return null;
      return {
        d: Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY),
        midX: (a.clientX + b.clientX) / 2,
      };
    }

    function onStart(e) {
      var engine = hooks.engine();
      if (!engine) return;
      for (var i = 0; i < e.changedTouches.length; i++) {
        var t = e.changedTouches[i];
        if (ids.length === 0) {
          ids = [t.identifier];
          var p = local(t);
          startX = p.x;
          startY = p.y;
          clientX = t.clientX;
          clientY = t.clientY;
          pan = false;
          moved = false;
          pinch = false;
          cancelLongPress();
          timer = window.setTimeout(longPress, LONGPRESS_MS);
        } else if (ids.length === 1) {
          cancelLongPress();
          dismissCrosshair(engine);
          endPan(engine);
          moved = true;
          lastTap = null;
          ids.push(t.identifier);
          pinch = true;
          var m = pinchDistance(e);
          pinchDist = m ? m.d : 0;
        }
      }
    }

    function onMove(e) {
      var engine = hooks.engine();
      if (!engine || ids.length === 0) return;
      if (pinch) {
        if (ids.length !== 2) return;
        var m = pinchDistance(e);
        if (!m) return;
        if (pinchDist > 0 && m.d > 0) {
          var delta = (-100 * Math.log(m.d / pinchDist)) / Math.log(PINCH_ZOOM_BASE);
          var box = canvas.getBoundingClientRect();
          engine.on_wheel(hooks.panelId, delta, m.midX - box.left, false);
        }
        pinchDist = m.d;
        return;
      }
      if (ids.length !== 1) return;
      var t = find(e.touches, ids[0]);
      if (!t) return;
      clientX = t.clientX;
      clientY = t.clientY;
      if (crosshair) {
        hooks.hover(clientX, clientY, true);
        return;
      }
      var p = local(t);
      if (!pan && Math.abs(p.x - startX) > PAN_SLOP_PX) {
        cancelLongPress();
        pan = true;
        moved = true;
        engine.on_mouse_down(hooks.panelId, startX, startY, false);
      } else if (!pan && Math.abs(p.y - startY) > PAN_SLOP_PX) {
        // The page scrolled under the finger: whatever happens next, this is no tap.
        cancelLongPress();
        moved = true;
      }
      if (pan) hooks.hover(clientX, clientY, false);
    }

    // A touchend that the browser already turned into a scroll cannot be cancelled.
    function preventDefault(e) {
      if (e.cancelable) e.preventDefault();
    }

    function tap(e, t) {
      preventDefault(e);
      var p = local(t);
      var now = Date.now();
      if (
        lastTap &&
        now - lastTap.time <= DOUBLE_TAP_MS &&
        Math.hypot(p.x - lastTap.x, p.y - lastTap.y) <= DOUBLE_TAP_DIST_PX
      ) {
        lastTap = null;
        hooks.suppressDoubleClick(now + DBLCLICK_SUPPRESS_MS);
        var engine = hooks.engine();
        if (engine.on_double_click(hooks.panelId, false)) {
          Promise.resolve()
            .then(function () {
              return engine.fetch_and_draw(hooks.panelId, hooks.tag);
            })
            .then(hooks.reloaded, hooks.reloadFailed);
        }
        return;
      }
      lastTap = { time: now, x: p.x, y: p.y };
    }

    function onEnd(e) {
      var engine = hooks.engine();
      if (!engine) return;
      var ended = null;
      for (var i = 0; i < e.changedTouches.length; i++) {
        if (ids.indexOf(e.changedTouches[i].identifier) !== -1) {
          ended = e.changedTouches[i];
          break;
        }
      }
      if (!ended) return;
      cancelLongPress();
      if (pinch) {
        // The remaining finger stays inert until a new touch begins.
        pinch = false;
        pan = false;
        pinchDist = 0;
        ids = [];
        return;
      }
      ids = ids.filter(function (id) {
        return id !== ended.identifier;
      });
      if (pan) {
        endPan(engine);
      } else if (crosshair) {
        preventDefault(e);
        dismissCrosshair(engine);
      } else if (!moved) {
        tap(e, ended);
      }
    }

    function onCancel(e) {
      for (var i = 0; i < e.changedTouches.length; i++) {
        var id = e.changedTouches[i].identifier;
        ids = ids.filter(function (x) {
          return x !== id;
        });
      }
      cancelLongPress();
      var engine = hooks.engine();
      if (crosshair) {
        crosshair = false;
        if (engine) engine.on_mouse_leave(hooks.panelId);
        hooks.hideTooltip();
      }
      if (pan) {
        pan = false;
        if (engine) engine.on_mouse_up(hooks.panelId, hooks.tag);
      }
      pinch = false;
      moved = false;
      lastTap = null;
    }

    canvas.addEventListener('touchstart', onStart, { passive: true });
    canvas.addEventListener('touchmove', onMove, { passive: true });
    canvas.addEventListener('touchend', onEnd, { passive: false });
    canvas.addEventListener('touchcancel', onCancel, { passive: true });
  }

  return { attach: attach };
})();
