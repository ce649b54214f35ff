// A very large diary in the real program, measured from outside the page.
//
// restore: a diary of each of |sizes| dreams (0 is the floor: an empty
// diary) is replaced by a file of |incoming| dreams, as Ajustes → Restaurar
// copia does; reports the time from the restore's start until it is done
// and the page answers a call from outside again, the longest gap between
// two frames of the page from the start until its idle work after the
// restore has ended, and the slowest answer to a call from outside
// meanwhile (one each frame).
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/large.mjs restore [incoming] [sizes...]
//   (defaults: 100000, then 0 10000 30000)
//
// saves: |dreams| dreams stored, then |saves| edits of one dream each,
// saved one after another, a frame apart, from the moment the day's first
// backup (the profile's file and its dated copy) begins; each run in a fresh program.
// Counts the saves with no answer within 10 s (hangs), those begun while
// the backup was still being written, the runs whose web process is gone
// (crashes), and reports the longest gap between frames.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/large.mjs saves [dreams] [saves] [runs]
//   (defaults: 100000 50 4)
//
// BENCH_LIMIT: seconds a restore may take before it counts as hung (300).
// BENCH_SEED: the seed of the file's dreams (7, the diary's own seed).
// BENCH_NO_BACKUP: the diary restored over has no backup yet.
// BENCH_PROBE: a script run in the page before the restore (such as
// bench/restore-probe.js); the entries it pushes to window.__prof as
// [name, ms, at] that took over 20 ms are printed, by their start.

import { existsSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { App, descendants, launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const mode = process.argv[2] || 'restore';
const HANG = 10000;

// The processes below |pid| (the driver), by their command.
function processes(pid) {
  return descendants(pid).map((p) => {
    let cmd = '';
    try { cmd = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0]; } catch { /* gone */ }
    return { pid: p, cmd };
  });
}

const webProcess = (app) => processes(app.webdriver.pid).find((p) => p.cmd.endsWith('WebKitWebProcess'));

// Resident memory of the web process, in MiB (its peak, VmHWM, and now).
function webMemory(app) {
  const p = webProcess(app);
  if (!p) return null;
  try {
    const status = readFileSync(`/proc/${p.pid}/status`, 'utf8');
    const kb = (k) => Number((status.match(new RegExp('^' + k + ':\\s+(\\d+)', 'm')) || [])[1] || 0);
    return { peak: kb('VmHWM') / 1024, now: kb('VmRSS') / 1024 };
  } catch { return null; }
}

// A call from outside: its answer, or { hung } when none came within |ms|
// (the page's main thread busy), or { gone } when the driver failed.
async function call(driver, script, ms, { async = false, args = [] } = {}) {
  let timer;
  const timeout = new Promise((r) => { timer = setTimeout(() => r({ hung: true }), ms); });
  try {
    const answer = async ? driver.executeAsyncScript(script, ...args) : driver.executeScript(script, ...args);
    return await Promise.race([answer.then((value) => ({ value }), (e) => ({ gone: String(e) })), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Frame gaps from now on, kept by the page: the longest, and when it ended.
const FRAMES = `
  window.__frames = { longest: 0, at: 0, count: 0 };
  let last = performance.now();
  const loop = (t) => {
    const f = window.__frames;
    if (t - last > f.longest) { f.longest = t - last; f.at = t; }
    f.count++;
    last = t;
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);`;

async function restoreOnce(incoming, size) {
  let app = await launch();
  const dirs = app.dirs;
  try {
    await started(app.driver);
    await app.driver.manage().setTimeouts({ script: 1800000 });
    if (size) {
      await run(app.driver, `${FIXTURES_IN_PAGE}; await fillDiary(args[0], 7);
        pageClock.clearTimeout(backupTimer); if (args[1]) await _runBackup();`, size, !process.env.BENCH_NO_BACKUP);
    }
    // The diary as a start finds it: read back from disk.
    await app.quit();
    app = new App(dirs);
    await app.start();
    await started(app.driver);
    await app.driver.manage().setTimeouts({ script: 1800000 });
    const { driver } = app;
    await run(driver, 'await whenWhole();');
    // The file, as this program writes it, made in the page; the dreams
    // it was made of are let go before the restore.
    await run(driver, `${FIXTURES_IN_PAGE};
      window.__file = await backupDocument({ profile: activeProfile, dreams: makeDreams(args[0], args[1]), symbols, people, reference, cfg });
      window.askQuestion = async () => true;`, incoming, Number(process.env.BENCH_SEED || 7));
    const before = webMemory(app);
    if (process.env.BENCH_PROBE) await driver.executeScript(readFileSync(process.env.BENCH_PROBE, 'utf8'));
    await run(driver, `${FRAMES}
      window.__restore = { t0: performance.now(), done: null, ok: null };
      const text = window.__file;
      window.__file = null;
      setTimeout(() => restoreText(text).then((ok) => { window.__restore.ok = ok; window.__restore.done = performance.now(); },
        (e) => { window.__restore.ok = String(e); window.__restore.done = performance.now(); }), 0);`);
    const t0 = Date.now();
    const LIMIT = Number(process.env.BENCH_LIMIT || 300) * 1000;
    let slowest = 0;
    let state = null;
    let answered = null;
    for (;;) {
      const t = Date.now();
      // Each look waits for the page's next frame: as often as it draws.
      const got = await call(driver, `const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => done({ r: window.__restore, f: window.__frames, n: dreams.length }));`,
      Math.max(1000, LIMIT - (t - t0)), { async: true });
      const took = Date.now() - t;
      slowest = Math.max(slowest, took);
      if (got.hung || got.gone) { state = got.hung ? `no answer within ${(LIMIT / 1000).toFixed(0)} s` : 'web process gone: ' + got.gone.split('\n')[0]; break; }
      if (got.value.r.done !== null) { answered = Date.now() - t0; state = got.value; break; }
      if (Date.now() - t0 > LIMIT) { state = `not done within ${(LIMIT / 1000).toFixed(0)} s`; break; }
    }
    if (typeof state === 'string') {
      const mem = webMemory(app);
      await app.kill();
      return { size, failed: state, slowest, peak: mem && mem.peak };
    }
    // What the views do once it is done (their idle passes over the new
    // diary) counts as well: watched, a frame at a time, until it has ended.
    await driver.executeScript('window.__idle = false; pageClock.whenIdle().then(() => { window.__idle = true; });');
    for (;;) {
      const t = Date.now();
      const got = await call(driver, 'requestAnimationFrame(() => arguments[arguments.length - 1](window.__idle))', 600000, { async: true });
      slowest = Math.max(slowest, Date.now() - t);
      if (got.hung || got.gone || got.value) break;
    }
    const end = await run(driver, `return { f: window.__frames, r: window.__restore, n: dreams.length,
      whole: diaryWhole(), counted: diaryCounts().length };`);
    const mem = webMemory(app);
    if (process.env.BENCH_PROBE) {
      const prof = await driver.executeScript('return window.__prof');
      const t0 = end.r.t0;
      for (const [name, ms, at] of prof) if (ms > 20) console.log(`  ${(at - ms - t0).toFixed(0).padStart(7)} ms +${ms.toFixed(0).padStart(6)} ms  ${name}`);
    }
    await app.quit();
    return {
      size, ok: end.r.ok, n: end.n, counted: end.counted, restore: end.r.done - end.r.t0, answered, slowest,
      longest: end.f.longest, longestEnded: end.f.at - end.r.t0, peak: mem && mem.peak, before: before && before.now,
    };
  } catch (e) {
    await app.kill().catch(() => {});
    throw e;
  } finally {
    removeHome(dirs);
  }
}

async function savesOnce(n, saves) {
  const app = await launch();
  const { driver } = app;
  const folder = join(app.dirs.documents, 'Velune');
  try {
    await started(driver);
    await driver.manage().setTimeouts({ script: 1800000 });
    await run(driver, `${FIXTURES_IN_PAGE}; await fillDiary(args[0], 7);
      pageClock.clearTimeout(backupTimer);
      const q = backupQueue.get(activeProfile);
      if (q && q.running) await q.running;`, n);
    // The first backup of the day is still to come: whatever the filling
    // wrote goes.
    if (existsSync(folder)) for (const f of readdirSync(folder)) rmSync(join(folder, f), { force: true });
    await run(driver, `${FRAMES}
      window.__backup = { t0: performance.now(), done: null };
      _runBackup().finally(() => { window.__backup.done = performance.now(); });`);
    let hangs = 0;
    let during = 0;
    let failed = 0;
    let gone = null;
    let slowest = 0;
    for (let i = 0; i < saves && !gone; i++) {
      const t = Date.now();
      const got = await call(driver, `const done = arguments[arguments.length - 1];
        const d = dreams[arguments[0]];
        d.title = 'Editado ' + arguments[0];
        const during = window.__backup.done === null;
        saveDreams([d]).then((ok) => done({ ok, during }), (e) => done({ error: String(e), during }));`, HANG, { async: true, args: [i * 97] });
      slowest = Math.max(slowest, Date.now() - t);
      if (got.gone) { gone = got.gone.split('\n')[0]; break; }
      if (got.value) {
        if (got.value.during) during++;
        if (got.value.ok !== true) failed++;
      }
      if (got.hung) {
        hangs++;
        // Waits for the page to come back before the next save.
        const back = await call(driver, 'return 1', 600000);
        if (back.gone || back.hung) { gone = back.gone ? back.gone.split('\n')[0] : 'no answer within 600 s'; break; }
      }
      // The next save once the page has drawn a frame.
      await call(driver, 'requestAnimationFrame(arguments[arguments.length - 1])', HANG, { async: true });
    }
    let backup = null;
    let frames = null;
    if (!gone) {
      const got = await call(driver, `const done = arguments[arguments.length - 1];
        const wait = () => (window.__backup.done !== null ? done({ b: window.__backup, f: window.__frames }) : setTimeout(wait, 50));
        wait();`, 600000, { async: true });
      if (got.gone || got.hung) gone = got.gone ? got.gone.split('\n')[0] : 'backup not done within 600 s';
      else { backup = got.value.b.done - got.value.b.t0; frames = got.value.f; }
    }
    const crashed = !webProcess(app);
    const mem = webMemory(app);
    const dated = existsSync(folder) && readdirSync(folder).some((f) => /^default-\d{4}-\d\d-\d\d\.json$/.test(f));
    const main = join(folder, 'default.json');
    const size = existsSync(main) ? statSync(main).size : 0;
    if (gone || crashed) await app.kill(); else await app.quit();
    return { hangs, during, failed, gone, crashed, slowest, backup, longest: frames && frames.longest, peak: mem && mem.peak, dated, size };
  } catch (e) {
    await app.kill().catch(() => {});
    throw e;
  } finally {
    removeHome(app.dirs);
  }
}

async function savesRun(n, saves, runs) {
  const results = [];
  for (let k = 0; k < runs; k++) {
    const r = await savesOnce(n, saves);
    results.push(r);
    console.log(`run ${k + 1}: ${r.hangs} of ${saves} saves without an answer within ${HANG / 1000} s ` +
      `(${r.during} begun while the backup was being written${r.failed ? `, ${r.failed} NOT SAVED` : ''}); ` +
      (r.gone ? `web process gone (${r.gone}); ` : r.crashed ? 'web process gone; ' : '') +
      `slowest answer ${(r.slowest / 1000).toFixed(2)} s; ` +
      (r.backup !== null ? `first backup ${(r.backup / 1000).toFixed(1)} s, longest frame gap ${r.longest.toFixed(0)} ms; ` : '') +
      `dated copy ${r.dated ? 'written' : 'MISSING'}, main file ${(r.size / 1e6).toFixed(0)} MB; web process peak ${r.peak ? r.peak.toFixed(0) + ' MiB' : '?'}`);
  }
  const hung = results.filter((r) => r.hangs).length;
  const crashed = results.filter((r) => r.gone || r.crashed).length;
  console.log(`dreams: ${n}, ${saves} saves from the start of the first backup of the day, ${runs} runs: ${hung} runs with a hang, ${crashed} with the web process gone`);
}

if (mode === 'restore') {
  const incoming = Number(process.argv[3] || 100000);
  const sizes = process.argv.length > 4 ? process.argv.slice(4).map(Number) : [0, 10000, 30000];
  const rows = [];
  for (const size of sizes) {
    const r = await restoreOnce(incoming, size);
    rows.push(r);
    if (r.failed) {
      console.log(`${size} → ${incoming}: ${r.failed}; slowest answer from outside ${(r.slowest / 1000).toFixed(1)} s; web process peak ${r.peak ? r.peak.toFixed(0) + ' MiB' : '?'}`);
      continue;
    }
    const floor = rows.find((x) => x.size === 0 && !x.failed);
    const ratio = floor && size ? ` (${(r.answered / floor.answered).toFixed(2)}× the empty diary's)` : '';
    console.log(`${size} → ${incoming}: restore ${r.ok === true ? 'done' : 'FAILED ' + r.ok} with ${r.n} dreams (counted ${r.counted}) in ${(r.restore / 1000).toFixed(1)} s; ` +
      `answering again ${(r.answered / 1000).toFixed(1)} s after the start${ratio}; ` +
      `longest frame gap ${(r.longest / 1000).toFixed(2)} s (ending ${(r.longestEnded / 1000).toFixed(1)} s in); ` +
      `slowest answer from outside ${(r.slowest / 1000).toFixed(2)} s; web process ${r.before ? r.before.toFixed(0) : '?'} MiB before, peak ${r.peak ? r.peak.toFixed(0) : '?'} MiB`);
  }
} else if (mode === 'saves') {
  await savesRun(Number(process.argv[3] || 100000), Number(process.argv[4] || 50), Number(process.argv[5] || 4));
} else {
  throw new Error('restore or saves');
}
