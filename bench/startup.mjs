// Start-up against the floor: exec → DOMContentLoaded of a bare WebKitGTK
// window (bench/bare.c), and exec → DOMContentLoaded, exec → the first
// frame of Today drawn from the loaded diary and exec → the first frame
// once the whole diary is in memory for Velune, with an empty diary and
// with 10,000 dreams. Runs are interleaved, warm (folders used before),
// without a WebDriver session in the way. Then the idle memory (PSS of the
// whole process tree) of each, |settle| seconds after the whole diary is in
// (the page prepares what searches read while it is idle). Needs the
// automation build, whose timing probe writes the page's times:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/startup.mjs [runs] [dreams] [settle]

import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, readdirSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { App, BINARY, ROOT, makeHome, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const runs = Number(process.argv[2] || 7);
const many = Number(process.argv[3] || 10000);
const settle = Number(process.argv[4] || 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const BARE = join(ROOT, 'build', 'bench', 'bare');
if (!existsSync(BARE)) {
  mkdirSync(join(ROOT, 'build', 'bench'), { recursive: true });
  execFileSync('sh', ['-c', `cc -O2 -o "${BARE}" "${join(ROOT, 'bench', 'bare.c')}" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)`]);
}

function tree(pid) {
  const children = new Map();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(e));
    } catch { /* gone */ }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) || []));
  return out;
}

function pssKiB(pid) {
  let total = 0;
  for (const p of tree(pid)) {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m);
      if (m) total += Number(m[1]);
    } catch { /* gone */ }
  }
  return total;
}

// One start: the times the page reported, and optionally the memory once idle.
async function once(binary, dirs, logVar, wanted, memory = false) {
  const log = join(dirs.home, 'timing.log');
  rmSync(log, { force: true });
  const env = { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config, [logVar]: log };
  const t0 = Date.now();
  const child = spawn(binary, [], { env, stdio: 'ignore', detached: true });
  const exited = new Promise((r) => child.once('exit', r));
  const times = {};
  while (Date.now() - t0 < 300000) {
    const text = existsSync(log) ? readFileSync(log, 'utf8') : '';
    for (const m of text.matchAll(/^(\w+) ([\d.]+)$/gm)) times[m[1]] = Number(m[2]) - t0;
    if (wanted.every((w) => w in times)) break;
    await sleep(5);
  }
  let pss = null;
  if (memory) {
    await sleep(settle * 1000);
    pss = pssKiB(child.pid);
  }
  process.kill(-child.pid, 'SIGTERM');
  await exited;
  await sleep(400);
  return { ...times, pss };
}

// Folders with a diary: the program run once in them (defaults stored), and
// the given dreams saved.
async function diaryHome(n) {
  const dirs = makeHome('velune-bench-');
  const app = new App(dirs);
  await app.start();
  await started(app.driver);
  if (n) {
    await app.driver.manage().setTimeouts({ script: 1800000 });
    await run(app.driver, `${FIXTURES_IN_PAGE}; await fillDiary(args[0]);`, n);
  }
  await app.quit();
  return dirs;
}

const bareDirs = makeHome('velune-bench-');
const empty = await diaryHome(0);
const full = await diaryHome(many);
const results = { bare: [], empty: [], full: [] };
try {
  // Warm-up: the file caches, WebKit's caches.
  await once(BARE, bareDirs, 'BARE_TIMING_LOG', ['domcontentloaded']);
  const wanted = ['domcontentloaded', 'today', 'whole'];
  await once(BINARY, empty, 'VELUNE_AUTOMATION_TIMING_LOG', wanted);
  await once(BINARY, full, 'VELUNE_AUTOMATION_TIMING_LOG', wanted);
  for (let i = 0; i < runs; i++) {
    results.bare.push(await once(BARE, bareDirs, 'BARE_TIMING_LOG', ['domcontentloaded']));
    results.empty.push(await once(BINARY, empty, 'VELUNE_AUTOMATION_TIMING_LOG', wanted));
    results.full.push(await once(BINARY, full, 'VELUNE_AUTOMATION_TIMING_LOG', wanted));
  }
  const bareMem = await once(BARE, bareDirs, 'BARE_TIMING_LOG', ['domcontentloaded'], true);
  const fullMem = await once(BINARY, full, 'VELUNE_AUTOMATION_TIMING_LOG', wanted, true);

  const m = (list, key) => median(list.map((r) => r[key]));
  const row = (list, key) => `${m(list, key).toFixed(0)} ms (${list.map((r) => (r[key] ?? NaN).toFixed(0)).join(', ')})`;
  const bare = m(results.bare, 'domcontentloaded');
  console.log(`bare window, exec → DOMContentLoaded: ${row(results.bare, 'domcontentloaded')}`);
  for (const [label, list] of [['empty diary', results.empty], [`${many} dreams`, results.full]]) {
    console.log(`Velune, ${label}: exec → DOMContentLoaded ${row(list, 'domcontentloaded')}; ` +
      `× ${(m(list, 'domcontentloaded') / bare).toFixed(2)} of the bare window`);
    console.log(`Velune, ${label}: exec → Today drawn ${row(list, 'today')}; × ${(m(list, 'today') / bare).toFixed(2)}`);
    console.log(`Velune, ${label}: exec → whole diary in memory ${row(list, 'whole')}; × ${(m(list, 'whole') / bare).toFixed(2)}`);
  }
  console.log(`idle memory (PSS of the process tree, ${settle} s after the whole diary is in): bare window ${(bareMem.pss / 1024).toFixed(0)} MiB; ` +
    `Velune with ${many} dreams ${(fullMem.pss / 1024).toFixed(0)} MiB; × ${(fullMem.pss / bareMem.pss).toFixed(2)}`);
} finally {
  for (const d of [bareDirs, empty, full]) removeHome(d);
}
