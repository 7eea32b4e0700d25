// Retry cycle after a failed first load, for both pages: wait, then a few spaced
// attempts, then give up with a visible status. Attempts are not serialised.
var BrenvikRetry = (function () {
  'use strict';

  var DELAY_MS = 3000;
  var INTERVAL_MS = 10000;
  var ATTEMPTS = 5;

  // o: tag; attempt() → promise; status(text); timer(id) records the pending timer (the
  // wait, then the interval) so that its owner can stop it; succeeded(); failed(n, err).
  function start(o) {
    var wait = window.setTimeout(function () {
      o.status('Retrying...');
      var count = 0;
      var id = window.setInterval(function () {
        count++;
        if (count > ATTEMPTS) {
          window.clearInterval(id);
          o.timer(null);
          o.status('Failed to load ' + o.tag);
          return;
        }
        var n = count;
        Promise.resolve().then(o.attempt).then(
          function () {
            window.clearInterval(id);
            o.timer(null);
            o.status('');
            o.succeeded();
          },
          function (err) {
            o.failed(n, err);
          }
        );
      }, INTERVAL_MS);
      o.timer(id);
    }, DELAY_MS);
    o.timer(wait);
  }

  return { start: start };
})();
