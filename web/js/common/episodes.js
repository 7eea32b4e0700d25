// Error episodes of a graph panel, for both pages: the count and the previous / next
// buttons in the panel header, and the read-out row under the crosshair tooltip while the
// pointer is over an episode. The engine finds the episodes and moves the view.
var BrenvikEpisodes = (function () {
  'use strict';

  var PREV_TITLE = 'Previous episode';
  var NEXT_TITLE = 'Next episode';
  var NONE_EARLIER = 'No earlier episode';
  var NONE_LATER = 'No later episode';

  var readout = null;

  function countText(n) {
    return n + (n === 1 ? ' episode' : ' episodes');
  }

  // o: engine(), id, host, before, extra (an element to end the group with, or null),
  // moved() (after the view moved). Returns the controls' refresh function.
  function controls(o) {
    var group = document.createElement('span');
    group.className = 'incident-controls';
    var count = document.createElement('span');
    count.className = 'episode-count';
    var busy = false;

    function step(way, b, idle, none) {
      var engine = o.engine();
      if (!engine || busy) return;
      busy = true;
      b.setAttribute('aria-busy', 'true');
      Promise.resolve(engine.step_episode(o.id, way))
        .then(function (moved) {
          var title = moved ? idle : none;
          b.title = title;
          b.setAttribute('aria-label', title);
        })
        .catch(function () {})
        .then(function () {
          busy = false;
          b.removeAttribute('aria-busy');
          o.moved();
        });
    }

    var prev = BrenvikControls.button('episode-prev', '\u2039', PREV_TITLE, PREV_TITLE, function () {
      next.title = NEXT_TITLE;
      next.setAttribute('aria-label', NEXT_TITLE);
      step(-1, prev, PREV_TITLE, NONE_EARLIER);
    });
    var next = BrenvikControls.button('episode-next', '\u203a', NEXT_TITLE, NEXT_TITLE, function () {
      prev.title = PREV_TITLE;
      prev.setAttribute('aria-label', PREV_TITLE);
      step(1, next, NEXT_TITLE, NONE_LATER);
    });
    group.appendChild(count);
    group.appendChild(prev);
    group.appendChild(next);
    if (o.extra) group.appendChild(o.extra);
    o.host.insertBefore(group, o.before && o.before.parentNode === o.host ? o.before : null);

    return function refresh() {
      var engine = o.engine();
      var n = engine && typeof engine.episode_count === 'function' ? Number(engine.episode_count(o.id)) : -1;
      var text = n >= 0 ? countText(n) : '';
      if (count.textContent !== text) count.textContent = text;
    };
  }

  function readoutElement() {
    if (!readout || !readout.isConnected) {
      readout = document.createElement('div');
      readout.className = 'episode-readout';
      readout.setAttribute('role', 'status');
      document.body.appendChild(readout);
    }
    return readout;
  }

  function hideReadout() {
    if (readout) readout.style.display = 'none';
  }

  // Shows the hovered record's episode under the tooltip `tip` (above it when there is no
  // room below); hides it when the record belongs to none or the tooltip is hidden.
  function showReadout(engine, id, tip) {
    var episode = engine && tip && tip.style.display !== 'none' ? engine.hovered_episode(id) : null;
    if (!episode) {
      hideReadout();
      return;
    }
    var el = readoutElement();
    var html =
      '<div class="episode-readout-head">' +
      BrenvikControls.escapeHtml((episode.outage ? 'Outage ' : 'Episode ') + episode.start + ' \u00b7 ' + episode.duration) +
      '</div>';
    var colours = [];
    (episode.totals || []).forEach(function (t) {
      if (!(Number(t.value) > 0)) return;
      colours.push(t.color);
      html +=
        '<div class="tooltip-row"><span class="tooltip-dot"></span><span class="tooltip-name">' +
        BrenvikControls.escapeHtml(t.name) + '</span><span class="tooltip-value">' + BrenvikControls.escapeHtml(String(t.value)) + '</span></div>';
    });
    el.innerHTML = html;
    var dots = el.querySelectorAll('.tooltip-dot');
    for (var i = 0; i < dots.length; i++) dots[i].style.backgroundColor = String(colours[i]);
    el.style.display = 'block';
    var box = tip.getBoundingClientRect();
    var h = el.offsetHeight;
    var top = box.bottom + 4;
    if (top + h > window.innerHeight - 8) top = Math.max(8, box.top - h - 4);
    el.style.left = box.left + 'px';
    el.style.top = top + 'px';
    el.style.minWidth = box.width + 'px';
  }

  return { controls: controls, countText: countText, showReadout: showReadout, hideReadout: hideReadout };
})();
