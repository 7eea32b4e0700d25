// `make install` / `make uninstall` and the service files they write: the installed tree
// file by file, the rc.d script run through a stand-in for rc.subr and daemon(8), and the
// systemd unit checked by systemd-analyze where it exists.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { brenvikBin, buildDir, run } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function make(target, vars) {
  const args = ['-s', '-C', root, target, `BUILD_DIR=${buildDir}`, ...Object.entries(vars).map(([k, v]) => `${k}=${v}`)];
  const r = spawnSync('make', args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `make ${target} failed:\n${r.stdout}\n${r.stderr}`);
}

// Every file and symbolic link under dir: { 'relative/path': 'mode' }.
function tree(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out[path.relative(dir, p)] = (statSync(p).mode & 0o7777).toString(8).padStart(4, '0');
    }
  };
  if (existsSync(dir)) walk(dir);
  return out;
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const made = [];
const tempDir = (name) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), `brenvik-${name}-`));
  made.push(dir);
  return dir;
};
after(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })));
const strip = (p) => p.replace(/^\//, '');

test('make install writes exactly the listed files into DESTDIR; uninstall leaves only the operator\'s', async () => {
  const layouts = [
    { vars: {}, bin: '/usr/local/bin', etc: '/usr/local/etc', rc: '/usr/local/etc/rc.d', unit: '/usr/local/lib/systemd/system', share: '/usr/local/share' },
    { vars: { PREFIX: '/opt/brenvik', SYSCONFDIR: '/etc/opt/brenvik' }, bin: '/opt/brenvik/bin', etc: '/etc/opt/brenvik',
      rc: '/opt/brenvik/etc/rc.d', unit: '/opt/brenvik/lib/systemd/system', share: '/opt/brenvik/share' },
  ];
  for (const l of layouts) {
    const layout = JSON.stringify(l.vars);
    const destdir = tempDir('destdir');
    make('install', { ...l.vars, DESTDIR: destdir });
    assert.deepEqual(tree(destdir), {
      [strip(`${l.bin}/brenvik`)]: '0755',
      [strip(`${l.etc}/brenvik/brenvik.json.sample`)]: '0600',
      [strip(`${l.etc}/brenvik/brenvik.env.sample`)]: '0644',
      [strip(`${l.rc}/brenvik`)]: '0755',
      [strip(`${l.unit}/brenvik.service`)]: '0644',
      [strip(`${l.share}/examples/brenvik/nginx.conf`)]: '0644',
      [strip(`${l.share}/doc/brenvik/README.md`)]: '0644',
    }, layout);
    const at = (p) => path.join(destdir, p);

    // Paths inside the service files are the installed ones, without DESTDIR.
    const unit = readFileSync(at(`${l.unit}/brenvik.service`), 'utf8');
    const rc = readFileSync(at(`${l.rc}/brenvik`), 'utf8');
    for (const text of [unit, rc]) {
      assert.doesNotMatch(text, /@[A-Z]+@/, `${layout} ${text === unit ? 'unit' : 'rc.d script'}`);
      assert.ok(!text.includes(destdir), `${layout} ${text === unit ? 'unit' : 'rc.d script'}`);
    }
    assert.match(unit, new RegExp(`^ExecStart=${l.bin}/brenvik --config %d/brenvik\\.json --log-format \\$\\{BRENVIK_LOG_FORMAT\\}$`, 'm'), layout);
    assert.match(unit, new RegExp(`^LoadCredential=brenvik\\.json:${l.etc}/brenvik/brenvik\\.json$`, 'm'), layout);
    assert.match(unit, new RegExp(`^EnvironmentFile=-${l.etc}/brenvik/brenvik\\.env$`, 'm'), layout);
    assert.match(rc, new RegExp(`^brenvik_program="${l.bin}/brenvik"$`, 'm'), layout);

    // The sample is the executable's template alone (no log line in front of it).
    const sample = JSON.parse(readFileSync(at(`${l.etc}/brenvik/brenvik.json.sample`), 'utf8'));
    assert.deepEqual(Object.keys(sample), ['listen_addr', 'listen_port', 'morvantile_url', 'morv_connect_timeout_secs',
      'morv_request_timeout_secs', 'api_max_limit', 'tag_health_refresh_secs', 'auth'], layout);
    const version = await run(at(`${l.bin}/brenvik`), ['--version']);
    assert.equal(version.stdout, 'brenvik 0.31.1-0416837\n', layout);

    // The operator's own files survive an uninstall and their directory with them.
    writeFileSync(at(`${l.etc}/brenvik/brenvik.json`), '{}');
    chmodSync(at(`${l.etc}/brenvik/brenvik.json`), 0o600);
    writeFileSync(at(`${l.etc}/brenvik/brenvik.env`), 'BRENVIK_LOG_FORMAT=json\n');
    chmodSync(at(`${l.etc}/brenvik/brenvik.env`), 0o644);
    make('uninstall', { ...l.vars, DESTDIR: destdir });
    assert.deepEqual(tree(destdir), {
      [strip(`${l.etc}/brenvik/brenvik.json`)]: '0600',
      [strip(`${l.etc}/brenvik/brenvik.env`)]: '0644',
    }, layout);
    assert.ok(!existsSync(at(`${l.share}/examples/brenvik`)), layout);
    assert.ok(!existsSync(at(`${l.share}/doc/brenvik`)), layout);
  }
});

test('make install without a built executable stops with a hint', () => {
  const r = spawnSync('make', ['-s', '-C', root, 'install', `BUILD_DIR=${tempDir('nobuild')}`, `DESTDIR=${tempDir('destdir')}`], { encoding: 'utf8' });
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /brenvik is missing; run make build first/);
});

