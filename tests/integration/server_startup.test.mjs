// The real brenvik binary: command line, configuration and start-up failures.
import assert from 'node:assert/strict';
import net from 'node:net';
import { test } from 'node:test';
import { spawn } from 'node:child_process';
import { brenvikBin, freePort, rawExchange, run, tempFile, Proc, waitForHealth } from './harness.mjs';

const ESC = '\x1b[';

test('--config without a value prints the 284-byte template after the start line', async () => {
  const r = await run(brenvikBin, ['--config']);
  assert.equal(r.status, 0);
  const lines = r.stdout.split('\n');
  assert.match(lines[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z {2}INFO brenvik: brenvik starting version="0\.31\.1" git_sha="0416837"$/);
  const template = lines.slice(1).join('\n');
  assert.equal(Buffer.byteLength(template) - 1, 284);
  assert.ok(template.endsWith('}\n'));
  // Saved, it loads without error and without a URL warning.
  const port = await freePort();
  const file = tempFile('t.json', template.replace('8080', String(port)));
  const p = new Proc(brenvikBin, ['--config', file]);
  try {
    await p.waitFor(/listening addr=127\.0\.0\.1:\d+/);
    assert.doesNotMatch(p.stdout, /WARN/);
  } finally {
    await p.stop();
  }
});

test('start-up failures: stream, text and status', async () => {
  // A free port, so that a configuration wrongly accepted serves instead of failing to bind.
  const port = await freePort();
  const cases = [
    {
      args: [],
      status: 1,
      stdout: /ERROR brenvik: --config is required\n$/,
      stderr: 'Usage: brenvik --config <path>\n       brenvik --config          (prints template)\n',
    },
    {
      args: ['--config', '/nonexistent/b.json'],
      status: 1,
      stdout: /ERROR brenvik: failed to load configuration error=failed to read config file '\/nonexistent\/b\.json': No such file or directory\n$/,
      stderr: '',
    },
    {
      args: ['--config', tempFile('bad.json', '{"listen_addr":"127.0.0.1"}')],
      status: 1,
      stdout: /failed to load configuration error=failed to parse config file '.*bad\.json': missing field `listen_port` at line 1 column 27\n$/,
      stderr: '',
    },
    {
      args: ['--config', tempFile('l.json', '{"listen_addr":"localhost","listen_port":8080,"morvantile_url":"http://h/api/v1"}')],
      status: 1,
      stdout: /brenvik configured addr=localhost port=8080 morvantile=http:\/\/h\/api\/v1 tag_health_refresh_secs=60\n$/,
      stderr: "Error: invalid listen address 'localhost': invalid socket address syntax\n",
    },
    {
      args: ['--config', tempFile('v6.json', '{"listen_addr":"::1","listen_port":8080,"morvantile_url":"http://h/api/v1"}')],
      status: 1,
      stdout: /tag_health_refresh_secs=60\n$/,
      stderr: "Error: invalid listen address '::1': invalid socket address syntax\n",
    },
    {
      args: ['--config', tempFile('u.json', JSON.stringify({ listen_addr: '127.0.0.1', listen_port: port, morvantile_url: 'http://u:p@[::1/api/v1' }))],
      status: 1,
      stdout: /ERROR brenvik: failed to load configuration error=invalid morvantile_url 'http:\/\/<redacted>@\[::1\/api\/v1': Bad IPv6 address\n$/,
      stderr: '',
    },
    {
      args: ['--config', tempFile('s.json', JSON.stringify({ listen_addr: '127.0.0.1', listen_port: port, morvantile_url: 'ftp://h/api/v1' }))],
      status: 1,
      stdout: /ERROR brenvik: failed to load configuration error=invalid morvantile_url 'ftp:\/\/h\/api\/v1': scheme ftp is not http or https\n$/,
      stderr: '',
    },
    { args: ['--log-format', 'JSON'], status: 2, stdout: /^$/, stderr: /^error: invalid value 'JSON' for '--log-format <LOG_FORMAT>'\n/ },
    { args: ['--version'], status: 0, stdout: /^brenvik 0\.31\.1-0416837\n$/, stderr: '' },
  ];
  for (const c of cases) {
    const r = await run(brenvikBin, c.args);
    assert.equal(r.status, c.status, `${c.args}: ${r.stdout}${r.stderr}`);
    assert.match(r.stdout, c.stdout, String(c.args));
    if (c.stderr instanceof RegExp) assert.match(r.stderr, c.stderr, String(c.args));
    else assert.equal(r.stderr, c.stderr, String(c.args));
  }
});

test('a port in use: "listening" is logged, then the bind error on stderr', async () => {
  const blocker = net.createServer();
  await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
  const { port } = blocker.address();
  try {
    const file = tempFile('c.json', JSON.stringify({ listen_addr: '127.0.0.1', listen_port: port, morvantile_url: 'http://127.0.0.1:9/api/v1' }));
    const r = await run(brenvikBin, ['--config', file]);
    assert.equal(r.status, 1);
    assert.match(r.stdout, new RegExp(`INFO brenvik: listening addr=127\\.0\\.0\\.1:${port}\\n$`));
    assert.equal(r.stderr, `Error: failed to bind to 127.0.0.1:${port}: Address already in use\n`);
  } finally {
    blocker.close();
  }
});

test('log filter, URL hint, JSON layout and colour', async () => {
  const port = await freePort();
  const file = tempFile('c.json', JSON.stringify({ listen_addr: '[::1]', listen_port: port, morvantile_url: 'http://127.0.0.1:9/api', auth: { brenvik_secret: 's3cr3t-value' } }));

  const warnOnly = new Proc(brenvikBin, ['--config', file], { BRENVIK_LOG: 'warn' });
  await warnOnly.waitFor(/WARN brenvik: morvantile_url should end with \/api\/v1 \u2014 requests will fail with 404 unless the upstream proxies it morvantile_url=http:\/\/127\.0\.0\.1:9\/api\n/);
  await new Promise((r) => setTimeout(r, 200));
  await warnOnly.stop();
  assert.doesNotMatch(warnOnly.stdout, /brenvik starting|brenvik configured|listening/);

  const debug = new Proc(brenvikBin, ['--config', file, '--log-format', 'json'], { BRENVIK_LOG: 'debug', NO_COLOR: '' });
  await debug.waitFor(/"listening"/);
  await debug.stop();
  const lines = debug.stdout.trim().split('\n').map((l) => JSON.parse(l));
  const configured = lines.find((l) => l.fields.message === 'brenvik configured');
  assert.deepEqual(Object.keys(configured), ['timestamp', 'level', 'fields', 'target']);
  assert.deepEqual(configured.fields, { message: 'brenvik configured', addr: '[::1]', port, morvantile: 'http://127.0.0.1:9/api', tag_health_refresh_secs: 60 });
  const loaded = lines.find((l) => l.fields.message === 'configuration loaded');
  assert.equal(loaded.level, 'DEBUG');
  assert.match(loaded.fields.app_config, /auth: Some\(AuthConfig \{ brenvik_secret: Some\("<redacted>"\) \}\)/);
  assert.doesNotMatch(debug.stdout, /s3cr3t-value/);
  assert.doesNotMatch(debug.stdout, /\x1b\[/);
  assert.equal(lines.find((l) => l.fields.message === 'listening').fields.addr, `[::1]:${port}`);

  // Pretty lines carry ANSI styling unless NO_COLOR is set to something non-empty.
  const colored = await run(brenvikBin, [], { env: { NO_COLOR: '' } });
  assert.ok(colored.stdout.includes(`${ESC}32m INFO${ESC}0m`), colored.stdout);
  const plain = await run(brenvikBin, [], { env: { NO_COLOR: '1' } });
  assert.ok(!plain.stdout.includes(ESC));
});

// Starts brenvik on a free port with its output kept as raw bytes.
async function startRaw(config, args, env) {
  const port = await freePort();
  const file = tempFile('c.json', JSON.stringify({ listen_addr: '127.0.0.1', listen_port: port, morvantile_url: 'http://127.0.0.1:9/api/v1', ...config }));
  const child = spawn(brenvikBin, ['--config', file, ...args], { env: { ...process.env, NO_COLOR: '1', ...env } });
  const out = { stdout: [], stderr: '' };
  child.stdout.on('data', (d) => out.stdout.push(d));
  child.stderr.on('data', (d) => (out.stderr += d));
  return { child, port, base: `http://127.0.0.1:${port}`, out };
}

test('with standard output gone, each lost log line is one notice on stderr and serving goes on', async () => {
  const { child, base, out } = await startRaw({}, [], { BRENVIK_LOG: 'debug' });
  child.stdout.destroy();  // the reader of the log pipe exits
  try {
    await waitForHealth(base);
    for (let i = 0; i < 3; i++) assert.equal((await fetch(`${base}/health`)).status, 200, `request ${i}`);
    assert.equal(child.exitCode, null);
    const notices = out.stderr.split('\n').filter(Boolean);
    assert.ok(notices.length > 0);
    for (const line of notices) assert.equal(line, 'failed to write log line to standard output: Broken pipe');
  } finally {
    child.kill('SIGKILL');
  }
});

test('JSON lines stay valid UTF-8 and user information in the URL is redacted', async () => {
  const config = { morvantile_url: 'http://brenvik:pa55word@127.0.0.1:9/api' };
  const { child, port, base, out } = await startRaw(config, ['--log-format', 'json'], { BRENVIK_LOG: 'debug' });
  try {
    await waitForHealth(base);
    // A request target with bytes that are not UTF-8 is logged by the debug trace.
    await rawExchange(port, Buffer.from('GET /health?q=\xff\xfe\xc3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n', 'latin1'));
    await new Promise((r) => setTimeout(r, 200));
  } finally {
    child.kill('SIGKILL');
  }
  const bytes = Buffer.concat(out.stdout);
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  const lines = text.trim().split('\n').map((l) => JSON.parse(l));
  const started = lines.find((l) => l.fields.message === 'started processing request' && l.span.uri.startsWith('/health?q='));
  assert.equal(started.span.uri, '/health?q=\ufffd\ufffd\ufffd');
  assert.doesNotMatch(text, /pa55word/);
  const configured = lines.find((l) => l.fields.message === 'brenvik configured');
  assert.equal(configured.fields.morvantile, 'http://<redacted>@127.0.0.1:9/api');
  const hint = lines.find((l) => l.level === 'WARN');
  assert.equal(hint.fields.morvantile_url, 'http://<redacted>@127.0.0.1:9/api');
  assert.match(lines.find((l) => l.fields.message === 'configuration loaded').fields.app_config, /morvantile_url: "http:\/\/<redacted>@127\.0\.0\.1:9\/api"/);
});
