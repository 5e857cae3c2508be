// The Debian package as people get it: made by scripts/package, inspected with dpkg-deb, judged
// by Debian's own tools (lintian, appstreamcli, desktop-file-validate, hardening-check), then
// installed with apt-get, started from its installed path under the display, and removed again,
// leaving /usr as it was.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { tempDir, versionOf } from '../host/harness.js';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const app = JSON.parse(readFileSync(join(ROOT, 'config/app.json'), 'utf8'));
const ID = app.identifier;

/** Runs a command to its end; fails the test with its output when the status is not 0. */
function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (result.status !== 0 && !options.allowFailure) {
    const output = `${result.stdout ?? ''}${result.stderr ?? ''}`.trim();
    throw new Error(`${command} ${args.join(' ')}: status ${result.status}\n${output}`);
  }
  return result;
}

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

/** Every path under /usr with its type (f, d, l, ...), as a set of "type path" lines. */
const usrTree = () =>
  new Set(run('find', ['/usr', '-xdev', '-printf', '%y %p\\n']).stdout.split('\n').filter(Boolean));

const installed = (name) =>
  /install ok installed/.test(
    run('dpkg-query', ['-W', '-f=${Status}', name], { allowFailure: true }).stdout,
  );

describe('the Debian package', () => {
  let deb;
  let staged; // the install tree the package was made from

  before(() => {
    const made = run(join(ROOT, 'scripts/package'), [], { cwd: ROOT }).stdout;
    deb = /^package: (.+)$/m.exec(made)[1];
    staged = /^files: (.+)$/m.exec(made)[1];
  });

  test('holds the program, its desktop entry, icons, metainfo, man page and Debian documents', () => {
    const listing = run('dpkg-deb', ['--contents', deb]).stdout.trim().split('\n');
    const files = listing
      .filter((line) => line.startsWith('-'))
      .map((line) => line.split(/\s+/))
      .map((f) => ({ mode: f[0], owner: f[1], path: f[5].replace(/^\./, '') }));
    assert.deepEqual(files.map((f) => f.path).sort(), [
      '/usr/bin/quorvel',
      `/usr/share/applications/${ID}.desktop`,
      '/usr/share/doc/quorvel/changelog.gz',
      '/usr/share/doc/quorvel/copyright',
      `/usr/share/icons/hicolor/256x256/apps/${ID}.png`,
      `/usr/share/icons/hicolor/512x512@2/apps/${ID}.png`,
      `/usr/share/icons/hicolor/96x96/apps/${ID}.png`,
      '/usr/share/man/man1/quorvel.1.gz',
      `/usr/share/metainfo/${ID}.metainfo.xml`,
    ]);
    for (const f of files) {
      assert.equal(f.owner, 'root/root', f.path);
      assert.equal(f.mode, f.path === '/usr/bin/quorvel' ? '-rwxr-xr-x' : '-rw-r--r--', f.path);
    }
    // Each icon is the ring drawn at the size its folder names.
    for (const [folder, pixels] of [
      ['96x96', 96],
      ['256x256', 256],
      ['512x512@2', 1024],
    ]) {
      const png = readFileSync(join(staged, `usr/share/icons/hicolor/${folder}/apps/${ID}.png`));
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [pixels, pixels], folder);
    }
  });

  test('the control file: the version of the build and Depends computed from the linked libraries', () => {
    const field = (name) => run('dpkg-deb', ['--field', deb, name]).stdout.trim();
    assert.equal(field('Package'), 'quorvel');
    assert.equal(field('Version'), app.version);
    assert.equal(field('Architecture'), 'amd64');
    assert.equal(basename(deb), `quorvel_${app.version}_amd64.deb`);
    assert.ok(Number(field('Installed-Size')) > 0);

    // Depends names exactly the packages of the libraries the executable needs, with the lowest
    // versions dpkg-shlibdeps writes from the symbols used (a typed list drifts).
    const depends = new Map(
      field('Depends')
        .split(/,\s*/)
        .map((d) => /^(\S+)(?: \((.+)\))?$/.exec(d))
        .map((m) => [m[1], m[2]]),
    );
    const exe = join(staged, 'usr/bin/quorvel');
    const needed = [...run('readelf', ['-d', exe]).stdout.matchAll(/\(NEEDED\).*\[(.+)\]/g)].map(
      (m) => m[1],
    );
    assert.ok(needed.includes('libwebkit2gtk-4.1.so.0'), needed.join(' '));
    const owners = needed.map(
      (soname) => run('dpkg', ['-S', `*/x86_64-linux-gnu/${soname}`]).stdout.split(':')[0],
    );
    assert.deepEqual([...new Set(owners)].sort(), [...depends.keys()].sort());
    // A library all of whose symbols used are as old as its first packaged version gets no version
    // (libjavascriptcoregtk for the page's answer when the window closes).
    for (const [name, version] of depends) {
      if (version !== undefined) assert.match(version, /^>= \S+$/, name);
    }
  });

  test('the executable is built with the hardening flags', () => {
    hardeningCheck(join(staged, 'usr/bin/quorvel'));
    // Where the C start files lack the control-flow protection mark, each object this build
    // compiled must carry it.
    if (!startFilesMarked()) {
      const objects = run('find', [join(ROOT, 'build-package'), '-name', '*.o']).stdout;
      for (const object of objects.trim().split('\n')) {
        assert.match(run('readelf', ['-n', object]).stdout, CF_MARK, object);
      }
    }
  });

  test('lintian finds no error and no warning', () => {
    const result = run('lintian', ['--fail-on', 'error,warning', deb], { allowFailure: true });
    assert.equal(result.status, 0, result.stdout + result.stderr);
  });

  test('the desktop entry and the AppStream metadata pass their validators', () => {
    run('desktop-file-validate', [join(staged, `usr/share/applications/${ID}.desktop`)]);
    const metainfo = join(staged, `usr/share/metainfo/${ID}.metainfo.xml`);
    run('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo]);
    // Each screenshot it names is a picture this repository holds, to be published as it is.
    const shots = [...readFileSync(metainfo, 'utf8').matchAll(/<image[^>]*>([^<]+)<\/image>/g)];
    assert.ok(shots.length > 0);
    for (const [, url] of shots) {
      assert.ok(existsSync(join(ROOT, 'packaging/screenshots', basename(url))), url);
    }
  });

  test(
    'installs with apt-get, runs from /usr/bin with its window, is hardened, and leaves nothing behind',
    {
      skip:
        (process.getuid() !== 0 && 'installing needs root') ||
        (!process.env.DISPLAY && 'needs a display') ||
        (installed('quorvel') && 'Quorvel is installed on this machine; the test leaves it alone'),
    },
    async () => {
      const apt = (...args) =>
        run('apt-get', ['-y', '-q', '-o', 'DPkg::Lock::Timeout=600', ...args], {
          env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
        });
      const usrBefore = usrTree();
      apt('install', deb);
      try {
        const exe = '/usr/bin/quorvel';
        hardeningCheck(exe);
        const version = versionOf(exe);
        assert.equal(version.version, app.version);
        assert.equal(version.sha256, sha256(join(staged, 'usr/bin/quorvel')));
        await assertWindowOpens(exe);
      } finally {
        apt('purge', 'quorvel');
      }
      const usrAfter = usrTree();
      const added = [...usrAfter].filter((p) => !usrBefore.has(p));
      const removed = [...usrBefore].filter((p) => !usrAfter.has(p));
      assert.deepEqual({ added, removed }, { added: [], removed: [] });
    },
  );
});

