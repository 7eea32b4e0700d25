// Light/dark theme for both pages: the toggle, the stored choice and the engine's canvas
// colours, which are read from the style sheet's custom properties so that the canvas
// always matches the page (including the operating system's preference).
var BrenvikTheme = (function () {
  'use strict';

  var THEME_KEY = 'brenvik.theme';
  var root = document.documentElement;
  // The style sheet's contrast palette answers the same query; the engine's series
  // colours follow it through their contrast modes.
  var moreContrast = window.matchMedia ? window.matchMedia('(prefers-contrast: more)') : null;

  function isTheme(t) {
    return t === 'light' || t === 'dark';
  }

  // Under an OS dark preference with nothing stored this answers "light" while the page
  // shows dark colours, so the first toggle sets an explicit "dark".
  function current() {
    var attr = root.getAttribute('data-theme');
    if (isTheme(attr)) return attr;
    var stored = BrenvikStorage.get(THEME_KEY);
    return isTheme(stored) ? stored : 'light';
  }

  function paintToggle(theme) {
    var dark = theme === 'dark';
    var sun = document.querySelector('.theme-toggle .icon-sun');
    var moon = document.querySelector('.theme-toggle .icon-moon');
    if (sun) sun.classList.toggle('icon-hidden', dark);
    if (moon) moon.classList.toggle('icon-hidden', !dark);
    var button = document.querySelector('.theme-toggle');
    if (button) button.setAttribute('aria-pressed', dark ? 'true' : 'false');
  }

  // Pushes the page's canvas colours into the engine. `hooks`: engine() → the engine or
  // null, log (console prefix), afterSeriesTheme() (refresh colour caches and buttons),
  // redraw() (repaint the page's panels).
  function syncCanvas(hooks) {
    var engine = hooks.engine();
    if (!engine || typeof engine.set_canvas_theme !== 'function') return;
    var style = window.getComputedStyle(root);
    var read = function (name) {
      return style.getPropertyValue(name).trim();
    };
    var theme = {
      bg: read('--color-canvas-bg'),
      grid: read('--color-canvas-grid'),
      axis: read('--color-canvas-axis'),
      crosshair: read('--color-canvas-crosshair'),
      edge: read('--color-canvas-edge'),
      fetching: read('--color-fetching'),
      dim: read('--color-canvas-dim'),
    };
    try {
      engine.set_canvas_theme(JSON.stringify(theme));
    } catch (err) {
      console.warn(hooks.log + 'set_canvas_theme failed:', err);
      return;
    }
    if (typeof engine.set_series_theme === 'function') {
      // The computed marker follows the OS preference too, where current() would not.
      var mode = read('--color-canvas-mode') === 'dark' ? 'dark' : 'light';
      if (moreContrast && moreContrast.matches) mode += '-contrast';
      try {
        engine.set_series_theme(mode);
      } catch (err) {
        console.warn(hooks.log + 'set_series_theme failed:', err);
      }
    }
    hooks.afterSeriesTheme();
    if (typeof engine.redraw_panel === 'function') hooks.redraw();
  }

  // Wires the toggle, applies a stored choice, follows OS colour scheme changes while no
  // explicit theme is set and contrast preference changes always.
  function setup(hooks) {
    var sync = function () {
      syncCanvas(hooks);
    };
    var set = function (theme) {
      root.setAttribute('data-theme', theme);
      BrenvikStorage.set(THEME_KEY, theme);
      paintToggle(theme);
      sync();
    };
    var button = document.querySelector('.theme-toggle');
    if (button) {
      button.addEventListener('click', function () {
        set(current() === 'dark' ? 'light' : 'dark');
      });
    }
    var stored = BrenvikStorage.get(THEME_KEY);
    if (isTheme(stored)) set(stored);
    if (window.matchMedia) {
      var media = window.matchMedia('(prefers-color-scheme: dark)');
      if (media.addEventListener) {
        media.addEventListener('change', function () {
          if (!root.getAttribute('data-theme')) sync();
        });
      }
    }
    if (moreContrast && moreContrast.addEventListener) moreContrast.addEventListener('change', sync);
    return sync;
  }

  return { current: current, setup: setup };
})();
