// Range statistics of a graph panel, for both pages. CTRL + drag (⌘ + drag on macOS)
// selects a span of time on one panel, SHIFT + CTRL on every panel; the header's range
// button arms the next drag instead (one finger on a touch screen). The engine draws the span
// on the panel's overlay and computes the figures; this script shows them in a card over
// the panel. A plain click on the panel, or the card's close button, clears the range.
var BrenvikRangeSelect = (function () {
  'use strict';

  var CLICK_SLOP_PX = 4;
  var CARD_MARGIN_PX = 8;

  var panels = [];  // every attached panel's handle, for selections on all of them

  function modifier(e) {
    return e.ctrlKey || e.metaKey;
  }

  function cardHtml(stats) {
    var rows = [
      ['Start', stats.start + ' UTC'],
      ['End', stats.end + ' UTC'],
      ['\u0394t', stats.span],
      ['Records', String(stats.records)],
      ['Sequences', stats.first_sequence + '\u2013' + stats.last_sequence],
    ].concat(stats.rows || []);
    var html =
      '<div class="range-stats-head"><span class="range-stats-title">Range statistics</span>' +
      '<button type="button" class="range-stats-all" title="Same range on every panel" ' +
      'aria-label="Same range on every panel">All panels</button>' +
      '<button type="button" class="range-stats-close" title="Close range statistics" ' +
      'aria-label="Close range statistics">\u00d7</button></div><dl class="range-stats-rows">';
    rows.forEach(function (r) {
      html += '<div><dt>' + BrenvikControls.escapeHtml(r[0]) + '</dt><dd>' + BrenvikControls.escapeHtml(r[1]) + '</dd></div>';
    });
    return html + '</dl>';
  }

  // o: engine(), id, panel (the element the card is placed in), canvas, armButton (or null).
  function attach(o) {
    var handle = { o: o, card: null, clear: clear, show: show };
    var selecting = null;  // {x0, every}
    var press = null;      // a plain press that may turn out a click

    function engine() {
      return o.engine();
    }

    function localX(clientX) {
      return clientX - o.canvas.getBoundingClientRect().left;
    }

    function removeCard() {
      if (handle.card) handle.card.remove();
      handle.card = null;
    }

    function clear() {
      removeCard();
      var e = engine();
      if (e) e.clear_range(o.id);
    }

    function place(card, centreX) {
      var box = o.panel.getBoundingClientRect();
      var canvasBox = o.canvas.getBoundingClientRect();
      var w = card.offsetWidth;
      var h = card.offsetHeight;
      // In the panel, and within the window where the panel is partly scrolled away.
      var minLeft = Math.max(CARD_MARGIN_PX, CARD_MARGIN_PX - box.left);
      var maxLeft = Math.min(box.width, window.innerWidth - box.left) - w - CARD_MARGIN_PX;
      var left = Math.max(minLeft, Math.min(centreX + canvasBox.left - box.left - w / 2, maxLeft));
      var top = canvasBox.top - box.top + CARD_MARGIN_PX;
      var maxTop = Math.min(box.height, window.innerHeight - box.top) - h - CARD_MARGIN_PX;
      top = Math.max(Math.max(CARD_MARGIN_PX, CARD_MARGIN_PX - box.top), Math.min(top, maxTop));
      card.style.left = Math.round(left) + 'px';
      card.style.top = Math.round(top) + 'px';
    }

    // The card for the engine's current range on this panel; none when it holds no record.
    function show(centreX) {
      removeCard();
      var e = engine();
      var stats = e ? e.range_stats(o.id) : null;
      if (!stats) return;
      var card = document.createElement('div');
      card.className = 'range-stats';
      card.setAttribute('role', 'dialog');
      card.setAttribute('aria-label', 'Range statistics');
      card.innerHTML = cardHtml(stats);
      card.querySelector('.range-stats-close').addEventListener('click', function (ev) {
        ev.stopPropagation();
        clear();
      });
      card.querySelector('.range-stats-all').addEventListener('click', function (ev) {
        ev.stopPropagation();
        var span = handle.span;
        if (span) finish(span.x0, span.x1, true);
      });
      // Presses on the card are the card's, not the graph's.
      ['mousedown', 'touchstart', 'dblclick', 'wheel'].forEach(function (type) {
        card.addEventListener(type, function (ev) {
          ev.stopPropagation();
        }, { passive: true });
      });
      o.panel.appendChild(card);
      handle.card = card;
      place(card, centreX);
    }

    function update(x) {
      var e = engine();
      if (e && selecting) e.select_range(o.id, selecting.x0, x, selecting.every);
    }

    function finish(x0, x1, every) {
      var e = engine();
      if (!e || !e.select_range(o.id, x0, x1, every)) return;
      handle.span = { x0: x0, x1: x1 };
      var centre = (x0 + x1) / 2;
      if (!every) {
        show(centre);
        return;
      }
      // Each panel shows its own figures for the same time, its card where it is.
      panels.forEach(function (p) {
        if (!p.o.canvas.isConnected) return;
        p.show(p === handle ? centre : p.o.canvas.getBoundingClientRect().width / 2);
      });
    }

    // ---- Mouse: caught on the way down, before the graph's own handlers pan. ----

    o.panel.addEventListener('mousedown', function (e) {
      if (e.button !== 0 || e.target !== o.canvas) return;
      if (!modifier(e) && !armed()) {
        press = { x: e.clientX, y: e.clientY };
        return;
      }
      e.stopPropagation();
      e.preventDefault();
      disarm();
      var x = localX(e.clientX);
      selecting = { x0: x, every: e.shiftKey };
      update(x);
    }, true);

    window.addEventListener('mousemove', function (e) {
      if (!selecting) return;
      e.stopPropagation();
      update(localX(e.clientX));
    }, true);

    window.addEventListener('mouseup', function (e) {
      if (selecting) {
        var s = selecting;
        selecting = null;
        e.stopPropagation();
        finish(s.x0, localX(e.clientX), s.every);
        return;
      }
      if (press && Math.abs(e.clientX - press.x) <= CLICK_SLOP_PX && Math.abs(e.clientY - press.y) <= CLICK_SLOP_PX &&
          e.target === o.canvas) {
        clear();
      }
      press = null;
    }, true);

    // ---- Touch: the armed header button turns the next one-finger drag into a selection.

    function armed() {
      return o.armButton && o.armButton.getAttribute('aria-pressed') === 'true';
    }

    function disarm() {
      if (o.armButton) o.armButton.setAttribute('aria-pressed', 'false');
    }

    if (o.armButton) {
      o.armButton.addEventListener('click', function (e) {
        e.stopPropagation();
        o.armButton.setAttribute('aria-pressed', armed() ? 'false' : 'true');
      });
    }

    o.panel.addEventListener('touchstart', function (e) {
      if (!armed() || e.touches.length !== 1 || e.target !== o.canvas) return;
      e.stopPropagation();
      e.preventDefault();
      var x = localX(e.touches[0].clientX);
      selecting = { x0: x, every: false, touch: true, last: x };
      update(x);
    }, { capture: true, passive: false });

    o.panel.addEventListener('touchmove', function (e) {
      if (!selecting || !selecting.touch) return;
      e.stopPropagation();
      e.preventDefault();
      selecting.last = localX(e.touches[0].clientX);
      update(selecting.last);
    }, { capture: true, passive: false });

    function endTouch(e) {
      if (!selecting || !selecting.touch) return;
      e.stopPropagation();
      var s = selecting;
      selecting = null;
      disarm();
      if (e.type === 'touchend') finish(s.x0, s.last, false);
      else clear();
    }
    o.panel.addEventListener('touchend', endTouch, true);
    o.panel.addEventListener('touchcancel', endTouch, true);

    panels.push(handle);
    return function detach() {
      panels = panels.filter(function (p) {
        return p !== handle;
      });
      removeCard();
    };
  }

  return { attach: attach };
})();
