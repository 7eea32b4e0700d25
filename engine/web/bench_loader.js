
// Benchmark build only: the synthetic fill hook.
export function bench_fill(panel_id, count) {
  return guarded(false, (api) => api.bench_fill(asText(panel_id), Number(count) >>> 0));
}
