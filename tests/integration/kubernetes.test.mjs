// dist/kubernetes/: the manifests read as Kubernetes reads them (YAML 1.1), checked against
// one another, against the Containerfile, against the README's commands, and against the
// real executable, which is started with the container's command line and answers the
// probes. No cluster or base image is needed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import YAML from 'yaml';
import { Proc, brenvikBin, freePort, run } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = path.join(root, 'dist', 'kubernetes');

function loadManifests() {
  const files = readdirSync(dist).filter((f) => /\.ya?ml$/.test(f));
  assert.ok(files.length > 0, `no manifests in ${dist}`);
  const objects = [];
  for (const f of files) {
    // kubectl's reader follows YAML 1.1, where 0440 is octal.
    for (const doc of YAML.parseAllDocuments(readFileSync(path.join(dist, f), 'utf8'), { version: '1.1' })) {
      assert.deepEqual(doc.errors, [], f);
      if (doc.contents !== null) objects.push(doc.toJS());
    }
  }
  const one = (kind) => {
    const found = objects.filter((o) => o.kind === kind);
    assert.equal(found.length, 1, `one ${kind}`);
    return found[0];
  };
  return { deployment: one('Deployment'), service: one('Service'), budget: one('PodDisruptionBudget') };
}

// The Containerfile's instructions, continuation lines joined and comments dropped.
function loadContainerfile() {
  const text = readFileSync(path.join(dist, 'Containerfile'), 'utf8');
  const lines = text.split('\n').filter((l) => !/^\s*#/.test(l)).join('\n').replace(/\\\n/g, ' ');
  const steps = lines.split('\n').filter((l) => l.trim()).map((l) => {
    const [, op, arg] = /^\s*(\w+)\s+(.*)$/.exec(l);
    return { op: op.toUpperCase(), arg: arg.trim() };
  });
  const only = (op) => {
    const found = steps.filter((s) => s.op === op);
    assert.equal(found.length, 1, `one ${op} in the Containerfile`);
    return found[0].arg;
  };
  // Exec form: a shell in between would take SIGTERM instead of the server.
  const execForm = (op) => {
    const arg = only(op);
    assert.ok(arg.startsWith('['), `${op} in exec form: ${arg}`);
    return JSON.parse(arg);
  };
  const runs = steps.filter((s) => s.op === 'RUN').map((s) => s.arg).join(' && ');
  const installed = /apt-get install ((?:\s*[^&\s]+)+)/.exec(runs)?.[1].trim().split(/\s+/).filter((w) => !w.startsWith('-'));
  return {
    from: only('FROM'),
    packages: installed ?? [],
    uid: Number(/useradd\b.*--uid (\d+)/.exec(runs)?.[1]),
    gid: Number(/groupadd\b.*--gid (\d+)/.exec(runs)?.[1]),
    user: only('USER'),
    copy: only('COPY').split(/\s+/),
    expose: only('EXPOSE'),
    entrypoint: execForm('ENTRYPOINT'),
    cmd: execForm('CMD'),
  };
}

const manifests = loadManifests();
const image = loadContainerfile();
const pod = manifests.deployment.spec.template.spec;
assert.equal(pod.containers.length, 1);
const container = pod.containers[0];

// A probe's or a Service's port, by name or number, as the container's port number.
function containerPort(port) {
  const found = container.ports.find((p) => p.name === port || p.containerPort === port);
  assert.ok(found, `port ${port} is not a port of the container`);
  return found.containerPort;
}

// What the kubelet runs: the container's command replaces the ENTRYPOINT and drops the
// CMD; its args replace the CMD.
function commandLine() {
  if (container.command) return [...container.command, ...(container.args ?? [])];
  return [...image.entrypoint, ...(container.args ?? image.cmd)];
}

// The file the Secret's key lands in, and the mode it gets.
function mountedConfig() {
  const mounts = container.volumeMounts ?? [];
  const volumes = (pod.volumes ?? []).filter((v) => v.secret);
  assert.equal(volumes.length, 1, 'one Secret volume');
  const volume = volumes[0];
  const mount = mounts.find((m) => m.name === volume.name);
  assert.ok(mount, `volume ${volume.name} is mounted`);
  assert.equal(mount.subPath, undefined, 'the Secret is mounted as a folder');
  const item = volume.secret.items?.find((i) => i.key === 'brenvik.json');
  return {
    secretName: volume.secret.secretName,
    key: 'brenvik.json',
    path: path.posix.join(mount.mountPath, item ? item.path : 'brenvik.json'),
    mode: item?.mode ?? volume.secret.defaultMode ?? 0o644,
    readOnly: mount.readOnly,
    listed: Boolean(item) || volume.secret.items === undefined,
  };
}

const made = [];
after(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })));

