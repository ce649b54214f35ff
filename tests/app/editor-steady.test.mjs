// Nothing moves under the pointer while a dream is written: choosing an
// element, its polarity or a tag, and the names offered while typing leave
// every control, the save button first, where it was. In the real app, in
// its real layout, through the pointer and the keyboard.

import { describe, it, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { Key } from 'selenium-webdriver';
import { launch, removeHome, ROOT } from '../support/app.mjs';
import { run, started, settled, UI_WAIT } from '../support/page.mjs';

const SHOTS = join(ROOT, 'build', 'screenshots');
mkdirSync(SHOTS, { recursive: true });

// An empty diary, the default libraries, an empty new form with the lines
// |body| in its text (nothing turned down yet), on Today.
const FRESH = `
  dreams = [];
  symbols = DEFAULT_SYMS.map((name) => ({ name, evoc: '', source: 'default' }));
  people = DEFAULT_PEOPLE.map((name) => ({ name, source: 'default' }));
  await saveDreams(); await saveSymbols(); await savePeople();
  hideOffer(); _clearForm(); await dropDraft(activeProfile); _draftOnDisk = false;
  document.getElementById('f-sym').value = '';
  document.getElementById('f-person').value = '';
  go('hoy'); renderHoy(); renderSidebar();
  forgetSuggestions();
  document.getElementById('f-body').innerHTML = args[0] ? '<p>' + args[0].map(esc).join('<br>') + '</p>' : '';
  renderSuggestions();`;

// Page expressions for the controls a case watches.
const SAVE = "document.getElementById('save-btn-main')";
const chip = (row, text) => `[...document.querySelectorAll('#${row} button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
const offer = (name) => `[...document.querySelectorAll('#sym-suggest .sug')].find((s) => s.querySelector('em').textContent === ${JSON.stringify(name)})`;
const offered = "[...document.querySelectorAll('#sym-suggest .sug-add')].map((b) => b.textContent)";

// Where each watched control is in the window (null when it is not wholly
// in sight), and how far Today is scrolled.
const boxes = (driver, watch) => driver.executeScript(`
  const box = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const top = document.getElementById('hoy').getBoundingClientRect().top;
    if (r.top < top || r.bottom > innerHeight) return null;
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 2) / 2);
  };
  return { ${Object.entries(watch).map(([name, expr]) => `${JSON.stringify(name)}: box(${expr})`).join(', ')},
    scrolled: document.getElementById('hoy').scrollTop };`);

// Scrolls Today as far down as it goes while |expr| stays in sight, |margin|
// px under its top: towards the end of the editor its bar is in the flow of
// the page, below everything that could push it.
const bringNearTop = (driver, expr, margin = 70) => run(driver, `
  const screen = document.getElementById('hoy');
  const el = ${expr};
  const top = el.getBoundingClientRect().top - screen.getBoundingClientRect().top;
  screen.scrollTop = Math.min(screen.scrollHeight - screen.clientHeight, screen.scrollTop + top - ${margin});
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);

// The line being written: the end of the text, brought just in sight at
// the top, the lines before it out of sight above.
const TEXT_END = `(() => {
  const walk = document.createTreeWalker(document.getElementById('f-body'), NodeFilter.SHOW_TEXT);
  let last = null;
  while (walk.nextNode()) last = walk.currentNode;
  const r = document.createRange();
  r.selectNodeContents(last);
  return r;
})()`;
const LINES = ['Bajaba despacio,', 'sin prisa,', 'y luego'];

const clickAt = async (driver, expr) => {
  const el = await driver.executeScript(`return ${expr}`);
  assert.ok(el, `nothing to click: ${expr}`);
  await driver.actions().move({ origin: el }).click().perform();
};

// Types at the end of the text, where the person's caret is.
const typeInBody = async (driver, keys) => {
  await driver.executeScript(`const b = document.getElementById('f-body');
    b.focus({ preventScroll: true });
    const r = document.createRange(); r.selectNodeContents(b); r.collapse(false);
    const s = getSelection(); s.removeAllRanges(); s.addRange(r);`);
  await driver.actions().sendKeys(...keys).perform();
};

