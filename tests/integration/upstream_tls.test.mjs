// TLS toward the upstream is verified against the authorities built into brenvik: a
// self-signed service is refused even when the process environment points OpenSSL at it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { startBrenvik } from './harness.mjs';

function selfSigned() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'brenvik-tls-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
  ], { stdio: 'ignore' });
  return { key: readFileSync(key), cert: readFileSync(cert), certFile: cert };
}

test('a self-signed upstream is refused', async () => {
  const tls = selfSigned();
  let served = 0;
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    served += 1;
    res.end('{"status":null}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const { proc, base } = await startBrenvik(
    { morvantile_url: `https://127.0.0.1:${port}/api/v1` },
    { SSL_CERT_FILE: tls.certFile, CURL_CA_BUNDLE: tls.certFile },
  );
  try {
    const res = await fetch(`${base}/api/status?tag=edge-1&type=client`);
    assert.equal(res.status, 502);
    await proc.waitFor(/morvantile request failed endpoint=status error=request failed: .*certificate/i);
    assert.equal(served, 0);
  } finally {
    await proc.stop();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
