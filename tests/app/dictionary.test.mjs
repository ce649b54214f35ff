// The dream dictionary: the glossary as shipped, the merged list with the
// user's notes, searching, editing and the reference modal, in the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, removeHome, ROOT } from '../support/app.mjs';
import { run, started, breakDatabase, advance, holdClock, UI_WAIT } from '../support/page.mjs';

const SHOTS = join(ROOT, 'build', 'screenshots');
mkdirSync(SHOTS, { recursive: true });
const GLOSSARY = JSON.parse(readFileSync(join(ROOT, 'ui', 'content', 'diccionario.json'), 'utf8'));
// The letter groups of the glossary alone: first character upper-cased, in
// code-unit order, so accented initials come after Z.
const GROUPS = (() => {
  const counts = new Map();
  for (const { termino } of GLOSSARY) {
    const letter = [...termino][0].toUpperCase();
    counts.set(letter, (counts.get(letter) || 0) + 1);
  }
  return [...counts].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
})();
const IN_GROUP = (letter) => GLOSSARY.map((e) => e.termino).filter((t) => [...t][0].toUpperCase() === letter)
  .sort(new Intl.Collator('es').compare);

// The glossary's data itself is checked in glossary.test.mjs.

describe('the dictionary screen', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const search = (q) => run(driver, `const s = document.getElementById('dict-search'); s.value = args[0]; s.dispatchEvent(new Event('input'));`, q);
  const groups = () => driver.executeScript(`return [...document.querySelectorAll('#dict-results .dict-group')].map((g) =>
    [g.querySelector('.dict-letter').textContent, g.querySelector('.dict-count').textContent, g.open])`);
  const entries = () => driver.executeScript(`return [...document.querySelectorAll('#dict-results > .dict-entry')].map((e) =>
    [e.querySelector('.dict-term').textContent, Boolean(e.querySelector('.dict-mine')), e.querySelector('.dict-edit').textContent])`);
  const stat = () => driver.executeScript("return document.getElementById('ref-save-stat').textContent");
  // Saves through the panel. Each save clears the status line 3 seconds later,
  // whatever it shows by then, so a save's timer is cancelled unless the test
  // is about that timer: none is left to blank a later test's status.
  const note = async (term, text, keepTimer = false) => {
    await run(driver, `document.getElementById('ref-new-term').value = args[0]; document.getElementById('ref-new-texto').value = args[1];
      await saveRefEntry(); if (!args[2]) pageClock.clearTimeout(_refStatTimer);`, term, text, keepTimer);
  };

  it('shows every letter of the glossary as a closed group in code-unit order, "Á" after "Z"', async () => {
    await driver.executeScript("go('diccionario')");
    assert.deepEqual(await groups(), GROUPS.map(([l, n]) => [l, `${n} ${n === 1 ? 'término' : 'términos'}`, false]));
    const letters = GROUPS.map(([l]) => l);
    for (const l of ['L', 'P', 'S']) assert.ok(letters.includes(l), `a group ${l}`);
    assert.deepEqual(letters.slice(-2), ['Z', 'Á']);
    await driver.findElement({ css: '.dict-group[data-letter="Á"] summary' }).click();
    const inside = await driver.executeScript(`return [...document.querySelectorAll('.dict-group[data-letter="Á"] .dict-term')].map((e) => e.textContent)`);
    assert.ok(inside.includes('Águila'));
    assert.deepEqual(inside, IN_GROUP('Á'));
    await search('    ');
    assert.equal((await groups()).length, GROUPS.length, 'blanks only is an empty query');
  });

  it('searches without accents, capitals or ñ: the term itself first, then terms that hold the word, then texts', async () => {
    // What the shipped glossary should give, worked out here on its own:
    // in each of the three, the spellings typed exactly before the folded ones.
    const fold = (t) => t.toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');
    const names = (t) => [t.trim(), ...t.split('/').map((n) => n.trim())];
    const sorted = [...GLOSSARY].sort((x, y) => new Intl.Collator('es').compare(x.termino, y.termino));
    const expected = (q) => {
      const [f, l] = [fold(q.trim()), q.trim().toLowerCase()];
      const tier = (e) => {
        const [term, text] = [e.termino.toLowerCase(), e.texto.toLowerCase()];
        const at = names(fold(term)).includes(f) ? 0 : fold(term).includes(f) ? 2 : fold(text).includes(f) ? 4 : 6;
        return at + ((at === 0 ? names(term).includes(l) : at === 2 ? term.includes(l) : text.includes(l)) ? 0 : 1);
      };
      return sorted.filter((e) => tier(e) < 6).sort((x, y) => tier(x) - tier(y)).slice(0, 30).map((e) => e.termino);
    };
    const found = async (q) => { await search(q); return (await entries()).map(([t]) => t); };
    for (const q of ['aguila', 'AVION', 'Águila', 'mar', 'agua', 'de', 'famosos', 'nino', 'niño', 'arana', 'sueno', '  Tren ']) {
      assert.deepEqual(await found(q), expected(q), `«${q}»`);
    }
    assert.equal((await found('aguila'))[0], 'Águila');
    assert.equal((await found('avion'))[0], 'Avión');
    assert.equal((await found('arana'))[0], 'Araña');
    assert.deepEqual((await found('mar')).slice(0, 2), ['Mar', 'Armario']);
    assert.equal((await found('de')).length, 30);
    // A note that only mentions the word comes after the term, though it sorts before it.
    await run(driver, "reference.push({ termino: 'Aduana', texto: 'Un avión que no despega.' }); referenceVersion++;");
    assert.deepEqual(await found('avion'), ['Avión', 'Aduana']);
    await run(driver, 'reference.pop(); referenceVersion++;');
    await search('  Zzzz ');
    assert.equal(await driver.executeScript("return document.querySelector('#dict-results .dict-none').textContent"), 'Sin coincidencias para «zzzz»');
  });

  it('finds "sueno", "arana" and "pina colada", the spelling typed first', async () => {
    await run(driver, `window.__base = referenceBase; window.__notes = reference;
      referenceBase = [{ termino: 'Araña', texto: 'Teje con paciencia su red.' }, { termino: 'Sueño', texto: 'Soñar que se duerme dentro de otro.' },
        { termino: 'Piña', texto: 'Una fruta de corteza dura.' }, { termino: 'Avión', texto: 'Un viaje por el aire.' },
        { termino: 'Cumpleaños', texto: 'Otra vuelta al sol.' }, { termino: 'Baño', texto: 'Agua que limpia.' }];
      reference = [{ termino: 'Arana', texto: 'El apellido de mi abuela.' }, { termino: 'Cóctel', texto: 'Una piña colada soñando en la playa.' },
        { termino: 'Bano', texto: 'Como lo escribe mi primo, sin tilde: sueno.' }];
      referenceVersion++;`);
    try {
      const cases = [
        ['arana', ['Arana', 'Araña']], ['ARAÑA', ['Araña', 'Arana']], ['araña', ['Araña', 'Arana']],
        ['sueno', ['Sueño', 'Bano']], ['SUEÑO', ['Sueño', 'Bano']],
        ['sonando', ['Cóctel']], ['pina colada', ['Cóctel']], ['PIÑA COLADA', ['Cóctel']],
        ['piña', ['Piña', 'Cóctel']], ['pina', ['Piña', 'Cóctel']],
        ['bano', ['Bano', 'Baño']], ['Baño', ['Baño', 'Bano']],
        ['cumpleanos', ['Cumpleaños']], ['avion', ['Avión']], ['pinas', []],
      ];
      for (const [q, want] of cases) {
        await search(q);
        assert.deepEqual((await entries()).map(([t]) => t), want, `«${q}»`);
      }
    } finally {
      await run(driver, 'referenceBase = window.__base; reference = window.__notes; referenceVersion++;');
    }
  });

  it('a note on "faro" takes the place of "Faro" with its own spelling; "FARO" then updates it', async () => {
    await note('faro', 'Mi faro es mi abuela.');
    assert.equal(await stat(), '«faro» añadido.');
    assert.deepEqual(await driver.executeScript("return [document.getElementById('ref-new-term').value, document.getElementById('ref-new-texto').value]"), ['', '']);
    await search('faro');
    const rows = await entries();
    assert.deepEqual(rows.filter(([t]) => t.toLowerCase() === 'faro'), [['faro', true, 'Editar mi interpretación']]);
    // The person's meaning first, the universal one still there after it.
    const meanings = await driver.executeScript(`const e = [...document.querySelectorAll('#dict-results > .dict-entry')]
      .find((x) => x.querySelector('.dict-term').textContent === 'faro');
      return [...e.querySelectorAll('.dict-meaning')].map((m) => [m.querySelector('.dict-label').textContent, m.querySelector('.dict-text').textContent])`);
    assert.deepEqual(meanings, [['Tu interpretación', 'Mi faro es mi abuela.'],
      ['Significado universal', GLOSSARY.find((e) => e.termino === 'Faro').texto]]);
    await note('FARO', 'Ahora es otra cosa.');
    assert.equal(await stat(), '«FARO» actualizado.');
    assert.deepEqual(await driver.executeScript('return reference.map((r) => [r.termino, r.texto])'), [['faro', 'Ahora es otra cosa.']]);
  });

  it('places new terms in their groups: "Zarza" under Z, "ñu" in a group of its own after Z and Á', async () => {
    assert.ok(!GLOSSARY.some((e) => ['zarza', 'ñu'].includes(e.termino.toLowerCase())), 'terms the glossary lacks');
    await note('Zarza', 'Espinas y moras.');
    await note('ñu', 'Manada.');
    await search('');
    const letters = (await groups()).map(([l, n]) => `${l} ${n}`);
    const count = (l) => GROUPS.find(([g]) => g === l)[1];
    const terms = (n) => `${n} ${n === 1 ? 'término' : 'términos'}`;
    assert.deepEqual(letters.slice(-3), [`Z ${terms(count('Z') + 1)}`, `Á ${terms(count('Á'))}`, 'Ñ 1 término']);
  });

  it('a note saved under a term the glossary once misspelt shows once, as "tuyo", on the mended entry', async () => {
    const mended = [['Apocalípsis', 'Apocalipsis'], ['Arco Íris', 'Arco iris'], ['Frio', 'Frío'], ['Musicá', 'Música'],
      ['cadaver / muerto (distinto de difunto)', 'Cadáver / muerto']];
    await run(driver, `for (const [old] of args[0]) reference.push({ termino: old, texto: 'Mi lectura de ' + old });
      await saveReference();`, mended);
    const before = await driver.executeScript('return reference.length');
    for (const [old, term] of mended) {
      await search(term.toLowerCase());
      const rows = await driver.executeScript(`return [...document.querySelectorAll('#dict-results > .dict-entry')].map((e) =>
        [e.querySelector('.dict-term').textContent, Boolean(e.querySelector('.dict-mine')), e.querySelector('.dict-text').textContent])`);
      const same = rows.filter(([t]) => [old.toLowerCase(), term.toLowerCase()].includes(t.toLowerCase()));
      assert.deepEqual(same, [[term, true, 'Mi lectura de ' + old]], term);
      assert.deepEqual(await driver.executeScript(`editRef(arguments[0]);
        return [document.getElementById('ref-new-texto').value, document.getElementById('ref-save-stat').textContent]`, term),
      ['Mi lectura de ' + old, 'Editando tu versión…']);
      await note(term, 'Otra lectura de ' + term);
      assert.equal(await stat(), `«${term}» actualizado.`);
    }
    const stored = await driver.executeScript('return reference.slice(-5).map((r) => [r.termino, r.texto])');
    assert.deepEqual(stored, mended.map(([old, term]) => [old, 'Otra lectura de ' + term]), 'each note updated where it was stored');
    assert.equal(await driver.executeScript('return reference.length'), before);
  });

  it('"Añadir mi interpretación" opens an empty field with the universal text beside it; saved, both stay, the person\'s first', async () => {
    const panel = () => driver.executeScript(`const u = document.getElementById('ref-universal');
      return [document.getElementById('ref-new-term').value, document.getElementById('ref-new-texto').value,
        u.hidden ? null : document.getElementById('ref-universal-text').textContent, document.activeElement.id]`);
    const universal = GLOSSARY.find((e) => e.termino === 'Volcán').texto;
    await search('volcán');
    const row = await driver.findElement({ xpath: "//details[.//span[@class='dict-term' and text()='Volcán']]" });
    await row.findElement({ css: 'summary' }).click();
    await row.findElement({ css: '.dict-edit' }).click();
    assert.deepEqual(await panel(), ['Volcán', '', universal, 'ref-new-texto']);
    assert.equal(await stat(), 'Añadiendo tu interpretación…');
    await driver.findElement({ id: 'ref-new-texto' }).sendKeys('Lo que callo hasta que estalla.');
    await run(driver, 'await saveRefEntry(); pageClock.clearTimeout(_refStatTimer);');
    assert.deepEqual(await panel(), ['', '', null, 'ref-new-texto']);
    // In the list and on the symbol's page: the person's words, then the universal ones.
    await search('volcán');
    const shown = await driver.executeScript(`return [...document.querySelectorAll('#dict-results > .dict-entry')].find((e) =>
      e.querySelector('.dict-term').textContent === 'Volcán').querySelector('.dict-body').textContent`);
    assert.ok(shown.indexOf('Lo que callo hasta que estalla.') >= 0 && shown.indexOf('Lo que callo') < shown.indexOf(universal), shown);
    const page = await run(driver, `openSymbolPage('sym', 'volcán');
      const texts = [...document.querySelectorAll('#diary-symbol-view .sp-text p')].map((p) => p.textContent); closeSymbolPage(); return texts;`);
    assert.deepEqual(page, ['Lo que callo hasta que estalla.', universal]);
    // Editing it again: the person's words in the field, the universal text still beside it.
    await driver.executeScript("go('diccionario'); editRef('volcán')");
    assert.deepEqual(await panel(), ['volcán', 'Lo que callo hasta que estalla.', universal, 'ref-new-texto']);
    assert.equal(await stat(), 'Editando tu versión…');
    // A term typed by hand brings its universal text, or none.
    await run(driver, "const t = document.getElementById('ref-new-term'); t.value = 'Zorro azul'; t.dispatchEvent(new Event('input'));");
    assert.equal((await panel())[2], null);
    await run(driver, "const t = document.getElementById('ref-new-term'); t.value = 'faro'; t.dispatchEvent(new Event('input'));");
    assert.equal((await panel())[2], GLOSSARY.find((e) => e.termino === 'Faro').texto);
    await run(driver, "document.getElementById('ref-new-term').value = ''; document.getElementById('ref-new-texto').value = ''; showUniversalMeaning();");
  });

  // Timed by the page's clock, held for each case.
  const held = async (body) => {
    await holdClock(driver);
    try { await body(); } finally { await driver.executeScript('pageClock.release();'); }
  };

  it('asks for both fields, and clears its status line 3 seconds after a save', async () => {
    await run(driver, "document.getElementById('ref-new-term').value = 'solo término'; document.getElementById('ref-new-texto').value = '   '; await saveRefEntry();");
    assert.equal(await stat(), 'Escribe el término y su significado.');
    await held(async () => {
      await note('Mar', 'Lo hondo.', true);
      const shown = await stat();
      assert.notEqual(shown, '');
      await advance(driver, 2999);
      assert.equal(await stat(), shown, 'cleared before 3 seconds');
      await advance(driver, 1);
      assert.equal(await stat(), '', 'not cleared after 3 seconds');
    });
  });

  it('keeps the line of a later save its full 3 seconds, whatever an earlier save left pending', async () => {
    await held(async () => {
      await note('Primera', 'Otra nota.', true);
      await advance(driver, 1500);
      await note('Segunda', 'Otra nota.', true);
      assert.equal(await stat(), '«Segunda» añadido.');
      // The first save's 3 seconds end here: the line stays.
      await advance(driver, 2999);
      assert.equal(await stat(), '«Segunda» añadido.', 'cleared by the earlier save\'s timer');
      await advance(driver, 1);
      assert.equal(await stat(), '');
    });
  });

  it('shows hostile terms and texts as text and opens them by their exact term', async () => {
    const alerts = app.alerts().length;
    const hostile = `"><img src=x onerror=alert(1)>');alert(2);//`;
    await note(hostile, `<script>alert(3)</script>\nsegunda línea`);
    await search('img');
    const row = await driver.findElement({ css: '#dict-results > .dict-entry' });
    assert.equal(await driver.executeScript("return document.querySelector('#dict-results .dict-term').textContent"), hostile);
    await row.findElement({ css: 'summary' }).click();
    await row.findElement({ css: '.dict-edit' }).click();
    assert.equal(await driver.executeScript("return document.getElementById('ref-new-term').value"), hostile);
    assert.equal(await driver.executeScript('return document.querySelectorAll("#diccionario img, #diccionario script").length'), 0);
    assert.deepEqual(app.alerts().slice(alerts), []);
  });

  it('the diary\'s banner opens the note in a modal; "✕" and Escape close it and give the page its scrolling back', async () => {
    await run(driver, `symbols.push({ name: 'mar', evoc: 'sal', source: 'custom' }); await saveSymbols();
      dreams = [{ id: 'm', date: '2024-01-01', title: 'Mar', syms: ['MAR'] }]; await saveDreams(); filterBySym('MAR');`);
    await driver.findElement({ css: '#evoc-banner .evoc-link' }).click();
    const shown = await driver.executeScript(`return [document.getElementById('ref-modal').classList.contains('open'),
      document.querySelector('#ref-card .ref-term').textContent, document.querySelector('#ref-card .ref-text').textContent,
      document.body.style.overflow, document.activeElement.getAttribute('aria-label')]`);
    assert.deepEqual(shown, [true, 'Mar', 'Lo hondo.', 'hidden', 'Cerrar']);
    await driver.findElement({ css: '#ref-card .modal-close' }).click();
    assert.deepEqual(await driver.executeScript("return [document.getElementById('ref-modal').classList.contains('open'), document.body.style.overflow]"), [false, '']);
    await driver.executeScript("openRef('mar')");
    await driver.switchTo().activeElement().sendKeys('\uE00C'); // Escape
    assert.equal(await driver.executeScript("return document.getElementById('ref-modal').classList.contains('open')"), false);
    await driver.executeScript("filterBySym('bosque')");
    assert.equal(await driver.executeScript("return document.querySelector('#evoc-banner .evoc-link')"), null);
    await driver.executeScript("openRef('bosque')");
    assert.equal(await driver.executeScript("return document.getElementById('ref-modal').classList.contains('open')"), false);
  });

  it('says when a note could not be stored, and keeps what was typed', async () => {
    await driver.executeScript("go('diccionario')");
    await breakDatabase(driver);
    await note('Luna', 'Ciclos.');
    assert.equal(await stat(), 'No se ha podido guardar «Luna» en este dispositivo. Tu texto sigue aquí; inténtalo de nuevo.');
    assert.deepEqual(await driver.executeScript("return [document.getElementById('ref-new-term').value, document.getElementById('ref-new-texto').value]"), ['Luna', 'Ciclos.']);
  });
});

