// Dashboard script: loads the graph engine, creates and removes graph panels, runs the
// one page-level poll loop, retries failed first loads, keeps canvases sized, wires mouse,
// wheel and touch input, shows the tooltip and keeps the canvases in the page's theme.
// It holds no graph data: the engine owns records, viewports and drawing.
(function () {
  'use strict';

  var LOG = '[brenvik] ';
  var EMPTY_ICON =
    '<svg viewBox="0 0 24 24" width="48" height="48" aria-hidden="true" fill="none" stroke="currentColor" ' +
    'stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"><path d="M3 3v18h18"/>' +
    '<rect x="7" y="12" width="3" height="6" rx="0.5"/><rect x="12" y="8" width="3" height="10" rx="0.5"/>' +
    '<rect x="17" y="5" width="3" height="13" rx="0.5"/></svg>';

  var engine = null;
  var grid = null;
  var emptyMessage = null;
  var tooltip = null;
  var panelCounter = 0;
  var colourCache = { client: Object.create(null), server: Object.create(null) };
  var syncCanvasTheme = function () {};

  function panels() {
    return grid ? Array.prototype.slice.call(grid.querySelectorAll('.graph-panel')) : [];
  }

  function warnFailure(text) {
    return function (err) {
      console.warn(LOG + text, err);
    };
  }

  // ---- Empty state ----

  function updateEmptyState() {
    if (!grid) return;
    var any = grid.querySelector('.graph-panel') !== null;
    if (!emptyMessage || !emptyMessage.isConnected) {
      emptyMessage = grid.querySelector('.empty-message');
    }
    if (!emptyMessage && !any) {
      emptyMessage = document.createElement('div');
      emptyMessage.className = 'empty-message';
      emptyMessage.innerHTML = EMPTY_ICON;
      var h = document.createElement('h2');
      h.textContent = 'Select a tag to begin';
      var p = document.createElement('p');
      p.textContent = 'Click a server or client in the sidebar to add a graph.';
      emptyMessage.appendChild(h);
      emptyMessage.appendChild(p);
      grid.appendChild(emptyMessage);
    }
    if (emptyMessage) emptyMessage.hidden = any;
  }

  // ---- Colours of the attribute buttons ----

  function refreshColourCache(type) {
    if (!engine || typeof engine.get_attributes !== 'function') return;
    try {
      colourCache[type] = BrenvikAttributes.colours(BrenvikAttributes.list(engine, type));
    } catch (_) {
      // keep the previous colours
    }
  }

  function repaintButtons() {
    panels().forEach(function (panel) {
      var bar = panel.querySelector('.panel-attributes');
      if (bar) BrenvikAttributes.repaint(bar, colourCache[panel.getAttribute('data-type')]);
    });
  }

  function redrawAll() {
    panels().forEach(function (panel) {
      var id = panel.getAttribute('data-panel-id');
      if (!id) return;
      try {
        engine.redraw_panel(id);
      } catch (_) {
        // a panel that cannot redraw keeps its previous picture
      }
    });
  }

  // ---- Canvas sizing ----

  function sizeCanvas(panel, canvas) {
    var box = panel.getBoundingClientRect();
    var header = panel.querySelector('.panel-header');
    var headerHeight = header ? header.getBoundingClientRect().height : 30;
    return BrenvikPanel.fitCanvas(canvas, Math.max(Math.floor(box.width), 1), Math.max(Math.floor(box.height - headerHeight), 1));
  }

  function resizeAll() {
    if (!engine) return;
    panels().forEach(function (panel) {
      var id = panel.getAttribute('data-panel-id');
      var canvas = panel.querySelector('canvas');
      if (!id || !canvas) return;
      try {
        var css = sizeCanvas(panel, canvas);
        engine.resize_panel(id, canvas.width, canvas.height, css.w, css.h);
      } catch (err) {
        console.error(LOG + 'WASM resize error for panel ' + id + ':', err);
      }
    });
  }

  var onWindowResize = BrenvikPanel.oncePerFrame(resizeAll);

  // ---- Poll loop ----

  function startPolling() {
    BrenvikPanel.follow({
      engine: function () {
        return engine;
      },
      delay: function () {
        var ids = grid
          ? Array.prototype.map.call(grid.querySelectorAll('.graph-panel[data-tag]'), function (panel) {
              return panel.getAttribute('data-panel-id');
            })
          : [];
        return BrenvikPanel.pollDelay(engine, ids, function (id) {
          return LOG + 'suggested_refresh_ms failed for panel ' + id + ':';
        });
      },
      failed: warnFailure('Poll tick failed:'),
      after: updateBadges,
    });
  }

  // ---- Behind-live badges ----

  function updateBadge(panel) {
    var id = panel.getAttribute('data-panel-id');
    var right = panel.querySelector('.panel-popout');
    if (!id || !right) return;
    BrenvikBehindLive.update({
      engine: engine,
      id: id,
      host: right.parentNode,
      before: right,
      title: 'Back to live (SHIFT: every panel)',
      reset: function (shiftKey) {
        resetToLive(id, panel.getAttribute('data-tag'), shiftKey);
      },
    });
  }

  // Every panel: a SHIFT gesture on one panel moves the others too.
  function updateBadges() {
    if (!engine) return;
    panels().forEach(updateBadge);
    BrenvikIncidents.refresh();
    panels().forEach(labelCanvas);
    scheduleAddressUpdate();
  }

  // ---- The address: the open panels, their attributes and pinned views ----

  var addressFrame = null;

  function activeNames(panel) {
    return Array.prototype.map.call(panel.querySelectorAll('.panel-attributes .attr-btn.active'), function (b) {
      return b.getAttribute('data-attr');
    });
  }

  function panelState(panel) {
    return BrenvikAddress.panelState(engine, panel.getAttribute('data-panel-id'), panel.getAttribute('data-type'), activeNames(panel));
  }

  // At most once per animation frame, whatever changed.
  function scheduleAddressUpdate() {
    if (addressFrame !== null || !engine) return;
    addressFrame = window.requestAnimationFrame(function () {
      addressFrame = null;
      try {
        BrenvikAddress.replace(
          BrenvikAddress.formatDashboard(
            panels().map(function (panel) {
              var state = panelState(panel);
              state.type = panel.getAttribute('data-type');
              state.tag = panel.getAttribute('data-tag');
              return state;
            })
          )
        );
      } catch (err) {
        console.warn(LOG + 'Address update failed:', err);
      }
    });
  }

  function labelCanvas(panel) {
    BrenvikAddress.labelCanvas(engine, panel.getAttribute('data-panel-id'), panel.getAttribute('data-tag'), panel.querySelector('canvas'));
  }

  // A restored panel's attributes, then its view, once its first load has arrived.
  function applyRestore(panel, id, restore) {
    if (restore.attributes) {
      BrenvikAddress.applyAttributes(engine, id, panel.querySelector('.panel-attributes'), restore.attributes, colourCache[panel.getAttribute('data-type')]);
    }
    var done = restore.view ? engine.restore_view(id, restore.view.first, restore.view.size) : Promise.resolve();
    return Promise.resolve(done).then(updateBadges);
  }

  function restoreFromAddress() {
    BrenvikAddress.parseDashboard(location.hash).forEach(function (p) {
      createPanel(p.tag, p.type, p);
    });
  }

  // The address in the clipboard; where the page may not write it, in a small field,
  // selected, for the user to copy.
  function copyLink(button) {
    var url = location.href;
    var done = function () {
      button.title = 'Link copied';
      button.setAttribute('aria-label', 'Link copied');
      setTimeout(function () {
        button.title = 'Copy a link to this view';
        button.setAttribute('aria-label', 'Copy a link to this view');
      }, 2000);
    };
    var fallback = function () {
      var field = document.querySelector('.copy-link-field');
      if (!field) {
        field = document.createElement('input');
        field.type = 'text';
        field.readOnly = true;
        field.className = 'copy-link-field';
        field.setAttribute('aria-label', 'Link to this view');
        button.parentNode.insertBefore(field, button);
      }
      field.value = url;
      field.focus();
      field.select();
    };
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      navigator.clipboard.writeText(url).then(done, fallback);
    } else {
      fallback();
    }
  }

  function addCopyLink() {
    var actions = document.querySelector('.topbar-actions');
    if (!actions) return;
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'copy-link';
    b.title = 'Copy a link to this view';
    b.setAttribute('aria-label', 'Copy a link to this view');
    // A chain-link icon: as narrow as the theme toggle beside it.
    b.innerHTML =
      '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" fill="none" stroke="currentColor" ' +
      'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M10 13a5 5 0 0 0 7.54.54l3-3a5 5 0 0 0-7.07-7.07l-1.72 1.71"/>' +
      '<path d="M14 11a5 5 0 0 0-7.54-.54l-3 3a5 5 0 0 0 7.07 7.07l1.71-1.71"/></svg>';
    b.addEventListener('click', function () {
      copyLink(b);
    });
    actions.insertBefore(b, actions.firstChild);
  }

  // ---- Panels ----

  function setStatus(id, text) {
    var el = document.getElementById(id + '_status');
    if (el) el.textContent = text;
  }

  function sidebarRow(tag, type) {
    var rows = document.querySelectorAll('.tag-list li[data-tag]');
    for (var i = 0; i < rows.length; i++) {
      if (rows[i].getAttribute('data-tag') === tag && rows[i].getAttribute('data-type') === type) return rows[i];
    }
    return null;
  }

  // From a panel's door, the pop-out takes the panel's attributes and pinned view along.
  function openPopout(tag, type, panel) {
    var width = Math.max(700, Math.round(window.innerWidth * 0.6));
    var height = Math.max(450, Math.round(window.innerHeight * 0.6));
    var url = '/popout?tag=' + encodeURIComponent(tag) + '&type=' + encodeURIComponent(type);
    var state = panel && engine ? BrenvikAddress.formatRest(panelState(panel)) : '';
    if (state) url += '#' + state.replace(/^\./, '');
    window.open(url, '_blank', 'width=' + width + ',height=' + height);
  }

  function loadAttributes(type) {
    if (typeof engine.get_attributes !== 'function') {
      console.error(LOG + 'WASM module missing get_attributes export');
      return [];
    }
    try {
      return BrenvikAttributes.list(engine, type);
    } catch (err) {
      console.error(LOG + 'Failed to load attributes for tag type ' + type, err);
      return [];
    }
  }

  function buildPanel(id, tag, type, attrs) {
    var panel = document.createElement('div');
    panel.className = 'graph-panel';
    panel.setAttribute('data-panel-id', id);
    panel.setAttribute('data-tag', tag);
    panel.setAttribute('data-type', type);

    var header = document.createElement('div');
    header.className = 'panel-header';
    var top = document.createElement('div');
    top.className = 'panel-header-top';

    var label = document.createElement('div');
    label.style.display = 'inline-flex';
    label.style.alignItems = 'center';
    label.style.gap = '6px';
    var badge = document.createElement('span');
    var server = type === 'server';
    badge.className = 'panel-badge ' + (server ? 'badge-server' : 'badge-client');
    badge.textContent = server ? 'S' : 'C';
    var name = document.createElement('span');
    name.className = 'panel-tag';
    name.textContent = tag;
    label.appendChild(badge);
    label.appendChild(name);

    var right = document.createElement('div');
    right.style.display = 'inline-flex';
    right.style.alignItems = 'center';
    var status = document.createElement('span');
    status.className = 'panel-status';
    status.id = id + '_status';
    status.textContent = 'Loading...';
    var door = document.createElement('button');
    door.type = 'button';
    door.className = 'panel-popout';
    door.setAttribute('aria-label', 'Open in separate window');
    door.title = 'Open in separate window';
    door.textContent = '\u2197';
    door.addEventListener('click', function (e) {
      e.stopPropagation();
      openPopout(tag, type, panel);
    });
    var close = document.createElement('button');
    close.type = 'button';
    close.className = 'panel-close';
    close.setAttribute('aria-label', 'Remove graph');
    close.textContent = '\u00d7';
    right.appendChild(status);
    right.appendChild(door);
    right.appendChild(close);

    top.appendChild(label);
    top.appendChild(right);
    header.appendChild(top);

    var bar = document.createElement('div');
    bar.className = 'panel-attributes';
    BrenvikAttributes.build(bar, attrs);
    bar.addEventListener('click', function (e) {
      var button = e.target.closest ? e.target.closest('.attr-btn') : null;
      if (!button || !engine) return;
      BrenvikAttributes.toggle(engine, id, button, colourCache[type]);
      scheduleAddressUpdate();
    });
    header.appendChild(bar);

    var canvas = document.createElement('canvas');
    panel.appendChild(header);
    panel.appendChild(canvas);
    wireCanvas(canvas, id, tag);
    return panel;
  }

  function startRetry(panel, id, tag, loaded) {
    BrenvikRetry.start({
      tag: tag,
      attempt: function () {
        return engine.fetch_and_draw(id, tag);
      },
      status: function (text) {
        setStatus(id, text);
      },
      timer: function (handle) {
        if (handle === null) panel.removeAttribute('data-retry-timer');
        else panel.setAttribute('data-retry-timer', String(handle));
      },
      succeeded: loaded,
      failed: function (n, err) {
        console.warn(LOG + 'Retry #' + n + ' failed for panel ' + id + ':', err);
      },
    });
  }

  // `restore`: the attributes and view an address asked for, applied after the first load.
  function createPanel(tag, type, restore) {
    if (!engine) {
      console.warn(LOG + 'WASM module not loaded yet');
      return;
    }
    panelCounter++;
    var id = 'panel_' + panelCounter;
    var attrs = loadAttributes(type);
    refreshColourCache(type);

    var panel = buildPanel(id, tag, type, attrs);
    grid.appendChild(panel);
    updateEmptyState();
    sizeCanvas(panel, panel.querySelector('canvas'));

    if (!engine.register_panel(id, panel.querySelector('canvas'), type, tag)) {
      console.error(LOG + 'Failed to register panel ' + id);
      panel.remove();
      updateEmptyState();
      return;
    }
    var row = sidebarRow(tag, type);
    if (row) row.classList.add('active');
    var door = panel.querySelector('.panel-popout');
    BrenvikPanel.attachTools({
      engine: function () {
        return engine;
      },
      id: id,
      tag: tag,
      type: type,
      panel: panel,
      canvas: panel.querySelector('canvas'),
      host: door.parentNode,
      before: door,
      tooltip: tooltip,
      moved: updateBadges,
    });
    resizeAll();
    scheduleAddressUpdate();
    var loaded = function () {
      if (restore) applyRestore(panel, id, restore);
      else updateBadges();
    };

    Promise.resolve()
      .then(function () {
        return engine.fetch_and_draw(id, tag);
      })
      .then(
        function () {
          setStatus(id, '');
          loaded();
        },
        function (err) {
          console.warn(LOG + 'Initial fetch failed for panel ' + id + ':', err);
          startRetry(panel, id, tag, loaded);
        }
      );
  }

  function removePanel(panel) {
    var id = panel.getAttribute('data-panel-id');
    var tag = panel.getAttribute('data-tag');
    var type = panel.getAttribute('data-type');
    var timer = panel.getAttribute('data-retry-timer');
    // The handle is the pending wait or the interval; timers share one id space.
    if (timer !== null) window.clearInterval(Number(timer));
    var others = panels().some(function (p) {
      return p !== panel && p.getAttribute('data-tag') === tag && p.getAttribute('data-type') === type;
    });
    if (!others) {
      var row = sidebarRow(tag, type);
      if (row) row.classList.remove('active');
    }
    if (engine && id) engine.unregister_panel(id);
    panel.remove();
    updateEmptyState();
    resizeAll();
    scheduleAddressUpdate();
  }

  // ---- Pointer input ----

  function reloadAfterReset(id, tag, text) {
    Promise.resolve()
      .then(function () {
        return engine.fetch_and_draw(id, tag);
      })
      .catch(warnFailure(text))
      .then(updateBadges);
  }

  // A double-click, or a click on a behind-live badge: back to the live edge, reloaded.
  function resetToLive(id, tag, shiftKey) {
    if (!engine.on_double_click(id, shiftKey)) return;
    updateBadges();
    if (!shiftKey) {
      reloadAfterReset(id, tag, 'Re-fetch after dblclick failed:');
      return;
    }
    grid.querySelectorAll('.graph-panel[data-panel-id][data-tag]').forEach(function (p) {
      var pid = p.getAttribute('data-panel-id');
      reloadAfterReset(pid, p.getAttribute('data-tag'), 'Re-fetch after SHIFT-dblclick failed for ' + pid + ':');
    });
  }

  function wireCanvas(canvas, id, tag) {
    BrenvikPanel.wireCanvas({
      engine: function () {
        return engine;
      },
      id: id,
      tag: tag,
      canvas: canvas,
      tooltip: tooltip,
      log: LOG,
      releaseOnWindow: false,
      reset: function (shiftKey) {
        resetToLive(id, tag, shiftKey);
      },
      refresh: updateBadges,
      reloaded: updateBadges,
    });
  }

  // ---- Clicks ----

  function onRowClick(e) {
    var li = e.target.closest ? e.target.closest('li') : null;
    if (!li) return;
    var tag = li.getAttribute('data-tag');
    var type = li.getAttribute('data-type');
    if (tag === null || type === null) return;
    if (e.target.closest('.sidebar-popout')) {
      openPopout(tag, type);
      return;
    }
    createPanel(tag, type);
    if (BrenvikSidebar.isNarrow()) BrenvikSidebar.closeDrawer();
  }

  function onGridClick(e) {
    var close = e.target.closest ? e.target.closest('.panel-close') : null;
    if (!close) return;
    var panel = close.closest('.graph-panel');
    if (panel) removePanel(panel);
  }

  // ---- Engine ----

  function loadEngine() {
    BrenvikEngine.load()
      .then(function (mod) {
        engine = mod;
        console.log(LOG + 'WASM module loaded and ready');
        startPolling();
        syncCanvasTheme();
        restoreFromAddress();
      })
      .catch(function (err) {
        console.warn(LOG + 'Failed to load WASM module \u2014 graph feature unavailable.', err);
      });
  }

  function init() {
    grid = document.getElementById('panel-grid');
    emptyMessage = grid ? grid.querySelector('.empty-message') : null;
    tooltip = document.getElementById('graph-tooltip');
    ['server-list', 'client-list'].forEach(function (listId) {
      var list = document.getElementById(listId);
      if (list) list.addEventListener('click', onRowClick);
    });
    if (grid) grid.addEventListener('click', onGridClick);
    window.addEventListener('resize', onWindowResize);
    BrenvikSidebar.setup();
    syncCanvasTheme = BrenvikTheme.setup({
      log: LOG,
      engine: function () {
        return engine;
      },
      afterSeriesTheme: function () {
        refreshColourCache('client');
        refreshColourCache('server');
        repaintButtons();
      },
      redraw: redrawAll,
    });
    addCopyLink();
    loadEngine();
    BrenvikSidebar.startHealthLoop();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', init);
  } else {
    init();
  }
})();
