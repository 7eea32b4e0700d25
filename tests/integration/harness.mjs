// Starts the real executables on loopback for integration tests and talks to them
// over real sockets.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = path.resolve(root, process.env.BUILD_DIR ?? 'build');
export const brenvikBin = path.join(buildDir, 'brenvik');

// A port nobody listens on right now.
export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function tempFile(name, text) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'brenvik-test-'));
  const file = path.join(dir, name);
  writeFileSync(file, text);
  return file;
}

// Runs a command to completion: { status, stdout, stderr }.
export function run(bin, args, { env = {}, timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { env: { ...process.env, NO_COLOR: '1', ...env } });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${bin} ${args.join(' ')} did not exit within ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
  });
}

// A long-running process whose output is collected; waitFor() resolves when a line matches.
export class Proc {
  constructor(bin, args, env = {}) {
    this.stdout = '';
    this.stderr = '';
    this.child = spawn(bin, args, { env: { ...process.env, NO_COLOR: '1', ...env } });
    this.exited = new Promise((resolve) => this.child.on('close', (status) => resolve(status)));
    // Decoded as a stream, so that a character split between two reads stays whole.
    this.child.stdout.setEncoding('utf8');
    this.child.stderr.setEncoding('utf8');
    this.child.stdout.on('data', (d) => (this.stdout += d));
    this.child.stderr.on('data', (d) => (this.stderr += d));
  }

  // Looks at standard output from offset `from` on. Log lines are written by a thread of
  // their own, so a line logged before an answer may still arrive after it.
  async waitFor(pattern, timeoutMs = 10000, from = 0) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (pattern.test(this.stdout.slice(from))) return;
      if (this.child.exitCode !== null) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error(`no output matching ${pattern}\nstdout:\n${this.stdout}\nstderr:\n${this.stderr}`);
  }

  async stop() {
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
    await this.exited;
  }
}

// Starts brenvik with a configuration object (merged over working defaults) and waits
// until it serves. Returns { proc, port, base }.
export async function startBrenvik(config = {}, env = {}) {
  const port = await freePort();
  const full = {
    listen_addr: '127.0.0.1',
    listen_port: port,
    morvantile_url: 'http://127.0.0.1:9/api/v1',
    ...config,
  };
  const file = tempFile('brenvik.json', JSON.stringify(full));
  const proc = new Proc(brenvikBin, ['--config', file], env);
  await proc.waitFor(/listening/);
  const base = `http://127.0.0.1:${port}`;
  await waitForHealth(base);
  return { proc, port, base };
}

export async function waitForHealth(base, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const res = await fetch(`${base}/health`);
      if (res.ok) return;
    } catch {
      // not accepting yet
    }
    if (Date.now() > deadline) throw new Error(`${base} never became healthy`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Sends raw bytes on one connection and collects everything the server sends until it
// closes or `idleMs` pass without data.
export function rawExchange(port, payload, { idleMs = 500 } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    let timer;
    const done = () => {
      clearTimeout(timer);
      sock.destroy();
      resolve(data.toString('latin1'));
    };
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(done, idleMs);
    };
    sock.on('connect', () => {
      sock.write(payload);
      arm();
    });
    sock.on('data', (d) => {
      data = Buffer.concat([data, d]);
      arm();
    });
    sock.on('end', done);
    // A server that refuses a request closes before taking all of it.
    sock.on('error', (e) => (e.code === 'ECONNRESET' || e.code === 'EPIPE' ? done() : reject(e)));
  });
}

export const simBin = path.join(buildDir, 'morvantile-sim');

// Starts morvantile-sim on a free port with extra arguments and waits until it listens.
// Returns { proc, port, base } with base ending in /api/v1.
export async function startSim(args = [], env = {}) {
  const port = await freePort();
  const proc = new Proc(simBin, ['--listen', `127.0.0.1:${port}`, ...args], env);
  await proc.waitFor(/listening/);
  return { proc, port, base: `http://127.0.0.1:${port}/api/v1` };
}
