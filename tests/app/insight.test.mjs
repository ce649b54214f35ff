// What the dreams say over time, in the real app: names noticed while
// writing, the page of a symbol, person or element, and the patterns of the
// diary, whose numbers must be the list's.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { launch, removeHome, ROOT } from '../support/app.mjs';
import { run, started, readDatabase, clickSteady, settled, UI_WAIT } from '../support/page.mjs';
import { FIXTURES_IN_PAGE } from '../support/fixtures.mjs';

const SHOTS = join(ROOT, 'build', 'screenshots');
mkdirSync(SHOTS, { recursive: true });

let app;
let driver;
before(async () => { app = await launch(); driver = app.driver; await started(driver); });
after(async () => { await app.quit(); removeHome(app.dirs); });

// An empty form, the default libraries, no notes, and |list| as the diary.
async function reset(list = []) {
  await run(driver, `
    dreams = args[0];
    symbols = DEFAULT_SYMS.map((name) => ({ name, evoc: '', source: 'default' }));
    people = DEFAULT_PEOPLE.map((name) => ({ name, source: 'default' }));
    reference = [];
    await saveDreams(); await saveSymbols(); await savePeople(); await saveReference();
    _clearForm();
    for (const k of Object.keys(filter)) filter[k] = ['sym', 'person', 'tipo5', 'day'].includes(k) ? null : false;
    document.getElementById('search').value = '';
    diaryMode = 'list';
    go('hoy'); renderSidebar();`, list);
}

describe('the matcher', () => {
  // Finds the names of |candidates| in |text| as the editor would.
  const find = (candidates, texts, exclude = []) => driver.executeScript(
    'return findSuggestions(buildSuggestionIndex(arguments[0]), arguments[1], new Set(arguments[2].map(foldText))).map((c) => c.name)',
    candidates, texts, exclude);

  const OWN = ['perro', 'luz', 'pez', 'mar', 'sol', 'Árbol', 'canción', 'señor', 'agua'].map((name) => ({ name, kind: 'sym', rank: 0 }))
    .concat([{ name: 'niño/a', kind: 'person', rank: 0 }]);
  const DICT = ['Año nuevo', 'Fuegos artificiales', 'Este', 'Gatos'].map((name) => ({ name, kind: 'sym', rank: 1 }));

  it('takes whole words in any case and accent, with plurals and feminine forms', async () => {
    const cases = [
      ['Soñé con un PERRO', ['perro']],
      ['dos perros y una perra', ['perro']],
      ['las perras ladraban', ['perro']],
      ['unas luces lejanas', ['luz']],
      ['muchos peces', ['pez']],
      ['el mar, los mares', ['mar']],
      ['un sabor amargo', []],
      ['la soledad del camino', []],
      ['bajo el sol', ['sol']],
      ['un arbol viejo', ['Árbol']],
      ['ÁRBOLES', ['Árbol']],
      ['tres canciones', ['canción']],
      ['la señora de negro', ['señor']],
      ['una niña y un niño', ['niño/a']],
      ['aguacero y aguamarina', []],
      ['el año nuevo', ['Año nuevo']],
      ['años nuevos', ['Año nuevo']],
      ['el año que fue nuevo', []],
      ['un fuego artificial', ['Fuegos artificiales']],
      ['una gata negra', ['Gatos']],
      ['un ano nuevo', []], // ñ is a letter of its own: "ano" is not "año"
      ['este sueño', []], // a common word is not offered from the dictionary
    ];
    for (const [text, want] of cases) assert.deepEqual(await find([...OWN, ...DICT], [text]), want, text);
  });

  it('offers the person\'s own names first, each once, in the order they appear, and no tagged name', async () => {
    const cands = [{ name: 'Mar', kind: 'sym', rank: 1 }, { name: 'Agua', kind: 'sym', rank: 1 },
      { name: 'luna', kind: 'sym', rank: 0 }, { name: 'mar', kind: 'sym', rank: 0 }, { name: 'Lucía', kind: 'person', rank: 0 }];
    assert.deepEqual(await find(cands, ['agua bajo la luna', 'y el mar con lucia']), ['luna', 'mar', 'Lucía', 'Agua']);
    assert.deepEqual(await find(cands, ['agua bajo la luna', 'y el mar con lucia'], ['LUNA', 'Lucia']), ['mar', 'Agua']);
    // A name does not run from the title into the body.
    assert.deepEqual(await find([{ name: 'Año nuevo', rank: 1 }], ['Un año', 'nuevo comienzo']), []);
  });

  it('splits a term into its parts', async () => {
    const cases = [
      ['Novio / Novia / Pareja', ['Novio', 'Novia', 'Pareja']],
      ['niño/a', ['niño', 'niña']],
      ['amigos/as', ['amigos', 'amigas']],
      ['Cadaver / muerto (distinto de difunto)', ['Cadaver', 'muerto']],
      ['Mar', ['Mar']],
    ];
    for (const [term, want] of cases) assert.deepEqual(await driver.executeScript('return nameParts(arguments[0])', term), want, term);
  });
});

