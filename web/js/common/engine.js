// Loads the graph engine for both pages. The loader fetches its WebAssembly binary
// relative to itself; the promise answers the module once it is ready.
var BrenvikEngine = (function () {
  'use strict';

  function load() {
    return import('/js/brenvik_wasm.js').then(function (mod) {
      return Promise.resolve(mod.default()).then(function () {
        return mod;
      });
    });
  }

  return { load: load };
})();
