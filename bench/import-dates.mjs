// How an import reads the dates of real files: a CSV per series of reports
// (given as a JSON file, gzipped or not, of { reports: [{ s, h, b }] }, its
// heads dates as their authors wrote them), planned as the import plans it.
// Counts the rows dated as the series writes its dates (month first, as
// DreamBank's American heads do), the rows dated the other way round, and
// those left undated, with the order each file was read in.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/import-dates.mjs reports.json.gz

import { readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';

const source = process.argv[2];
if (!source) {
  console.error('usage: node bench/import-dates.mjs reports.json[.gz]');
  process.exit(2);
}
const reports = JSON.parse((source.endsWith('.gz') ? gunzipSync(readFileSync(source)) : readFileSync(source)).toString('utf8')).reports;
const series = new Map();
for (const r of reports) {
  if (!series.has(r.s)) series.set(r.s, []);
  series.get(r.s).push(r);
}
const quote = (s) => '"' + String(s ?? '').replace(/"/g, '""') + '"';
const files = [...series].map(([s, list]) => ({
  name: `${s}.csv`,
  titles: list.map((r, k) => `${s} ${r.n || k}`),
  text: 'fecha,título,texto\n' + list.map((r, k) => [quote(r.h), quote(`${s} ${r.n || k}`), quote(r.b)].join(',')).join('\n') + '\n',
  // What each head says read month first: m/d/yy or m/d/yyyy at its start.
  want: list.map((r) => {
    const m = /^(\d{1,2})\/(\d{1,2})\/(\d{2}|\d{4})(?!\d)/.exec(String(r.h || '').trim());
    if (!m) return null;
    const y = m[3].length === 2 ? (Number(m[3]) + 2000 <= new Date().getFullYear() ? 2000 : 1900) + Number(m[3]) : Number(m[3]);
    return `${y}-${m[1].padStart(2, '0')}-${m[2].padStart(2, '0')}`;
  }),
}));

const app = await launch();
const { driver } = app;
try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  let asWritten = 0;
  let swapped = 0;
  let undated = 0;
  let numeric = 0;
  const orders = {};
  for (const f of files) {
    const r = await run(driver, `
      const plan = await planImport([new File([args[0]], args[1])], null, null, { undated: 'skip' });
      const byTitle = new Map(plan.found.map((c) => [c.title, c]));
      return { orders: plan.orders, dates: args[2].map((t) => (byTitle.get(t) && !byTitle.get(t).skip ? byTitle.get(t).date : null)) };`,
    f.text, f.name, f.titles);
    for (const o of r.orders) orders[o.order + (o.decided ? '' : ' (asked)')] = (orders[o.order + (o.decided ? '' : ' (asked)')] || 0) + 1;
    f.want.forEach((want, k) => {
      if (!want) return;
      numeric++;
      const got = r.dates[k];
      if (!got) undated++;
      else if (got === want) asWritten++;
      else swapped++;
    });
  }
  console.log(`${files.length} files, ${numeric} rows with a date in figures: ${asWritten} read as written, ${swapped} with day and month swapped, ${undated} undated`);
  console.log('files read:', JSON.stringify(orders));
} finally {
  await app.quit();
  removeHome(app.dirs);
}
