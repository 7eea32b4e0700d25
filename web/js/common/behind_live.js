// The behind-live badge of a graph panel, for both pages: a button that exists only while
// the panel's view trails the newest buffered record, saying by how much, and that takes
// the view back to the live edge the way a double-click does.
var BrenvikBehindLive = (function () {
  'use strict';

  var UNITS = [
    { ms: 86400000, word: 'd' },
    { ms: 3600000, word: 'h' },
    { ms: 60000, word: 'min' },
    { ms: 1000, word: 's' },
  ];

  // The largest unit with at least one whole count, rounded down, so the badge never
  // claims more distance than there is: 59 999 ms is "59 s", 90 min is "1 h".
  function words(ms) {
    var n = Math.max(0, Number(ms) || 0);
    for (var i = 0; i < UNITS.length; i++) {
      if (n >= UNITS[i].ms || i === UNITS.length - 1) return Math.floor(n / UNITS[i].ms) + ' ' + UNITS[i].word;
    }
    return '0 s';
  }

  function distance(engine, id) {
    if (!engine || typeof engine.behind_live_ms !== 'function') return -1;
    try {
      return Number(engine.behind_live_ms(id));
    } catch (_) {
      return -1;
    }
  }

  // o: engine, id, host (the element the button lives in), before (the element it goes in
  // front of, or null for the end), title, reset(shiftKey). Inserts, updates or removes
  // the button; a panel at the live edge has none in the document at all.
  function update(o) {
    if (!o.host) return;
    var button = o.host.querySelector('.behind-live');
    var ms = distance(o.engine, o.id);
    if (!(ms >= 0)) {
      if (button) button.remove();
      return;
    }
    var text = words(ms) + ' behind live';
    if (!button) {
      button = document.createElement('button');
      button.type = 'button';
      button.className = 'behind-live';
      button.title = o.title;
      button.addEventListener('click', function (e) {
        e.stopPropagation();
        o.reset(e.shiftKey);
      });
      o.host.insertBefore(button, o.before && o.before.parentNode === o.host ? o.before : null);
    }
    if (button.textContent !== text) {
      button.textContent = text;
      button.setAttribute('aria-label', text + ': back to live');
    }
  }

  // Calls `refresh` after each pointer event that may have moved the view of `canvas`: not
  // after a plain hover, which moves nothing and comes many times a second.
  function watch(canvas, refresh) {
    ['mousemove', 'mouseup', 'mouseleave', 'wheel', 'touchmove', 'touchend', 'touchcancel'].forEach(function (type) {
      canvas.addEventListener(
        type,
        function (e) {
          if (type !== 'mousemove' || e.buttons) refresh();
        },
        { passive: true }
      );
    });
  }

  return { words: words, update: update, watch: watch };
})();
