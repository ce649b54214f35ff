// A diary whose database cannot be opened: the time from the failed open
// to the sentence that tells the person, in WebKitGTK.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/unread.mjs [runs]

import { existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';

const runs = Number(process.argv[2] || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Notes when the open failed (the storage is ready without its database)
// and when the page asks for the message box.
const PRELUDE = `window.__told = null;
  const realAlert = window.alert;
  window.alert = function (text) { if (window.__told === null) window.__told = performance.now(); return realAlert.call(this, text); };`;

let app = await launch();
const dirs = app.dirs;
const results = [];
try {
  await started(app.driver);
  await run(app.driver, "dreams.push({ id: 'a', date: '2024-05-01', title: 'Uno' }); await saveDreams(); await new Promise((r) => setTimeout(r, 2500));");
  await app.quit();
  const base = join(dirs.data, 'com.morvanemagazine.velune', 'databases', 'indexeddb', 'v1', 'velune_localhost_0');
  for (const sub of readdirSync(base)) {
    const file = join(base, sub, 'IndexedDB.sqlite3');
    if (!existsSync(file)) continue;
    writeFileSync(file, Buffer.alloc(statSync(file).size, 0x5a));
    for (const extra of ['-wal', '-shm']) rmSync(file + extra, { force: true });
  }
  const damaged = readFileSync(join(base, readdirSync(base)[0], 'IndexedDB.sqlite3'));
  for (let i = 0; i < runs; i++) {
    app = new App(dirs, { prelude: PRELUDE });
    await app.start();
    await started(app.driver);
    await app.driver.wait(async () => (await app.driver.executeScript('return window.__told')) !== null, 20000);
    const got = await app.driver.executeScript(`return { backend: storage.backend,
      failed: performance.getEntriesByName('velune-storage-ready')[0].startTime, told: window.__told }`);
    if (got.backend !== 'unavailable') throw new Error('the database opened: ' + got.backend);
    results.push(got.told - got.failed);
    await app.quit();
    if (!readFileSync(join(base, readdirSync(base)[0], 'IndexedDB.sqlite3')).equals(damaged)) throw new Error('the database file changed');
  }
  console.log(`failed open → message to the person: median ${median(results).toFixed(1)} ms (min ${Math.min(...results).toFixed(1)}, max ${Math.max(...results).toFixed(1)}) over ${runs} starts`);
} finally {
  await app.quit();
  removeHome(dirs);
}
