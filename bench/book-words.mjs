// The printed book's text layer: of every word in the dreams of a book, how
// many come back from the PDF's text (pdftotext), as a search or a copy finds
// them. Real reports can be given as a JSON file (gzipped or not) of
// { reports: [{ b: text }] }; without one, prose written here is used.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/book-words.mjs [reports.json[.gz]] [count]

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { join } from 'node:path';
import { launch, makeHome, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';

const source = process.argv[2];
const count = Number(process.argv[3] || 300);
const PROSE = 'The first office after the flood: fifty shifts of soft light, a fjord, affluent waffles. ' +
  'Finalmente la oficina fluía; afinaba el filo de la fiesta. Thus the theatre filled. ';
const texts = source
  ? JSON.parse((source.endsWith('.gz') ? gunzipSync(readFileSync(source)) : readFileSync(source)).toString('utf8')).reports
    .map((r) => String(r.b || '')).filter((t) => t.trim()).slice(0, count)
  : Array.from({ length: count }, (_, i) => PROSE.repeat(1 + (i % 5)));

// A compound's parts are words of their own: "see-through" broken at the
// end of a line is "see-" and "through" in any PDF's text.
const WORD = /[\p{L}\p{N}]+(?:['’][\p{L}\p{N}]+)*/gu;
const dirs = makeHome();
const target = join(dirs.home, 'libro.pdf');
const app = await launch({ dirs, env: { VELUNE_AUTOMATION_SAVE_DIALOG: target } });
const { driver } = app;
try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  const titles = texts.map((t) => t.split(/[.!?]/)[0].slice(0, 60).trim());
  await run(driver, `
    const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    const start = new Date(2020, 0, 1);
    dreams = args[0].map((text, i) => {
      const day = new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
      return { id: 'w' + i, created: i, date: localISODate(day), title: args[1][i], tipo5: 'paz', tipo5mix: ['paz'],
        body: text.split(/\\n+/).map((p) => '<p>' + esc(p) + '</p>').join('') };
    });
    if (!(await saveDreams())) throw new Error('not stored');`, texts, titles);
  const last = await run(driver, 'return dreams.map((d) => d.date).sort().at(-1);');
  const pages = await run(driver, `return await exportBook('2020-01-01', args[0]);`, last);
  const text = execFileSync('pdftotext', [target, '-'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const found = new Set(text.match(WORD) || []);
  let all = 0;
  const lost = new Map();
  for (const t of [...texts, ...titles]) {
    for (const w of t.match(WORD) || []) {
      all++;
      if (!found.has(w)) lost.set(w, (lost.get(w) || 0) + 1);
    }
  }
  const missing = [...lost.values()].reduce((a, b) => a + b, 0);
  console.log(`book of ${texts.length} dreams, ${pages} pages: ${all - missing} of ${all} words found in the PDF's text (${missing} lost)`);
  if (lost.size) console.log('lost, most often first:', [...lost].sort((a, b) => b[1] - a[1]).slice(0, 20).map(([w, n]) => `${w}×${n}`).join(' '));
} finally {
  await app.quit();
  removeHome(dirs);
}