describe('names noticed while writing', () => {
  const offered = () => driver.executeScript("return [...document.querySelectorAll('#sym-suggest .sug-add')].map((b) => b.textContent)");
  const waitOffered = (want) => driver.wait(async () => JSON.stringify(await offered()) === JSON.stringify(want), UI_WAIT,
    'offered ' + JSON.stringify(want)).catch(async (e) => { throw new Error(e.message + ', got ' + JSON.stringify(await offered())); });

  it('offers the names in the text, tags them by click or Enter, and forgets a refusal only for another dream', async () => {
    await reset();
    await run(driver, `symbols.push({ name: 'perro', evoc: '', source: 'custom' }); people.push({ name: 'Lucía', source: 'custom' });
      reference = [{ termino: 'Ballena', texto: 'Lo enorme que aún no se ve.' }]; await saveReference(); renderHoy();`);
    await driver.findElement({ id: 'f-title' }).sendKeys('La perra');
    const body = await driver.findElement({ id: 'f-body' });
    await body.click();
    await body.sendKeys('Caminaba por el mar con mi novia y Lucía; una ballena cantaba.');
    // The person's own names first, then the dictionary's (a part of "Novio / Novia / Pareja").
    await waitOffered(['¿Añadir perro?', '¿Añadir Lucía?', '¿Añadir mar?', '¿Añadir novia?', '¿Añadir ballena?']);

    await driver.findElement({ xpath: "//div[@id='sym-suggest']//button[contains(., 'Lucía')]" }).click();
    await waitOffered(['¿Añadir perro?', '¿Añadir mar?', '¿Añadir novia?', '¿Añadir ballena?']);
    await driver.executeScript("document.querySelector('#sym-suggest .sug:nth-child(2) .sug-add').focus()");
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await waitOffered(['¿Añadir perro?', '¿Añadir novia?', '¿Añadir ballena?']);
    const draft = await driver.executeScript('return [draftPeople, draftSyms, symbols.find((s) => s.name === "mar")]');
    assert.deepEqual(draft, [['Lucía'], ['mar'], { name: 'mar', evoc: '', source: 'custom' }]);
    await driver.wait(async () => (await readDatabase(driver)).dj_default_symbols.includes('"mar"'), UI_WAIT, 'the new symbol is stored');

    // Turned down: not offered again for this dream, however often it is written.
    await driver.findElement({ xpath: "//div[@id='sym-suggest']/span[.//em[text()='novia']]/span[@role='button']" }).click();
    await waitOffered(['¿Añadir perro?', '¿Añadir ballena?']);
    await body.sendKeys(' Otra vez mi novia.');
    await settled(driver);
    assert.deepEqual(await offered(), ['¿Añadir perro?', '¿Añadir ballena?']);

    // Saved: the form's next dream is another one, where it is offered again.
    await run(driver, 'await saveEntry();');
    await waitOffered([]);
    await body.click();
    await body.sendKeys('Soñé con mi novia.');
    await waitOffered(['¿Añadir novia?']);
    // The saved dream, opened again, still turns it down.
    await run(driver, "openEditor(dreams.find((d) => d.title === 'La perra').id);");
    await waitOffered(['¿Añadir perro?', '¿Añadir ballena?']);
    assert.equal(await driver.executeScript('return document.getElementById("sym-suggest").hidden'), false);
  });

  it('offers a name once a saved dream carries it, and no longer once no dream does, however many saves leave the names as they were', async () => {
    await reset([{ id: 'a', date: '2024-05-01', title: 'uno', body: '<p>x</p>', syms: ['faro'] }]);
    const body = await driver.findElement({ id: 'f-body' });
    const offeredFor = async (text) => {
      await run(driver, "document.getElementById('f-body').innerHTML = ''; renderSuggestions();");
      await body.click();
      await body.sendKeys(text);
      await run(driver, 'renderSuggestions();');
      return offered();
    };
    assert.deepEqual(await offeredFor('un faro y un cometa'), ['¿Añadir faro?']);
    // Saves that change only how often a name appears keep what is offered.
    await run(driver, `dreams.push({ id: 'b', date: '2024-05-02', title: 'dos', body: '<p>y</p>', syms: ['faro'] }); await saveDreams([dreams.at(-1)]);
      dreams[0].title = 'uno bis'; await saveDreams([dreams[0]]); renderHoy();`);
    assert.deepEqual(await offeredFor('un faro y un cometa'), ['¿Añadir faro?']);
    // A new name on the last dream, then on one before it.
    await run(driver, "dreams.at(-1).syms.push('cometa'); await saveDreams([dreams.at(-1)]); renderHoy();");
    assert.deepEqual(await offeredFor('un faro y un cometa'), ['¿Añadir faro?', '¿Añadir cometa?']);
    await run(driver, "dreams[0].syms.push('Velmira'); await saveDreams([dreams[0]]); renderHoy();");
    assert.deepEqual(await offeredFor('un faro, una velmira'), ['¿Añadir faro?', '¿Añadir Velmira?']);
    // Gone from every dream: no longer offered.
    await run(driver, "dreams.at(-1).syms = ['faro']; await saveDreams([dreams.at(-1)]); renderHoy();");
    assert.deepEqual(await offeredFor('un faro y un cometa'), ['¿Añadir faro?']);
    await run(driver, "_clearForm();");
  });

  it('shows a name with markup as text', async () => {
    await reset();
    await run(driver, "people.push({ name: 'Ana <b>Luz</b>', source: 'custom' }); renderHoy();");
    await driver.findElement({ id: 'f-title' }).sendKeys('Ana b luz b');
    await waitOffered(['¿Añadir Ana <b>Luz</b>?', '¿Añadir luz?']);
    assert.equal(await driver.executeScript("return document.querySelectorAll('#sym-suggest b').length"), 0);
    await driver.findElement({ css: '#sym-suggest .sug-add' }).click();
    assert.deepEqual(await driver.executeScript('return draftPeople'), ['Ana <b>Luz</b>']);
  });

  it('offers nothing already tagged, and hides the row when nothing is left', async () => {
    await reset([{ id: 'x', date: '2024-05-01', title: 'Agua y fuego', body: '<p>El fuego sobre el agua.</p>', syms: ['agua', 'FUEGO'] }]);
    await run(driver, "openEditor('x');");
    await waitOffered([]);
    assert.equal(await driver.executeScript('return document.getElementById("sym-suggest").hidden'), true);
    await run(driver, "toggleDraftSym('FUEGO');");
    await waitOffered(['¿Añadir fuego?']);
  });
});

