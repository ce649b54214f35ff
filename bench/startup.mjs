// Time from exec of the program to DOMContentLoaded of the index page, for
// the program as a user starts it (no WebDriver session in the way).
// Needs the automation build, whose timing probe writes the page's time:
//   xvfb-run -a dbus-run-session -- node bench/startup.mjs [runs]

import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, makeHome, removeHome } from '../tests/app/lib/app.mjs';

const runs = Number(process.argv[2] || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function once(extraEnv) {
  const dirs = makeHome('velune-bench-');
  const log = join(dirs.home, 'timing.log');
  const env = {
    ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config, VELUNE_AUTOMATION_TIMING_LOG: log, ...extraEnv,
  };
  const t0 = Date.now();
  const child = spawn(BINARY, [], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const exited = new Promise((r) => child.once('exit', r));
  const until = Date.now() + 20000;
  while (!existsSync(log) && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
  const line = existsSync(log) ? readFileSync(log, 'utf8') : '';
  child.kill('SIGTERM');
  await exited;
  removeHome(dirs);
  const m = line.match(/domcontentloaded ([\d.]+)/);
  if (!m) throw new Error('the page did not report DOMContentLoaded');
  return Number(m[1]) - t0;
}

for (const [label, env] of [['default renderer', {}],
  ['WEBKIT_DISABLE_DMABUF_RENDERER=1', { WEBKIT_DISABLE_DMABUF_RENDERER: '1' }]]) {
  await once(env); // warm the system's caches
  const s = [];
  for (let i = 0; i < runs; i++) s.push(await once(env));
  console.log(`${label}: median ${median(s).toFixed(0)} ms (runs: ${s.map((x) => x.toFixed(0)).join(', ')})`);
}
