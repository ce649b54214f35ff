// Velune's Markdown import against the 652 CommonMark examples, in the real
// app: how many keep all their text, how many match CommonMark once both
// are brought to what the editor holds, and how many match it exactly.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/commonmark.mjs [--list]

import { launch, removeHome } from '../tests/support/app.mjs';
import { started } from '../tests/support/page.mjs';
import { measureCommonmark } from '../tests/support/commonmark.mjs';

const app = await launch();
try {
  await started(app.driver);
  const m = await measureCommonmark(app.driver);
  const pct = (n) => (100 * n / m.total).toFixed(1).replace('.', ',') + ' %';
  console.log(`CommonMark examples: ${m.total}`);
  console.log(`  text kept:          ${m.kept}/${m.total} (${pct(m.kept)})`);
  console.log(`  editor formatting:  ${m.formatted}/${m.total} (${pct(m.formatted)})`);
  console.log(`  strict:             ${m.strict}/${m.total} (${pct(m.strict)})`);
  if (process.argv.includes('--list')) {
    console.log(`  text lost in: ${m.lost.join(' ') || 'none'}`);
    console.log(`  formatting differs in: ${m.unformatted.join(' ') || 'none'}`);
  }
} finally {
  await app.quit();
  removeHome(app.dirs);
}
