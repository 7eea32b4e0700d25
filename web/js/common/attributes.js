// Attribute buttons of a graph panel, for both pages. Colours come from the engine in the
// current series mode and are cached per tag type, so an activation after a theme switch
// takes the new mode's colour rather than the one captured when the button was built.
var BrenvikAttributes = (function () {
  'use strict';

  // Throws when the engine's answer is unavailable or unreadable.
  function list(engine, type) {
    var attrs = JSON.parse(engine.get_attributes(type));
    if (!Array.isArray(attrs)) throw new Error('attribute list is not an array');
    return attrs;
  }

  function colours(attrs) {
    var map = Object.create(null);
    attrs.forEach(function (a) {
      if (a && typeof a.name === 'string') map[a.name] = a.color;
    });
    return map;
  }

  function paint(button, colour) {
    var c = colour == null ? '' : String(colour);
    button.style.backgroundColor = c;
    button.style.borderColor = c;
  }

  function build(container, attrs) {
    attrs.forEach(function (a) {
      if (!a || typeof a.name !== 'string') return;
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'attr-btn';
      b.setAttribute('data-attr', a.name);
      b.textContent = a.name;
      if (a.default_active) {
        b.classList.add('active');
        paint(b, a.color);
      }
      container.appendChild(b);
    });
  }

  // A click on a button: the engine may refuse (the last active attribute), and then
  // nothing changes.
  function toggle(engine, panelId, button, cache) {
    var name = button.getAttribute('data-attr');
    if (!engine.toggle_attribute(panelId, name)) return;
    if (button.classList.contains('active')) {
      button.classList.remove('active');
      paint(button, null);
    } else {
      button.classList.add('active');
      paint(button, cache ? cache[name] : null);
    }
  }

  function repaint(container, cache) {
    container.querySelectorAll('.attr-btn').forEach(function (b) {
      var active = b.classList.contains('active');
      paint(b, active && cache ? cache[b.getAttribute('data-attr')] : null);
    });
  }

  return { list: list, colours: colours, build: build, toggle: toggle, repaint: repaint };
})();
