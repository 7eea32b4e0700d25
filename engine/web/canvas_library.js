// The JS half of the canvas surface and the host, linked into the module as a library.
// The contexts live in a table owned by the loader (Module.brenvikCanvases), keyed by
// the handle the engine holds.
mergeInto(LibraryManager.library, {
  $brenvikText: function (ptr, len) {
    if (!Module.brenvikDecoder) Module.brenvikDecoder = new TextDecoder();
    // NOTE: decode from a copy-free view taken now; memory growth replaces HEAPU8.
    return Module.brenvikDecoder.decode(HEAPU8.subarray(ptr, ptr + len));
  },

  brenvik_canvas_replay__deps: ['$brenvikText'],
  brenvik_canvas_replay: function (handle, cmdPtr, count, strPtr, strLen) {
    const ctx = Module.brenvikCanvases.get(handle);
    if (!ctx) return;
    const c = HEAPF64.subarray(cmdPtr >> 3, (cmdPtr >> 3) + count);
    const strs = strLen > 0 ? brenvikText(strPtr, strLen).split('\0') : [];
    const joins = ['miter', 'round', 'bevel'];
    const caps = ['butt', 'round', 'square'];
    const aligns = ['left', 'right', 'center', 'start', 'end'];
    const baselines = ['alphabetic', 'top', 'middle', 'bottom'];
    let s = 0;
    let i = 0;
    while (i < count) {
      switch (c[i++]) {
        case 1:
          try { ctx.setTransform(c[i], c[i + 1], c[i + 2], c[i + 3], c[i + 4], c[i + 5]); } catch (e) { /* ignored */ }
          i += 6;
          break;
        case 2: ctx.fillStyle = strs[s++]; break;
        case 3: ctx.strokeStyle = strs[s++]; break;
        case 4: ctx.lineWidth = c[i++]; break;
        case 5: ctx.lineJoin = joins[c[i++]]; break;
        case 6: ctx.lineCap = caps[c[i++]]; break;
        case 7: ctx.font = strs[s++]; break;
        case 8: ctx.textAlign = aligns[c[i++]]; break;
        case 9: ctx.textBaseline = baselines[c[i++]]; break;
        case 10: ctx.fillRect(c[i], c[i + 1], c[i + 2], c[i + 3]); i += 4; break;
        case 11: ctx.beginPath(); break;
        case 12: ctx.moveTo(c[i], c[i + 1]); i += 2; break;
        case 13: ctx.lineTo(c[i], c[i + 1]); i += 2; break;
        case 14: {
          const x = c[i], y = c[i + 1], r = c[i + 2];
          i += 3;
          // A sub-path per circle, so no connecting line joins consecutive markers.
          ctx.moveTo(x + r, y);
          try { ctx.arc(x, y, r, 0, 2 * Math.PI); } catch (e) { /* ignored */ }
          break;
        }
        case 15: ctx.stroke(); break;
        case 16: ctx.fill(); break;
        case 17:
          try { ctx.fillText(strs[s], c[i], c[i + 1]); } catch (e) { /* ignored */ }
          s++;
          i += 2;
          break;
        case 18: ctx.clearRect(c[i], c[i + 1], c[i + 2], c[i + 3]); i += 4; break;
        default:
          return;  // an unknown opcode means the stream is out of step: stop the frame
      }
    }
  },

  brenvik_canvas_release: function (handle) {
    Module.brenvikCanvases.delete(handle);
  },

  brenvik_canvas_client_size: function (handle, out) {
    const ctx = Module.brenvikCanvases.get(handle);
    const canvas = ctx ? ctx.canvas : undefined;
    if (typeof HTMLCanvasElement === 'undefined' || !(canvas instanceof HTMLCanvasElement)) return 0;
    HEAPF64[out >> 3] = canvas.clientWidth;
    HEAPF64[(out >> 3) + 1] = canvas.clientHeight;
    return 1;
  },

  brenvik_canvas_set_size: function (handle, width, height) {
    const ctx = Module.brenvikCanvases.get(handle);
    const canvas = ctx ? ctx.canvas : undefined;
    if (typeof HTMLCanvasElement === 'undefined' || !(canvas instanceof HTMLCanvasElement)) return;
    canvas.width = width >>> 0;
    canvas.height = height >>> 0;
  },

  brenvik_device_pixel_ratio: function () {
    return typeof window !== 'undefined' && typeof window.devicePixelRatio === 'number' ? window.devicePixelRatio : 1.0;
  },

  brenvik_console__deps: ['$brenvikText'],
  brenvik_console: function (level, ptr, len) {
    const line = brenvikText(ptr, len);
    if (level === 2) console.error(line);
    else if (level === 1) console.warn(line);
    else console.log(line);
  },
});