// Each case: the text the form starts with, what is done first (unwatched),
// the control to bring into sight, the gesture, what shows it took effect,
// and what must not move (the save button always).
const CASES = [
  { name: 'choosing an element', near: chip('t5-row', '♥Compasión'),
    act: (d) => clickAt(d, chip('t5-row', '♥Compasión')),
    done: "draftTipo5Mix.join() === 'poder'",
    watch: { element: chip('t5-row', '♥Compasión'), nature: chip('nat-row', 'Kármico') } },
  { name: 'choosing a second element', first: "setTipo5('poder')", near: chip('t5-row', '◈Paz'),
    act: (d) => clickAt(d, chip('t5-row', '◈Paz')),
    done: "draftTipo5Mix.join() === 'poder,paz'",
    watch: { element: chip('t5-row', '◈Paz'), nature: chip('nat-row', 'Kármico') } },
  { name: 'dropping the only element', first: "setTipo5('poder')", near: chip('t5-row', '♥Compasión'),
    act: (d) => clickAt(d, chip('t5-row', '♥Compasión')),
    done: 'draftTipo5Mix.length === 0',
    watch: { element: chip('t5-row', '♥Compasión'), nature: chip('nat-row', 'Kármico') } },
  { name: 'choosing a polarity', first: "setTipo5('poder')", near: chip('t5-row', '♥Compasión'),
    act: (d) => clickAt(d, "document.querySelector('#t5-polo .polo-btn.pura')"),
    done: "draftPolo === 'pura'",
    watch: { polarity: "document.querySelector('#t5-polo .polo-btn.pura')", nature: chip('nat-row', 'Kármico') } },
  { name: 'tagging a symbol the text names', body: ['Había luz en la casa.'], near: chip('sym-palette', 'luz'),
    act: (d) => clickAt(d, chip('sym-palette', 'luz')),
    done: "draftSyms.join() === 'luz'",
    watch: { chip: chip('sym-palette', 'luz'), field: "document.getElementById('f-sym')" } },
  { name: 'untagging it again', body: ['Había luz en la casa.'], first: "toggleDraftSym('luz')", near: chip('sym-palette', 'luz'),
    act: (d) => clickAt(d, chip('sym-palette', 'luz')),
    done: 'draftSyms.length === 0',
    watch: { chip: chip('sym-palette', 'luz'), field: "document.getElementById('f-sym')" } },
  { name: 'tagging a person the text names', body: ['Mi padre cantaba.'], near: chip('person-palette', 'padre'),
    act: (d) => clickAt(d, chip('person-palette', 'padre')),
    done: "draftPeople.join() === 'padre'",
    watch: { chip: chip('person-palette', 'padre'), field: "document.getElementById('f-person')" } },
  { name: 'a name offered as it is typed', body: [...LINES, 'bajaba'], near: TEXT_END, margin: 8,
    act: (d) => typeInBody(d, [' hacia el mar']),
    done: `${offered}.join() === '¿Añadir mar?'`,
    watch: {} },
  { name: 'more names offered as the typing goes on', body: [...LINES, 'bajaba hacia el mar'], near: TEXT_END, margin: 8,
    act: (d) => typeInBody(d, [' con mi madre, el fuego, la llave y una puerta']),
    done: `${offered}.includes('¿Añadir puerta?')`,
    watch: {} },
  { name: 'a name no longer in the text', body: [...LINES, 'bajaba hacia el mar'], near: TEXT_END, margin: 8,
    act: (d) => typeInBody(d, [Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE]),
    done: `${offered}.length === 0`,
    watch: {} },
  { name: 'a name turned down', body: ['El fuego, la casa y el mar.'], near: offer('fuego'),
    act: (d) => clickAt(d, `${offer('fuego')}.querySelector('.sug-x')`),
    done: `${offered}.join() === '¿Añadir casa?,¿Añadir mar?'`,
    watch: { chip: chip('sym-palette', 'fuego') } },
  { name: 'a name taken', body: ['El fuego, la casa y el mar.'], near: offer('fuego'),
    act: (d) => clickAt(d, `${offer('fuego')}.querySelector('.sug-add')`),
    done: "draftSyms.join() === 'fuego'",
    watch: { chip: chip('sym-palette', 'fuego') } },
];

