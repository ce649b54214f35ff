// Importing a large diary written in Markdown: one file of 23,000 dated
// sections (paragraphs with bold and italic, some lists and quotes), as a
// journal kept for decades would export it. The time from the call to the
// plan, the longest pause of the page meanwhile, and the time the bodies'
// Markdown takes to read into markup (and the markup to write as Markdown).
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/import.mjs [entries] [runs]

import { launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { TICKER_IN_PAGE } from '../tests/support/ticker.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const n = Number(process.argv[2] || 23000);
const runs = Number(process.argv[3] || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;

const app = await launch();
const { driver } = app;
try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  const size = await run(driver, `${FIXTURES_IN_PAGE}
    const extra = ['- la casa\\n- el *agua*\\n- una llave', '> «no la pierdas»\\n> dijo **ella**', '1. subir\\n2. bajar\\n\\n   sin prisa'];
    window.__dreams = makeDreams(args[0]);
    window.__bodies = window.__dreams.map((d, k) => markupToMarkdown(d.body) + (k % 4 ? '' : '\\n\\n' + extra[k % 3]));
    const text = window.__bodies.map((b, k) => '## 20' + String(10 + (k % 15)).padStart(2, '0') + '-0' + (1 + k % 9) + '-' + String(1 + k % 28).padStart(2, '0') +
      ' — Noche ' + k + '\\n\\n' + b + '\\n').join('\\n');
    window.__file = new File([text], 'diario.md');
    return text.length;`, n);
  console.log(`${n} entries in one Markdown file of ${(size / 1e6).toFixed(1)} MB`);
  const plans = [];
  for (let i = 0; i < runs; i++) {
    plans.push(await run(driver, `${TICKER_IN_PAGE}
      const ticker = startTicker();
      const t0 = performance.now();
      const plan = await planImport([window.__file]);
      const total = performance.now() - t0;
      return { total, longest: await ticker.stop(), added: plan.add.length };`));
  }
  console.log(`planning the import (${plans[0].added} to add)`);
  console.log(`  call → plan: ${fmt(plans.map((r) => r.total))}`);
  console.log(`  longest main-thread pause: ${fmt(plans.map((r) => r.longest))}`);
  const convert = [];
  for (let i = 0; i < runs; i++) {
    convert.push(await run(driver, `const t0 = performance.now();
      let chars = 0;
      for (const b of window.__bodies) chars += markdownToMarkup(b).length;
      return performance.now() - t0;`));
  }
  console.log(`  the ${n} bodies through markdownToMarkup: ${fmt(convert)}`);
  const parse = [];
  for (let i = 0; i < runs; i++) {
    parse.push(await run(driver, `const t0 = performance.now();
      let chars = 0;
      for (const b of window.__bodies) chars += mdParseBlocks(b.split('\\n')).join('').length;
      return performance.now() - t0;`));
  }
  console.log(`  the ${n} bodies read without the sanitizer: ${fmt(parse)}`);
  const write = [];
  for (let i = 0; i < runs; i++) {
    write.push(await run(driver, `const t0 = performance.now();
      let chars = 0;
      for (const d of window.__dreams) chars += markupToMarkdown(d.body).length;
      return performance.now() - t0;`));
  }
  console.log(`and back: the ${n} bodies written as Markdown: ${fmt(write)}`);
} finally {
  await app.quit();
  removeHome(app.dirs);
}
