// Syncing a diary between computers, measured:
//   first [n]          the first sync of an n-dream diary (10,000) to a new
//                      computer, against a restore of the same diary's backup
//                      file on another new computer (each reading its files
//                      and storing every dream), and their ratio;
//   save [sizes...]    what a save's own sync costs in diaries of each size
//                      (10,000 and 100,000): the time of the sync after one
//                      dream is edited, and the bytes it writes;
//   latency [times]    a dream saved on A until it shows on B's Today screen,
//                      through two Syncthing daemons on loopback.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/sync.mjs first 10000
// With no mode, all three at their default sizes.

import { cpSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { App, launch, makeHome, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';
import { Syncthing } from '../tests/support/syncthing.mjs';
import { waitFor } from '../tests/support/wait.mjs';

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function computer(prefix) {
  const dirs = makeHome(prefix);
  const app = new App(dirs);
  await app.start();
  await started(app.driver);
  await app.driver.manage().setTimeouts({ script: 3600000 });
  return app;
}

// A diary of |n| dreams on a computer of its own, synced once into |folder|,
// with its backup file written.
async function writtenDiary(n, folder) {
  const app = await computer('velune-bench-sync-a-');
  await run(app.driver, `${FIXTURES_IN_PAGE}; await fillDiary(args[0], 7);`, n);
  const t0 = Date.now();
  await run(app.driver, 'await setSyncFolder(args[0]); await syncNow();', folder);
  const firstWrite = Date.now() - t0;
  await run(app.driver, 'pageClock.clearTimeout(backupTimer); await _runBackup();');
  return { app, firstWrite };
}

async function first(n) {
  const share = makeHome('velune-bench-share-');
  const folderA = join(share.home, 'A');
  mkdirSync(folderA);
  const { app: a, firstWrite } = await writtenDiary(n, folderA);
  const backup = join(a.dirs.documents, 'Velune', 'default.json');
  const snapshot = readdirSync(folderA).flatMap((d) => readdirSync(join(folderA, d)).map((f) => statSync(join(folderA, d, f)).size));
  await a.quit();

  // The new computer finds the folder as Syncthing would have delivered it.
  const folderB = join(share.home, 'B');
  cpSync(folderA, folderB, { recursive: true, preserveTimestamps: true });
  const b = await computer('velune-bench-sync-b-');
  const sync = await run(b.driver, `const t0 = performance.now();
    await setSyncFolder(args[0]);
    await syncNow();
    await whenWhole();
    return { ms: performance.now() - t0, n: dreams.length };`, folderB);
  await b.quit();

  // Another new computer restores the backup file of the same diary.
  const c = await computer('velune-bench-sync-c-');
  mkdirSync(join(c.dirs.documents, 'Velune'), { recursive: true });
  cpSync(backup, join(c.dirs.documents, 'Velune', 'traida.json'));
  const restore = await run(c.driver, `window.confirm = () => true;
    await whenWhole();
    const t0 = performance.now();
    const text = await __VELUNE__.fs.readTextFile('Velune/traida.json', { baseDir: __VELUNE__.fs.BaseDirectory.Document });
    const ok = await restoreText(text);
    await whenWhole();
    return { ms: performance.now() - t0, ok, n: dreams.length };`);
  await c.quit();
  console.log(`first sync of ${n} dreams: ${(sync.ms / 1000).toFixed(2)} s (${sync.n} dreams); restore of the same diary: ` +
    `${(restore.ms / 1000).toFixed(2)} s (${restore.n} dreams, ${restore.ok ? 'ok' : 'FAILED'}); ratio ${(sync.ms / restore.ms).toFixed(2)}; ` +
    `A's first write of its folder ${(firstWrite / 1000).toFixed(2)} s, ${(snapshot.reduce((x, y) => x + y, 0) / 1048576).toFixed(1)} MiB`);
  for (const x of [a, b, c]) removeHome(x.dirs);
  removeHome(share);
}

async function save(size) {
  const share = makeHome('velune-bench-share-');
  const { app } = await writtenDiary(size, share.home);
  const own = join(share.home, await run(app.driver, 'return syncStatus().device;'));
  const times = [];
  const bytes = [];
  for (let i = 0; i < 10; i++) {
    const before = new Set(readdirSync(own));
    const ms = await run(app.driver, `const d = dreams[Math.floor(dreams.length / 2) + args[0]];
      d.title = 'Editado ' + args[0];
      await saveDreams([d]);
      const t0 = performance.now();
      await syncNow();
      return performance.now() - t0;`, i);
    times.push(ms);
    bytes.push(readdirSync(own).filter((f) => !before.has(f)).reduce((t, f) => t + statSync(join(own, f)).size, 0));
  }
  console.log(`a save's sync at ${size} dreams: ${median(times).toFixed(1)} ms (median of 10; ${Math.min(...times).toFixed(1)}–` +
    `${Math.max(...times).toFixed(1)} ms), ${median(bytes)} bytes written`);
  await app.quit();
  removeHome(app.dirs);
  removeHome(share);
}

async function latency(times) {
  const homes = [makeHome('velune-bench-lat-a-'), makeHome('velune-bench-lat-b-')];
  const daemons = [];
  for (const [i, h] of homes.entries()) daemons.push(await new Syncthing(h, 'AB'[i]).start());
  await daemons[0].know(daemons[1]);
  await daemons[1].know(daemons[0]);
  const apps = [];
  for (const [i, h] of homes.entries()) {
    const folder = join(h.home, 'Sync');
    mkdirSync(folder);
    const app = await launch({ dirs: h });
    await started(app.driver);
    await run(app.driver, `await setSyncFolder(args[0]);
      await __VELUNE__.syncthing.addFolder(args[0], 'velune-bench', 'Velune');
      await __VELUNE__.syncthing.share(args[0], args[1], 'otro');`, folder, daemons[1 - i].id);
    apps.push(app);
  }
  await waitFor(() => daemons[0].connectedTo(daemons[1]), 60000, 'the daemons did not connect');
  const [a, b] = apps;
  await run(b.driver, "go('hoy');");
  const took = [];
  for (let i = 0; i < times; i++) {
    const title = 'Latencia ' + i + ' ' + Date.now();
    const t0 = Date.now();
    await run(a.driver, "const d = { id: uid(), created: Date.now(), date: todayISO(), title: args[0], body: '<p>x</p>', syms: [], personajes: [] }; dreams.push(d); await saveDreams([d]);", title);
    await b.driver.wait(async () => b.driver.executeAsyncScript(`const [t, done] = arguments;
      requestAnimationFrame(() => done([...document.querySelectorAll('#hoy-list .e-title')].some((e) => e.textContent === t)));`, title),
    120000, 'the dream did not show on B');
    took.push(Date.now() - t0);
  }
  console.log(`a save on A until the dream shows on B's Today screen: ${(median(took) / 1000).toFixed(2)} s (median of ${times}; ` +
    took.map((t) => (t / 1000).toFixed(2)).join(', ') + ' s)');
  for (const app of apps) await app.quit();
  for (const d of daemons) await d.stop();
  for (const h of homes) removeHome(h);
}

const [mode, ...rest] = process.argv.slice(2);
if (!mode || mode === 'first') await first(Number(rest[0] || 10000));
if (!mode || mode === 'save') for (const size of rest.length && mode ? rest.map(Number) : [10000, 100000]) await save(size);
if (!mode || mode === 'latency') await latency(Number((mode && rest[0]) || 5));
