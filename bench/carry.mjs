// Dreams carried out of the diary: the Markdown export of a whole profile
// (one file per dream, written by the host) and the book of a period (laid
// out by the page, then printed to PDF by the host when it can). For each,
// the time from the call to the files on disk and the longest pause of the
// page's main thread meanwhile (a ticker measures the gaps between its turns).
// Then the other way: planning the import of a CSV of a million rows (one
// of dreams, refused past the import's cap; one of mostly empty rows).
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/carry.mjs [dreams] [runs]

import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { TICKER_IN_PAGE } from '../tests/support/ticker.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const n = Number(process.argv[2] || 1000);
const runs = Number(process.argv[3] || 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs, unit = 'ms') => `median ${median(xs).toFixed(0)} ${unit} (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;

const dirs = makeHome();
const pdf = join(dirs.home, 'libro.pdf');
const app = new App(dirs, { env: { VELUNE_AUTOMATION_SAVE_DIALOG: pdf } });
await app.start();
const { driver } = app;

// Runs |call| (page code that returns a promise) with the ticker going.
const timed = (call) => run(driver, `
  ${TICKER_IN_PAGE}
    const ticker = startTicker();
  const t0 = performance.now();
  const result = await (${call});
  const total = performance.now() - t0;
  const longest = await ticker.stop();
  return { total, longest, result };`);

try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  await run(driver, `${FIXTURES_IN_PAGE}; dreams = makeDreams(args[0]); if (!(await saveDreams())) throw new Error("not stored");
    pageClock.clearTimeout(backupTimer);`, n);
  const span = await run(driver, 'const d = dreams.map((x) => x.date).sort(); return [d[0], d[d.length - 1]];');

  const md = [];
  for (let i = 0; i < runs; i++) md.push(await timed('exportMarkdown()'));
  const folder = join(dirs.documents, 'Velune', 'markdown', 'default');
  const files = readdirSync(folder);
  const bytes = files.reduce((s, f) => s + statSync(join(folder, f)).size, 0);
  console.log(`dreams: ${n}; Markdown export: ${files.length} files, ${(bytes / 1e6).toFixed(1)} MB`);
  console.log(`  call → every file on disk: ${fmt(md.map((r) => r.total))}`);
  console.log(`  longest main-thread pause: ${fmt(md.map((r) => r.longest))}`);

  const layout = [];
  for (let i = 0; i < runs; i++) {
    layout.push(await timed(`layoutBook(carryByNight(dreams), { profileLabel: 'Principal', from: '${span[0]}', to: '${span[1]}' }).then((b) => b.pages)`));
    await run(driver, 'removeBook();');
  }
  console.log(`book of all ${n} dreams (${span[0]} to ${span[1]}): ${layout[0].result} pages`);
  console.log(`  laid out by the page: ${fmt(layout.map((r) => r.total))}`);
  console.log(`  longest main-thread pause: ${fmt(layout.map((r) => r.longest))}`);

  if (await run(driver, "return !!(window.__VELUNE__.print && window.__VELUNE__.print.toPdf);")) {
    // Printed: the period a book offers, the diary's last twelve months.
    const from = `${Number(span[1].slice(0, 4)) - 1}${span[1].slice(4)}`;
    const whole = [];
    for (let i = 0; i < runs; i++) whole.push(await timed(`exportBook('${from}', '${span[1]}')`));
    console.log(`  the last twelve months (${from} to ${span[1]}), call → PDF on disk (${(statSync(pdf).size / 1e6).toFixed(1)} MB): ${fmt(whole.map((r) => r.total))}`);
    console.log(`  longest main-thread pause: ${fmt(whole.map((r) => r.longest))}`);
  } else {
    console.log('  PDF: the bridge cannot print to PDF in this build');
  }

  // An import of as many dreams as the diary holds, into an empty profile:
  // planning it, and storing it (the one transaction and what is redrawn).
  {
    await run(driver, `window.__csv = new File(['fecha,título,texto\\n' + dreams.map((d) => d.date + ',"' + d.title.replace(/"/g, '""') + '","' +
      dreamBody(d).replace(/<[^>]+>/g, ' ').replace(/"/g, '""') + '"').join('\\n')], 'todo.csv');
      await createProfile('Importado');`);
    const plan = await timed("planImport([window.__csv]).then((p) => { window.__plan = p; return p.add.length; })");
    const save = await timed('commitImport(window.__plan)');
    console.log(`importing a CSV of ${plan.result} dreams into an empty profile`);
    console.log(`  plan: ${plan.total.toFixed(0)} ms, longest main-thread pause ${plan.longest.toFixed(0)} ms`);
    console.log(`  save (${save.result} stored): ${save.total.toFixed(0)} ms, longest main-thread pause ${save.longest.toFixed(0)} ms`);
    await run(driver, "await switchProfile('default');");
  }

  const csv = [
    ['a million dreams', "'fecha,título,texto\\n' + Array.from({ length: 1e6 }, (_, i) => '2024-01-01,T' + i + ',x').join('\\n')"],
    ['a million rows, five of them dreams', "'fecha,título,texto\\n' + Array.from({ length: 1e6 }, (_, i) => i % 200000 ? ',,' : '2024-02-0' + (1 + i / 200000) + ',F' + i + ',x').join('\\n')"],
  ];
  for (const [what, make] of csv) {
    const plans = [];
    // The file is made before the clock starts.
    await run(driver, `window.__csv = new File([${make}], 'hoja.csv');`);
    for (let i = 0; i < runs; i++) {
      plans.push(await timed(`planImport([window.__csv]).then((p) => p.add.length + ' to add, ' + (p.skipped.length + p.excluded.length) + ' left out')`));
    }
    console.log(`planning the import of a CSV of ${what} (${plans[0].result})`);
    console.log(`  call → plan: ${fmt(plans.map((r) => r.total))}`);
    console.log(`  longest main-thread pause: ${fmt(plans.map((r) => r.longest))}`);
  }
} finally {
  await app.quit();
  removeHome(dirs);
}
