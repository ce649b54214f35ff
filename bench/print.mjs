// Printing a document of many pages to a PDF through the bridge
// (print.toPdf): the time from the call to the file written, and the longest
// answer of the host to a small call made meanwhile.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/print.mjs [pages] [runs]

import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';

const pages = Number(process.argv[2] || 100);
const runs = Number(process.argv[3] || 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;

const dirs = makeHome();
const target = join(dirs.home, 'Descargas', 'diario.pdf');
mkdirSync(join(dirs.home, 'Descargas'));
const app = await launch({ dirs, env: { VELUNE_AUTOMATION_SAVE_DIALOG: target } });
const { driver } = app;
try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  // One dream a page, in plain prose, the diary's own styles set aside.
  await run(driver, `
    await window.__VELUNE__.dialog.save({ defaultPath: 'diario.pdf' });
    document.querySelectorAll('style, link[rel="stylesheet"]').forEach((e) => e.remove());
    document.body.innerHTML = '';
    const prose = 'Estaba en una casa que no era la mía, pero yo sabía que sí lo era. El agua subía despacio por la escalera — sin ruido, como si respirara. ';
    for (let i = 1; i <= args[0]; i++) {
      const page = document.createElement('article');
      if (i > 1) page.style.breakBefore = 'page';
      page.innerHTML = '<h2>Sueño ' + i + '</h2>' + ('<p>' + prose.repeat(4) + '</p>').repeat(6);
      document.body.append(page);
    }`, pages);
  const results = [];
  for (let i = 0; i < runs; i++) {
    results.push(await run(driver, `
      let ticking = true, ping = 0;
      const pinger = (async () => {
        while (ticking) {
          const t = performance.now();
          await window.__VELUNE__.opener.openUrl('ftp://sondeo').catch(() => {});
          ping = Math.max(ping, performance.now() - t);
          await new Promise((r) => setTimeout(r, 5));
        }
      })();
      const t0 = performance.now();
      await window.__VELUNE__.print.toPdf(args[0]);
      const total = performance.now() - t0;
      ticking = false;
      await pinger;
      return { total, ping };`, target));
  }
  const printed = Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [target], { encoding: 'utf8' }))[1]);
  console.log(`document: ${pages} pages; PDF: ${printed} pages; ${runs} prints`);
  console.log(`  call → PDF written: ${fmt(results.map((r) => r.total))}`);
  console.log(`  longest answer of the host to a small call meanwhile: ${fmt(results.map((r) => r.ping))}`);
} finally {
  await app.quit();
  removeHome(app.dirs);
}
