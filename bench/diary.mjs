// Reading a large diary back, in WebKitGTK: a keystroke in the search box to
// the first frame that shows the new list (and the longest frame while
// typing), a click on the diary button, a beacon, a sidebar entry and a
// calendar day to the drawn list, and the longest frame while the whole
// list is scrolled through.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/diary.mjs [dreams] [px per frame]

import { Key } from 'selenium-webdriver';
import { launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const n = Number(process.argv[2] || 10000);
// Pixels scrolled per frame: 300 is a brisk fling (18,000 px a second).
const step = Number(process.argv[3] || 300);
// Scrolling through a list of 100,000 would take the better part of an hour.
const scrollAll = n <= 20000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (max ${Math.max(...xs).toFixed(1)}, ${xs.length} samples)`;

const app = await launch();
const { driver } = app;
try {
  await driver.manage().setTimeouts({ script: 900000 });
  await started(driver);
  await run(driver, `${FIXTURES_IN_PAGE}; await fillDiary(args[0]);
    // The backup the making of the diary scheduled is not part of the figures.
    pageClock.clearTimeout(backupTimer);
    renderHoy(); renderSidebar();`, n);

  // Frame gaps and the time from an event to the first frame after it.
  await run(driver, `
    window.__gaps = [];
    window.__lat = [];
    let last = performance.now();
    const loop = (t) => { window.__gaps.push(t - last); last = t; requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
    // From the event to the first frame after the list shows its result
    // (cards or the empty state), however many tasks that took.
    let pending = null;
    const list = document.getElementById('diario-list');
    new MutationObserver(() => {
      if (pending === null || !list.firstElementChild) return;
      const t0 = pending;
      pending = null;
      requestAnimationFrame(() => window.__lat.push(performance.now() - t0));
    }).observe(list, { childList: true });
    for (const type of ['keydown', 'click']) {
      document.addEventListener(type, (ev) => { pending = ev.timeStamp; }, true);
    }`);
  const take = (name) => driver.executeScript(`const v = window[arguments[0]]; window[arguments[0]] = []; return v;`, name);
  const settle = () => run(driver, 'await new Promise((r) => setTimeout(r, 300));');

  // Opening the diary.
  const open = [];
  for (let i = 0; i < 5; i++) {
    await driver.executeScript("go('hoy')");
    await settle();
    await take('__lat');
    await driver.findElement({ css: '.tnav-btn[data-screen="diario"]' }).click();
    await settle();
    open.push(...(await take('__lat')));
  }

  // Typing and deleting in the search box.
  await driver.executeScript("document.getElementById('search').focus()");
  await take('__lat'); await take('__gaps');
  const box = await driver.switchTo().activeElement();
  for (const word of ['a', 'agua', 'llave', 'ballena', 'faro del río', 'lobo blanco']) {
    for (const ch of word) { await box.sendKeys(ch); }
    for (let i = 0; i < word.length; i++) await box.sendKeys(Key.BACK_SPACE);
  }
  await settle();
  const keys = await take('__lat');
  const typingGaps = await take('__gaps');

  // A beacon, a sidebar entry and a calendar day.
  const clicks = { beacon: [], sidebar: [], day: [] };
  for (let i = 0; i < 5; i++) {
    await driver.executeScript("go('diario')");
    await settle();
    await take('__lat');
    await driver.executeScript("document.querySelectorAll('#diario-beacons .beacon')[arguments[0]].click()", i);
    await settle();
    clicks.beacon.push(...(await take('__lat')));
    await driver.executeScript("document.querySelectorAll('#sb-elementos .sb-link')[arguments[0]].click()", i);
    await settle();
    clicks.sidebar.push(...(await take('__lat')));
    await driver.executeScript(`const d = sortedDreams()[arguments[0] * 7].date.split('-').map(Number);
      sbYear = d[0]; sbMonth = d[1] - 1; renderSidebarCal();`, i);
    await settle();
    await take('__lat');
    await driver.executeScript("document.querySelector('#sidebar-cal tbody button.has-dream').click()");
    await settle();
    clicks.day.push(...(await take('__lat')));
  }

  // Scrolling through the whole list, a step per frame.
  let scrolled = null;
  let scrollGaps = [];
  if (scrollAll) {
  await driver.executeScript("for (const k of Object.keys(filter)) filter[k] = ['sym','person','tipo5','day'].includes(k) ? null : false; document.getElementById('search').value = ''; go('diario');");
  await settle();
  await take('__gaps');
  scrolled = await run(driver, `
    const main = document.querySelector('#diario .col-main');
    const t0 = performance.now();
    while (main.scrollTop + main.clientHeight < main.scrollHeight - 2 || _diaryShown.drawn < dreams.length) {
      main.scrollTop += args[0];
      await new Promise((r) => requestAnimationFrame(r));
      if (performance.now() - t0 > 600000) break;
    }
    return { cards: _diaryShown.drawn, inPage: document.querySelectorAll('#diario-list .card').length, seconds: (performance.now() - t0) / 1000 };`, step);
  scrollGaps = await take('__gaps');
  }

  console.log(`dreams: ${n}`);
  console.log(`keystroke → first frame with the new list: ${fmt(keys)}`);
  console.log(`  longest frame gap while typing: ${Math.max(...typingGaps).toFixed(1)} ms`);
  console.log(`click on "Diario" → drawn list: ${fmt(open)}`);
  console.log(`click on a beacon → drawn list: ${fmt(clicks.beacon)}`);
  console.log(`click on a sidebar element → drawn list: ${fmt(clicks.sidebar)}`);
  console.log(`click on a calendar day → drawn list: ${fmt(clicks.day)}`);
  if (scrolled) console.log(`scrolling all ${scrolled.cards} cards (${scrolled.seconds.toFixed(0)} s, ${scrolled.inPage} in the page at the end): longest frame gap ${Math.max(...scrollGaps).toFixed(1)} ms, ` +
    `frames over 50 ms: ${scrollGaps.filter((g) => g > 50).length} of ${scrollGaps.length}`);
} finally {
  await app.quit();
  removeHome(app.dirs);
}
