// Real Syncthing daemons for the tests: each in the configuration folder of
// its own computer (where Velune looks for it), on loopback only, with no
// discovery, relays or NAT, its GUI on a free port, and the other daemons
// known by address so they find each other without anything outside.

import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { waitFor } from './wait.mjs';

export const SYNCTHING = process.env.VELUNE_SYNCTHING || 'syncthing';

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

/** Whether the syncthing program is installed (scripts/deps.sh --test). */
export function syncthingInstalled() {
  try {
    execFileSync(SYNCTHING, ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const setOption = (xml, name, value) => {
  const re = new RegExp(`<${name}>[^<]*</${name}>`);
  return re.test(xml) ? xml.replace(re, `<${name}>${value}</${name}>`)
    : xml.replace('</options>', `    <${name}>${value}</${name}>\n    </options>`);
};

export class Syncthing {
  /** |dirs|: a computer's folders (tests/support/app.mjs makeHome). */
  constructor(dirs, name) {
    this.dirs = dirs;
    this.name = name;
    this.home = join(dirs.config, 'syncthing');
    this.proc = null;
  }

  async start() {
    mkdirSync(this.home, { recursive: true });
    execFileSync(SYNCTHING, ['generate', `--home=${this.home}`, '--no-default-folder', '--skip-port-probing'], { stdio: 'ignore' });
    this.guiPort = await freePort();
    this.listenPort = await freePort();
    const path = join(this.home, 'config.xml');
    let xml = readFileSync(path, 'utf8');
    xml = xml.replace(/<gui([^>]*)>\s*<address>[^<]*<\/address>/, `<gui$1>\n        <address>127.0.0.1:${this.guiPort}</address>`);
    this.apiKey = /<apikey>([^<]+)<\/apikey>/.exec(xml)[1];
    for (const [k, v] of [
      ['listenAddress', `tcp://127.0.0.1:${this.listenPort}`],
      ['globalAnnounceEnabled', 'false'], ['localAnnounceEnabled', 'false'], ['relaysEnabled', 'false'],
      ['natEnabled', 'false'], ['urAccepted', '-1'], ['autoUpgradeIntervalH', '0'], ['startBrowser', 'false'],
      ['crashReportingEnabled', 'false'], ['reconnectionIntervalS', '1'], ['progressUpdateIntervalS', '1'],
    ]) xml = setOption(xml, k, v);
    writeFileSync(path, xml);
    this.proc = spawn(SYNCTHING, ['serve', `--home=${this.home}`, '--no-browser', '--no-restart', '--no-upgrade'], {
      env: { ...process.env, HOME: this.dirs.home, STNODEFAULTFOLDER: '1', STNOUPGRADE: '1', STNORESTART: '1' },
      stdio: ['ignore', 'ignore', process.env.VELUNE_SHOW_OUTPUT ? 'inherit' : 'ignore'],
    });
    await waitFor(async () => {
      try { return (await this.rest('GET', '/rest/system/ping')).ping === 'pong'; } catch { return false; }
    }, 20000, `Syncthing ${this.name} did not start`);
    this.id = (await this.rest('GET', '/rest/system/status')).myID;
    return this;
  }

  async rest(method, path, body) {
    const r = await fetch(`http://127.0.0.1:${this.guiPort}${path}`, {
      method, headers: { 'X-API-Key': this.apiKey, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    if (!r.ok) throw new Error(`${this.name} ${method} ${path}: ${r.status} ${await r.text()}`);
    const text = await r.text();
    return text ? JSON.parse(text) : null;
  }

  /** Tells this daemon where |other| listens (no discovery here). */
  async know(other) {
    const devices = await this.rest('GET', '/rest/config/devices');
    const had = devices.find((d) => d.deviceID === other.id);
    const addresses = [`tcp://127.0.0.1:${other.listenPort}`];
    if (had) await this.rest('PATCH', `/rest/config/devices/${other.id}`, { addresses });
    else await this.rest('POST', '/rest/config/devices', { deviceID: other.id, name: other.name, addresses });
  }

  /** Stops or resumes speaking to |other|: the two computers apart. */
  setPaused(other, paused) {
    return this.rest('PATCH', `/rest/config/devices/${other.id}`, { paused });
  }

  async connectedTo(other) {
    const c = await this.rest('GET', '/rest/system/connections');
    return !!(c.connections[other.id] && c.connections[other.id].connected);
  }

  /** Rescans the folder at once, rather than when its watcher next looks. */
  async rescan(folderId) {
    await this.rest('POST', `/rest/db/scan?folder=${encodeURIComponent(folderId)}`);
  }

  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    try { await this.rest('POST', '/rest/system/shutdown'); } catch { this.proc.kill('SIGTERM'); }
    await waitFor(() => this.proc.exitCode !== null || this.proc.signalCode !== null, 10000)
      .catch(() => this.proc.kill('SIGKILL'));
  }
}
