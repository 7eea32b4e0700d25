// Pop-out page script: one graph of one tag in a window of its own. It loads the graph
// engine, registers the one panel, builds the attribute buttons, keeps the canvas sized
// to the window, follows the live edge, retries a failed first load, and handles mouse,
// wheel and touch input, the tooltip and the theme.
(function () {
  'use strict';

  var LOG = '[popout] ';
  var PANEL_ID = 'popout';

  var TAG = '';
  var TAG_TYPE = 'client';
  try {
    var data = JSON.parse(document.getElementById('popout-data').textContent);
    if (data && typeof data === 'object') {
      if (typeof data.tag === 'string') TAG = data.tag;
      if (typeof data.type === 'string') TAG_TYPE = data.type;
    }
  } catch (err) {
    console.error(LOG + 'Failed to parse popout-data:', err);
  }

  var engine = null;
  var canvas = document.getElementById('graph');
  var canvasBox = document.querySelector('.popout-canvas-wrap') || (canvas && canvas.parentElement) || canvas;
  var tooltip = document.getElementById('popout-tooltip');
  var statusEl = document.getElementById('popout-status');
  var attrBar = document.getElementById('attr-bar');
  var headerTop = document.querySelector('.popout-header-top');
  var following = false;
  var lastCss = { w: 0, h: 0, bw: 0, bh: 0 };
  var colourCache = Object.create(null);

  function setStatus(text) {
    if (statusEl) statusEl.textContent = text;
  }

  // ---- The address: this panel's attributes and pinned view, after its query ----

  var restore = BrenvikAddress.parsePopout(location.hash);
  var addressFrame = null;

  function activeNames() {
    return attrBar
      ? Array.prototype.map.call(attrBar.querySelectorAll('.attr-btn.active'), function (b) {
          return b.getAttribute('data-attr');
        })
      : [];
  }

  function scheduleAddressUpdate() {
    if (addressFrame !== null || !engine) return;
    addressFrame = window.requestAnimationFrame(function () {
      addressFrame = null;
      try {
        BrenvikAddress.replace(BrenvikAddress.formatRest(BrenvikAddress.panelState(engine, PANEL_ID, TAG_TYPE, activeNames())).replace(/^\./, ''));
      } catch (err) {
        console.warn(LOG + 'Address update failed:', err);
      }
    });
  }

  // The attributes and view the address asked for, once, after the first load.
  function applyRestore() {
    var asked = restore;
    restore = null;
    if (!asked || !engine) return Promise.resolve();
    if (asked.attributes && attrBar) BrenvikAddress.applyAttributes(engine, PANEL_ID, attrBar, asked.attributes, colourCache);
    return Promise.resolve(asked.view ? engine.restore_view(PANEL_ID, asked.view.first, asked.view.size) : null).then(updateBadge);
  }

  function updateBadge() {
    if (!engine) return;
    BrenvikIncidents.refresh();
    BrenvikAddress.labelCanvas(engine, PANEL_ID, TAG, canvas);
    scheduleAddressUpdate();
    BrenvikBehindLive.update({
      engine: engine,
      id: PANEL_ID,
      host: headerTop,
      // Right after the status: the incident controls end the row.
      before: headerTop && headerTop.querySelector('.incident-controls'),
      title: 'Back to live',
      reset: resetToLive,
    });
  }

  // ---- Loading and following ----

  // A load of the one panel; success clears the status, a failure is logged with `text`
  // and passed on.
  function load(text) {
    if (!engine) return Promise.reject(new Error('WASM not loaded'));
    return Promise.resolve()
      .then(function () {
        return engine.fetch_and_draw(PANEL_ID, TAG);
      })
      .then(
        function () {
          setStatus('');
          if (restore) applyRestore();
          else updateBadge();
        },
        function (err) {
          console.warn(LOG + text, err);
          updateBadge();
          throw err;
        }
      );
  }

  function fetchAndDraw() {
    return load('Fetch failed:');
  }

  // After a reset: no retry cycle follows a failure.
  function reloadAfterReset(text) {
    load(text).catch(function () {});
  }

  // A double-click, or a click on the behind-live badge: back to the live edge, reloaded.
  function resetToLive(shiftKey) {
    if (!engine.on_double_click(PANEL_ID, shiftKey)) return;
    updateBadge();
    reloadAfterReset('Re-fetch after dblclick failed:');
  }

  // Overlapping retry attempts may both succeed; the loop starts once.
  function startFollowing() {
    if (following) return;
    following = true;
    console.log(LOG + 'Auto-refresh started for tag "' + TAG + '"');
    BrenvikPanel.follow({
      engine: function () {
        return engine;
      },
      delay: function () {
        return BrenvikPanel.pollDelay(engine, [PANEL_ID], function () {
          return LOG + 'suggested_refresh_ms failed:';
        });
      },
      failed: function () {
        // a failed tick is retried by the next one
      },
      after: updateBadge,
    });
  }

  function startRetry() {
    BrenvikRetry.start({
      tag: TAG,
      attempt: fetchAndDraw,
      status: setStatus,
      timer: function () {},
      succeeded: startFollowing,
      failed: function () {},
    });
  }

  // ---- Attribute buttons ----

  function refreshColourCache() {
    if (!engine || typeof engine.get_attributes !== 'function') return;
    try {
      colourCache = BrenvikAttributes.colours(BrenvikAttributes.list(engine, TAG_TYPE));
    } catch (_) {
      // keep the previous colours
    }
  }

  function buildButtons() {
    if (!attrBar) return;
    var attrs;
    try {
      if (typeof engine.get_attributes !== 'function') throw new Error('get_attributes missing');
      attrs = BrenvikAttributes.list(engine, TAG_TYPE);
    } catch (err) {
      console.error(LOG + 'Failed to load attributes:', err);
      return;
    }
    colourCache = BrenvikAttributes.colours(attrs);
    attrBar.textContent = '';
    BrenvikAttributes.build(attrBar, attrs);
  }

  function onAttributeClick(e) {
    var button = e.target.closest ? e.target.closest('.attr-btn') : null;
    if (!button || !engine) return;
    BrenvikAttributes.toggle(engine, PANEL_ID, button, colourCache);
    scheduleAddressUpdate();
  }

  // ---- Canvas sizing ----

  function sizeCanvas() {
    if (!canvas) return;
    var box = canvasBox.getBoundingClientRect();
    var cssW = Math.max(Math.floor(box.width), 1);
    var cssH = Math.max(Math.floor(box.height), 1);
    var ratio = window.devicePixelRatio || 1;
    if (Math.floor(cssW * ratio) === lastCss.bw && Math.floor(cssH * ratio) === lastCss.bh && cssW === lastCss.w && cssH === lastCss.h) {
      return;
    }
    lastCss = BrenvikPanel.fitCanvas(canvas, cssW, cssH);
    if (!engine) return;
    try {
      engine.resize_panel(PANEL_ID, lastCss.bw, lastCss.bh, lastCss.w, lastCss.h);
    } catch (err) {
      console.error(LOG + 'resize error:', err);
    }
  }

  var requestSizing = BrenvikPanel.oncePerFrame(sizeCanvas);

  // ---- Pointer input ----

  function wireCanvas() {
    BrenvikPanel.wireCanvas({
      engine: function () {
        return engine;
      },
      id: PANEL_ID,
      tag: TAG,
      canvas: canvas,
      tooltip: tooltip,
      log: LOG,
      // A pan ends wherever the button is released.
      releaseOnWindow: true,
      reset: resetToLive,
      refresh: updateBadge,
      reloaded: function () {
        setStatus('');
        updateBadge();
      },
    });
  }

  // ---- Engine ----

  function onEngineLoaded(mod, syncTheme) {
    engine = mod;
    console.log(LOG + 'WASM module loaded');
    // Buttons first: the header has its final height before the canvas box is measured.
    buildButtons();
    sizeCanvas();
    if (!engine.register_panel(PANEL_ID, canvas, TAG_TYPE, TAG)) {
      console.error(LOG + 'Failed to register panel');
      setStatus('Error: panel registration failed');
      return;
    }
    // Sizing before registration had no panel to tell; tell it now.
    try {
      engine.resize_panel(PANEL_ID, lastCss.bw, lastCss.bh, lastCss.w, lastCss.h);
    } catch (err) {
      console.error(LOG + 'resize error:', err);
    }
    BrenvikPanel.attachTools({
      engine: function () {
        return engine;
      },
      id: PANEL_ID,
      tag: TAG,
      type: TAG_TYPE,
      panel: canvasBox,
      canvas: canvas,
      host: headerTop,
      before: null,
      tooltip: tooltip,
      moved: updateBadge,
    });
    syncTheme();
    setStatus('Loading...');
    fetchAndDraw().then(startFollowing, function () {
      console.warn(LOG + 'Initial fetch failed, starting retry cycle');
      startRetry();
    });
  }

  function start() {
    if (canvas) wireCanvas();
    window.addEventListener('resize', requestSizing);
    if (typeof ResizeObserver === 'function' && canvasBox) new ResizeObserver(requestSizing).observe(canvasBox);
    if (attrBar) attrBar.addEventListener('click', onAttributeClick);
    var syncTheme = BrenvikTheme.setup({
      log: LOG,
      engine: function () {
        return engine;
      },
      afterSeriesTheme: function () {
        refreshColourCache();
        if (attrBar) BrenvikAttributes.repaint(attrBar, colourCache);
      },
      redraw: function () {
        try {
          engine.redraw_panel(PANEL_ID);
        } catch (_) {
          // the previous picture stays
        }
      },
    });
    setStatus('Loading...');
    BrenvikEngine.load().then(
      function (mod) {
        onEngineLoaded(mod, syncTheme);
      },
      function (err) {
        console.error(LOG + 'Failed to load WASM module:', err);
        setStatus('Error: WASM failed to load');
      }
    );
  }

  start();
})();