describe('without the glossary', () => {
  for (const [label, prelude] of [
    ['a broken file', "const real = window.fetch; window.fetch = (u, ...a) => String(u).includes('diccionario.json') ? Promise.resolve(new Response('{ roto', { status: 200 })) : real(u, ...a);"],
    ['an error status', "const real = window.fetch; window.fetch = (u, ...a) => String(u).includes('diccionario.json') ? Promise.resolve(new Response('', { status: 404 })) : real(u, ...a);"],
  ]) {
    it(`starts normally with ${label} and lists only the user's notes`, async () => {
      const app = await launch({ prelude: prelude + " window.__warned = []; const w = console.warn; console.warn = (...a) => { window.__warned.push(a.join(' ')); w(...a); };" });
      try {
        await started(app.driver);
        const got = await run(app.driver, `reference = [{ termino: 'Propio', texto: 'mío' }]; await saveReference(); go('diccionario');
          return [referenceBase.length, [...document.querySelectorAll('#dict-results .dict-group')].map((g) => g.dataset.letter),
            window.__warned.filter((w) => w.startsWith('Diccionario base no cargado:')).length, symbols.length];`);
        assert.deepEqual(got, [0, ['P'], 1, 16]);
      } finally {
        await app.quit();
        removeHome(app.dirs);
      }
    });
  }
});
