// Export of a graph panel, for both pages: its records as CSV (the records in view; with
// SHIFT every record the panel holds) and its picture as PNG (the canvas at the device
// pixel ratio, with its overlay, under a title strip naming the tag, its type and the time
// range, in the page's theme). Files are named brenvik-<type>-<tag>-<first>-<last>.<ext>
// after the first and last sequence they hold.
var BrenvikExport = (function () {
  'use strict';

  var STRIP_CSS = 28;

  function safe(text) {
    return String(text).replace(/[^A-Za-z0-9_-]/g, '_');
  }

  function fileName(type, tag, first, last, ext) {
    return 'brenvik-' + safe(type) + '-' + safe(tag) + '-' + safe(first) + '-' + safe(last) + '.' + ext;
  }

  function download(blob, name) {
    var url = URL.createObjectURL(blob);
    var a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
    // After the click has handed the file over.
    setTimeout(function () {
      URL.revokeObjectURL(url);
    }, 0);
  }

  // The sequences of the first and last data rows: the second column of each.
  function sequenceRange(csv) {
    var lines = csv.split('\r\n').filter(function (l) {
      return l !== '';
    });
    if (lines.length < 2) return null;
    var seq = function (line) {
      return line.split(',')[1];
    };
    return [seq(lines[1]), seq(lines[lines.length - 1])];
  }

  function csv(o, whole) {
    var engine = o.engine();
    var text = engine ? engine.export_csv(o.id, whole) : '';
    var range = text ? sequenceRange(text) : null;
    if (!range) return;
    download(new Blob([text], { type: 'text/csv;charset=utf-8' }), fileName(o.type, o.tag, range[0], range[1], 'csv'));
  }

  // The canvas and its overlay under a strip with the title, at the canvas's own pixels.
  function picture(o) {
    var engine = o.engine();
    var view = engine ? engine.view_state(o.id) : null;
    if (!view) return null;
    var canvas = o.canvas;
    var ratio = canvas.clientWidth > 0 ? canvas.width / canvas.clientWidth : 1;
    var strip = Math.round(STRIP_CSS * ratio);
    var out = document.createElement('canvas');
    out.width = canvas.width;
    out.height = canvas.height + strip;
    var ctx = out.getContext('2d');
    var style = getComputedStyle(document.documentElement);
    ctx.fillStyle = style.getPropertyValue('--color-canvas-bg').trim() || '#ffffff';
    ctx.fillRect(0, 0, out.width, out.height);
    ctx.fillStyle = style.getPropertyValue('--color-text-primary').trim() || '#000000';
    ctx.font = 'bold ' + Math.round(12 * ratio) + 'px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    var title = o.tag + ' (' + o.type + ')  ' + view.first + ' \u2013 ' + view.last + ' UTC';
    ctx.fillText(title, Math.round(10 * ratio), strip / 2);
    ctx.drawImage(canvas, 0, strip);
    var overlay = canvas.parentNode && canvas.parentNode.querySelector('.panel-overlay');
    if (overlay && overlay.width === canvas.width && overlay.height === canvas.height) ctx.drawImage(overlay, 0, strip);
    return { canvas: out, view: view };
  }

  function png(o) {
    var made = picture(o);
    if (!made) return;
    made.canvas.toBlob(function (blob) {
      if (blob) download(blob, fileName(o.type, o.tag, made.view.first_sequence, made.view.last_sequence, 'png'));
    }, 'image/png');
  }

  // o: engine(), id, tag, type, canvas, host, before.
  function controls(o) {
    var group = document.createElement('span');
    group.className = 'export-controls';
    group.appendChild(
      BrenvikControls.button('panel-export-csv', 'CSV', 'Download the records in view as CSV',
        'Download the records in view as CSV (SHIFT: every record the panel holds)', function (e) {
          csv(o, e.shiftKey);
        })
    );
    group.appendChild(
      BrenvikControls.button('panel-export-png', 'PNG', 'Download the graph as PNG', 'Download the graph as a PNG picture', function () {
        png(o);
      })
    );
    o.host.insertBefore(group, o.before && o.before.parentNode === o.host ? o.before : null);
  }

  return { controls: controls, fileName: fileName, picture: picture };
})();
