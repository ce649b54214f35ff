// The silent backup of a large diary: the time from the backup's start to
// the file on disk, and the longest pause of the page's main thread while it
// runs (a ticker measures the gaps between its turns), in WebKitGTK.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/backup.mjs [dreams] [runs]

import { statSync } from 'node:fs';
import { join } from 'node:path';
import { launch, removeHome } from '../tests/app/lib/app.mjs';
import { run, started } from '../tests/app/lib/page.mjs';
import { FIXTURES_IN_PAGE } from './fixtures.mjs';

const n = Number(process.argv[2] || 10000);
const runs = Number(process.argv[3] || 8);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs, unit = 'ms') => `median ${median(xs).toFixed(0)} ${unit} (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;

const app = await launch();
const { driver } = app;
try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  await run(driver, `${FIXTURES_IN_PAGE}; dreams = makeDreams(args[0]); if (!(await saveDreams())) throw new Error("not saved");`, n);
  const file = join(app.dirs.documents, 'Velune', 'default.json');

  // One backup, timed from its start to the write answered by the host (the
  // file is then renamed into place and synced), with a ticker running.
  // |cold| forgets every dream's text first, as right after a start.
  const once = (cold) => run(driver, `
    clearTimeout(backupTimer);
    if (args[0]) _pretty = new WeakMap();
    let longest = 0, last = performance.now(), ticking = true;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (ticking) setTimeout(() => channel.port2.postMessage(0), 0);
    };
    channel.port2.postMessage(0);
    const t0 = performance.now();
    await _runBackup();
    const total = performance.now() - t0;
    ticking = false;
    await new Promise((r) => setTimeout(r, 20));
    return { total, longest };`, cold);

  await once(true);  // the first one also makes the folder and the dated file
  const results = { cold: [], warm: [] };
  for (let i = 0; i < runs; i++) {
    for (const kind of ['cold', 'warm']) {
      if (kind === 'warm') {
        // One dream edited: only its text is made again.
        await run(driver, `dreams[args[0]].title = 'Editado ' + args[0]; await saveDreams([dreams[args[0]]]);`, i);
      }
      const before = statSync(file).mtimeMs;
      results[kind].push(await once(kind === 'cold'));
      if (statSync(file).mtimeMs === before) throw new Error('the backup file was not replaced');
    }
  }
  const size = statSync(file).size;
  console.log(`dreams: ${n}; backup file: ${(size / 1e6).toFixed(1)} MB`);
  for (const kind of ['cold', 'warm']) {
    const label = kind === 'cold' ? 'first backup after a start (every dream written)' : 'backup after one edit';
    console.log(`${label}:`);
    console.log(`  start → file on disk: ${fmt(results[kind].map((r) => r.total))}`);
    console.log(`  longest main-thread pause: ${fmt(results[kind].map((r) => r.longest))}`);
  }
} finally {
  await app.quit();
  removeHome(app.dirs);
}
