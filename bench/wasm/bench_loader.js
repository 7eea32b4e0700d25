
// Benchmark build only: synthetic states and timings from inside the module.
brenvikRawExtras.push((api, m, { texts, outText, outWords }) => {
  Object.assign(api, {
    bench_fill: (id, count) => m._brenvik_bench_fill(...texts(id), count) !== 0,
    bench_fill_pan: (id) => m._brenvik_bench_fill_pan(...texts(id)) !== 0,
    bench_fill_live: (id) => m._brenvik_bench_fill_live(...texts(id)) !== 0,
    bench_fill_episodes: (id, count, episodes) => m._brenvik_bench_fill_episodes(...texts(id), count, episodes) !== 0,
    bench_episodes_ms: (id, repeats) => m._brenvik_bench_episodes_ms(...texts(id), repeats),
    bench_live_tag: (i) => (m._brenvik_bench_live_tag(i), outText()),
    bench_live_answer: () => (m._brenvik_bench_live_answer(), outText()),
    bench_fnv1a32: (bytes) => m._brenvik_bench_fnv1a32(...texts(bytes)) >>> 0,
    bench_body_size: (body) => m._brenvik_bench_body_size(...texts(body)) >>> 0,
    bench_body_view: (size) => {
      const ptr = m._brenvik_bench_body_view(size) >>> 0;
      return m.HEAPU8.subarray(ptr, ptr + size);
    },
    bench_body_view_fnv1a32: () => m._brenvik_bench_body_view_fnv1a32() >>> 0,
    bench_read_series: (body, repeats) => {
      const ms = m._brenvik_bench_read_series(...texts(body), repeats);
      const [series, rows] = outWords();
      return { ms, series, rows };
    },
    bench_poll_apply: (tick, body) => m._brenvik_bench_poll_apply(tick, ...texts(body)),
    bench_panel_state: (id) => {
      if (m._brenvik_bench_panel_state(...texts(id)) === 0) {
        return { found: false, buffer: 0, seq_max: 0, view_start: 0, view_size: 0, at_live: false, live_cursor: '' };
      }
      const [buffer, viewSize, atLive] = outWords();
      const at = (m._brenvik_out(2) >>> 0) >>> 3;
      const [seqMax, viewStart] = m.HEAPF64.subarray(at, at + 2);
      return { found: true, buffer, seq_max: seqMax, view_start: viewStart, view_size: viewSize, at_live: atLive !== 0,
        live_cursor: outText() };
    },
  });
});
export function bench_fill(panel_id, count) {
  return guarded(false, (api) => api.bench_fill(asText(panel_id), Number(count) >>> 0));
}
export function bench_fill_pan(panel_id) {
  return guarded(false, (api) => api.bench_fill_pan(asText(panel_id)));
}
export function bench_fill_live(panel_id) {
  return guarded(false, (api) => api.bench_fill_live(asText(panel_id)));
}
export function bench_fill_episodes(panel_id, count, episodes) {
  return guarded(false, (api) => api.bench_fill_episodes(asText(panel_id), Number(count) >>> 0, Number(episodes) >>> 0));
}
export function bench_episodes_ms(panel_id, repeats) {
  return guarded(-1, (api) => api.bench_episodes_ms(asText(panel_id), Number(repeats) >>> 0));
}
export function bench_live_tag(i) {
  return guarded('', (api) => api.bench_live_tag(Number(i) >>> 0));
}
export function bench_live_answer() {
  return guarded('', (api) => api.bench_live_answer());
}
export function bench_fnv1a32(bytes) {
  return guarded(0, (api) => api.bench_fnv1a32(asText(bytes)));
}
// The body goes to the module as it is given: a string or a Uint8Array.
export function bench_body_size(body) {
  return guarded(-1, (api) => api.bench_body_size(body));
}
export function bench_body_view(size) {
  return guarded(null, (api) => api.bench_body_view(Number(size) >>> 0));
}
export function bench_body_view_fnv1a32() {
  return guarded(0, (api) => api.bench_body_view_fnv1a32());
}
export function bench_read_series(body, repeats) {
  return guarded(null, (api) => api.bench_read_series(asText(body), Number(repeats) >>> 0));
}
export function bench_panel_state(panel_id) {
  return guarded(null, (api) => api.bench_panel_state(asText(panel_id)));
}
// The steps of poll_tick, driven by the page instead of fetch.
export function bench_poll_begin() {
  return guarded(0, (api) => api.poll_begin());
}
export function bench_poll_next(tick) {
  return guarded('', (api) => api.poll_next(Number(tick) >>> 0));
}
export function bench_poll_apply(tick, body) {
  return guarded(-1, (api) => api.bench_poll_apply(Number(tick) >>> 0, asText(body)));
}
export function bench_poll_end(tick) {
  return guarded(null, (api) => api.poll_end(Number(tick) >>> 0));
}
