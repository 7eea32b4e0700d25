// The engine module's size: the two files the server serves, as they are and gzipped (what
// a front that compresses them sends), beside the 200 KB target for the .wasm.
// Usage: node bench/wasm_size.mjs [build dir]; exits 1 when the .wasm is above the target.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const TARGET_BYTES = 200_000;
const dir = path.join(path.resolve(process.argv[2] || 'build'), 'engine');
const kb = (n) => `${(n / 1000).toFixed(1)} KB`;

let wasmBytes = 0;
for (const name of ['brenvik_wasm_bg.wasm', 'brenvik_wasm.js']) {
  const bytes = fs.readFileSync(path.join(dir, name));
  if (name.endsWith('.wasm')) wasmBytes = bytes.length;
  const gzipped = zlib.gzipSync(bytes, { level: 6 }).length;
  console.log(`${name.padEnd(22)} ${String(bytes.length).padStart(7)} bytes (${kb(bytes.length)}), gzip -6 ${kb(gzipped)}`);
}
console.log(`target: .wasm <= ${kb(TARGET_BYTES)}; ${(wasmBytes / TARGET_BYTES).toFixed(2)} x target`);
if (wasmBytes > TARGET_BYTES) {
  console.log(`MISSED: ${kb(wasmBytes)} is above ${kb(TARGET_BYTES)}`);
  process.exitCode = 1;
}
