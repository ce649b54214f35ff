// Reading the diary back: the list with its search and filters, the beacons,
// the mini-calendar and the sidebar panels, in the real app.

import { describe, it, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { launch, removeHome, ROOT } from '../support/app.mjs';
import { run, started, UI_WAIT, settled } from '../support/page.mjs';
import { makeDreams } from '../support/fixtures.mjs';

const SHOTS = join(ROOT, 'build', 'screenshots');
mkdirSync(SHOTS, { recursive: true });

const HOSTILE = [`"><img src=x onerror=alert(1)>`, `');alert(1);//`, '\\\'', 'a\nb'];

let app;
let driver;
before(async () => { app = await launch(); driver = app.driver; await started(driver); });
after(async () => { await app.quit(); removeHome(app.dirs); });

// A diary of the given dreams, no filter, empty search, the diary shown.
async function diary(list, { symbols } = {}) {
  await run(driver, `
    dreams = args[0];
    if (args[1]) symbols = args[1];
    await saveDreams(); if (args[1]) await saveSymbols();
    for (const k of Object.keys(filter)) filter[k] = ['sym', 'person', 'tipo5', 'day'].includes(k) ? null : false;
    document.getElementById('search').value = '';
    setDiarioHub('sym');
    go('diario'); renderSidebar();`, list, symbols || null);
}

const titles = () => driver.executeScript("return [...document.querySelectorAll('#diario-list .e-title')].map((e) => e.textContent)");
const emptyText = () => driver.executeScript("return document.querySelector('#diario-list .empty p')?.textContent ?? null");
const chips = () => driver.executeScript(`return [...document.querySelectorAll('#filters .fchip')].map((c) =>
  c.classList.contains('act') ? 'value:' + c.querySelector('.fchip-text').textContent : c.textContent + (c.getAttribute('aria-pressed') === 'true' ? '*' : ''))`);
// In the page: |count(field)|, the names of |field| on the dreams counted
// afresh, as diaryNames must give them.
const COUNT_NAMES = `const count = (field) => {
  const groups = new Map();
  for (const d of dreams) for (const n of d[field] || []) {
    const k = String(n).toLowerCase();
    if (groups.has(k)) groups.get(k).count++; else groups.set(k, { name: String(n), count: 1 });
  }
  return [...groups.values()].sort((a, b) => b.count - a.count);
};`;

const d = (id, extra = {}) => ({ id, date: '2024-03-0' + (id.length % 9 + 1), title: id, body: '', ...extra });

describe('the diary list, its search and its filters', () => {
  it('filters by a whole symbol name in any case; the search finds words inside bodies', async () => {
    await diary([
      d('agua-baja', { syms: ['agua'] }), d('agua-alta', { syms: ['AGUA', 'luna'] }), d('aguacero', { syms: ['aguacero'] }),
      d('cuerpo', { body: '<p>Caía un <b>aguacero</b> sin fin</p>' }),
    ]);
    await driver.executeScript("filterBySym('Agua')");
    assert.deepEqual((await titles()).sort(), ['agua-alta', 'agua-baja']);
    await driver.executeScript("clearFilter('sym')");
    const cases = [
      ['agua', ['agua-alta', 'agua-baja', 'aguacero', 'cuerpo']],
      ['   ', ['agua-alta', 'agua-baja', 'aguacero', 'cuerpo']], // blanks only: no search
      ['  AGUACERO ', ['aguacero', 'cuerpo']],
      ['b>', []], // markup is not text
      ['sin fin', ['cuerpo']],
      ['luna', ['agua-alta']],
      ['sueno', []],
    ];
    for (const [q, want] of cases) {
      await run(driver, "const s = document.getElementById('search'); s.value = args[0]; s.dispatchEvent(new Event('input'));", q);
      assert.deepEqual((await titles()).sort(), want, `search «${q}»`);
    }
    await run(driver, "const s = document.getElementById('search'); s.value = 'nada de esto'; s.dispatchEvent(new Event('input'));");
    assert.equal(await emptyText(), 'Ningún sueño con esos filtros todavía.');
  });

  it('keeps every keystroke typed into the box: the list follows at once', async () => {
    await diary([d('río', { body: '<p>un río ancho</p>' }), d('rima', { title: 'rima' }), d('mar', {})]);
    const box = await driver.findElement({ id: 'search' });
    await box.sendKeys('r');
    assert.deepEqual((await titles()).sort(), ['mar', 'rima', 'río']);
    await box.sendKeys('í');
    assert.deepEqual((await titles()).sort(), ['rima', 'río']);
    await box.sendKeys(Key.BACK_SPACE, 'i');
    assert.deepEqual((await titles()).sort(), ['rima', 'río']);
    await box.sendKeys(Key.BACK_SPACE, Key.BACK_SPACE);
    assert.equal((await titles()).length, 3);
  });

  it('finds what is typed without its accents, capitals or ñ, in the list\'s own order of nights', async () => {
    await diary([
      d('nino', { date: '2024-03-10', title: 'Un niño', syms: ['NIÑO'] }),
      d('tenian', { date: '2024-03-09', title: 'Las llaves', body: '<p>Todos <i>tenían</i> prisa</p>' }),
      d('avion', { date: '2024-03-08', title: 'Avión de papel' }),
      d('sueno', { date: '2024-03-07', title: 'Un sueño largo' }),
      // The exact spelling is the older night: the list keeps its order.
      d('ano', { date: '2024-03-06', title: 'El ano nuevo' }),
      d('anio', { date: '2024-03-05', title: 'El año nuevo' }),
      d('senal', { date: '2024-03-04', title: 'Sin tilde', syms: ['Señal'], personajes: ['ÁNGEL'] }),
      d('sonando', { date: '2024-03-03', title: 'Soñando despierta', body: '<p>Una <b>araña</b> tejía</p>' }),
      d('pina', { date: '2024-03-02', title: 'Bar de playa', body: '<p>una piña colada en la orilla</p>' }),
      // ñ written as n and a combining tilde, as some keyboards and pastes leave it.
      d('manana', { date: '2024-03-01', title: 'Man\u0303ana sera\u0301' }),
    ]);
    const cases = [
      ['sueno', ['sueno']], ['SUEÑO', ['sueno']], ['sueño', ['sueno']],
      ['sonando', ['sonando']], ['Soñando', ['sonando']],
      ['arana', ['sonando']], ['ARAÑA', ['sonando']],
      ['pina colada', ['pina']], ['PIÑA COLADA', ['pina']],
      ['ano nuevo', ['ano', 'anio']], ['año nuevo', ['ano', 'anio']],
      ['senal', ['senal']], ['señal', ['senal']], ['angel', ['senal']],
      ['nino', ['nino']], ['niño', ['nino']],
      ['manana sera', ['manana']], ['mañana será', ['manana']],
      ['tenian', ['tenian']], ['TENÍAN', ['tenian']], ['avion', ['avion']], ['AVIÓN de', ['avion']],
      ['sueñan', []], ['piñas', []],
    ];
    const ids = { 'Un niño': 'nino', 'Las llaves': 'tenian', 'Avión de papel': 'avion', 'Un sueño largo': 'sueno', 'El ano nuevo': 'ano',
      'El año nuevo': 'anio', 'Sin tilde': 'senal', 'Soñando despierta': 'sonando', 'Bar de playa': 'pina', 'Man\u0303ana sera\u0301': 'manana' };
    for (const [q, want] of cases) {
      await run(driver, "const s = document.getElementById('search'); s.value = args[0]; s.dispatchEvent(new Event('input'));", q);
      assert.deepEqual((await titles()).map((t) => ids[t]), want, `search «${q}»`);
    }
  });

  it('finds dashes, emoji and other scripts, and nothing their stored form could be mistaken for', async () => {
    await diary([
      d('luna', { title: 'La luna', body: '<p>Las trece y media 🌙, y el reloj — parado</p>' }),
      d('sol', { title: 'El sol ☀', body: '<p>夢の中で, ámbar</p>' }),
      d('ruso', { title: 'Коридор', body: '<p>Я шла по длинному коридору</p>' }),
      // Plain letters that spell out, in lower case, how the others' wide characters are held.
      d('letras', { title: 'zfjcc znidm zcabe', body: '<p>zcgaa znpbj</p>' }),
      // A half of a character left alone by a broken paste.
      d('roto', { title: 'Roto', body: '<p>antes \ud83c después</p>' }),
    ]);
    const cases = [
      ['🌙', ['luna']], ['media 🌙, y', ['luna']], ['— parado', ['luna']], ['—', ['luna']],
      ['夢の', ['sol']], ['☀', ['sol']], ['の中で, ÁMBAR', ['sol']], ['коридор', ['ruso']], ['КОРИДОРУ', ['ruso']],
      ['zfjcc', ['letras']], ['ZNIDM', ['letras']], ['zcabe', ['letras']], ['zcgaa znpbj', ['letras']], ['夢zfjcc', []], ['\ud83c', ['luna', 'roto']],
      ['antes \ud83c desp', ['roto']], ['🌙🌙', []],
    ];
    for (const [q, want] of cases) {
      await run(driver, "const s = document.getElementById('search'); s.value = args[0]; s.dispatchEvent(new Event('input'));", q);
      assert.deepEqual((await titles()).map((t) => ({ 'La luna': 'luna', 'El sol ☀': 'sol', 'Коридор': 'ruso',
        'zfjcc znidm zcabe': 'letras', 'Roto': 'roto' })[t]).sort(), want, `search «${q}»`);
    }
  });

  it('combines filters with AND; a narrowing keeps the toggles and empties the search', async () => {
    await diary([
      d('k-bosque', { syms: ['bosque'], karmico: true, impacto: 2 }), d('k-mar', { syms: ['mar'], karmico: true }),
      d('bosque', { syms: ['bosque'] }), d('lucido', { lucidez: 2, syms: ['bosque'] }), d('leve', { lucidez: 1 }),
      d('bloq', { polo: 'bloqueo', tipo5: 'paz' }), d('astral', { astral: true, recurrente: true, luminoso: true }),
    ]);
    await driver.executeScript("toggleFilter('karmicos'); const s = document.getElementById('search'); s.value = 'mar'; renderDiario();");
    assert.deepEqual(await titles(), ['k-mar']);
    await driver.executeScript("filterBySym('bosque')");
    assert.deepEqual(await titles(), ['k-bosque']);
    assert.equal(await driver.executeScript("return document.getElementById('search').value"), '');
    assert.deepEqual(await chips(), ['value:faro: bosque', 'Bloqueados', 'Lúcidos', 'Kármicos*', 'Luminosos', 'Viaje astral', 'Recurrentes', 'Pesadillas', 'Intensos']);
    // Taking the symbol off keeps the toggle and a search typed since.
    await driver.executeScript("document.getElementById('search').value = 'k-'; renderDiario();");
    await driver.findElement({ css: '#filters .fchip.act .fchip-x' }).click();
    assert.deepEqual((await titles()).sort(), ['k-bosque', 'k-mar']);
    assert.equal(await driver.executeScript("return document.getElementById('search').value"), 'k-');
    await driver.executeScript("toggleFilter('karmicos'); document.getElementById('search').value = ''; renderDiario();");
    for (const [key, want] of [['lucidos', ['lucido']], ['bloqueados', ['bloq']], ['intensos', ['k-bosque']],
      ['astral', ['astral']], ['recurrentes', ['astral']], ['luminosos', ['astral']]]) {
      await driver.executeScript('toggleFilter(arguments[0])', key);
      assert.deepEqual(await titles(), want, key);
      await driver.executeScript('toggleFilter(arguments[0])', key);
    }
  });

  it('says which empty it is: a blank diary, or nothing matching', async () => {
    await diary([]);
    assert.equal(await emptyText(), 'El diario está en blanco. Empieza por una noche.');
    await driver.executeScript("toggleFilter('intensos')");
    assert.equal(await emptyText(), 'Ningún sueño con esos filtros todavía.');
  });

  it('shows the symbol\'s note, or says it has none', async () => {
    await diary([d('a', { syms: ['bosque', 'faro'] })], { symbols: [
      { name: 'Bosque', evoc: 'lo desconocido', source: 'default' }, { name: 'faro', evoc: '', source: 'custom' }] });
    await driver.executeScript("filterBySym('BOSQUE')");
    const banner = () => driver.executeScript(`const b = document.getElementById('evoc-banner');
      return b.hidden ? null : [b.querySelector('.evoc-label').textContent, b.querySelector('p').textContent, Boolean(b.querySelector('.evoc-link'))]`);
    assert.deepEqual(await banner(), ['BOSQUE · una dirección', 'lo desconocido', false]);
    await driver.executeScript("filterBySym('faro')");
    assert.deepEqual(await banner(), ['faro', 'Sin nota. Quizá este faro aún no necesita palabras.', false]);
    await driver.executeScript("filterByPerson('madre')");
    assert.equal(await banner(), null);
  });

  it('the faro\'s banner says what the symbol means to the person, as its page does', async () => {
    await diary([d('a', { syms: ['mar', 'pareja', 'bosque', 'luna'] })], { symbols: [
      { name: 'mar', evoc: '', source: 'default' }, { name: 'bosque', evoc: 'lo desconocido', source: 'default' },
      { name: 'luna', evoc: '', source: 'custom' }] });
    await run(driver, `reference = [{ termino: 'Mar', texto: 'Lo hondo que no se ve.' }, { termino: 'Novio / Novia / Pareja', texto: 'Quien me acompaña.' },
      { termino: 'bosque', texto: 'Donde me pierdo para encontrarme.' }]; await saveReference();`);
    const banner = () => driver.executeScript(`const b = document.getElementById('evoc-banner');
      return [b.querySelector('.evoc-label').textContent, [...b.querySelectorAll('p')].map((p) => p.textContent),
        b.querySelector('.evoc-link') ? JSON.parse(b.querySelector('.evoc-link').dataset.args)[0] : null]`);
    const page = (name) => run(driver, `openSymbolPage('sym', args[0]);
      const texts = [...document.querySelectorAll('#diary-symbol-view .sp-text p')].map((p) => p.textContent);
      closeSymbolPage(); return texts;`, name);
    const cases = [
      // [symbol, banner, the person's own texts on its page, in their order]
      ['MAR', ['MAR · una dirección', ['Lo hondo que no se ve.'], 'Mar'], ['Lo hondo que no se ve.']],
      ['pareja', ['pareja · una dirección', ['Quien me acompaña.'], 'Novio / Novia / Pareja'], ['Quien me acompaña.']],
      ['bosque', ['bosque · una dirección', ['Donde me pierdo para encontrarme.', 'lo desconocido'], 'bosque'],
        ['Donde me pierdo para encontrarme.', 'lo desconocido']],
      ['luna', ['luna', ['Sin nota. Quizá este faro aún no necesita palabras.'], null], []],
    ];
    for (const [name, want, own] of cases) {
      await driver.executeScript('filterBySym(arguments[0])', name);
      assert.deepEqual(await banner(), want, name);
      assert.deepEqual((await page(name)).slice(0, own.length), own, name);
    }
    // The link opens that same meaning.
    await driver.executeScript("filterBySym('pareja')");
    await driver.findElement({ css: '#evoc-banner .evoc-link' }).click();
    assert.equal(await driver.executeScript("return document.querySelector('#ref-card .ref-text').textContent"), 'Quien me acompaña.');
    await driver.executeScript('closeRef()');
    await run(driver, 'reference = []; await saveReference();');
  });

  it('a nature from the sidebar takes every other filter off and can be seen and removed', async () => {
    await diary([d('pesadilla', { pesadilla: true, syms: ['mar'] }), d('otra', { syms: ['mar'], impacto: 3 })]);
    await driver.executeScript("filterBySym('mar'); toggleFilter('intensos'); document.getElementById('search').value = 'x';");
    await driver.findElement({ css: '#sb-tipos .nat-pesadilla' }).click();
    assert.deepEqual(await titles(), ['pesadilla']);
    assert.deepEqual(await chips(), ['Bloqueados', 'Lúcidos', 'Kármicos', 'Luminosos', 'Viaje astral', 'Recurrentes', 'Pesadillas*', 'Intensos']);
    assert.equal(await driver.executeScript("return document.getElementById('search').value"), '');
    await driver.findElement({ xpath: "//div[@id='filters']/button[text()='Pesadillas']" }).click();
    assert.equal((await titles()).length, 2);
  });

  it('has a "Pesadillas" chip among the others that lists the nightmares alone, with the other filters', async () => {
    await diary([
      d('pesadilla-mar', { pesadilla: true, syms: ['mar'] }), d('pesadilla-bosque', { pesadilla: true, syms: ['bosque'], karmico: true }),
      d('mar', { syms: ['mar'] }), d('kármico', { karmico: true }),
    ]);
    const chip = () => driver.findElement({ xpath: "//div[@id='filters']/button[text()='Pesadillas']" });
    await (await chip()).click();
    assert.equal(await (await chip()).getAttribute('aria-pressed'), 'true');
    assert.deepEqual((await titles()).sort(), ['pesadilla-bosque', 'pesadilla-mar']);
    await driver.findElement({ xpath: "//div[@id='filters']/button[text()='Kármicos']" }).click();
    assert.deepEqual(await titles(), ['pesadilla-bosque']);
    await driver.findElement({ xpath: "//div[@id='filters']/button[text()='Kármicos']" }).click();
    // A faro keeps it pressed, as it keeps every toggle.
    await driver.executeScript("filterBySym('mar')");
    assert.deepEqual(await titles(), ['pesadilla-mar']);
    assert.equal(await (await chip()).getAttribute('aria-pressed'), 'true');
    await (await chip()).click();
    assert.deepEqual((await titles()).sort(), ['mar', 'pesadilla-mar']);
  });

  it('an element keeps the toggles: "Paz" with "Intensos" pressed lists the intense Paz dreams', async () => {
    await diary([d('paz-fuerte', { tipo5: 'paz', impacto: 2 }), d('paz-suave', { tipo5: 'paz' }),
      d('mezcla', { tipo5: 'poder', tipo5mix: ['poder', 'paz'], impacto: 3 })]);
    await driver.executeScript("toggleFilter('intensos')");
    await driver.findElement({ css: '#sb-elementos .el-paz' }).click();
    assert.deepEqual(await titles(), ['paz-fuerte']);
    assert.deepEqual((await chips()).slice(0, 1), ['value:Paz']);
    assert.ok((await chips()).includes('Intensos*'));
  });

  it('draws a large list a screenful at a time and the rest as it is scrolled, every match in order', async () => {
    await diary(makeDreams(300, 3));
    const drawn = () => driver.executeScript('return _diaryShown.drawn');
    const first = await drawn();
    assert.ok(first >= 12 && first < 300, `first drawn ${first}`);
    await driver.wait(async () => {
      await driver.executeScript("const m = document.querySelector('#diario .col-main'); m.scrollTop = m.scrollHeight;");
      return (await drawn()) === 300;
    }, UI_WAIT, 'the rest of the list did not follow the scroll');
    // Far blocks keep their place but not their cards; back at the top they are drawn again.
    await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('#diario-list .card').length")) < 300, UI_WAIT);
    await driver.executeScript("document.querySelector('#diario .col-main').scrollTop = 0");
    await driver.wait(async () => driver.executeScript("return document.querySelector('#diario-list .cards-block').childElementCount > 0"), UI_WAIT);
    const order = await driver.executeScript(`const sorted = sortedDreams();
      const shown = _diaryShown.blocks.flatMap((b) => b.items);
      const onPage = [...document.querySelectorAll('#diario-list .card')].map((c) => JSON.parse(c.dataset.args)[0]);
      return shown.length === 300 && shown.every((d, i) => d === sorted[i]) && onPage[0] === sorted[0].id;`);
    assert.equal(order, true);
  });
});

describe('the cards', () => {
  const cards = () => driver.executeScript(`return [...document.querySelectorAll('#diario-list .card.entry')].map((c) => ({
    title: c.querySelector('.e-title').textContent, date: c.querySelector('.e-date span').textContent,
    chips: [...c.querySelectorAll('.e-meta .chip')].map((x) => x.textContent),
    more: [...c.querySelectorAll('.e-meta .chip.more')].map((x) => x.title) }))`);

  it('say the year of a night of another year, by the page\'s clock on the local calendar', async () => {
    // Noon of the 1st of July 2031 here, whatever the computer's clock says.
    const now = await driver.executeScript('return new Date(2031, 6, 1, 12).getTime()');
    await run(driver, 'window.__realNow = pageClock.now; pageClock.now = () => args[0];', now);
    try {
      await diary([d('este', { date: '2031-01-01' }), d('antes', { date: '2030-12-31' }), d('despues', { date: '2032-02-29' }),
        d('lejos', { date: '0099-05-09' })]);
      const dates = Object.fromEntries((await cards()).map((c) => [c.title, c.date]));
      assert.deepEqual(dates, { este: 'miércoles, 1 de enero', antes: 'martes, 31 de diciembre de 2030',
        despues: 'domingo, 29 de febrero de 2032', lejos: 'sábado, 9 de mayo de 99' });
    } finally {
      await run(driver, 'pageClock.now = window.__realNow;');
    }
  });

  it('count the tags they have no room for, and mark nightmares', async () => {
    await diary([
      d('muchos', { date: '2024-03-03', personajes: ['Ana', 'Luis', 'Marta <b>', 'Iker'], syms: ['mar', 'luna', 'sol', 'río'] }),
      d('justos', { date: '2024-03-02', personajes: ['Ana', 'Luis'], syms: ['mar', 'luna', 'sol'], pesadilla: true, recurrente: true }),
      d('ninguno', { date: '2024-03-01' }),
    ]);
    assert.deepEqual(await cards(), [
      { title: 'muchos', date: 'domingo, 3 de marzo de 2024', chips: ['Ana', 'Luis', '+2', 'mar', 'luna', 'sol', '+1'],
        more: ['También: Marta <b>, Iker', 'También: río'] },
      { title: 'justos', date: 'sábado, 2 de marzo de 2024', chips: ['recurrente', 'pesadilla', 'Ana', 'Luis', 'mar', 'luna', 'sol'], more: [] },
      { title: 'ninguno', date: 'viernes, 1 de marzo de 2024', chips: [], more: [] },
    ]);
    assert.equal(await driver.executeScript("return document.querySelectorAll('#diario-list b').length"), 0);
  });
});

describe('Today with a crowded night', () => {
  it('shows the first twelve of tonight\'s dreams and leads to the rest in the diary, however many an import brought', async () => {
    const today = await driver.executeScript('return todayISO()');
    const night = Array.from({ length: 300 }, (_, i) => ({ id: 'n' + String(i).padStart(3, '0'), date: today, title: 'Noche ' + i, body: '' }));
    await diary([...night, d('ayer', { date: '2020-01-01' })]);
    await run(driver, "go('hoy'); renderHoy();");
    const hoy = await driver.executeScript(`return { cards: document.querySelectorAll('#hoy-list .card').length,
      more: document.querySelector('#hoy-list .hoy-more')?.textContent ?? null }`);
    assert.deepEqual(hoy, { cards: 12, more: 'Ver los 300 sueños de esta noche en el diario' });
    await driver.findElement({ css: '#hoy-list .hoy-more' }).click();
    await driver.wait(async () => (await driver.executeScript("return document.getElementById('diario').classList.contains('active')")), UI_WAIT);
    assert.equal(await driver.executeScript('return filter.day'), today);
    assert.ok((await titles()).every((t) => t.startsWith('Noche ')), 'a dream of another night is listed');
    // A night of a few dreams shows them all, with nothing more to follow.
    await diary(night.slice(0, 3));
    await run(driver, "go('hoy'); renderHoy();");
    assert.equal(await driver.executeScript("return document.querySelectorAll('#hoy-list .card').length + ':' + document.querySelectorAll('#hoy-list .hoy-more').length"), '3:0');
  });
});

describe('the beacons', () => {
  const rows = () => driver.executeScript(`return [...document.querySelectorAll('#diario-beacons .beacon')].map((b) =>
    [b.querySelector('.beacon-name').textContent, b.querySelector('.beacon-count').textContent])`);
  const settle = () => settled(driver);

  it('counts names once whatever their case, under the first spelling met, ties in first-met order', async () => {
    await diary([
      d('1', { syms: ['Luna', 'sol'] }), d('2', { syms: ['luna', 'mar'], personajes: ['Madre'] }),
      d('3', { syms: ['LUNA', 'mar', 'sol'], personajes: ['madre', 'padre'] }), d('4', { syms: ['río'] }),
    ]);
    await settle();
    assert.deepEqual(await rows(), [['Luna', '3'], ['sol', '2'], ['mar', '2'], ['río', '1']]);
    await driver.findElement({ xpath: "//div[@id='diario-beacons']/button[.//span[text()='Luna']]" }).click();
    assert.deepEqual((await titles()).sort(), ['1', '2', '3']);
    await settle();
    assert.equal((await rows()).length, 4, 'the panel counts the whole diary, not the narrowed list');
    await driver.executeScript("setDiarioHub('person')");
    assert.deepEqual(await rows(), [['Madre', '2'], ['padre', '1']]);
  });

  it('keeps the names counted as a fresh count has them through saves, edits and deletions', async () => {
    await diary([
      d('1', { syms: ['Luna', 'sol'] }), d('2', { syms: ['luna', 'mar'], personajes: ['Madre'] }),
      d('3', { syms: ['LUNA', 'mar', 'sol'], personajes: ['madre', 'padre'] }), d('4', { syms: ['río'] }),
      d('5', { syms: ['faro'], personajes: ['Abuela'] }),
    ]);
    // Each step changes the diary as the editor does, by a save that names
    // what changed; the names must then be what counting them all gives.
    const steps = [
      ['a new dream with a new name and a known one', `const x = { id: 'n1', date: '2024-03-09', title: 'n1', body: '', syms: ['Zafiro', 'SOL'], personajes: ['madre'] };
        dreams.push(x); await saveDreams([x]);`],
      ['the same new dream edited: its new name renamed', `const x = dreams.find((d) => d.id === 'n1'); x.syms = ['zafiro', 'Ámbar'];
        await saveDreams([x]);`],
      ['the first holder of a shared name loses it', `const x = dreams.find((d) => d.id === '1'); x.syms = ['sol'];
        await saveDreams([x]);`],
      ['a dream in the middle takes a name nobody had', `const x = dreams.find((d) => d.id === '3'); x.syms.push('Cometa');
        await saveDreams([x]);`],
      ['the only holder of a name spells it anew', `const x = dreams.find((d) => d.id === '4'); x.syms = ['RÍO'];
        await saveDreams([x]);`],
      ['a dream removed', `const x = dreams.find((d) => d.id === '2'); dreams.splice(dreams.indexOf(x), 1);
        await saveDreams({ changed: [], removed: [x] });`],
      ['a dream holding one name twice', `const x = { id: 'n2', date: '2024-03-09', title: 'n2', body: '', syms: ['mar', 'Mar'] };
        dreams.push(x); await saveDreams([x]); x.syms = ['mar']; await saveDreams([x]);`],
    ];
    const fresh = `${COUNT_NAMES}
      const names = diaryNames();
      return { got: { syms: names.syms, persons: names.persons }, want: { syms: count('syms'), persons: count('personajes') } };`;
    await run(driver, 'diaryNames();');
    for (const [label, step] of steps) {
      const before = await run(driver, 'window.__names = diaryNames(); return true;');
      assert.ok(before);
      await run(driver, step);
      const { got, want } = await run(driver, fresh);
      assert.deepEqual(got, want, label);
      assert.equal(await run(driver, 'return diaryNames() !== window.__names;'), true, label + ': a new answer once the diary changed');
    }
  });

  it('counts the names of a large diary while the page is idle, with the saves made meanwhile', async () => {
    // Nothing asks for the names here: they must be counted by themselves,
    // and come out as a fresh count of the diary as it ends up.
    const got = await run(driver, `
      go('hoy');
      const pool = ['Luna', 'luna', 'Mar', 'sol', 'Faro', 'río', 'LUNA', 'bosque'];
      const people = ['Madre', 'padre', 'madre', 'Abuela'];
      const list = Array.from({ length: 20000 }, (_, i) => ({ id: 'g' + i, date: '2024-03-0' + (1 + (i % 9)), title: 'g' + i, body: '',
        syms: [pool[i % pool.length], pool[(i * 7) % pool.length]], personajes: i % 3 ? [] : [people[i % people.length]] }));
      dreams = list;
      await saveDreams();
      // While they are being counted: a name nobody had, in the middle of
      // the list, and a new dream with another.
      const mid = dreams[10000];
      mid.syms = mid.syms.concat('Cometa');
      await saveDreams([mid]);
      const x = { id: 'nuevo', date: '2024-03-09', title: 'nuevo', body: '', syms: ['Ámbar', 'sol'], personajes: ['Tía'] };
      dreams.push(x);
      await saveDreams([x]);
      const idle = () => new Promise((r) => requestIdleCallback(r, { timeout: 200 }));
      for (let i = 0; i < 400 && !_nameBook.groups; i++) await idle();
      const counted = Boolean(_nameBook.groups);
      ${COUNT_NAMES}
      const names = diaryNames();
      return { counted, same: JSON.stringify({ s: names.syms, p: names.persons }) === JSON.stringify({ s: count('syms'), p: count('personajes') }),
        cometa: names.syms.find((g) => g.name === 'Cometa'), tia: names.persons.find((g) => g.name === 'Tía') };`);
    assert.equal(got.counted, true, 'the names were not counted while the page was idle');
    assert.equal(got.same, true, 'the names differ from a fresh count');
    assert.deepEqual(got.cometa, { name: 'Cometa', count: 1 });
    assert.deepEqual(got.tia, { name: 'Tía', count: 1 });
  });

  it('shows the elements in their own order, without empty ones, by the primary element only', async () => {
    await diary([d('a', { tipo5: 'luzclara' }), d('b', { tipo5: 'luzclara' }), d('c', { tipo5: 'paz', tipo5mix: ['paz', 'poder'] })]);
    await driver.executeScript("setDiarioHub('elem')");
    assert.deepEqual(await rows(), [['Paz', '1'], ['Luz Clara', '2']]);
  });

  it('lists every one of 200 symbols, and says so when there is none', async () => {
    await diary(Array.from({ length: 200 }, (_, i) => d('s' + i, { syms: ['símbolo ' + i] })));
    await settle();
    assert.equal((await rows()).length, 200);
    await diary([d('x')]);
    await settle();
    const empty = async () => driver.executeScript("return document.querySelector('#diario-beacons .beacons-empty')?.textContent");
    assert.equal(await empty(), 'Marca símbolos en tus sueños y aquí verás los que más regresan.');
    await driver.executeScript("setDiarioHub('person')");
    assert.equal(await empty(), 'Añade personajes en tus sueños y aquí verás quiénes regresan.');
    await driver.executeScript("setDiarioHub('elem')");
    assert.equal(await empty(), 'Marca el tipo en cada sueño y aquí verás qué elementos predominan.');
  });

  it('shows hostile names literally in rows, chips and the banner, and passes them on unchanged', async () => {
    const alerts = app.alerts().length;
    await diary(HOSTILE.map((name, i) => d('h' + i, { syms: [name], personajes: [name] })),
      { symbols: HOSTILE.map((name) => ({ name, evoc: name, source: 'custom' })) });
    await settle();
    for (const [mode, field] of [['sym', 'sym'], ['person', 'person']]) {
      await driver.executeScript('setDiarioHub(arguments[0])', mode);
      const names = (await rows()).map((r) => r[0]);
      assert.deepEqual(names, HOSTILE);
      for (let i = 0; i < HOSTILE.length; i++) {
        await driver.executeScript("document.querySelectorAll('#diario-beacons .beacon')[arguments[0]].click()", i);
        assert.equal(await driver.executeScript('return filter[arguments[0]]', field), HOSTILE[i]);
        assert.deepEqual(await titles(), ['h' + i]);
        const chip = await driver.executeScript("return document.querySelector('#filters .fchip.act .fchip-text').textContent");
        assert.equal(chip, (field === 'sym' ? 'faro: ' : '') + HOSTILE[i]);
        if (field === 'sym') {
          assert.equal(await driver.executeScript("return document.querySelector('#evoc-banner .evoc-note').textContent"), HOSTILE[i]);
        }
        await driver.executeScript("go('diario')");
        await settle();
      }
    }
    assert.equal(await driver.executeScript("return document.querySelectorAll('#diario img, #sidebar img').length"), 0);
    assert.deepEqual(app.alerts().slice(alerts), []);
  });
});

describe('the mini-calendar', () => {
  const cal = () => driver.executeScript(`
    const rows = [...document.querySelectorAll('#sidebar-cal tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent || '.').join(' '));
    return { title: document.querySelector('#sidebar-cal .cal-title').textContent, rows,
      marked: [...document.querySelectorAll('#sidebar-cal .has-dream')].map((e) => e.textContent),
      today: [...document.querySelectorAll('#sidebar-cal .is-today')].map((e) => e.textContent),
      buttons: [...document.querySelectorAll('#sidebar-cal tbody button')].map((e) => e.textContent) }`);

  it('lays out Monday-first weeks with the exact leading and trailing cells', async () => {
    await diary([]);
    // [year, month (0-11), first row, number of rows, last row]
    const cases = [
      [2025, 8, '1 2 3 4 5 6 7', 5, '29 30 . . . . .'], // September 2025 begins on a Monday
      [2027, 1, '1 2 3 4 5 6 7', 4, '22 23 24 25 26 27 28'], // 28 days from a Monday: four rows
      [2024, 1, '. . . 1 2 3 4', 5, '26 27 28 29 . . .'], // a leap February from a Thursday
      [2026, 7, '. . . . . 1 2', 6, '31 . . . . . .'], // August 2026: six rows
    ];
    for (const [year, month, first, count, last] of cases) {
      await driver.executeScript('sbYear = arguments[0]; sbMonth = arguments[1]; renderSidebarCal();', year, month);
      const c = await cal();
      assert.equal(c.rows.length, count, `${year}-${month + 1}`);
      assert.equal(c.rows[0], first, `${year}-${month + 1}`);
      assert.equal(c.rows.at(-1), last, `${year}-${month + 1}`);
    }
  });

  it('steps by month and year across year ends, and "hoy" comes back', async () => {
    const steps = [
      [[2025, 0], 'sbPrevMonth', 'Dic 2024'], [[2025, 11], 'sbNextMonth', 'Ene 2026'],
      [[2025, 2], 'sbPrevYear', 'Mar 2024'], [[2025, 2], 'sbNextYear', 'Mar 2026'],
    ];
    for (const [[year, month], fn, want] of steps) {
      await driver.executeScript(`sbYear = arguments[0]; sbMonth = arguments[1]; renderSidebarCal();
        document.querySelector('#sidebar-cal .cal-nav button[data-action="' + arguments[2] + '"]').click();`, year, month, fn);
      assert.equal((await cal()).title, want);
    }
    await driver.findElement({ css: '#sidebar-cal button[title="Hoy"]' }).click();
    const now = await driver.executeScript('const n = new Date(); return MONTH_SHORT[n.getMonth()] + " " + n.getFullYear()');
    assert.equal((await cal()).title, now);
    const titlesOf = await driver.executeScript("return [...document.querySelectorAll('#sidebar-cal .cal-nav button')].map((b) => [b.textContent, b.title])");
    assert.deepEqual(titlesOf, [['‹‹', 'Año anterior'], ['‹', 'Mes anterior'], ['hoy', 'Hoy'], ['›', 'Mes siguiente'], ['››', 'Año siguiente']]);
  });

  it('marks the nights with dreams, and one leads to that day\'s dreams', async () => {
    await diary([
      d('a', { date: '2025-03-05', syms: ['mar'], impacto: 2 }), d('b', { date: '2025-03-05', impacto: 0 }),
      d('c', { date: '2025-03-20' }), d('otro-mes', { date: '2025-04-05' }),
    ]);
    await driver.executeScript("sbYear = 2025; sbMonth = 2; renderSidebarCal(); filterBySym('mar'); toggleFilter('intensos');");
    const c = await cal();
    assert.deepEqual(c.marked, ['5', '20']);
    assert.deepEqual(c.buttons, Array.from({ length: 31 }, (_, i) => String(i + 1)), 'a past month: every night responds');
    await driver.findElement({ xpath: "//div[@id='sidebar-cal']//button[text()='5']" }).click();
    assert.deepEqual(await titles(), ['a']);
    assert.deepEqual((await chips()).slice(0, 1), ['value:' + (await driver.executeScript("return fmtDate('2025-03-05')"))]);
    // Saving a dream in the month shown marks it without moving the month.
    await run(driver, "dreams.push({ id: 'n', date: '2025-03-09', title: 'n' }); await saveDreams(); renderSidebar();");
    assert.deepEqual((await cal()).marked, ['5', '9', '20']);
    assert.equal((await cal()).title, 'Mar 2025');
    // Another profile's dreams mark nothing, and the month stays.
    await run(driver, "await createProfile('Otra');");
    assert.deepEqual(await cal().then((x) => [x.title, x.marked]), ['Mar 2025', []]);
    await run(driver, "await switchProfile('default');");
  });

  it('offers to write the dream of a night without one, up to tonight; later nights do nothing', async () => {
    const today = await driver.executeScript('return todayISO()');
    const day = Number(today.slice(8));
    const earlier = day > 1 ? `${today.slice(0, 8)}01` : today;
    await diary([d('escrito', { date: earlier === today ? '2020-01-01' : earlier, title: 'escrito' })]);
    await run(driver, "initSidebarCal(); go('diario');");
    const days = await driver.executeScript(`return [...document.querySelectorAll('#sidebar-cal tbody .cal-day')].map((c) =>
      [Number(c.textContent), c.tagName, c.dataset.action || null])`);
    for (const [n, tag, action] of days) {
      const iso = `${today.slice(0, 8)}${String(n).padStart(2, '0')}`;
      const want = iso > today ? ['SPAN', null] : iso === earlier && earlier !== today ? ['BUTTON', 'sbSelectDay'] : ['BUTTON', 'sbWriteNight'];
      assert.deepEqual([tag, action], want, iso);
    }
    // The next month is all to come.
    await driver.executeScript('sbNextMonth()');
    assert.deepEqual((await cal()).buttons, []);
    await driver.executeScript('initSidebarCal()');

    // A night without a dream: a new dream on it, in the editor of Today.
    const form = () => driver.executeScript(`return [document.querySelector('.screen.active').id, editing,
      document.getElementById('f-date').value, document.getElementById('f-title').value, document.activeElement.id]`);
    await driver.findElement({ css: `#sidebar-cal button[data-day="${today}"]` }).click();
    assert.deepEqual(await form(), ['hoy', null, today, '', 'f-title']);
    // What is being written keeps its words and takes the night chosen.
    await driver.findElement({ id: 'f-title' }).sendKeys('A medio escribir');
    await run(driver, "go('diario')");
    const other = day >= 2 ? `${today.slice(0, 8)}02` : today;
    await driver.findElement({ css: `#sidebar-cal button[data-day="${other}"]` }).click();
    assert.deepEqual(await form(), ['hoy', null, other, 'A medio escribir', 'f-title']);
    // An open dream is left for a new one.
    await run(driver, "_clearForm(); openEditor(dreams[0].id); go('diario');");
    await driver.findElement({ css: `#sidebar-cal button[data-day="${today}"]` }).click();
    assert.deepEqual(await form(), ['hoy', null, today, '', 'f-title']);
    await run(driver, '_clearForm();');
  });

  it('styles today\'s UTC date', async () => {
    await driver.executeScript('initSidebarCal()');
    const [today, day] = await driver.executeScript("return [todayISO(), String(Number(todayISO().slice(8)))]");
    const now = await driver.executeScript('const n = new Date(); return [n.getFullYear(), n.getMonth()]');
    const c = await cal();
    // Unless the local month is already ahead of the UTC date, today is styled.
    if (Number(today.slice(0, 4)) === now[0] && Number(today.slice(5, 7)) === now[1] + 1) assert.deepEqual(c.today, [day]);
    else assert.deepEqual(c.today, []);
  });
});

describe('the sidebar panels', () => {
  const counters = () => driver.executeScript(`return [...document.querySelectorAll('#pano-grid .pano-cell')].map((c) =>
    [c.querySelector('.pano-label').textContent, c.querySelector('.pano-value').textContent])`);
  const numbers = (id) => driver.executeScript(`return [...document.querySelectorAll('#${id} .sb-link')].map((c) =>
    [c.querySelector('.sb-label').textContent, c.querySelector('.sb-count').textContent])`);

  it('shows the four areas in order, zeros as 0 and blank numbers, and counts "Sueños" only when marked', async () => {
    await diary([d('sin-tipo'), d('sueno', { sueno: true, karmico: true, tipo5: 'ira' }), d('vision', { vision: true, astral: true, tipo5: 'ira', tipo5mix: ['ira', 'paz'] })]);
    assert.deepEqual(await driver.executeScript("return [...document.querySelectorAll('#sidebar .sb-head')].map((h) => h.textContent)"),
      ['◑Calendario', '✦Tipos de sueños', '◈Los cinco elementos']);
    assert.deepEqual(await counters(), [['Noches', '3'], ['Sueños', '1'], ['Astrales', '1'], ['Visión', '1']]);
    assert.deepEqual(await numbers('sb-tipos'), [['Kármico', '1'], ['Luminoso', ''], ['Recurrente', ''], ['Pesadilla', '']]);
    assert.deepEqual(await numbers('sb-elementos'), [['Paz · Agua', ''], ['Expansión · Tierra', ''], ['Compasión · Fuego', ''],
      ['Valentía · Aire', '2'], ['Luz Clara · Espacio', '']]);
    await diary([]);
    assert.deepEqual(await counters(), [['Noches', '0'], ['Sueños', '0'], ['Astrales', '0'], ['Visión', '0']]);
  });

  it('counts nights, not dreams, under "Noches"', async () => {
    const cases = [
      [[], '0'],
      [[d('a', { date: '2024-05-01' })], '1'],
      [[d('a', { date: '2024-05-01' }), d('b', { date: '2024-05-01' })], '1'],
      [[d('a', { date: '2024-05-01' }), d('b', { date: '2024-05-01' }), d('c', { date: '2024-05-02' })], '2'],
      [[d('a', { date: '2024-05-01' }), d('b', { date: '2023-05-01' }), d('c', { date: '2024-06-01' })], '3'],
    ];
    for (const [list, nights] of cases) {
      await diary(list);
      assert.equal((await counters())[0][1], nights, JSON.stringify(list.map((x) => x.date)));
    }
    // A second dream of the same night, saved from the editor, adds none.
    await diary([d('a', { date: '2024-05-01' })]);
    await run(driver, `go('hoy'); _clearForm(); document.getElementById('f-date').value = '2024-05-01';
      document.getElementById('f-title').value = 'Segundo de la noche'; await saveEntry();`);
    assert.deepEqual(await counters(), [['Noches', '1'], ['Sueños', '0'], ['Astrales', '0'], ['Visión', '0']]);
    await run(driver, "document.getElementById('f-date').value = '2024-05-02'; document.getElementById('f-title').value = 'Otra noche'; await saveEntry();");
    assert.equal((await counters())[0][1], '2');
  });

  it('moves at once when a dream is saved and when it is deleted', async () => {
    await diary([]);
    await run(driver, `_clearForm(); pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons(); go('hoy');
      document.getElementById('f-title').value = 'Noche de viaje';
      toggleOnirico('astral'); toggleNat('pesadilla');
      await saveEntry();`);
    assert.deepEqual((await counters()).map((c) => c[1]), ['1', '0', '1', '0']);
    assert.equal((await numbers('sb-tipos'))[3][1], '1');
    await run(driver, 'openEditor(dreams[0].id); await deleteEntry();');
    assert.deepEqual((await counters()).map((c) => c[1]), ['0', '0', '0', '0']);
    assert.equal((await numbers('sb-tipos'))[3][1], '');
  });

  it('an entry with a blank number leads to the diary\'s empty state', async () => {
    await diary([d('x')]);
    await driver.findElement({ css: '#sb-tipos .nat-luminoso' }).click();
    assert.equal(await emptyText(), 'Ningún sueño con esos filtros todavía.');
  });
});

describe('by keyboard', () => {
  it('reaches chips, beacon rows, marked days and panel entries with Tab, and works them with Enter and Space', async () => {
    await diary([d('a', { date: '2025-03-05', syms: ['luna'], karmico: true }), d('b', { date: '2025-03-06', syms: ['sol'] })]);
    await driver.executeScript("sbYear = 2025; sbMonth = 2; renderSidebarCal();");
    await settled(driver);
    const focusAndPress = async (css, key) => {
      await driver.executeScript('document.querySelector(arguments[0]).focus()', css);
      await driver.switchTo().activeElement().sendKeys(key);
    };
    await focusAndPress('#filters button.fchip', Key.ENTER); // Bloqueados
    assert.ok((await chips()).includes('Bloqueados*'));
    await focusAndPress('#filters button.fchip', Key.SPACE);
    assert.ok((await chips()).includes('Bloqueados'));
    await focusAndPress('#diario-beacons .beacon', Key.ENTER);
    assert.equal(await driver.executeScript('return filter.sym'), 'luna');
    await focusAndPress('#sidebar-cal tbody button.has-dream', Key.SPACE);
    assert.equal(await driver.executeScript('return filter.day'), '2025-03-05');
    // The days are one stop for Tab; the arrows go from day to day and week to week.
    const stops = () => driver.executeScript("return [...document.querySelectorAll('#sidebar-cal tbody button')].filter((b) => b.tabIndex === 0).map((b) => b.dataset.day)");
    assert.deepEqual(await stops(), ['2025-03-05']);
    for (const [key, day] of [[Key.ARROW_RIGHT, '2025-03-06'], [Key.ARROW_DOWN, '2025-03-13'], [Key.ARROW_LEFT, '2025-03-12'], [Key.ARROW_UP, '2025-03-05']]) {
      await driver.switchTo().activeElement().sendKeys(key);
      assert.equal(await driver.executeScript('return document.activeElement.dataset.day'), day);
      assert.deepEqual(await stops(), [day]);
    }
    await focusAndPress('#sb-tipos .nat-karmico', Key.ENTER);
    assert.deepEqual(await titles(), ['a']);
    // Tab goes from the search box through the chips in order.
    await driver.executeScript("filterBySym('luna'); document.getElementById('search').focus()");
    const order = [];
    for (let i = 0; i < 3; i++) {
      await driver.switchTo().activeElement().sendKeys(Key.TAB);
      order.push(await driver.executeScript('return document.activeElement.textContent'));
    }
    assert.deepEqual(order, ['✕', 'Bloqueados', 'Lúcidos']);
    const ring = await driver.executeScript('const s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineWidth]');
    assert.deepEqual(ring, ['solid', '2px']);
  });
});

describe('the diary on screen', () => {
  it('looks right with a few dreams and with many, narrowed, at 1200 and 850 px, in both themes', async () => {
    await diary(makeDreams(8, 11));
    const shots = [
      ['few', 1200, 'dark', ''], ['few', 1200, 'light', ''],
      ['many', 1200, 'dark', 'dreams = makeMany; await saveDreams(); go("diario"); renderSidebar();'],
      ['beacon', 1200, 'light', "filterBySym(diaryStats().syms[0].name); toggleFilter('karmicos');"],
      ['beacon', 850, 'dark', ''], ['beacon', 850, 'light', "setDiarioHub('elem');"],
    ];
    await run(driver, 'window.makeMany = args[0];', makeDreams(2000, 5));
    for (const [name, width, theme, code] of shots) {
      await driver.manage().window().setRect({ width, height: 750 });
      await driver.wait(async () => (await driver.executeScript('return innerWidth')) === width, 5000);
      await run(driver, `const makeMany = window.makeMany; setAppTheme(args[0], false); ${code}`, theme);
      await settled(driver);
      await app.screenshot(join(SHOTS, `diary-${name}-${theme}-${width}.png`));
    }
    await driver.manage().window().setRect({ width: 1200, height: 750 });
    await driver.executeScript("setAppTheme('dark', false)");
  });
});
