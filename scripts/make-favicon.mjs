#!/usr/bin/env node
// Draws the site icon (a rounded tile with three rising bars) and writes it as an ICO
// with one 32x32 32-bit image: 6 + 16 + 40 + 4096 + 128 = 4286 bytes.
// Usage: node scripts/make-favicon.mjs [out.ico]   (default web/favicon.ico)
import { writeFileSync } from 'node:fs';

const N = 32;
const SS = 4; // supersamples per axis, for smooth edges

const lerp = (a, b, t) => a + (b - a) * t;
const TOP = [0x4f, 0xc3, 0xf7]; // client accent
const BOTTOM = [0x26, 0xa6, 0x9a]; // server accent

function insideRoundedRect(x, y, x0, y0, x1, y1, r) {
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

const BARS = [
  [7.5, 17, 12.5, 25],
  [13.5, 11, 18.5, 25],
  [19.5, 6, 24.5, 25],
];

// Straight (non-premultiplied) RGBA per pixel, top row first.
function pixel(px, py) {
  let tile = 0;
  let bar = 0;
  for (let sy = 0; sy < SS; sy++) {
    for (let sx = 0; sx < SS; sx++) {
      const x = px + (sx + 0.5) / SS;
      const y = py + (sy + 0.5) / SS;
      if (!insideRoundedRect(x, y, 1, 1, 31, 31, 7)) continue;
      tile++;
      if (BARS.some(([x0, y0, x1, y1]) => insideRoundedRect(x, y, x0, y0, x1, y1, 1.5))) bar++;
    }
  }
  if (tile === 0) return [0, 0, 0, 0];
  const t = (py + 0.5) / N;
  const bg = TOP.map((c, i) => lerp(c, BOTTOM[i], t));
  const f = bar / tile;
  const rgb = bg.map((c) => Math.round(lerp(c, 255, f)));
  return [...rgb, Math.round((255 * tile) / (SS * SS))];
}

const out = Buffer.alloc(6 + 16 + 40 + N * N * 4 + N * 4);
let o = 0;
const u8 = (v) => (out.writeUInt8(v, o), (o += 1));
const u16 = (v) => (out.writeUInt16LE(v, o), (o += 2));
const u32 = (v) => (out.writeUInt32LE(v, o), (o += 4));

// Directory: reserved, type 1 (icon), one image.
u16(0); u16(1); u16(1);
// Entry: 32x32, no palette, 1 plane, 32 bpp, image size, image offset.
u8(N); u8(N); u8(0); u8(0); u16(1); u16(32); u32(40 + N * N * 4 + N * 4); u32(22);
// BITMAPINFOHEADER: height counts colour rows plus mask rows.
u32(40); u32(N); u32(N * 2); u16(1); u16(32); u32(0); u32(N * N * 4 + N * 4); u32(0); u32(0); u32(0); u32(0);
// Colour data: BGRA, bottom row first.
for (let y = N - 1; y >= 0; y--) {
  for (let x = 0; x < N; x++) {
    const [r, g, b, a] = pixel(x, y);
    u8(b); u8(g); u8(r); u8(a);
  }
}
// AND mask left clear: the alpha channel decides transparency.
o += N * 4;

const file = process.argv[2] ?? new URL('../web/favicon.ico', import.meta.url);
writeFileSync(file, out);
