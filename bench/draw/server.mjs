// A tiny static server for the engine's browser checks and benchmarks (draw, pan, series): the engine
// files under /js/ (as the real server serves them), the pages under /bench/, uPlot under
// /vendor/, and a synthetic /api/data. Every answer carries the dashboard's security policy;
// with `isolated`, also the headers that make the page cross-origin isolated, so that its
// performance.now() resolves 5 µs instead of 100 µs (sub-millisecond benchmarks).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');

export const CSP = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; " +
  "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

const TYPES = {
  '.js': 'application/javascript', '.mjs': 'application/javascript', '.wasm': 'application/wasm',
  '.html': 'text/html; charset=utf-8', '.css': 'text/css',
};

// Client or server records 10 s apart, counters rising, ending at a fixed time.
export function syntheticRecords(type, count) {
  const end = Date.UTC(2026, 11, 15, 0, 40, 0) / 1000;
  const records = [];
  const totals = [0, 0, 0, 0, 0, 0];
  for (let i = 0; i < count; i++) {
    const t = new Date((end - (count - 1 - i) * 10) * 1000).toISOString();
    const wave = Math.sin(i / 40);
    for (let k = 0; k < 6; k++) totals[k] += Math.round((k < 2 ? 1000 : 3) * (1.2 + Math.sin(i / (25 + 7 * k) + k)));
    if (type === 'server') {
      records.push({ timestamp: t, sequence: 1000 + i, packets_received: totals[0], packets_sent: totals[1],
        invalid_key: totals[2], decode_error: totals[3], recv_error: totals[4], send_error: totals[5] });
    } else {
      const avg = Math.round(22e6 + 6e6 * wave + 1e6 * Math.sin(i / 3));
      records.push({ timestamp: t, sequence: 1000 + i, rtt_avg_ns: avg, rtt_min_ns: avg - 4e6, rtt_max_ns: avg + 9e6,
        rtt_p50_ns: avg - 1e6, rtt_p90_ns: avg + 5e6, rtt_p95_ns: avg + 6e6, rtt_p99_ns: avg + 8e6,
        sent: totals[0], received: totals[1], lost: totals[2], reordered: totals[3], duplicated: totals[4] });
    }
  }
  return { records, seq_min: 1000, seq_max: 1000 + count - 1, global_seq_min: 1000, global_seq_max: 1000 + count - 1 };
}

export function startServer({ wasmDir, port = 0, isolated = false }) {
  const files = {
    '/js/brenvik_wasm.js': path.join(wasmDir, 'brenvik_wasm.js'),
    '/js/brenvik_wasm_bg.wasm': path.join(wasmDir, 'brenvik_wasm_bg.wasm'),
    '/vendor/uPlot.esm.js': path.join(ROOT, 'node_modules/uplot/dist/uPlot.esm.js'),
    '/vendor/uPlot.min.css': path.join(ROOT, 'node_modules/uplot/dist/uPlot.min.css'),
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const headers = { 'Content-Security-Policy': CSP, 'X-Content-Type-Options': 'nosniff' };
    if (isolated) {
      headers['Cross-Origin-Opener-Policy'] = 'same-origin';
      headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
    }
    if (url.pathname === '/favicon.ico') {
      res.writeHead(204, headers);
      res.end();
      return;
    }
    if (url.pathname === '/api/data') {
      const type = url.searchParams.get('type') === 'server' ? 'server' : 'client';
      const tag = url.searchParams.get('tag') || '';
      if (tag === 'html-answer') {
        res.writeHead(200, { ...headers, 'Content-Type': 'text/html' });
        res.end('{"records":[]}');
        return;
      }
      const limit = Math.min(Number(url.searchParams.get('limit')) || 600, 600);
      res.writeHead(200, { ...headers, 'Content-Type': 'application/json' });
      res.end(JSON.stringify(syntheticRecords(type, tag === 'one-record' ? 1 : limit)));
      return;
    }
    let file = files[url.pathname];
    if (!file && url.pathname.startsWith('/bench/')) {
      const name = path.basename(url.pathname);
      file = path.join(HERE, 'static', name);
    }
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404, headers);
      res.end();
      return;
    }
    res.writeHead(200, { ...headers, 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => resolve({ server, port: server.address().port }));
  });
}
