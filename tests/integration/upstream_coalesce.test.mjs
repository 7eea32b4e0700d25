// Shared upstream calls over real sockets against the real simulator: the same burst of
// live polls and health requests through a brenvik without `upstream_coalesce_ms` and one
// with it. The simulator logs every answer it gives, which counts the calls; records are
// hourly, so both bursts ask about the same data and must get the same answers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startBrenvik, startSim } from './harness.mjs';

test('identical calls share one upstream call, with the same answers as without sharing', async () => {
  const sim = await startSim(['--latency-ms', '200', '--interval-ms', '3600000'], { BRENVIK_LOG: 'morvantile_sim=debug' });
  const plain = await startBrenvik({ morvantile_url: sim.base });
  const shared = await startBrenvik({ morvantile_url: sim.base, upstream_coalesce_ms: 500 });
  try {
    const tags = (await (await fetch(`${sim.base}/tags?type=client`)).json()).tags.slice(0, 2);
    const paths = tags.flatMap((tag) => [
      `/api/series?type=client&fields=sent,lost&limit=5&after=${tag}%3A0`,
      `/api/status?tag=${tag}&type=client`,
    ]);
    const answered = () => (sim.proc.stdout.match(/answered method=\w+ target=\/api\/v1\/(series|status)/g) ?? []).length;
    // Ten of each path at once: what ten dashboards on the same tags ask.
    const burst = async (base) => {
      const before = answered();
      const bodies = await Promise.all(
        paths.flatMap((path) =>
          Array.from({ length: 10 }, async () => {
            const res = await fetch(`${base}${path}`);
            assert.equal(res.status, 200, path);
            return [path, await res.text()];
          }),
        ),
      );
      // The simulator's log lines are written by a thread of their own.
      await new Promise((r) => setTimeout(r, 300));
      return { calls: answered() - before, bodies };
    };

    const without = await burst(plain.base);
    const withSharing = await burst(shared.base);
    assert.equal(without.calls, 40);
    assert.equal(withSharing.calls, paths.length);
    const expected = new Map(without.bodies);
    for (const [path, body] of [...without.bodies, ...withSharing.bodies]) assert.equal(body, expected.get(path), path);
  } finally {
    await plain.proc.stop();
    await shared.proc.stop();
    await sim.proc.stop();
  }
});