// A diary small enough to count by hand.
//   mar:  d1 (as "Mar"), d2, d3 (as "MAR")  → 3 dreams, 10 Jan to 5 Mar 2024
//   months: Jan 2, Feb 0, Mar 1; with it: luna 2, sol 1; madre 2, Padre 1
//   nightmares: d1, d3, d4 (2 of 3 with mar); lucid (lucidez ≥ 2): d2, d4, d6 (1 of 3)
//   per month, mean lucidity / clarity: Dec 0 / 0, Jan 1 / 2, Feb 3 / 0, Mar 1 / 2.5
const FIXTURE = [
  { id: 'd1', date: '2024-01-10', title: 'uno', syms: ['Mar', 'luna'], personajes: ['madre'], pesadilla: true, tipo5: 'paz', claridad: 3 },
  { id: 'd2', date: '2024-01-20', title: 'dos', syms: ['mar'], lucidez: 2, tipo5: 'paz', karmico: true, claridad: 1 },
  { id: 'd3', date: '2024-03-05', title: 'tres', syms: ['MAR', 'sol', 'luna'], personajes: ['madre', 'Padre'], pesadilla: true, astral: true, claridad: 2 },
  { id: 'd4', date: '2024-02-11', title: 'cuatro', syms: ['sol'], pesadilla: true, lucidez: 3, tipo5: 'ira' },
  { id: 'd5', date: '2023-12-31', title: 'cinco', syms: ['marea'], karmico: true, sueno: true },
  { id: 'd6', date: '2024-03-06', title: 'seis', syms: ['luna'], lucidez: 2, astral: true, vision: true, claridad: 3 },
];

