// Small pieces the pages' added controls share: a header button and HTML escaping.
var BrenvikControls = (function () {
  'use strict';

  // A button with its accessible name and hover title; a click does not reach the panel.
  function button(className, text, label, title, onClick) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.textContent = text;
    b.title = title;
    b.setAttribute('aria-label', label);
    b.addEventListener('click', function (e) {
      e.stopPropagation();
      onClick(e);
    });
    return b;
  }

  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  return { button: button, escapeHtml: escapeHtml };
})();