test('the Service and the budget select the Deployment\'s pods; probes GET /health on the container\'s port', () => {
  const { deployment, service, budget } = manifests;
  const labels = deployment.spec.template.metadata.labels;
  const selects = (selector) => Object.keys(selector).length > 0 && Object.entries(selector).every(([k, v]) => labels[k] === v);
  assert.equal(deployment.spec.replicas, 2);
  assert.ok(selects(deployment.spec.selector.matchLabels), 'Deployment selector');
  assert.ok(selects(service.spec.selector), 'Service selector');
  assert.ok(selects(budget.spec.selector.matchLabels), 'PodDisruptionBudget selector');
  assert.equal(budget.spec.minAvailable, 1);
  assert.equal(service.spec.type, 'ClusterIP');
  assert.equal(service.spec.ports.length, 1);
  const listenPort = containerPort(service.spec.ports[0].targetPort ?? service.spec.ports[0].port);

  for (const kind of ['readinessProbe', 'livenessProbe']) {
    const probe = container[kind];
    assert.ok(probe?.httpGet, `${kind} is an HTTP GET`);
    assert.equal(probe.httpGet.path, '/health', kind);
    assert.equal(containerPort(probe.httpGet.port), listenPort, kind);
    assert.notEqual(probe.httpGet.scheme, 'HTTPS', kind);
  }
  assert.equal(Number(image.expose), listenPort, 'EXPOSE in the Containerfile');
});

test('the pod runs as the image\'s non-root user, read-only, without privileges, under RuntimeDefault seccomp', () => {
  const podContext = pod.securityContext ?? {};
  const own = container.securityContext ?? {};
  // A container's own setting wins over the pod's.
  const effective = (key) => own[key] ?? podContext[key];
  assert.equal(effective('runAsNonRoot'), true);
  assert.equal(effective('seccompProfile')?.type, 'RuntimeDefault');
  assert.equal(own.readOnlyRootFilesystem, true);
  assert.equal(own.allowPrivilegeEscalation, false);
  assert.equal(own.privileged ?? false, false);
  assert.deepEqual(own.capabilities?.drop, ['ALL']);
  assert.deepEqual(own.capabilities?.add ?? [], []);

  assert.ok(image.uid > 0 && image.gid > 0, `the image makes a user with a fixed uid and gid: ${image.uid}:${image.gid}`);
  const ids = [
    ['runAsUser', effective('runAsUser'), image.uid],
    ['runAsGroup', effective('runAsGroup'), image.gid],
    ['fsGroup', podContext.fsGroup, image.gid],
  ];
  for (const [key, actual, expected] of ids) assert.equal(actual, expected, key);
  assert.equal(image.user, `${image.uid}:${image.gid}`, 'USER in the Containerfile, numeric');
  assert.equal(container.image.split('/').at(-1).split(':')[0], 'brenvik');
});

// A resource quantity: cores for cpu ("1", "500m"), bytes for memory ("256Mi").
function quantity(text) {
  const [, number, unit] = /^(\d+(?:\.\d+)?)(m|Ki|Mi|Gi|k|M|G)?$/.exec(String(text));
  const scale = { m: 1e-3, Ki: 2 ** 10, Mi: 2 ** 20, Gi: 2 ** 30, k: 1e3, M: 1e6, G: 1e9 }[unit] ?? 1;
  return Number(number) * scale;
}

test('resources follow the README\'s measurements: one core as measured, the measured peak memory requested', () => {
  const { requests, limits } = container.resources;
  const readme = readFileSync(path.join(root, 'README.md'), 'utf8');
  // The dashboards per replica in the README are the figures bench/capacity measured on one core.
  assert.match(readme, /measures one replica held to one processor core/);
  assert.equal(quantity(requests.cpu), 1);
  assert.equal(quantity(limits.cpu), 1);
  const peak = /(\d+) MiB at the peak/.exec(readme);
  assert.ok(peak, 'the README states the measured peak memory');
  assert.ok(quantity(requests.memory) >= Number(peak[1]) * 2 ** 20, `request ${requests.memory} below the measured ${peak[1]} MiB`);
  assert.ok(quantity(limits.memory) >= quantity(requests.memory), `limit ${limits.memory} below request ${requests.memory}`);
});

test('the configuration Secret is mounted read-only, readable by the server\'s group only, at the path the command names', () => {
  const config = mountedConfig();
  assert.ok(config.listed, `the Secret volume's items leave out ${config.key}`);
  assert.equal(config.readOnly, true);
  // The kubelet gives a Secret's files owner root and group fsGroup, and adds group read.
  assert.ok([0o400, 0o440].includes(config.mode), `mode 0${config.mode.toString(8)}`);
  assert.equal(typeof pod.securityContext?.fsGroup, 'number', 'without fsGroup the non-root server cannot read a root-owned 0400 file');
  const argv = commandLine();
  const at = argv.findIndex((a, i) => (a === '--config' && argv[i + 1] === config.path) || a === `--config=${config.path}`);
  assert.ok(at > 0, `${JSON.stringify(argv)} does not pass --config ${config.path}`);
});

