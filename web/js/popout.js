// Pop-out page script. For now it manages the theme only; the graph arrives with the
// graph engine.
(function () {
  'use strict';

  var THEME_KEY = 'brenvik.theme';
  var root = document.documentElement;

  function storageGet(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (_) {
      return null;
    }
  }

  function storageSet(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (_) {
      // storage unavailable: the choice lasts for this page only
    }
  }

  function isTheme(t) {
    return t === 'light' || t === 'dark';
  }

  function currentTheme() {
    var attr = root.getAttribute('data-theme');
    if (isTheme(attr)) return attr;
    var stored = storageGet(THEME_KEY);
    return isTheme(stored) ? stored : 'light';
  }

  function setTheme(theme) {
    root.setAttribute('data-theme', theme);
    storageSet(THEME_KEY, theme);
    var dark = theme === 'dark';
    var sun = document.querySelector('.theme-toggle .icon-sun');
    var moon = document.querySelector('.theme-toggle .icon-moon');
    if (sun) sun.classList.toggle('icon-hidden', dark);
    if (moon) moon.classList.toggle('icon-hidden', !dark);
    var button = document.querySelector('.theme-toggle');
    if (button) button.setAttribute('aria-pressed', dark ? 'true' : 'false');
  }

  function init() {
    var button = document.querySelector('.theme-toggle');
    if (button) {
      button.addEventListener('click', function () {
        setTheme(currentTheme() === 'dark' ? 'light' : 'dark');
      });
    }
    var stored = storageGet(THEME_KEY);
    if (isTheme(stored)) setTheme(stored);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', init);
  } else {
    init();
  }
})();
