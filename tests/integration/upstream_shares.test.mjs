// The upstream pool's shares over real sockets: record pages stalled on a slow upstream
// path hold many connections, and the health sweep, the live poll and the dashboard page
// are still answered in their normal time, since each kind of call keeps connections of
// its own.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startBrenvik, startSim } from './harness.mjs';

const STALL_MS = 2500;

test('record pages stalled on the upstream leave the other routes their connections', async () => {
  const sim = await startSim(['--latency-ms', String(STALL_MS), '--latency-path', 'latest']);
  const app = await startBrenvik({ morvantile_url: sim.base });
  try {
    const tags = (await (await fetch(`${sim.base}/tags?type=client`)).json()).tags;
    const tag = encodeURIComponent(tags[0]);
    // More stalled pages than the whole pool has connections.
    const stalled = Array.from({ length: 80 }, () =>
      fetch(`${app.base}/api/data?tag=${tag}&type=client&limit=10`).then(
        (r) => r.status,
        (e) => e.message,
      ),
    );
    await new Promise((r) => setTimeout(r, 300));

    const timed = async (path) => {
      const started = Date.now();
      const res = await fetch(`${app.base}${path}`);
      await res.arrayBuffer();
      return { status: res.status, ms: Date.now() - started };
    };
    for (const path of [
      `/api/status?tag=${tag}&type=client`,
      `/api/series?type=client&fields=lost&after=${tag}:0&limit=5`,
      '/',
    ]) {
      const { status, ms } = await timed(path);
      assert.equal(status, 200, path);
      assert.ok(ms < STALL_MS / 2, `${path} took ${ms} ms while record pages were stalled`);
    }
    assert.deepEqual(new Set(await Promise.all(stalled)), new Set([200]), 'every stalled page is answered in the end');
  } finally {
    await app.proc.stop();
    await sim.proc.stop();
  }
});