test('the image installs exactly the Debian packages holding the executable\'s libraries and runs the copied executable', (t) => {
  assert.equal(image.from, 'debian:12-slim');
  const [source, destination] = image.copy;
  assert.equal(path.basename(source), 'brenvik');
  assert.equal(image.entrypoint[0], destination, 'ENTRYPOINT runs what COPY put in place');
  assert.equal(commandLine()[0], destination, 'the container runs the copied executable');

  if (spawnSync('dpkg-query', ['--version']).status !== 0) {
    t.skip('not a Debian system: no dpkg to ask which package holds a library');
    return;
  }
  const needed = [...spawnSync('readelf', ['-d', brenvikBin], { encoding: 'utf8' }).stdout.matchAll(/\(NEEDED\)\s+Shared library: \[(.+)\]/g)].map((m) => m[1]);
  // A sanitizer build (make check-sanitize) links its runtimes and other libraries than the
  // release build the image copies: its list says nothing about the image.
  if (needed.some((lib) => /^libasan\.so/.test(lib))) {
    t.skip('a sanitizer build: the image copies a release build');
    return;
  }
  assert.ok(needed.length > 0, `readelf found no libraries in ${brenvikBin}`);
  const resolved = Object.fromEntries([...spawnSync('ldd', [brenvikBin], { encoding: 'utf8' }).stdout.matchAll(/^\s*(\S+) => (\S+)/gm)].map((m) => [m[1], m[2]]));
  const owners = new Set();
  for (const lib of needed) {
    assert.ok(resolved[lib], `ldd does not resolve ${lib}`);
    // With /lib merged into /usr/lib, a package may list the file under either name.
    const names = [resolved[lib], realpathSync(resolved[lib])].flatMap((p) => [p, p.startsWith('/usr/') ? p.slice(4) : `/usr${p}`]);
    const owner = names.map((p) => spawnSync('dpkg-query', ['-S', p], { encoding: 'utf8' })).find((r) => r.status === 0);
    assert.ok(owner, `no Debian package holds ${names.join(' or ')}`);
    owners.add(owner.stdout.split(':')[0]);
  }
  assert.deepEqual([...image.packages].sort(), [...owners].sort());
});

test('the README builds the image the Deployment runs and creates the Secret it mounts, listening on 0.0.0.0', () => {
  const config = mountedConfig();
  const readme = readFileSync(path.join(root, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('### Kubernetes'));
  assert.ok(readme.includes('### Kubernetes'), 'the README has a Kubernetes subsection');
  assert.match(section, /"listen_addr": "0\.0\.0\.0"/);
  const secret = /kubectl create secret generic (\S+) --from-file=(\S+?)=/.exec(section);
  assert.deepEqual(secret?.slice(1), [config.secretName, config.key], 'the README creates the Secret the pod mounts');
  const built = /podman build -f (\S+) -t (\S+)/.exec(section);
  assert.equal(built?.[1], path.relative(root, path.join(dist, 'Containerfile')));
  assert.equal(built?.[2], container.image, 'the README builds the image the Deployment runs');
});

test('the container\'s command line starts the executable on a template configuration made as the README says; the probes answer', async () => {
  const config = mountedConfig();
  const listenPort = containerPort(container.readinessProbe.httpGet.port);
  const template = await run(brenvikBin, ['--config'], { env: { BRENVIK_LOG: 'off' } });
  assert.equal(template.status, 0, template.stderr);
  const settings = { ...JSON.parse(template.stdout), listen_addr: '0.0.0.0' };
  // The README has the operator keep the template's port: it must be the container's.
  assert.equal(settings.listen_port, listenPort, 'the template\'s listen_port is the containerPort');

  // Port 8080 may be taken on a shared machine: the process listens on a free one, every
  // other setting and argument as in the pod.
  const port = await freePort();
  const dir = mkdtempSync(path.join(os.tmpdir(), 'brenvik-kubernetes-'));
  made.push(dir);
  const file = path.join(dir, path.basename(config.path));
  writeFileSync(file, JSON.stringify({ ...settings, listen_port: port }));
  chmodSync(file, config.mode);
  const argv = commandLine().map((a) => a.replace(config.path, file));
  const env = Object.fromEntries((container.env ?? []).map((e) => [e.name, e.value]));
  const proc = new Proc(brenvikBin, argv.slice(1), env);
  try {
    for (const kind of ['readinessProbe', 'livenessProbe']) {
      const url = `http://127.0.0.1:${port}${container[kind].httpGet.path}`;
      const deadline = Date.now() + 10000;
      let res;
      while (!res) {
        assert.equal(proc.child.exitCode, null, `brenvik ${argv.slice(1).join(' ')} exited ${proc.child.exitCode}:\n${proc.stdout}${proc.stderr}`);
        assert.ok(Date.now() < deadline, `${url} never answered`);
        res = await fetch(url).catch(() => new Promise((r) => setTimeout(() => r(undefined), 25)));
      }
      assert.equal(res.status, 200, kind);
      assert.equal((await res.json()).status, 'ok', kind);
    }
  } finally {
    await proc.stop();
  }
});
