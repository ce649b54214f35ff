// Starts the real program under WebKitWebDriver, each run in folders of its
// own, and hands the test a selenium driver.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, existsSync, rmSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';
import { waitFor } from './wait.mjs';
import { animationsOver } from './page.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const ROOT = resolve(here, '../..');
export const BINARY = process.env.VELUNE_BINARY || join(ROOT, 'build/automation/velune');
export const ORIGIN = 'velune://localhost/';
const SHOT_TOOL = process.env.VELUNE_SHOT_TOOL || join(ROOT, 'build/automation/tests/host/velune_x11_shot');

function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

function waitForPort(port, ms) {
  return waitFor(async () => {
    try {
      return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
    } catch { return false; /* not yet */ }
  }, ms, `WebKitWebDriver did not start on port ${port}`);
}

/** A set of data folders: one user's computer. Reused across restarts. */
export function makeHome(prefix = 'velune-test-') {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const dirs = {
    home,
    data: join(home, 'data'),
    cache: join(home, 'cache'),
    config: join(home, 'config'),
    documents: join(home, 'Documents'),
    alertLog: join(home, 'alerts.log'),
    openerLog: join(home, 'opened.log'),
    requestLog: join(home, 'requests.log'),
    eventLog: join(home, 'events.log'),
    prelude: join(home, 'prelude.js'),
  };
  for (const d of [dirs.data, dirs.cache, dirs.config, dirs.documents]) mkdirSync(d, { recursive: true });
  return dirs;
}

export function removeHome(dirs) {
  rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5 });
}

function readLines(path) {
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8').split('\n').filter((l) => l !== '')
    .map((l) => l.replace(/\\(n|\\)/g, (_, c) => (c === 'n' ? '\n' : '\\')));
}

/** Every process below |pid|, deepest first. */
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (p) => { for (const c of children.get(p) || []) { walk(c); out.push(c); } };
  walk(pid);
  return out;
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

// Gives up quietly: what is left is killed with the driver.
function waitGone(pids, ms) {
  return waitFor(() => !pids.some(alive), ms).catch(() => {});
}

export class App {
  /** |prelude|: a script the automation build runs at document start,
   *  before the page's own (to hold storage back, or break a facility). */
  constructor(dirs, { env = {}, args = [], prelude = '' } = {}) {
    this.dirs = dirs;
    this.env = env;
    this.args = args;
    this.prelude = prelude;
    this.driver = null;
    this.webdriver = null;
  }

  /** The environment the program runs with: this computer's folders. */
  environment() {
    return {
      ...process.env,
      HOME: this.dirs.home,
      XDG_DATA_HOME: this.dirs.data,
      XDG_CACHE_HOME: this.dirs.cache,
      XDG_CONFIG_HOME: this.dirs.config,
      XDG_DOCUMENTS_DIR: this.dirs.documents,
      VELUNE_AUTOMATION_ALERT_LOG: this.dirs.alertLog,
      VELUNE_AUTOMATION_OPENER_LOG: this.dirs.openerLog,
      VELUNE_AUTOMATION_REQUEST_LOG: this.dirs.requestLog,
      VELUNE_AUTOMATION_EVENT_LOG: this.dirs.eventLog,
      ...this.env,
    };
  }

  async start() {
    const port = await freePort();
    rmSync(this.dirs.prelude, { force: true });
    if (this.prelude) writeFileSync(this.dirs.prelude, this.prelude);
    const env = { ...this.environment(), ...(this.prelude ? { VELUNE_AUTOMATION_PRELUDE: this.dirs.prelude } : {}) };
    this.webdriver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', process.env.VELUNE_SHOW_OUTPUT ? 'inherit' : 'ignore', process.env.VELUNE_SHOW_OUTPUT ? 'inherit' : 'pipe'] });
    this.webdriver.stderr?.on('data', () => {});
    await waitForPort(port, 10000);
    this.driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'velune',
        'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation', ...this.args] },
      })
      .build();
    await this.waitForPage();
    return this.driver;
  }

  /** Waits until the document of the origin has been parsed. */
  async waitForPage() {
    await this.driver.wait(async () => {
      const url = await this.driver.getCurrentUrl();
      if (!url.startsWith(ORIGIN)) return false;
      return (await this.driver.executeScript('return document.readyState')) !== 'loading';
    }, 15000, 'the page did not load');
  }

  /** The app's own process (the driver's child). */
  appPid() {
    return descendants(this.webdriver.pid).find((p) => {
      try { return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0] === BINARY; } catch { return false; }
    });
  }

  /** Saves the real window, as the X server shows it, once the page has
   *  drawn its latest changes. */
  async screenshot(path) {
    await animationsOver(this.driver);
    await this.driver.executeAsyncScript(`const done = arguments[0];
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));`);
    execFileSync(SHOT_TOOL, [String(this.appPid()), path]);
  }

  alerts() { return readLines(this.dirs.alertLog); }
  opened() { return readLines(this.dirs.openerLog); }
  requests() { return readLines(this.dirs.requestLog); }
  events() { return readLines(this.dirs.eventLog); }

  /** Ends the session, which closes the window, waits for the program's
   *  processes to end and stops the driver. */
  async quit() {
    if (this.driver) {
      const tree = this.webdriver ? descendants(this.webdriver.pid) : [];
      const appPid = this.appPid();
      try { await this.driver.quit(); } catch { /* already gone */ }
      this.driver = null;
      // The program ends with its window; WebKit's helper processes follow
      // once they have written what they hold (Web Storage among it).
      if (appPid) await waitGone([appPid], 10000);
      await waitGone(tree, 15000);
    }
    await this.stopDriver();
  }

  /** Kills the whole process tree at once, as a power cut would. */
  async kill() {
    const tree = descendants(this.webdriver.pid);
    for (const pid of tree) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    this.driver = null;
    await this.stopDriver();
  }

  async stopDriver() {
    if (!this.webdriver) return;
    const wd = this.webdriver;
    this.webdriver = null;
    if (wd.exitCode !== null) return;
    const done = new Promise((r) => wd.once('exit', r));
    wd.kill('SIGTERM');
    await done;
  }
}

/** Starts an app in fresh folders; the caller quits it and removes them. */
export async function launch(options = {}) {
  const dirs = options.dirs || makeHome();
  const app = new App(dirs, options);
  await app.start();
  return app;
}
