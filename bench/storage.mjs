// Capacity of the diary's store: |dreams| realistic dreams (half their
// sentences in other scripts) in one profile, saved, the program restarted
// and every dream read back. Reports the text's size, the time of the first
// save of them all, the time from exec to Today drawn after the restart
// (no WebDriver in the way), the dreams read back, and the size on disk.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/storage.mjs [dreams]

import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { App, BINARY, makeHome, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const n = Number(process.argv[2] || 100000);
const dirs = makeHome('velune-bench-');
const digest = `const digest = (list) => { let h = 0; for (const d of list) { const t = JSON.stringify(d);
  for (let i = 0; i < t.length; i += 7) h = (h * 31 + t.charCodeAt(i)) | 0; } return h; };`;

try {
  let app = new App(dirs);
  await app.start();
  await app.driver.manage().setTimeouts({ script: 1800000 });
  await started(app.driver);
  const saved = await run(app.driver, `${FIXTURES_IN_PAGE}; ${digest}
    dreams = makeDreams(args[0], 7, { nonLatin: true });
    const chars = dreams.reduce((sum, d) => sum + JSON.stringify(d).length, 0);
    const t0 = performance.now();
    if (!(await saveDreams())) throw new Error('not saved');
    return { chars, ms: performance.now() - t0, digest: digest(dreams) };`, n);
  await app.quit();

  // A start as the user makes it: exec to Today drawn.
  const log = join(dirs.home, 'timing.log');
  rmSync(log, { force: true });
  const t0 = Date.now();
  const child = spawn(BINARY, [], { stdio: 'ignore', detached: true, env: { ...process.env, HOME: dirs.home,
    XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache, XDG_CONFIG_HOME: dirs.config, VELUNE_AUTOMATION_TIMING_LOG: log } });
  const exited = new Promise((r) => child.once('exit', r));
  let today = null;
  while (Date.now() - t0 < 600000) {
    const m = existsSync(log) && readFileSync(log, 'utf8').match(/^today ([\d.]+)$/m);
    if (m) { today = Number(m[1]) - t0; break; }
    await new Promise((r) => setTimeout(r, 20));
  }
  process.kill(-child.pid, 'SIGTERM');
  await exited;

  app = new App(dirs);
  await app.start();
  await app.driver.manage().setTimeouts({ script: 1800000 });
  await started(app.driver);
  const back = await run(app.driver, `${digest} return { count: dreams.length, digest: digest(dreams) };`);
  // The silent backup of the whole diary, as the first save after this start would run it.
  const backup = await run(app.driver, `pageClock.clearTimeout(backupTimer); const t0 = performance.now(); await _runBackup();
    return performance.now() - t0;`);
  const webRss = execFileSync('ps', ['-o', 'rss=', '-C', 'WebKitWebProcess'], { encoding: 'utf8' }).trim().split(/\s+/).map(Number);
  await app.quit();
  const backupFile = join(dirs.documents, 'Velune', 'default.json');

  const disk = execFileSync('du', ['-sk', join(dirs.data, 'com.morvanemagazine.velune')], { encoding: 'utf8' }).split('\t')[0];
  console.log(`dreams: ${n}; their JSON: ${(saved.chars / 1e6).toFixed(1)} M characters`);
  console.log(`first save of them all: ${(saved.ms / 1000).toFixed(1)} s`);
  console.log(`after a restart: exec → Today drawn ${today === null ? 'not reached' : (today / 1000).toFixed(2) + ' s'}`);
  console.log(`read back: ${back.count} dreams, ${back.digest === saved.digest ? 'identical' : 'DIFFERENT'} to what was saved`);
  console.log(`silent backup after the restart: ${(backup / 1000).toFixed(1)} s, ${existsSync(backupFile) ? (statSync(backupFile).size / 1e6).toFixed(0) + ' MB written' : 'NO FILE'}`);
  console.log(`web process resident memory then: ${webRss.map((k) => (k / 1024).toFixed(0) + ' MiB').join(', ')}`);
  console.log(`web view data on disk: ${(Number(disk) / 1024).toFixed(0)} MiB`);
} finally {
  removeHome(dirs);
}