// An installed tree with real paths (PREFIX, no DESTDIR), so the service files name an
// executable that exists.
function installedPrefix() {
  const prefix = tempDir('prefix');
  make('install', { PREFIX: prefix });
  return prefix;
}

// rc.subr's part, reduced to what the script uses: rc.conf settings come from a file,
// and run_rc_command starts the command the way rc.subr does (env, then the command
// line), with daemon(8) replaced by a stand-in that accepts daemon's options, records
// them and runs the program in the foreground.
const RC_SUBR = `
load_rc_config() { [ -n "$RC_CONF" ] && . "$RC_CONF"; }
err() { shift; echo "err: $*" >&2; exit 1; }
warn() { echo "warn: $*" >&2; }
run_rc_command() {
  printf '%s\\n' "pidfile=$pidfile" "command=$command" "args=$command_args" "env=$brenvik_env" "precmd=$start_precmd" > "$RC_TRACE"
  eval "env $brenvik_env $DAEMON $command_args"
}
`;
const DAEMON = `#!/bin/sh
while getopts cfHrSp:P:t:u:m:o:s:T:l:R:C: opt; do
  case $opt in \\?) exit 64 ;; esac
done
shift $((OPTIND - 1))
exec "$@"
`;

test('rc.d script: sh -n, then each setting reaches daemon(8) and the server it starts', async () => {
  const prefix = installedPrefix();
  const script = readFileSync(path.join(prefix, 'etc/rc.d/brenvik'), 'utf8');
  for (const shell of ['sh', 'dash']) {
    const r = spawnSync(shell, ['-n', path.join(prefix, 'etc/rc.d/brenvik')], { encoding: 'utf8' });
    assert.equal(r.status, 0, `${shell} -n: ${r.stderr}`);
  }

  const dir = tempDir('rcd');
  writeFileSync(path.join(dir, 'rc.subr'), RC_SUBR);
  writeFileSync(path.join(dir, 'daemon'), DAEMON);
  chmodSync(path.join(dir, 'daemon'), 0o755);
  assert.equal(script.split('\n').filter((l) => l === '. /etc/rc.subr').length, 1);
  const testable = path.join(dir, 'brenvik');
  writeFileSync(testable, script.replace('. /etc/rc.subr', `. ${path.join(dir, 'rc.subr')}`));

  const bin = path.join(prefix, 'bin/brenvik');
  const config = path.join(prefix, 'etc/brenvik/brenvik.json');
  const cases = [
    {
      name: 'defaults: syslog, pretty, the installed configuration path',
      rcConf: '',
      args: `-f -t brenvik -R 5 -P /var/run/brenvik/brenvik.pid -S -T brenvik -l daemon -s notice ${bin} --config ${config} --log-format pretty`,
      env: 'NO_COLOR=1',
      stdout: [/^\S+Z {2}INFO brenvik: brenvik starting /m,
        new RegExp(`ERROR brenvik: failed to load configuration error=failed to read config file '${escape(config)}'`)],
    },
    {
      name: 'log file, json, a filter and another configuration path',
      rcConf: 'brenvik_logfile=/var/log/brenvik.log\nbrenvik_log_format=json\nbrenvik_log_filter=warn\nbrenvik_config=/srv/dash.json\nbrenvik_restart_delay=10\n',
      args: `-f -t brenvik -R 10 -P /var/run/brenvik/brenvik.pid -o /var/log/brenvik.log -H ${bin} --config /srv/dash.json --log-format json`,
      env: 'NO_COLOR=1 BRENVIK_LOG=warn',
      stdout: [/^\{"timestamp":"[^"]+","level":"ERROR","fields":\{"message":"failed to load configuration","error":"failed to read config file '\/srv\/dash\.json': [^"]+"\},"target":"brenvik"\}\n$/],
    },
  ];
  for (const c of cases) {
    const rcConf = path.join(dir, 'rc.conf');
    writeFileSync(rcConf, c.rcConf);
    const trace = path.join(dir, 'trace');
    // The environment of rc(8): no colour or filter settings of the caller's.
    const env = { PATH: process.env.PATH, RC_CONF: rcConf, RC_TRACE: trace, DAEMON: path.join(dir, 'daemon') };
    const r = spawnSync('sh', [testable, 'start'], { encoding: 'utf8', env });
    const recorded = Object.fromEntries(readFileSync(trace, 'utf8').trim().split('\n').map((l) => l.split(/=(.*)/s).slice(0, 2)));
    assert.deepEqual(recorded, {
      pidfile: '/var/run/brenvik/brenvik.pid',
      command: '/usr/sbin/daemon',
      args: c.args,
      env: c.env,
      precmd: 'brenvik_prestart',
    }, c.name);
    // The server ran with those settings: it fails on the missing file, in the layout asked for.
    assert.equal(r.status, 1, `${c.name}: ${r.stderr}`);
    for (const re of c.stdout) assert.match(r.stdout, re, c.name);
    assert.ok(!r.stdout.includes('\x1b['), `${c.name}: colour codes in the log`);
  }
});

test('systemd unit passes systemd-analyze verify and rates as sandboxed', (t) => {
  if (spawnSync('systemd-analyze', ['--version']).status !== 0) {
    t.skip('systemd-analyze is not installed');
    return;
  }
  const prefix = installedPrefix();
  const unit = path.join(prefix, 'lib/systemd/system/brenvik.service');
  const r = spawnSync('systemd-analyze', ['verify', '--man=no', unit], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr.split('\n').filter((l) => l.includes('brenvik.service')).join('\n'), '');
  // The exposure score (0 to 10) of the sandboxing; offline rating needs systemd 250.
  const sec = spawnSync('systemd-analyze', ['security', '--offline=yes', unit], { encoding: 'utf8' });
  const level = /Overall exposure level for brenvik\.service: ([\d.]+)/.exec(sec.stdout);
  if (sec.status === 0 && level) assert.ok(Number(level[1]) <= 2.0, `exposure ${level[1]}:\n${sec.stdout}`);
});
