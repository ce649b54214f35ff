// Saving a dream with a large diary: the time from a click on "Guardar
// sueño" to the transaction committed and Today and the sidebar redrawn (the
// next frame), and of renderHoy alone, in WebKitGTK.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/editor.mjs [dreams] [runs]

import { launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const n = Number(process.argv[2] || 10000);
const runs = Number(process.argv[3] || 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;

const app = await launch();
const { driver } = app;
try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  await run(driver, `${FIXTURES_IN_PAGE}; await fillDiary(args[0]); renderHoy();
    // The backup the making of the diary scheduled is not part of the figures.
    pageClock.clearTimeout(backupTimer);`, n);

  // Where a save's time goes: the decision and the write, the redraw. A
  // save is done when the transaction has committed and the first frame
  // after Today and the sidebar were redrawn has been produced.
  await run(driver, `
    window.__bench = [];
    const btn = document.getElementById('save-btn-main');
    let run = null;
    const finish = () => {
      if (!run || run.written === undefined || run.framed === undefined) return;
      window.__bench.push({ total: Math.max(run.written, run.framed), write: run.write, render: run.render });
      run = null;
    };
    btn.addEventListener('click', () => { run = { t0: performance.now() }; }, true);
    const realSave = saveDreams;
    saveDreams = function (...args) {
      const r = run;
      const t = performance.now();
      const p = realSave(...args);
      p.then(() => { if (!r) return; r.write = performance.now() - t; r.written = performance.now() - r.t0; finish(); });
      return p;
    };
    const realRender = renderHoy;
    renderHoy = function () {
      const t = performance.now();
      realRender();
      if (run) run.render = performance.now() - t;
    };
    const realSidebar = renderSidebar;
    renderSidebar = function () {
      const out = realSidebar();
      const r = run;
      if (r && r.framed === undefined) requestAnimationFrame(() => { r.framed = performance.now() - r.t0; finish(); });
      return out;
    };`);

  for (let i = 0; i < runs; i++) {
    await driver.executeScript(`document.getElementById('f-title').value = 'Noche de prueba ' + arguments[0];
      document.getElementById('f-body').innerHTML = '<p>Un faro encendido en mitad del bosque, y el agua subiendo — despacio.</p>';
      pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons();`, i);
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => (await driver.executeScript('return window.__bench.length')) > i, 60000);
    await driver.sleep(300);
  }
  const saves = await driver.executeScript('return window.__bench');
  const renders = await run(driver, `
    const times = [];
    for (let i = 0; i < 20; i++) { const t = performance.now(); renderHoy(); times.push(performance.now() - t); }
    const sortTimes = [];
    for (let i = 0; i < 20; i++) { const t = performance.now(); sortedDreams(); sortTimes.push(performance.now() - t); }
    const json = [];
    for (let i = 0; i < 5; i++) { const t = performance.now(); JSON.stringify(dreams); json.push(performance.now() - t); }
    return { times, sortTimes, json, count: dreams.length };`);

  console.log(`dreams in the profile: ${renders.count}`);
  console.log(`click on "Guardar sueño" → transaction committed and Today and the sidebar drawn: ${fmt(saves.map((s) => s.total))}`);
  console.log(`  saveDreams (what changed + IndexedDB write): ${fmt(saves.map((s) => s.write))}`);
  console.log(`  renderHoy: ${fmt(saves.map((s) => s.render))}`);
  console.log(`  for comparison, JSON.stringify of the whole diary: ${fmt(renders.json)}`);
  console.log(`renderHoy alone (20 runs): ${fmt(renders.times)}`);
  console.log(`  of which sortedDreams: ${fmt(renders.sortTimes)}`);
} finally {
  await app.quit();
  removeHome(app.dirs);
}
