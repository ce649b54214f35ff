// Time from exec of the program to DOMContentLoaded of the index page, for
// the program as a user starts it (no WebDriver session in the way): the
// first start in fresh folders, then warm starts in the same folders, as on
// any day after the first (WebKit's caches, the GL shader cache, the data).
// Needs the automation build, whose timing probe writes the page's time:
//   xvfb-run -a dbus-run-session -- node bench/startup.mjs [warm runs]

import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, makeHome, removeHome } from '../tests/app/lib/app.mjs';

const runs = Number(process.argv[2] || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function once(dirs, extraEnv) {
  const log = join(dirs.home, 'timing.log');
  rmSync(log, { force: true });
  const env = {
    ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config, VELUNE_AUTOMATION_TIMING_LOG: log, ...extraEnv,
  };
  const t0 = Date.now();
  // A process group of its own, so the program and WebKit's helpers end together.
  const child = spawn(BINARY, [], { env, stdio: 'ignore', detached: true });
  const exited = new Promise((r) => child.once('exit', r));
  while (!existsSync(log) && Date.now() - t0 < 20000) await new Promise((r) => setTimeout(r, 10));
  const line = existsSync(log) ? readFileSync(log, 'utf8') : '';
  process.kill(-child.pid, 'SIGTERM');
  await exited;
  await new Promise((r) => setTimeout(r, 500));
  const m = line.match(/domcontentloaded ([\d.]+)/);
  if (!m) throw new Error('the page did not report DOMContentLoaded');
  return Number(m[1]) - t0;
}

for (const [label, env] of [['default renderer', {}],
  ['WEBKIT_DISABLE_DMABUF_RENDERER=1', { WEBKIT_DISABLE_DMABUF_RENDERER: '1' }]]) {
  const dirs = makeHome('velune-bench-');
  const cold = await once(dirs, env);
  const warm = [];
  for (let i = 0; i < runs; i++) warm.push(await once(dirs, env));
  removeHome(dirs);
  console.log(`${label}: first start ${cold.toFixed(0)} ms; warm median ${median(warm).toFixed(0)} ms ` +
    `(runs: ${warm.map((x) => x.toFixed(0)).join(', ')})`);
}
