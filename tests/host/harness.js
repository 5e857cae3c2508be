// Drives the real program in a real window: WebKitWebDriver launches the test build of the host
// (built with QUORVEL_AUTOMATION) and talks W3C WebDriver to it. Tests run under Xvfb.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe } from 'node:test';

const root = resolve(new URL('../..', import.meta.url).pathname);
export const HOST_BINARY = resolve(process.env.QUORVEL_BINARY ?? join(root, 'build/quorvel'));
export const hostAvailable = existsSync(HOST_BINARY) && Boolean(process.env.DISPLAY);

/** A fresh empty folder for one test. */
export const tempDir = (prefix = 'quorvel-') => mkdtempSync(join(tmpdir(), prefix));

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

// The processes a process started (children of any of its threads).
function childrenOf(pid) {
  return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
    readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8')
      .split(' ')
      .filter(Boolean)
      .map(Number),
  );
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

/**
 * Starts the program under WebKitWebDriver with the given environment variables and returns a
 * session: `run(fn, ...args)` evaluates an async function in the page and returns its value,
 * `actions(sources)` sends real input, `navigate(url)`, `screenshot()`, `close()`.
 */
export async function startHost({ env = {} } = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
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
    const session = await request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': {
            binary: '/usr/bin/env',
            args: [...envArgs, HOST_BINARY, '--automation'],
          },
        },
      },
    });
    const id = session.sessionId;
    const path = (p) => `/session/${id}${p}`;
    const host = {
      id,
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
      /** Performs W3C input actions, e.g. one key source: [{ type: 'key', id, actions }]. */
      actions: (sources) => request('POST', path('/actions'), { actions: sources }),
      url: () => request('GET', path('/url')),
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
      /** The process id of the program the driver started. */
      programPid() {
        const pid = childrenOf(driver.pid).find((child) => {
          try {
            return readlinkSync(`/proc/${child}/exe`) === HOST_BINARY;
          } catch {
            return false;
          }
        });
        if (!pid) throw new Error('the program is not running');
        return pid;
      },
      /** Kills the program at once with SIGKILL, as a power cut would end it, and its driver. */
      async kill() {
        const pid = host.programPid();
        process.kill(pid, 'SIGKILL');
        driver.kill('SIGTERM');
        // Gone, or a zombie that nobody has reaped yet: either way it holds nothing any more.
        const ended = () => {
          try {
            return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
          } catch {
            return true;
          }
        };
        await waitFor(ended, 'the killed program to end');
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
 * reach the program once it has started). Skipped without the test build or a display.
 */
export function describeHost(name, env, body) {
  describe(
    name,
    { skip: !hostAvailable && 'needs the test build of the program and a display' },
    () => {
      let started;
      before(async () => {
        started = await startHost({ env: { QUORVEL_DATA_DIR: join(tempDir(), 'data'), ...env } });
      });
      after(() => started?.close());
      body(new Proxy({}, { get: (_, key) => started[key] }));
    },
  );
}
