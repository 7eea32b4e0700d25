// Local storage for both pages. Every access is wrapped: storage that is unavailable
// (private mode, disabled, quota) is ignored and the choice lasts for this page only.
var BrenvikStorage = (function () {
  'use strict';

  return {
    get: function (key) {
      try {
        return window.localStorage.getItem(key);
      } catch (_) {
        return null;
      }
    },
    set: function (key, value) {
      try {
        window.localStorage.setItem(key, value);
      } catch (_) {
        // unavailable: not remembered
      }
    },
  };
})();
