// Accessibility in the real app: axe-core over every screen and open modal
// in both themes, and the main flow by keyboard alone.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { launch, removeHome, ROOT } from '../support/app.mjs';
import { run, started, UI_WAIT } from '../support/page.mjs';
import { makeDreams } from '../support/fixtures.mjs';

const AXE = readFileSync(join(ROOT, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

let app;
let driver;
before(async () => {
  app = await launch();
  driver = app.driver;
  await started(driver);
  // The teaching pages' texts, in before the pages are opened below.
  await run(driver, 'await loadTeachingTexts();');
  // Two profiles, and a dream with every kind of tag chosen, so that each
  // chip, button and tag is seen chosen as well as not.
  const full = { ...makeDreams(1, 9)[0], id: 'todo-marcado', title: 'Todo marcado', syms: ['agua', 'luna'], personajes: ['madre'],
    claridad: 2, impacto: 3, tipo5: 'paz', tipo5mix: ['paz', 'poder'], polo: 'bloqueo',
    karmico: true, luminoso: true, recurrente: true, pesadilla: true, sueno: true, astral: true, vision: true, mensaje: true };
  await run(driver, `await createProfile('Segundo'); await switchProfile('default');
    dreams = [...args[0], args[1]]; await saveDreams(); renderHoy(); renderSidebar();
    symbols[0].evoc = 'una nota'; await saveSymbols(); reference = [{ termino: 'Faro', texto: 'Mi faro.' }]; await saveReference();`,
  makeDreams(12, 4), full);
  await driver.executeScript(AXE);
});
after(async () => { await app.quit(); removeHome(app.dirs); });

// Every place a person can be, in the states a person sees it: the editor
// empty and filled, the night's intention, the profile list open, the six
// screens, the pages inside the teachings, the diary narrowed, and the two
// modals, the diary's patterns and a symbol's page.
const PLACES = [
  ['Hoy, el editor vacío', "go('hoy'); _clearForm();"],
  ['Hoy, un sueño con todo marcado', "openEditor('todo-marcado');"],
  // Stored as the teachings store it: choosing it there would raise a
  // message box, which takes the keyboard from the window.
  ['Hoy, la intención de la noche', `localStorage.setItem(INTENCION_PREFIX + todayISO(), JSON.stringify({ fecha: todayISO(), texto: 'Mirar mis manos en el sueño', estado: null }));
    openEditor(dreams[0].id); await pageClock.advance(100);`],
  ['Hoy, la lista de perfiles abierta', "toggleProfileDropdown();"],
  ['Diario', "toggleProfileDropdown(); filterBySym(symbols[0].name);"],
  ['Diario, con un filtro elegido', "toggleFilter('lucidos');"],
  ['Diario, faros de elementos', "toggleFilter('lucidos'); setDiarioHub('elem'); go('diario');"],
  ['Diario, página de un símbolo', "setDiarioHub('sym'); openSymbolPage('sym', diaryStats().syms[0].name);"],
  ['Diario, patrones', "setDiaryMode('patrones');"],
  ['Audios', "go('audios'); toggleTrack('alpha');"],
  ['Enseñanzas', "stopTrack(); go('ensenanzas'); await pageClock.advance(80);"],
  ['Enseñanzas, un artículo', "openContent('art-ejercicios');"],
  ['Enseñanzas, los elementos', "openContent('elementos');"],
  ['Trotaluna, capítulo V', "setEnsTab('trotaluna'); setEnsLevel('lucido'); openTrotalunaTrabajando();"],
  ['Trotaluna, capítulo VI', "openTrotalunaChapter('tro-desdoblamiento');"],
  ['Ajustes', "go('ajustes'); document.querySelectorAll('#ajustes details').forEach((d) => d.open = true);"],
  ['Diccionario', "document.getElementById('dict-search').value = ''; go('diccionario'); renderDictSearch(); document.querySelector('.dict-group').open = true;"],
  ['Diccionario, una búsqueda', "document.getElementById('dict-search').value = 'faro'; renderDictSearch(); document.querySelector('#dict-results .dict-entry').open = true;"],
  ['Diccionario, nota abierta', "openRef('Faro');"],
  ['Documento legal', "closeRef(); await mostrarLegal('privacidad');"],
  ['Documento legal, condiciones', "await mostrarLegal('condiciones');"],
];

describe('no finding of axe-core', () => {
  for (const theme of ['dark', 'light']) {
    it(`on every screen and modal in the ${theme} theme`, async () => {
      const found = [];
      for (const [place, code] of PLACES) {
        await run(driver, `setAppTheme('${theme}', false); ${code}
          await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));`);
        const violations = await run(driver, `
          const result = await axe.run(document, { resultTypes: ['violations'] });
          return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 4).map((n) => n.target.join(' ') + (n.any[0]?.message ? ' — ' + n.any[0].message : '')) }));`);
        for (const v of violations) found.push(`${place}: ${v.id} (${v.impact})\n    ${v.nodes.join('\n    ')}`);
      }
      await run(driver, "cerrarLegal(); setAppTheme('dark', false);");
      assert.deepEqual(found, []);
    });
  }
});

describe('by keyboard alone', () => {
  const active = () => driver.executeScript('const a = document.activeElement; return a.id || a.getAttribute("aria-label") || a.textContent.trim().slice(0, 40)');

  // Presses Tab until the focus is on the element that |test| picks, within
  // a bound; every element passed on the way shows a focus ring (an outline,
  // or the ring of shadow the writing fields draw around themselves).
  async function tabTo(test, limit = 80) {
    const passed = [];
    for (let i = 0; i < limit; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      const [hit, ring] = await run(driver, `const a = document.activeElement; const s = getComputedStyle(a);
        void s.boxShadow; // starts the focus transition, which the ring is read after
        await Promise.all(document.getAnimations().map((x) => x.finished.catch(() => {})));
        return [(${test})(a), (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2) || / [23]px/.test(s.boxShadow)];`);
      const name = await active();
      assert.ok(ring, `no focus ring on ${name}`);
      if (hit) return;
      passed.push(name);
    }
    throw new Error('never reached; passed ' + passed.join(' → '));
  }

  it('writes a dream, saves it, finds it in the diary and opens it, with no mouse', async () => {
    // The diary was last left narrowed to a symbol; the person clears it by keyboard too.
    await run(driver, "filterBySym(symbols[0].name); go('hoy'); _clearForm(); pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons(); document.body.focus();");
    await driver.executeScript("document.querySelector('.tnav-btn[data-screen=\"hoy\"]').focus()");
    await tabTo("(a) => a.id === 'f-title'");
    await driver.actions().sendKeys('Por teclado').perform();
    await tabTo("(a) => a.id === 'f-body'");
    await driver.actions().sendKeys('Un faro sin ratón.').perform();
    // Each row of choices is one stop; the arrows move inside it.
    await tabTo("(a) => a.closest('#onirico-row') !== null");
    await driver.actions().sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT).perform();
    assert.equal(await active(), 'Visión');
    await driver.actions().sendKeys(Key.SPACE).perform();
    await tabTo("(a) => a.id === 'save-btn-main'", 120);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(async () => (await driver.executeScript("return dreams.some((d) => d.title === 'Por teclado' && d.vision)")), UI_WAIT);
    await driver.executeScript("document.querySelector('.tnav-btn[data-screen=\"diario\"]').focus()");
    await driver.actions().sendKeys(Key.ENTER).perform();
    await tabTo("(a) => (a.getAttribute('aria-label') || '').startsWith('Quitar el filtro')");
    await driver.actions().sendKeys(Key.ENTER).perform();
    assert.equal(await active(), 'search');
    await driver.actions().sendKeys('por teclado').perform();
    await tabTo("(a) => a.classList.contains('entry')");
    assert.match(await active(), /Por teclado/);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(async () => (await driver.executeScript("return document.getElementById('f-title').value")) === 'Por teclado', UI_WAIT);
    assert.equal(await driver.executeScript("return document.querySelector('.screen.active').id"), 'hoy');
  });

  it('keeps Tab inside an open modal, gives focus back when it closes, and Escape closes the note', async () => {
    await run(driver, "go('diccionario'); document.getElementById('dict-search').focus(); openRef('Faro');");
    for (let i = 0; i < 3; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      assert.ok(await driver.executeScript("return document.getElementById('ref-modal').contains(document.activeElement)"));
    }
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.equal(await driver.executeScript("return [document.getElementById('ref-modal').classList.contains('open'), document.activeElement.id].join()"), 'false,dict-search');
    await run(driver, "go('ajustes'); document.querySelector('#ajustes .set-row a[data-action=mostrarLegal]').focus(); await mostrarLegal('condiciones');");
    for (let i = 0; i < 4; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      assert.ok(await driver.executeScript("return document.getElementById('modal-legal').contains(document.activeElement)"));
    }
    await driver.executeScript("document.querySelector('#modal-legal .legal-close').focus()");
    await driver.actions().sendKeys(Key.ENTER).perform();
    assert.equal(await driver.executeScript("return document.activeElement.textContent"), 'ver →');
  });
});
