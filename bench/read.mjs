// Reading a large backup back through the bridge (fs.readTextFile): the
// time from the call to the whole text in the page, the longest pause of the
// page's main thread meanwhile (a ticker measures the gaps between its
// turns), and the longest answer of the host to a small call made during the
// read (its main thread is free when this stays small).
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/read.mjs [MB] [runs]

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { TICKER_IN_PAGE } from '../tests/support/ticker.mjs';

const mb = Number(process.argv[2] || 150);
const runs = Number(process.argv[3] || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;

// A backup-like text with accents, guillemets and the odd emoji.
const line = '{"title":"Soñé con el faro — «la llave» 🌙","body":"Estaba en una casa que no era la mía, pero sabía que sí lo era."},\n';
const text = line.repeat(Math.ceil((mb * 1e6) / Buffer.byteLength(line)));

const app = await launch();
const { driver } = app;
try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  const folder = join(app.dirs.documents, 'Velune');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'grande.json'), text);
  const results = [];
  for (let i = 0; i < runs; i++) {
    results.push(await run(driver, `
      let ticking = true;
      ${TICKER_IN_PAGE}
      const ticker = startTicker();
      let ping = 0;
      const pinger = (async () => {
        while (ticking) {
          const t = performance.now();
          await window.__VELUNE__.opener.openUrl('ftp://sondeo').catch(() => {});
          ping = Math.max(ping, performance.now() - t);
          await new Promise((r) => setTimeout(r, 5));
        }
      })();
      const t0 = performance.now();
      const got = await window.__VELUNE__.fs.readTextFile('Velune/grande.json', { baseDir: 'Document' });
      const total = performance.now() - t0;
      ticking = false;
      const longest = await ticker.stop();
      await pinger;
      if (got.length !== args[0]) throw new Error('read ' + got.length + ' characters, expected ' + args[0]);
      return { total, longest, ping };`, text.length));
  }
  console.log(`file: ${(Buffer.byteLength(text) / 1e6).toFixed(1)} MB, ${runs} reads`);
  console.log(`  call → whole text in the page: ${fmt(results.map((r) => r.total))}`);
  console.log(`  longest main-thread pause of the page: ${fmt(results.map((r) => r.longest))}`);
  console.log(`  longest answer of the host to a small call meanwhile: ${fmt(results.map((r) => r.ping))}`);
} finally {
  await app.quit();
  removeHome(app.dirs);
}