const pageFacts = () => driver.executeScript(`const v = document.getElementById('diary-symbol-view');
  return { shown: !v.hidden && document.getElementById('diario').classList.contains('active'),
    title: v.querySelector('.sp-title')?.textContent,
    stats: [...v.querySelectorAll('.sp-stat')].map((s) => [...s.children].map((c) => c.textContent.replace(/\u00a0/g, ' ')).join(' | ')),
    months: [...v.querySelectorAll('.ins-table tbody tr')].map((r) => [...r.children].map((c) => c.textContent)),
    with: [...v.querySelectorAll('.sp-with')].map((w) => [...w.querySelectorAll('.sp-with-btn')].map((b) => b.querySelector('.sp-with-name').textContent + ' ' + b.querySelector('.sp-with-count').textContent)),
    cards: [...v.querySelectorAll('.sp-cards .card.entry .e-title')].map((t) => t.textContent),
    back: v.querySelector('.sp-back')?.textContent };`);

describe('the page of a symbol, a person or an element', () => {
  it('counts the dreams, nights, months, company and shares of a small diary', async () => {
    await reset(FIXTURE);
    await run(driver, "openSymbolPage('sym', 'mar');");
    const p = await pageFacts();
    assert.equal(p.shown, true);
    assert.equal(p.title, 'Mar');
    assert.deepEqual(p.stats, ['Sueños | 3', 'Primera vez | 10 de enero de 2024', 'Última vez | 5 de marzo de 2024',
      'Entre tus pesadillas | 67 % | 2 de 3', 'Entre tus sueños lúcidos | 33 % | 1 de 3']);
    assert.deepEqual(p.months, [['enero de 2024', '2'], ['febrero de 2024', '0'], ['marzo de 2024', '1']]);
    assert.deepEqual(p.with, [['luna 2', 'sol 1'], ['madre 2', 'Padre 1']]);
    assert.deepEqual(p.cards, ['tres', 'dos', 'uno']);
    // The same dreams as the diary narrowed to it.
    await run(driver, "filterBySym('MAR');");
    assert.deepEqual(await driver.executeScript("return [...document.querySelectorAll('#diario-list .e-title')].map((e) => e.textContent)"), ['tres', 'dos', 'uno']);

    const cases = [
      ['person', 'MADRE', 'madre', ['Sueños | 2', 'Primera vez | 10 de enero de 2024', 'Última vez | 5 de marzo de 2024',
        'Entre tus pesadillas | 67 % | 2 de 3', 'Entre tus sueños lúcidos | 0 % | 0 de 3'], ['tres', 'uno']],
      ['tipo5', 'paz', 'Paz', ['Sueños | 2', 'Primera vez | 10 de enero de 2024', 'Última vez | 20 de enero de 2024',
        'Entre tus pesadillas | 33 % | 1 de 3', 'Entre tus sueños lúcidos | 33 % | 1 de 3'], ['dos', 'uno']],
      ['sym', 'luna', 'luna', ['Sueños | 3', 'Primera vez | 10 de enero de 2024', 'Última vez | 6 de marzo de 2024',
        'Entre tus pesadillas | 67 % | 2 de 3', 'Entre tus sueños lúcidos | 33 % | 1 de 3'], ['seis', 'tres', 'uno']],
    ];
    for (const [kind, name, title, stats, cards] of cases) {
      await run(driver, 'openSymbolPage(args[0], args[1]);', kind, name);
      const q = await pageFacts();
      assert.deepEqual([q.title, q.stats, q.cards], [title, stats, cards], kind + ' ' + name);
    }
  });

  it('opens from a faro, a tag on a card and a dictionary entry, and goes back where it came from', async () => {
    await reset(FIXTURE);
    await run(driver, "setDiarioHub('sym'); go('diario');");
    await settled(driver);
    await driver.findElement({ css: '#diario-beacons .beacon-page[aria-label="Página de «luna»"]' }).click();
    assert.equal((await pageFacts()).title, 'luna');
    // From the page, a card's tag leads to the next page; back returns step by step.
    await clickSteady(driver, { xpath: "//div[@id='diary-symbol-view']//div[contains(@class,'entry')][.//h3[text()='tres']]//button[text()='sol']" });
    let p = await pageFacts();
    assert.deepEqual([p.title, p.back], ['sol', '← Volver a «luna»']);
    // Escape goes back as well.
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    p = await pageFacts();
    assert.deepEqual([p.title, p.back], ['luna', '← Volver al diario']);
    await driver.findElement({ css: '#diary-symbol-view .sp-back' }).click();
    assert.equal(await driver.executeScript("return [diaryMode, document.getElementById('diary-list-view').hidden].join()"), 'list,false');

    // A tag on a card of Today: the page, not the dream.
    await run(driver, "go('hoy');");
    await clickSteady(driver, { xpath: "//div[@id='hoy-list']//div[contains(@class,'entry')][.//h3[text()='tres']]//button[text()='Padre']" });
    p = await pageFacts();
    assert.deepEqual([p.title, p.back], ['Padre', '← Volver a Hoy']);
    assert.equal(await driver.executeScript('return editing'), null);
    // By keyboard too, and the card itself still opens its dream.
    await run(driver, "go('hoy');");
    await driver.executeScript("[...document.querySelectorAll('#hoy-list .card.entry button.c-ira')][0].focus()");
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    assert.equal((await pageFacts()).title, 'Valentía');
    await run(driver, "go('hoy');");
    await driver.executeScript("[...document.querySelectorAll('#hoy-list .card.entry')].find((c) => c.textContent.includes('cuatro')).focus()");
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await driver.wait(async () => (await driver.executeScript('return editing')) === 'd4', UI_WAIT);

    // A dictionary entry names its words found in the diary.
    await run(driver, "document.getElementById('dict-search').value = 'marea'; go('diccionario');");
    const links = await driver.executeScript("return [...document.querySelectorAll('#dict-results .dict-page')].map((b) => b.textContent)");
    assert.ok(links.includes('En tus sueños: «marea» · 1 vez →'), JSON.stringify(links));
    await driver.executeScript(`const b = [...document.querySelectorAll('#dict-results .dict-page')].find((x) => x.textContent.includes('«marea»'));
      b.closest('details').open = true; b.click();`);
    p = await pageFacts();
    assert.deepEqual([p.title, p.back], ['marea', '← Volver al diccionario']);
    await driver.findElement({ css: '#diary-symbol-view .sp-back' }).click();
    assert.equal(await driver.executeScript("return document.querySelector('.screen.active').id"), 'diccionario');
    await run(driver, "document.getElementById('dict-search').value = '';");
  });

  it('shows its newest dreams first and more on demand, and a card still opens its dream', async () => {
    const list = Array.from({ length: 8 }, (_, i) => ({ id: 'm' + i, date: '2024-05-1' + i, title: 'noche ' + i, syms: ['faro'] }));
    await reset(list);
    await run(driver, "openSymbolPage('sym', 'faro');");
    assert.deepEqual((await pageFacts()).cards, ['noche 7', 'noche 6', 'noche 5', 'noche 4', 'noche 3', 'noche 2']);
    const more = await driver.findElement({ css: '#diary-symbol-view .sp-more' });
    assert.equal(await more.getText(), 'Mostrar más · quedan 2');
    await more.click();
    assert.deepEqual((await pageFacts()).cards.slice(6), ['noche 1', 'noche 0']);
    assert.equal(await driver.executeScript("return [document.querySelectorAll('#diary-symbol-view .sp-more').length, document.activeElement.querySelector('.e-title').textContent].join()"), '0,noche 1');
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await driver.wait(async () => (await driver.executeScript('return editing')) === 'm1', UI_WAIT);
    // One left is one: at first, and after a click.
    for (const [count, clicks, want] of [[7, 0, 'Mostrar más · queda 1'], [31, 1, 'Mostrar más · queda 1'], [32, 1, 'Mostrar más · quedan 2']]) {
      await reset(Array.from({ length: count }, (_, i) => ({ id: 'q' + i, date: '2024-05-01', title: 'q' + i, syms: ['faro'] })));
      await run(driver, "openSymbolPage('sym', 'faro');");
      for (let i = 0; i < clicks; i++) await driver.findElement({ css: '#diary-symbol-view .sp-more' }).click();
      assert.equal(await driver.findElement({ css: '#diary-symbol-view .sp-more' }).getText(), want, `${count} dreams`);
    }
  });

  it('shows a name that is in no dream with a kind sentence, and hostile names as text', async () => {
    const hostile = '"><img src=x onerror="window.__x=1">';
    await reset([{ id: 'h', date: '2024-04-01', title: 'h', syms: [hostile, 'luz'] }]);
    await run(driver, "openSymbolPage('sym', 'nadie');");
    assert.equal(await driver.executeScript("return document.querySelector('#diary-symbol-view .sp-empty').textContent"),
      'Aún no aparece en tus sueños. Cuando lo marques en uno, aquí verás su rastro.');
    assert.equal(await driver.executeScript("return document.querySelectorAll('#diary-symbol-view .ch').length"), 0);
    await run(driver, "openSymbolPage('sym', 'luz');");
    const p = await pageFacts();
    assert.deepEqual(p.with, [[hostile + ' 1']]);
    await driver.findElement({ css: '#diary-symbol-view .sp-with-btn' }).click();
    assert.equal((await pageFacts()).title, hostile);
    assert.equal(await driver.executeScript('return window.__x'), null);
  });
});