const CF_MARK = /x86 feature: IBT, SHSTK/;

/**
 * Whether the C library's start files carry the control-flow protection mark. Debian 12 builds
 * them without it, so no executable linked there can carry the mark, however it was compiled
 * (the linker marks an executable only when every part has it); Debian 13 builds them with it.
 */
const startFilesMarked = () =>
  CF_MARK.test(
    run('readelf', ['-n', run('gcc', ['-print-file-name=crti.o']).stdout.trim()]).stdout,
  );

/** hardening-check, leaving out only the mark that the start files make impossible. */
const hardeningCheck = (exe) =>
  run('hardening-check', startFilesMarked() ? [exe] : ['--nocfprotection', exe]);

/**
 * Starts the installed program with an empty data folder and waits for its window (found by its
 * process id, since other tests may show windows of their own on the same display): the title
 * "Quorvel" and, so that the desktop finds its entry and icon, the class named after the
 * application identifier.
 */
async function assertWindowOpens(exe) {
  const program = spawn(exe, [], {
    env: { ...process.env, QUORVEL_DATA_DIR: join(tempDir(), 'data') },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  program.stderr.on('data', (d) => (stderr += d));
  const ended = new Promise((done) => program.on('exit', done));
  const ours = (id) =>
    run('xprop', ['-id', id, '_NET_WM_PID'], { allowFailure: true }).stdout.trim() ===
    `_NET_WM_PID(CARDINAL) = ${program.pid}`;
  try {
    const until = Date.now() + 60_000;
    for (;;) {
      const tree = run('xwininfo', ['-root', '-tree']).stdout;
      const windows = [...tree.matchAll(/^\s*(0x[0-9a-f]+) "([^"]*)": \("([^"]+)" "[^"]+"\)/gm)];
      const window = windows.find(([, id]) => ours(id));
      if (window) {
        assert.deepEqual({ title: window[2], class: window[3] }, { title: 'Quorvel', class: ID });
        return;
      }
      if (program.exitCode !== null) throw new Error(`the program ended: ${stderr}`);
      if (Date.now() > until) throw new Error(`no window of the program appeared: ${stderr}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  } finally {
    program.kill('SIGTERM');
    await ended;
  }
}
