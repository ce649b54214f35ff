// The silent backup of a large diary: the time from the backup's start to
// the file on disk, and the longest pause of the page's main thread while it
// runs (a ticker measures the gaps between its turns), in WebKitGTK with its
// own allocator, as users run it. The first backup of the day also writes
// the dated copy; the others replace the profile's file only, after one
// dream was edited.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/backup.mjs [dreams] [runs]

import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { TICKER_IN_PAGE } from '../tests/support/ticker.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const n = Number(process.argv[2] || 10000);
const runs = Number(process.argv[3] || 8);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs, unit = 'ms') => `median ${median(xs).toFixed(0)} ${unit} (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;

const app = await launch();
const { driver } = app;
try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  await run(driver, `${FIXTURES_IN_PAGE}; await fillDiary(args[0]);
    pageClock.clearTimeout(backupTimer);`, n);
  const file = join(app.dirs.documents, 'Velune', 'default.json');

  // One backup, timed from its start to the write answered by the host (the
  // file is then renamed into place and synced), with a ticker running.
  const once = () => run(driver, `
    pageClock.clearTimeout(backupTimer);
    ${TICKER_IN_PAGE}
    const ticker = startTicker();
    const t0 = performance.now();
    await _runBackup();
    const total = performance.now() - t0;
    const longest = await ticker.stop();
    return { total, longest };`);

  const first = await once();  // also makes the folder and the dated file
  const results = [];
  for (let i = 0; i < runs; i++) {
    await run(driver, `dreams[args[0]].title = 'Editado ' + args[0]; await saveDreams([dreams[args[0]]]); pageClock.clearTimeout(backupTimer);`, i);
    const before = statSync(file).mtimeMs;
    results.push(await once());
    if (statSync(file).mtimeMs === before) throw new Error('the backup file was not replaced');
  }
  const size = statSync(file).size;
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  if (doc.dreams.length !== n) throw new Error(`the backup holds ${doc.dreams.length} dreams, not ${n}`);
  console.log(`dreams: ${n}; backup file: ${(size / 1e6).toFixed(1)} MB, ${doc.dreams.length} dreams`);
  console.log(`first backup of the day (the file and the dated copy): ${(first.total / 1000).toFixed(2)} s, longest main-thread pause ${first.longest.toFixed(0)} ms`);
  console.log('backup after one edit:');
  console.log(`  start → file on disk: ${fmt(results.map((r) => r.total))}`);
  console.log(`  longest main-thread pause: ${fmt(results.map((r) => r.longest))}`);
} finally {
  await app.quit();
  removeHome(app.dirs);
}