describe('the patterns of the diary', () => {
  // What the list shows for the current narrowing: every card, drawn to the end.
  const listed = () => run(driver, `setDiaryMode('list');
    while (_drawMoreCards(500));
    return _diaryShown.blocks.flatMap((b) => b.items).map((d) => d.date);`);
  const shown = () => run(driver, `setDiaryMode('patrones');
    const v = document.getElementById('diary-patterns-view');
    const table = (caption) => [...v.querySelectorAll('.ins-table')].find((t) => t.caption.textContent === caption);
    const rows = (caption) => { const t = table(caption); return t ? [...t.tBodies[0].rows].map((r) => [...r.cells].map((c) => c.textContent.replace(/\u00a0/g, ' '))) : []; };
    const months = rows('Mes a mes');
    return { total: Number(v.querySelector('.pt-summary strong')?.textContent.split(' ')[0] ?? 0),
      months: months.map((r) => r.slice(0, 2)), kinds: Object.fromEntries(rows('Sueños por tipo de experiencia')),
      clarity: months.map((r) => r.slice(0, 5)), nightmares: months.map((r) => [r[0], r[5], r[1], r[6]]),
      plots: v.querySelectorAll('.ch, .ch-rows').length, empty: v.querySelector('.empty p')?.textContent ?? null };`);
  const narrow = (code) => run(driver, `for (const k of Object.keys(filter)) filter[k] = ['sym', 'person', 'tipo5', 'day'].includes(k) ? null : false;
    document.getElementById('search').value = ''; ${code}`);
  const byMonth = (dates) => {
    const out = {};
    for (const d of dates) out[d.slice(0, 7)] = (out[d.slice(0, 7)] || 0) + 1;
    return out;
  };
  const MONTH = { 'diciembre de 2023': '2023-12', 'enero de 2024': '2024-01', 'febrero de 2024': '2024-02', 'marzo de 2024': '2024-03' };

  it('counts what the list shows, for each narrowing', async () => {
    await reset(FIXTURE);
    await run(driver, "go('diario');");
    const narrowings = [
      ['nothing', ''],
      ['Kármicos', "filter.karmicos = true;"],
      ['a search', "document.getElementById('search').value = 'mar';"],
      ['a symbol and Lúcidos', "filter.sym = 'luna'; filter.lucidos = true;"],
      ['nightmares', "filter.pesadillas = true;"],
    ];
    for (const [name, code] of narrowings) {
      await narrow(code);
      const dates = await listed();
      const p = await shown();
      assert.equal(p.total, dates.length, name);
      const months = Object.fromEntries(p.months.filter(([, n]) => n !== '0').map(([m, n]) => [MONTH[m], Number(n)]));
      assert.deepEqual(months, byMonth(dates), name);
    }
    // Each kind and share against the list narrowed to it.
    for (const [toggle, kind] of [['astral', 'Viaje astral']]) {
      await narrow('');
      const p = await shown();
      await narrow(`filter.${toggle} = true;`);
      assert.equal(Number(p.kinds[kind]), (await listed()).length, kind);
    }
    await narrow('');
    const all = await shown();
    assert.deepEqual(all.kinds, { 'Sueño': '1', 'Viaje astral': '2', 'Visión': '1', 'Vida pasada': '0', 'Mensaje': '0', 'Experiencia': '0', 'Sin tipo marcado': '3' });
    await narrow('filter.lucidos = true;');
    const lucid = (await listed()).length;
    await narrow('filter.pesadillas = true;');
    const nightmares = (await listed()).length;
    await narrow('');
    assert.deepEqual(all.clarity.map((r) => Number(r[2])).reduce((a, b) => a + b), lucid);
    assert.deepEqual(all.clarity, [['diciembre de 2023', '1', '0', '0,0', '0,0'], ['enero de 2024', '2', '1', '1,0', '2,0'],
      ['febrero de 2024', '1', '1', '3,0', '0,0'], ['marzo de 2024', '2', '1', '1,0', '2,5']]);
    assert.deepEqual(all.nightmares.map((r) => Number(r[1])).reduce((a, b) => a + b), nightmares);
    assert.deepEqual(all.nightmares, [['diciembre de 2023', '0', '1', '0 %'], ['enero de 2024', '1', '2', '50 %'],
      ['febrero de 2024', '1', '1', '100 %'], ['marzo de 2024', '1', '2', '50 %']]);
    assert.equal(all.plots, 4);
  });

  it('shows a kind sentence for an empty diary or narrowing, not empty charts', async () => {
    await reset([]);
    await run(driver, "go('diario');");
    let p = await shown();
    assert.deepEqual([p.total, p.plots, p.empty], [0, 0,
      'Aún no hay sueños que mirar en el tiempo. Cuando anotes unas cuantas noches, aquí verás cómo cambian y qué regresa.']);
    await reset(FIXTURE);
    await narrow("filter.sym = 'nadie';");
    p = await shown();
    assert.deepEqual([p.total, p.plots, p.empty], [0, 0, 'Ningún sueño con esos filtros: aquí no hay nada que dibujar todavía.']);
    await narrow('');
  });

  it('reads well with one month of dreams: bars a column wide, and a sentence where a trend needs two months', async () => {
    const view = (code) => run(driver, `${code}
      const v = document.getElementById(args[0]);
      const bar = v.querySelector('.ch-bar')?.getBoundingClientRect();
      const plot = v.querySelector('.ch-svg')?.getBoundingClientRect();
      const section = (head) => [...v.querySelectorAll('section')].find((x) => x.querySelector('h2, h3')?.textContent === head);
      const part = (head) => { const x = section(head); return x ? [x.querySelectorAll('.ch').length, x.querySelector('.pt-none')?.textContent ?? null] : null; };
      return { share: bar && plot ? bar.width / plot.width : null, clarity: part('Lucidez y claridad'), nightmares: part('Pesadillas') };`,
    code.includes('patrones') ? 'diary-patterns-view' : 'diary-symbol-view');
    const one = [
      { id: 'a', date: '2024-03-02', title: 'a', syms: ['mar'], pesadilla: true, lucidez: 2, claridad: 3 },
      { id: 'b', date: '2024-03-09', title: 'b', syms: ['mar'] }, { id: 'c', date: '2024-03-20', title: 'c', syms: ['mar'], claridad: 1 },
    ];
    const sentence = 'Todos estos sueños son de marzo de 2024: la línea de cómo cambia aparecerá cuando haya sueños de un segundo mes.';
    await reset(one);
    let p = await view("go('diario'); setDiaryMode('patrones');");
    assert.ok(p.share > 0 && p.share < 0.15, `one bar takes ${p.share} of the chart's width`);
    assert.deepEqual([p.clarity, p.nightmares], [[0, sentence], [0, sentence]]);
    assert.match(await driver.executeScript(`return [...document.querySelectorAll('#diary-patterns-view .pt-section')]
      .find((x) => x.querySelector('h2').textContent === 'Lucidez y claridad').querySelector('.pt-note').textContent`),
    /de media, lucidez 0,7, claridad 1,3\.$/);
    p = await view("openSymbolPage('sym', 'mar');");
    assert.ok(p.share > 0 && p.share < 0.15, `one bar takes ${p.share} of the symbol's chart`);
    await run(driver, 'closeSymbolPage();');
    // A second month: the lines, and the bars as wide as before.
    await reset([...one, { id: 'd', date: '2024-04-01', title: 'd', pesadilla: true }]);
    p = await view("go('diario'); setDiaryMode('patrones');");
    assert.ok(p.share > 0 && p.share < 0.15, `two bars: ${p.share}`);
    assert.deepEqual([p.clarity, p.nightmares], [[1, null], [1, null]]);
    await run(driver, "setDiaryMode('list');");
  });

  it('names what rose this month against the months before, by the local calendar', async () => {
    const list = await driver.executeScript(`const m = localMonth();
      const day = (k) => monthBefore(m, k) + '-15';
      const d = (id, k, syms, personajes = []) => ({ id, date: day(k), title: id, syms, personajes });
      return [d('a', 0, ['lobo', 'luna']), d('b', 0, ['lobo']), d('c', 0, ['Lobo'], ['Ana']),
        d('e', 2, ['lobo', 'luna']), d('f', 2, ['luna']), d('g', 7, ['luna']), d('h', 7, ['luna'])];`);
    await reset(list);
    await run(driver, "go('diario');");
    await shown();
    const rose = await driver.executeScript(`return [...document.querySelectorAll('#diary-patterns-view .pt-rose')].map((ul) =>
      [...ul.querySelectorAll('.pt-rose-btn')].map((b) => [...b.children].map((c) => c.textContent).join(' | ')))`);
    // lobo: 3 now, 1 in the six months before (0,2 a month); luna: 1 now, 2 before (0,3); Ana: 1 now, none before.
    assert.deepEqual(rose, [['lobo | 3 veces | antes 0,2 al mes', 'luna | 1 vez | antes 0,3 al mes'], ['Ana | 1 vez | antes 0,0 al mes']]);
    await driver.findElement({ xpath: "//ul[contains(@class,'pt-rose')]//button[.//span[text()='lobo']]" }).click();
    assert.equal((await pageFacts()).title, 'lobo');
  });

  it('lists the night intentions of every profile with how often each was achieved', async () => {
    await reset(FIXTURE);
    await run(driver, `for (const k of Object.keys(localStorage)) if (k.startsWith('velune_intencion_')) localStorage.removeItem(k);
      const put = (date, texto, estado) => localStorage.setItem('velune_intencion_' + date, JSON.stringify({ fecha: date, texto, estado }));
      put('2024-01-01', 'Mirarme las manos', 'ok'); put('2024-01-02', 'Mirarme las manos', 'fail');
      put('2024-01-05', 'Mirarme las manos', 'ok'); put('2024-01-03', 'Volar', null);
      localStorage.setItem('velune_intencion_2024-01-04', '{roto'); localStorage.setItem('velune_intencion_x', '{"texto":"Nada"}');
      go('diario');`);
    await shown();
    const intents = await driver.executeScript(`return [...document.querySelectorAll('#diary-patterns-view .pt-intent')].map((li) =>
      li.querySelector('.pt-intent-text').textContent + ' — ' + li.querySelector('.pt-intent-line').textContent)`);
    assert.deepEqual(intents, ['Mirarme las manos — 3 noches · lograda 2 veces · no lograda 1 vez', 'Volar — 1 noche · lograda 0 veces · 1 sin marcar']);
    await run(driver, "for (const k of Object.keys(localStorage)) if (k.startsWith('velune_intencion_')) localStorage.removeItem(k);");
  });

  it('looks right in both themes', async () => {
    await run(driver, `${FIXTURES_IN_PAGE}; dreams = makeDreams(400, 3); await saveDreams(); renderSidebar();`);
    for (const theme of ['dark', 'light']) {
      await run(driver, `setAppTheme(args[0], false); go('diario');`, theme);
      await shown();
      await app.screenshot(join(SHOTS, `patterns-${theme}.png`));
      await run(driver, "openSymbolPage('sym', diaryStats().syms[0].name);");
      await settled(driver);
      await app.screenshot(join(SHOTS, `symbol-page-${theme}.png`));
      await run(driver, 'closeSymbolPage();');
    }
    await run(driver, "setAppTheme('dark', false); setDiaryMode('list');");
  });
});
