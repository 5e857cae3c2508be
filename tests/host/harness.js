// Drives the real program in a real window: WebKitWebDriver launches the test build of the host
// (built with QUORVEL_AUTOMATION) and talks W3C WebDriver to it. Tests run under Xvfb.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe } from 'node:test';

const root = resolve(new URL('../..', import.meta.url).pathname);
export const HOST_BINARY = resolve(process.env.QUORVEL_BINARY ?? join(root, 'build/quorvel'));
const hostBuilt = existsSync(HOST_BINARY);

// Where every test must run (QUORVEL_REQUIRE_ALL=1, as the test command sets it), a missing
// program or display fails the tests that need them instead of skipping them.
const everyTestMustRun = process.env.QUORVEL_REQUIRE_ALL === '1';
const missing = (needsDisplay) =>
  !hostBuilt
    ? `the test build of the program (${HOST_BINARY})`
    : needsDisplay && !process.env.DISPLAY
      ? 'a display'
      : '';

/**
 * The `skip` option of a suite that needs the program (and a display unless `needsDisplay` is
 * false): a reason to skip, or false. Where every test must run it is always false, and
 * `requireHost` then fails the suite.
 */
export function skipWithoutHost({ needsDisplay = true } = {}) {
  const lacking = missing(needsDisplay);
  return lacking && !everyTestMustRun ? `needs ${lacking}` : false;
}

/** Throws when the program (or the display) a test needs is missing. */
export function requireHost({ needsDisplay = true } = {}) {
  const lacking = missing(needsDisplay);
  if (lacking) throw new Error(`this test needs ${lacking}, and it is missing`);
}

/**
 * A TPM that cannot be reached (a TCTI whose port nothing listens on): the program started by a
 * test gets it unless the test names a TPM of its own (a software TPM), so that no test ever
 * touches the computer's own TPM.
 */
export const NO_TPM = 'swtpm:host=127.0.0.1,port=1';

/** A fresh empty folder for one test. */
export const tempDir = (prefix = 'quorvel-') => mkdtempSync(join(tmpdir(), prefix));

/**
 * Runs `binary --version` without a display (with `extraEnv` added) and reads what it prints:
 * `version`, `sha256` (the executable's fingerprint) and the raw `status`, `stdout` and `stderr`.
 */
export function versionOf(binary, extraEnv = {}) {
  const env = { ...process.env, ...extraEnv };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(binary, ['--version'], { env, encoding: 'utf8', timeout: 20000 });
  const match = /^quorvel (\S+)\nsha256: ([0-9a-f]{64})\n$/.exec(run.stdout ?? '');
  return {
    status: run.status,
    stdout: run.stdout,
    stderr: run.stderr,
    version: match?.[1],
    sha256: match?.[2],
  };
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on('error', reject);
  });
}

async function waitFor(check, what, limitMs = 20000) {
  const until = Date.now() + limitMs;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch {
      // not there yet
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

let xDialogProgram;

/**
 * Plays the user's part in a native dialog of the program (tests/host/x-dialog.c, compiled on
 * first use): `xDialog('close', 'Save as', '15000')`. Resolves to the helper's exit status, 0 when
 * the window appeared and the step was done.
 */
export function xDialog(...args) {
  if (!xDialogProgram) {
    xDialogProgram = join(tempDir(), 'x-dialog');
    const source = new URL('./x-dialog.c', import.meta.url).pathname;
    execFileSync('cc', ['-O1', '-o', xDialogProgram, source, '-lX11', '-lXtst']);
  }
  return new Promise((resolve) => {
    spawn(xDialogProgram, args, { stdio: 'ignore' }).on('exit', resolve);
  });
}

/** The pids of the processes whose parent is `parent`. */
export function childrenOf(parent) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        // The fields after the command name, which may hold spaces, begin with state and ppid.
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === parent;
      } catch {
        return false;
      }
    })
    .map(Number);
}

/**
 * Whether process `pid` holds nothing any more: gone, or a zombie that nobody has reaped yet with
 * no thread left. A zombie main thread alone is not enough: another thread still in a system call
 * (an fsync on a busy disk) keeps the process's files, and its folder lock.
 */
function hasEnded(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return /^State:\s+Z/m.test(status) && /^Threads:\s+1$/m.test(status);
  } catch {
    return true;
  }
}

/**
 * Starts the program under WebKitWebDriver with the given environment variables (and working
 * folder `cwd`, with `args` after `--automation`) and returns a session: `run(fn, ...args)`
 * evaluates an async function in the page and returns its value, `element(css)` finds one,
 * `actions(sources)` sends real input, `navigate(url)`, `screenshot()`, `close()`, `kill()`,
 * and the program's `pid`. Unless `env` names one, the program gets a fresh `XDG_STATE_HOME` of
 * its own, so that tests sharing a seed never see each other's rollback witness (nor the user's),
 * and `QUORVEL_TPM` set to NO_TPM.
 */
