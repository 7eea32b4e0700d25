// The stale warning of graph panels, for both pages: the engine decides from the page's
// clock whether a panel following the live edge has gone quiet and draws the warning on
// its overlay. Whether the upstream still lists the tag is read from the dashboard page's
// tag list, fetched again only while some panel is stale, at most once a minute.
var BrenvikStale = (function () {
  'use strict';

  var LIST_CHECK_MS = 60000;

  var listed = null;  // {client: Set, server: Set} from the last tag list read; null before
  var checkedAt = -Infinity;
  var checking = false;

  function readList(data) {
    if (!data || typeof data !== 'object') return null;
    return {
      client: new Set(Array.isArray(data.clients) ? data.clients : []),
      server: new Set(Array.isArray(data.servers) ? data.servers : []),
    };
  }

  function tagsData(doc) {
    var el = doc.getElementById('tags-data');
    if (!el) return null;
    try {
      return JSON.parse(el.textContent);
    } catch (_) {
      return null;
    }
  }

  // The dashboard page already holds the list it was rendered with.
  if (typeof document !== 'undefined') listed = readList(tagsData(document));

  function isListed(type, tag) {
    if (!listed) return true;  // unknown: nothing to say
    var set = type === 'server' ? listed.server : listed.client;
    return set.has(tag);
  }

  function checkList() {
    if (checking || Date.now() - checkedAt < LIST_CHECK_MS || typeof DOMParser !== 'function') return;
    checking = true;
    checkedAt = Date.now();
    fetch('/')
      .then(function (r) {
        return r.ok ? r.text() : null;
      })
      .then(function (html) {
        if (html === null) return;
        var fresh = readList(tagsData(new DOMParser().parseFromString(html, 'text/html')));
        if (fresh) listed = fresh;
      })
      .catch(function () {
        // the previous list stands
      })
      .then(function () {
        checking = false;
      });
  }

  // Updates one panel's warning; answers whether it is stale.
  function update(engine, id, type, tag) {
    if (!engine || typeof engine.update_stale !== 'function') return false;
    var note = engine.update_stale(id, Date.now(), isListed(type, tag));
    if (!note) return false;
    checkList();
    return true;
  }

  return { update: update };
})();