describe('the editor under the pointer', () => {
  let app;
  let driver;
  before(async () => {
    app = await launch();
    driver = app.driver;
    await started(driver);
    // The tallest window the screen holds: the editor's end, with its bar,
    // in sight together with the controls above it.
    await driver.manage().window().setRect({ width: 1600, height: 1000 });
    await driver.wait(async () => (await driver.executeScript('return innerWidth')) === 1600, 5000);
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });
  beforeEach(async () => { await run(driver, 'setAppTheme("dark", false);'); });

  for (const c of CASES) {
    it(`leaves the save button and what is around it in place: ${c.name}`, async () => {
      await run(driver, FRESH, c.body || null);
      if (c.first) await run(driver, c.first + ';');
      await settled(driver);
      await bringNearTop(driver, c.near, c.margin);
      const watch = { save: SAVE, ...c.watch };
      const before = await boxes(driver, watch);
      for (const [name, box] of Object.entries(before)) assert.notEqual(box, null, `${name} is not on screen`);
      await c.act(driver);
      await driver.wait(async () => driver.executeScript(`return ${c.done}`), UI_WAIT, `${c.name}: it did not take effect`);
      await settled(driver);
      assert.deepEqual(await boxes(driver, watch), before, c.name);
    });
  }

  it('offers only the names that fit in their room, and fits them again at another width or once Today is shown again', async () => {
    const shown = () => driver.executeScript(`const slot = document.querySelector('.sug-slot').getBoundingClientRect();
      const pills = [...document.querySelectorAll('#sym-suggest .sug')];
      return { names: pills.map((p) => p.querySelector('em').textContent),
        inside: pills.every((p) => p.getBoundingClientRect().bottom <= slot.bottom + 0.5) }`);
    const many = ['El fuego, la casa, la llave, la puerta, el camino, el espejo, el bosque, la máscara y el umbral.'];
    try {
      const counts = {};
      for (const width of [850, 1200]) {
        await driver.manage().window().setRect({ width, height: 750 });
        await driver.wait(async () => (await driver.executeScript('return innerWidth')) === width, 5000);
        await run(driver, FRESH, many);
        await driver.wait(async () => (await shown()).inside, UI_WAIT, `${width}: offered names outside their room`);
        counts[width] = (await shown()).names;
      }
      // The narrow form is wider than the panel beside the text: more fit there.
      assert.ok(counts[850].length > counts[1200].length, JSON.stringify(counts));
      assert.deepEqual(counts[850].slice(0, counts[1200].length), counts[1200]);
      // Offered while Today was not shown, they are fitted once it is.
      await run(driver, `go('ajustes');
        document.querySelector('#f-body p').append(' Y el mar.');
        renderSuggestions();
        go('hoy');`);
      await driver.wait(async () => (await shown()).inside, UI_WAIT, 'offered names outside their room once Today came back');
      assert.deepEqual((await shown()).names, counts[1200]);
    } finally {
      await driver.manage().window().setRect({ width: 1600, height: 1000 });
    }
  });

  it('looks right with an element read and names offered, in both themes, wide and at 850 × 650', async () => {
    try {
      for (const [width, height] of [[1200, 750], [850, 650]]) {
        await driver.manage().window().setRect({ width, height });
        await driver.wait(async () => (await driver.executeScript('return innerWidth')) === width, 5000);
        for (const theme of ['dark', 'light']) {
          await run(driver, FRESH, ['El fuego y el mar, la casa y mi madre.']);
          await run(driver, "setAppTheme(args[0], false); setTipo5('poder'); setLuc(2); toggleDraftSym('casa');", theme);
          for (const [part, near] of [['elements', chip('t5-row', '♥Compasión')], ['names', "document.getElementById('sym-palette')"]]) {
            await settled(driver);
            await bringNearTop(driver, near);
            await app.screenshot(join(SHOTS, `editor-steady-${part}-${theme}-${width}x${height}.png`));
          }
        }
      }
    } finally {
      await run(driver, "setAppTheme('dark', false);");
      await driver.manage().window().setRect({ width: 1600, height: 1000 });
    }
  });
});
