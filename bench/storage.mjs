// Capacity of the diary's store: 10,000 dreams of realistic size in one
// profile. Reports the JSON size, the time of one saveDreams, the time of
// load after a restart, the size on disk, and whether Web Storage could
// have held the same text.
//   xvfb-run -a dbus-run-session -- node bench/storage.mjs [dreams]

import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { App, makeHome, removeHome } from '../tests/app/lib/app.mjs';
import { run, started } from '../tests/app/lib/page.mjs';
import { makeDreams } from './fixtures.mjs';

const n = Number(process.argv[2] || 10000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const dirs = makeHome('velune-bench-');

let app = new App(dirs);
await app.start();
await started(app.driver);
const save = await run(app.driver, `
  dreams = arguments[0];
  const json = JSON.stringify(dreams);
  const times = [];
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    if (!(await saveDreams())) throw new Error('not saved');
    times.push(performance.now() - t0);
  }
  let webStorage = 'fits';
  try { localStorage.setItem('bench_probe', json); localStorage.removeItem('bench_probe'); }
  catch (e) { webStorage = e.name; }
  return { chars: json.length, bytes: new TextEncoder().encode(json).length, times, webStorage };`, makeDreams(n));
await app.quit();

app = new App(dirs);
await app.start();
await started(app.driver);
const loaded = await run(app.driver, `
  const times = [];
  for (let i = 0; i < 5; i++) {
    dreams = [];
    const t0 = performance.now();
    await load();
    times.push(performance.now() - t0);
  }
  const mark = (name) => performance.getEntriesByName(name)[0].startTime;
  return { count: dreams.length, times, storageReady: mark('velune-storage-ready'), started: mark('velune-started') };`);
await app.quit();

const disk = execFileSync('du', ['-sk', join(dirs.data, 'com.morvanemagazine.velune')], { encoding: 'utf8' }).split('\t')[0];
removeHome(dirs);

console.log(`dreams: ${loaded.count} (JSON ${(save.chars / 1e6).toFixed(1)} M characters, ${(save.bytes / 1048576).toFixed(1)} MiB UTF-8)`);
console.log(`saveDreams: median ${median(save.times).toFixed(0)} ms (runs: ${save.times.map((t) => t.toFixed(0)).join(', ')})`);
console.log(`load after restart: median ${median(loaded.times).toFixed(0)} ms (runs: ${loaded.times.map((t) => t.toFixed(0)).join(', ')})`);
console.log(`after restart: store read into memory ${loaded.storageReady.toFixed(0)} ms, start-up task done ${loaded.started.toFixed(0)} ms after navigation start`);
console.log(`web view data on disk: ${(Number(disk) / 1024).toFixed(1)} MiB`);
console.log(`the same text in Web Storage: ${save.webStorage}`);