export async function startHost({ env: givenEnv = {}, cwd, args = [] } = {}) {
  requireHost();
  const env = { XDG_STATE_HOME: join(tempDir(), 'state'), QUORVEL_TPM: NO_TPM, ...givenEnv };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'ignore', 'pipe'],
    cwd,
  });
  let driverLog = '';
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body, signal) => {
    const response = await fetch(base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal,
    });
    const json = await response.json();
    if (!response.ok) {
      throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    }
    return json.value;
  };
  try {
    await waitFor(() => request('GET', '/status').then((s) => s.ready), 'WebKitWebDriver');
    const envArgs = Object.entries(env).map(([k, v]) => `${k}=${v}`);
    // A program that ends before its window is up (another copy holds the data folder, no
    // display) would leave the driver waiting for minutes: its end stops the wait at once.
    const programEnded = new AbortController();
    let started;
    const watch = setInterval(() => {
      started ??= childrenOf(driver.pid)[0];
      if (started !== undefined && hasEnded(started)) {
        programEnded.abort(new Error('the program ended before its window was ready'));
      }
    }, 250);
    const session = await request(
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': {
              binary: '/usr/bin/env',
              args: [...envArgs, HOST_BINARY, '--automation', ...args],
            },
          },
        },
      },
      programEnded.signal,
    ).finally(() => clearInterval(watch));
    const id = session.sessionId;
    const path = (p) => `/session/${id}${p}`;
    const host = {
      id,
      /** The program's process id (the driver starts it as its own child). */
      pid: childrenOf(driver.pid)[0],
      /** Evaluates `fn` (an async function) in the page with JSON arguments. */
      async run(fn, ...args) {
        const script = `const done = arguments[arguments.length - 1];
          (${fn.toString()})(...Array.from(arguments).slice(0, -1))
            .then((value) => done({ ok: true, value }),
                  (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error?.message ?? error) }));`;
        const result = await request('POST', path('/execute/async'), { script, args });
        if (!result.ok) throw new Error(result.error);
        return result.value;
      },
      /** Waits until the page's app element says it has drawn its first screen. */
      ready: () =>
        waitFor(
          () =>
            request('POST', path('/execute/sync'), {
              script: "return document.getElementById('app')?.dataset.ready === '1'",
              args: [],
            }),
          'the page to be ready',
        ),
      /** The W3C element reference of the first element matching `css`. */
      element: (css) => request('POST', path('/element'), { using: 'css selector', value: css }),
      /** Performs W3C input actions, e.g. one key source: [{ type: 'key', id, actions }]. */
      actions: (sources) => request('POST', path('/actions'), { actions: sources }),
      url: () => request('GET', path('/url')),
      /** Runs later scripts in the page's frame number `index`, or again in the page. */
      switchToFrame: (index) => request('POST', path('/frame'), { id: index }),
      switchToPage: () => request('POST', path('/frame'), { id: null }),
      navigate: (url) => request('POST', path('/url'), { url }),
      setTimeouts: (t) => request('POST', path('/timeouts'), t),
      screenshot: () => request('GET', path('/screenshot')),
      windowRect: () => request('GET', path('/window/rect')),
      setWindowRect: (rect) => request('POST', path('/window/rect'), rect),
      async close() {
        try {
          await request('DELETE', path(''));
        } finally {
          driver.kill('SIGTERM');
        }
      },
      /** Kills the program at once with SIGKILL, as a power cut would end it, and its driver. */
      async kill() {
        const { pid } = host;
        process.kill(pid, 'SIGKILL');
        driver.kill('SIGTERM');
        await waitFor(() => hasEnded(pid), 'the killed program to end');
      },
    };
    await host.ready();
    return host;
  } catch (error) {
    driver.kill('SIGTERM');
    error.message += driverLog ? `\n${driverLog}` : '';
    throw error;
  }
}

/**
 * A suite against one running program: starts it before the suite's tests with its own empty
 * data directory and `env` added, closes it after them, and hands `body` the host (its methods
 * reach the program once it has started). Skipped without the test build or a display, except
 * where every test must run.
 */
export function describeHost(name, env, body) {
  describe(name, { skip: skipWithoutHost() }, () => {
    let started;
    before(async () => {
      started = await startHost({ env: { QUORVEL_DATA_DIR: join(tempDir(), 'data'), ...env } });
    });
    after(() => started?.close());
    body(new Proxy({}, { get: (_, key) => started[key] }));
  });
}
