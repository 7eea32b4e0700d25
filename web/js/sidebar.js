// Dashboard sidebar: drawer, filter, errors-only chip and the periodic health sweep of
// every tag's error counters. It never depends on the graph engine, so it keeps working
// when the engine is absent or fails to load.
var BrenvikSidebar = (function () {
  'use strict';

  var LOG = '[brenvik] ';
  var ERRORS_ONLY_KEY = 'brenvik.errorsOnly';
  var HEALTH_CONCURRENCY = 8;
  var DEFAULT_HEALTH_REFRESH_SECS = 60;
  var NARROW_QUERY = '(max-width: 899px)';
  // setTimeout fires at once beyond this delay; a huge configured pause is capped here.
  var MAX_TIMEOUT_MS = 2147483647;

  var serverList = null;
  var clientList = null;
  var filterInput = null;
  var errorsOnly = false;
  var filterQueued = false;

  function readTagsData() {
    var el = document.getElementById('tags-data');
    if (!el) return null;
    try {
      return JSON.parse(el.textContent);
    } catch (_) {
      return null;
    }
  }

  // ---- Drawer ----

  function setDrawer(open) {
    document.body.classList.toggle('sidebar-open', open);
    var toggle = document.querySelector('.sidebar-toggle');
    if (toggle) toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  function isDrawerOpen() {
    return document.body.classList.contains('sidebar-open');
  }

  function closeDrawer() {
    setDrawer(false);
  }

  // ---- Sidebar filter ----
  //
  // A full pass over every row runs only when the query or the errors-only view changes.
  // Between passes the counts behind the chip, the all-clear rows and the pending hint are
  // kept per list as rows are classified, and a classified row alone is re-checked, so a
  // health answer costs the same with 50 rows as with 10,000.

  // The query and view the rows' `hidden` state was last computed for.
  var appliedQuery = null;
  var appliedErrorsOnly = false;
  // Per list: the list, its tagged, erroring, unclassified and visible tagged rows, and its
  // all-clear row once made.
  var listStates = [];
  var noMatchesRow = null;
  // Rows classified since the last pass, re-checked on the next frame.
  var changedRows = [];

  function normalizeQuery(query) {
    return String(query == null ? '' : query).toLowerCase().trim();
  }

  // A row made by the filter itself ("no matches", "✓ no errors"), created on first need.
  function helperRow(list, className, text) {
    var li = document.createElement('li');
    li.className = className;
    li.textContent = text;
    li.hidden = true;
    list.appendChild(li);
    return li;
  }

  // Writing `hidden` even with its current value invalidates the row's style; during a
  // sweep of thousands of rows that turned every filter pass into a full relayout.
  function setHidden(el, hidden) {
    if (el.hidden !== hidden) el.hidden = hidden;
  }

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function classification(errs) {
    return errs === '1' || errs === '0' ? errs : null;
  }

  function rowVisible(li, errs) {
    return li.getAttribute('data-tag').toLowerCase().indexOf(appliedQuery) !== -1 && (!appliedErrorsOnly || errs === '1');
  }

  function fullPass(q) {
    appliedQuery = q;
    appliedErrorsOnly = errorsOnly;
    changedRows = [];
    var restricted = q !== '' || errorsOnly;
    listStates.forEach(function (state) {
      state.tagged = 0;
      state.erroring = 0;
      state.unclassified = 0;
      state.visible = 0;
      var rows = state.list.children;
      for (var i = 0; i < rows.length; i++) {
        var li = rows[i];
        if (!li.hasAttribute('data-tag')) {
          // The all-clear row is settled below from the counts.
          if (li !== state.clear) setHidden(li, restricted);
          continue;
        }
        state.tagged++;
        var errs = classification(li.getAttribute('data-errs'));
        if (errs === '1') state.erroring++;
        else if (errs === null) state.unclassified++;
        var visible = rowVisible(li, errs);
        setHidden(li, !visible);
        if (visible) state.visible++;
      }
    });
  }

  // Re-checks the rows classified since the last pass; their counts are already kept.
  function recheckChangedRows() {
    var rows = changedRows;
    changedRows = [];
    for (var i = 0; i < rows.length; i++) {
      var li = rows[i];
      var state = stateOf(li);
      if (!state) continue;
      var visible = rowVisible(li, classification(li.getAttribute('data-errs')));
      if (visible === !li.hidden) continue;
      setHidden(li, !visible);
      state.visible += visible ? 1 : -1;
    }
  }

  // The chip, the all-clear and "no matches" rows and the pending hint, from the counts.
  function paintSummary() {
    var anyVisible = false;
    var clearShowing = false;
    var erroring = 0;
    var unclassified = 0;
    listStates.forEach(function (state) {
      erroring += state.erroring;
      unclassified += state.unclassified;
      if (state.visible > 0) anyVisible = true;
      var showClear = errorsOnly && state.tagged > 0 && state.erroring === 0 && state.unclassified === 0;
      if (showClear && !state.clear) state.clear = helperRow(state.list, 'health-clear', '\u2713 no errors');
      if (state.clear) setHidden(state.clear, !showClear);
      if (showClear) clearShowing = true;
    });

    var showNoMatches = appliedQuery !== '' && !anyVisible && !clearShowing;
    if (serverList) {
      if (showNoMatches && !noMatchesRow) noMatchesRow = helperRow(serverList, 'no-matches', 'no matches');
      if (noMatchesRow) {
        // Keep it last, after any all-clear row created since.
        if (showNoMatches && noMatchesRow !== serverList.lastElementChild) serverList.appendChild(noMatchesRow);
        setHidden(noMatchesRow, !showNoMatches);
      }
    }

    var chip = document.querySelector('.error-filter-chip');
    if (chip) {
      var pressed = errorsOnly ? 'true' : 'false';
      if (chip.getAttribute('aria-pressed') !== pressed) chip.setAttribute('aria-pressed', pressed);
      var count = chip.querySelector('.chip-count');
      if (count) setText(count, String(erroring));
    }
    var pending = document.querySelector('.health-pending');
    if (pending) setHidden(pending, !(errorsOnly && unclassified > 0));
  }

  function applyTagFilter(query) {
    fullPass(normalizeQuery(query));
    paintSummary();
  }

  function stateOf(li) {
    for (var i = 0; i < listStates.length; i++) {
      if (listStates[i].list === li.parentNode) return listStates[i];
    }
    return null;
  }

  // Sets a row's classification and keeps its list's counts; the row's visibility and
  // the summary follow on the next frame.
  function classifyRow(li, errs) {
    var before = classification(li.getAttribute('data-errs'));
    li.setAttribute('data-errs', errs);
    var state = stateOf(li);
    if (!state || before === errs) return;
    if (before === '1') state.erroring--;
    else if (before === null) state.unclassified--;
    if (errs === '1') state.erroring++;
    changedRows.push(li);
  }

  function currentQuery() {
    return filterInput ? filterInput.value : '';
  }

  // Any number of requests within one frame give one filter pass, over every row only
  // when the box's value no longer matches the applied query.
  function requestFilter() {
    if (filterQueued) return;
    filterQueued = true;
    window.requestAnimationFrame(function () {
      filterQueued = false;
      var q = normalizeQuery(currentQuery());
      if (q !== appliedQuery || errorsOnly !== appliedErrorsOnly) fullPass(q);
      else recheckChangedRows();
      paintSummary();
    });
  }

  function setupSidebar() {
    serverList = document.getElementById('server-list');
    clientList = document.getElementById('client-list');
    filterInput = document.querySelector('.tag-filter');
    listStates = [serverList, clientList]
      .filter(function (list) {
        return list;
      })
      .map(function (list) {
        return { list: list, tagged: 0, erroring: 0, unclassified: 0, visible: 0, clear: null };
      });

    var toggle = document.querySelector('.sidebar-toggle');
    if (toggle) {
      toggle.addEventListener('click', function () {
        setDrawer(!isDrawerOpen());
      });
    }
    var backdrop = document.querySelector('.sidebar-backdrop');
    if (backdrop) backdrop.addEventListener('click', closeDrawer);
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && isDrawerOpen()) closeDrawer();
    });
    if (window.matchMedia) {
      var narrow = window.matchMedia(NARROW_QUERY);
      if (narrow.addEventListener) {
        narrow.addEventListener('change', function () {
          document.body.classList.add('drawer-instant');
          window.requestAnimationFrame(function () {
            window.requestAnimationFrame(function () {
              document.body.classList.remove('drawer-instant');
            });
          });
        });
      }
    }

    if (filterInput) {
      filterInput.addEventListener('input', function () {
        applyTagFilter(filterInput.value);
      });
    }

    errorsOnly = BrenvikStorage.get(ERRORS_ONLY_KEY) === '1';
    var chip = document.querySelector('.error-filter-chip');
    if (chip) {
      chip.addEventListener('click', function () {
        errorsOnly = !errorsOnly;
        BrenvikStorage.set(ERRORS_ONLY_KEY, errorsOnly ? '1' : '0');
        applyTagFilter(currentQuery());
      });
    }

    applyTagFilter(currentQuery());
  }

  // ---- Health sweep ----

  function counter(body, name) {
    var n = Number(body[name]);
    return Number.isFinite(n) ? n : 0;
  }

  // [label, counter]: each counter is shown by its initial.
  var METRICS = {};
  Object.keys(BRENVIK_HEALTH_COUNTERS).forEach(function (type) {
    METRICS[type] = BRENVIK_HEALTH_COUNTERS[type].map(function (name) {
      return [name.charAt(0), name];
    });
  });

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function hasErrors(type, body) {
    if (!isObject(body)) return false;
    return (METRICS[type] || []).some(function (m) {
      return counter(body, m[1]) > 0;
    });
  }

  // 9999, 12.3k, 100k, 1.2M. toFixed rounds the double's exact value, ties upward.
  function compactCount(n) {
    if (n < 10000) return String(n);
    var q = n < 1000000 ? n / 1000 : n / 1000000;
    var unit = n < 1000000 ? 'k' : 'M';
    var text = q >= 100 ? q.toFixed(0) : q.toFixed(1);
    if (text.slice(-2) === '.0') text = text.slice(0, -2);
    return text + unit;
  }

  function paintHealth(li, type, body) {
    var line = li.querySelector('.tag-health');
    if (!line) return;
    line.textContent = '';
    if (!isObject(body)) return;
    var metrics = METRICS[type] || [];
    var present = metrics.some(function (m) {
      return Object.prototype.hasOwnProperty.call(body, m[1]);
    });
    if (!present) return;
    metrics.forEach(function (m, i) {
      if (i > 0) line.appendChild(document.createTextNode('  '));
      var value = counter(body, m[1]);
      var span = document.createElement('span');
      span.className = value > 0 ? 'health-warn' : 'health-ok';
      var exact = Object.prototype.hasOwnProperty.call(body, m[1]) ? String(body[m[1]]) : '0';
      span.title = m[1] + ': ' + exact;
      span.textContent = m[0] + ': ' + compactCount(value);
      line.appendChild(span);
    });
  }

  function checkRow(li) {
    var tag = li.getAttribute('data-tag');
    var type = li.getAttribute('data-type');
    var url = '/api/status?tag=' + encodeURIComponent(tag) + '&type=' + encodeURIComponent(type);
    return fetch(url)
      .then(function (res) {
        // Not a success: the row stays as it was and is asked again next sweep.
        if (!res.ok) return;
        return res.json().then(function (body) {
          classifyRow(li, hasErrors(type, body) ? '1' : '0');
          paintHealth(li, type, body);
          requestFilter();
        });
      })
      .catch(function (err) {
        console.warn(LOG + 'status fetch failed for ' + tag + ':', err);
      });
  }

  function sweep() {
    var rows = [];
    [serverList, clientList].forEach(function (list) {
      if (list) rows = rows.concat(Array.prototype.slice.call(list.querySelectorAll('li[data-tag]')));
    });
    var next = 0;
    function worker() {
      if (next >= rows.length) return Promise.resolve();
      var li = rows[next++];
      return checkRow(li).then(worker);
    }
    var workers = [];
    for (var i = 0; i < Math.min(HEALTH_CONCURRENCY, rows.length); i++) workers.push(worker());
    return Promise.all(workers);
  }

  function healthPauseMs() {
    var data = readTagsData();
    var secs = data && typeof data === 'object' ? Number(data.tag_health_refresh_secs) : NaN;
    if (!(secs >= 1)) secs = DEFAULT_HEALTH_REFRESH_SECS;
    return Math.min(secs * 1000, MAX_TIMEOUT_MS);
  }

  function startHealthLoop() {
    var pauseMs = healthPauseMs();
    function run() {
      sweep().then(function () {
        window.setTimeout(run, pauseMs);
      });
    }
    run();
  }

  function isNarrow() {
    return !!(window.matchMedia && window.matchMedia(NARROW_QUERY).matches);
  }

  return {
    setup: setupSidebar,
    startHealthLoop: startHealthLoop,
    closeDrawer: closeDrawer,
    isNarrow: isNarrow,
  };
})();
