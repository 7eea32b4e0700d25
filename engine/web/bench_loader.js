
// Benchmark build only: synthetic states and timings from inside the module.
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
