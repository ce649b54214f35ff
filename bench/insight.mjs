// What the dreams say over time, timed in WebKitGTK with a large diary and
// a large library: a keystroke in the dream's body to the suggestions under
// the tags (and to the next frame), a symbol's page and the patterns from
// the call to the frame that shows their charts.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/insight.mjs [dreams] [library terms]

import { launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const n = Number(process.argv[2] || 10000);
const terms = Number(process.argv[3] || 2000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (max ${Math.max(...xs).toFixed(1)}, ${xs.length} samples)`;

const app = await launch();
const { driver } = app;
try {
  await driver.manage().setTimeouts({ script: 900000 });
  await started(driver);
  // The diary, and a library of |terms| names: half the person's symbols,
  // a tenth their people, the rest their own dictionary notes; words made of
  // letters, a few of them ones the dreams use.
  await run(driver, `${FIXTURES_IN_PAGE};
    dreams = makeDreams(args[0]);
    const word = (i) => { let s = ''; do { s += 'bcdfglmnprstv'[i % 13] + 'aeiou'[(i >> 2) % 5]; i = Math.floor(i / 13); } while (i); return s + 'ra'; };
    const names = Array.from({ length: args[1] }, (_, i) => i < 40 ? ['faro', 'ballena', 'reloj', 'campana', 'lobo', 'nieve', 'sótano', 'isla'][i % 8] + (i < 8 ? '' : ' ' + word(i)) : word(i));
    const s = Math.floor(args[1] / 2), p = Math.floor(args[1] / 10);
    symbols = [...symbols, ...names.slice(0, s).map((name) => ({ name, evoc: '', source: 'custom' }))];
    people = [...people, ...names.slice(s, s + p).map((name) => ({ name, source: 'custom' }))];
    reference = names.slice(s + p).map((termino) => ({ termino, texto: 'Una nota.' }));
    if (!(await saveDreams()) || !(await saveSymbols()) || !(await savePeople()) || !(await saveReference())) throw new Error('not saved');
    renderHoy(); renderSidebar();
    // The diary's facts are prepared while the page is idle after a load.
    while (_preparing) await new Promise((r) => setTimeout(r, 50));
    return [dreams.length, symbols.length + people.length + reference.length];`, n, terms);

  // Keystrokes at the end of a dream's body: from the key to the moment the
  // suggestions are up to date, and to the next frame.
  await run(driver, `go('hoy'); openEditor(sortedDreams()[5].id);
    await new Promise((r) => setTimeout(r, 300));
    window.__sug = []; window.__sugFrame = [];
    let t0 = null;
    const body = document.getElementById('f-body');
    body.addEventListener('keydown', () => { t0 = performance.now(); }, true);
    body.addEventListener('input', () => {
      if (t0 === null) return;
      const start = t0; t0 = null;
      window.__sug.push(performance.now() - start);
      requestAnimationFrame(() => window.__sugFrame.push(performance.now() - start));
    });
    body.focus();
    const sel = getSelection(); sel.selectAllChildren(body); sel.collapseToEnd();`);
  const body = await driver.switchTo().activeElement();
  for (const word of [' el faro', ' una ballena', ' las campanas', ' nieve y lobos']) {
    for (const ch of word) await body.sendKeys(ch);
  }
  await run(driver, 'await new Promise((r) => setTimeout(r, 300));');
  const [sug, sugFrame, offered] = await driver.executeScript(
    "return [window.__sug, window.__sugFrame, [...document.querySelectorAll('#sym-suggest .sug-add')].map((b) => b.textContent)]");

  // From the call to the page drawn (its markup in place), and to the next
  // frame, which lays it out and paints it.
  const timeDrawn = (code) => run(driver, `
    const t0 = performance.now();
    ${code}
    const drawn = performance.now() - t0;
    await new Promise((r) => requestAnimationFrame(r));
    return [drawn, performance.now() - t0];`);
  const syms = await driver.executeScript('return diaryStats().syms.slice(0, 7).map((g) => [g.name, g.count])');
  const page = [];
  const pageFrame = [];
  let firstPage = null;
  for (const [name] of syms) {
    await run(driver, "setDiaryMode('list'); go('diario'); await new Promise((r) => setTimeout(r, 200));");
    const [drawn, frame] = await timeDrawn(`openSymbolPage('sym', ${JSON.stringify(name)});`);
    if (firstPage === null) firstPage = drawn;
    page.push(drawn);
    pageFrame.push(frame);
  }

  // The patterns of the whole diary, and narrowed to the karmic dreams.
  const patterns = [];
  const patternsFrame = [];
  const narrowed = [];
  for (let i = 0; i < 7; i++) {
    await run(driver, "filter.karmicos = false; setDiaryMode('list'); await new Promise((r) => setTimeout(r, 200));");
    const [drawn, frame] = await timeDrawn("setDiaryMode('patrones');");
    patterns.push(drawn);
    patternsFrame.push(frame);
    await run(driver, "setDiaryMode('list'); await new Promise((r) => setTimeout(r, 200));");
    narrowed.push((await timeDrawn("filter.karmicos = true; setDiaryMode('patrones');"))[0]);
  }
  await run(driver, "filter.karmicos = false; setDiaryMode('list');");

  console.log(`dreams: ${n}, library terms: ${terms}`);
  console.log(`keystroke → suggestions up to date: ${fmt(sug)}`);
  console.log(`  → next frame: ${fmt(sugFrame)}`);
  console.log(`  offered at the end: ${offered.join(', ')}`);
  console.log(`symbol page (${syms.map(([s, c]) => `${s} ${c}`).join(', ')}) → drawn: ${fmt(page)}; first ${firstPage.toFixed(1)} ms`);
  console.log(`  → next frame: ${fmt(pageFrame)}`);
  console.log(`patterns of the whole diary → drawn: ${fmt(patterns)}`);
  console.log(`  → next frame: ${fmt(patternsFrame)}`);
  console.log(`patterns of the karmic dreams → drawn: ${fmt(narrowed)}`);
} finally {
  await app.quit();
  removeHome(app.dirs);
}
