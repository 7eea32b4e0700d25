// Dashboard bootstrap: turns the embedded tag lists into sidebar rows before the
// dashboard script runs. Tags are inserted as text only. An unreadable embed throws
// here and leaves both lists empty; the dashboard script still runs.
(function () {
  'use strict';

  var data = JSON.parse(document.getElementById('tags-data').textContent);

  function fill(listId, tags, type) {
    var list = document.getElementById(listId);
    if (!list) return;
    list.textContent = '';
    if (!Array.isArray(tags) || tags.length === 0) {
      var empty = document.createElement('li');
      empty.className = 'tag-empty';
      empty.textContent = 'none';
      list.appendChild(empty);
      return;
    }
    var rows = document.createDocumentFragment();
    for (var i = 0; i < tags.length; i++) {
      var tag = String(tags[i]);
      var li = document.createElement('li');
      li.setAttribute('data-tag', tag);
      li.setAttribute('data-type', type);
      li.className = type + '-tag';

      var name = document.createElement('span');
      name.className = 'tag-name';
      name.textContent = tag;
      name.title = tag;

      var health = document.createElement('span');
      health.className = 'tag-health';

      var door = document.createElement('button');
      door.type = 'button';
      door.className = 'sidebar-popout';
      door.setAttribute('aria-label', 'Open in separate window');
      door.title = 'Open in separate window';
      door.textContent = '\u2197';

      li.appendChild(name);
      li.appendChild(health);
      li.appendChild(door);
      rows.appendChild(li);
    }
    list.appendChild(rows);
  }

  fill('server-list', data.servers, 'server');
  fill('client-list', data.clients, 'client');
})();
