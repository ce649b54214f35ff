// Writing a dream down: the editor, the entry cards and the Today screen,
// driven in the real app.

import { describe, it, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key, until } from 'selenium-webdriver';
import { App, launch, removeHome, ROOT } from '../support/app.mjs';
import { run, started, readDatabase, clickSteady, startFlow, answer, flowEnd, QUESTION, advance, holdClock, pendingTimers, settled, scrollStill, UI_WAIT } from '../support/page.mjs';
import { waitFor } from '../support/wait.mjs';

const SHOTS = join(ROOT, 'build', 'screenshots');
const CLOSER = process.env.VELUNE_CLOSE_TOOL || join(ROOT, 'build/automation/tests/host/velune_close_window');
mkdirSync(SHOTS, { recursive: true });

// Back to an empty diary and an empty new form, as after a fresh start.
const RESET = `
  dreams = [];
  symbols = DEFAULT_SYMS.map((name) => ({ name, evoc: '', source: 'default' }));
  people = DEFAULT_PEOPLE.map((name) => ({ name, source: 'default' }));
  await saveDreams(); await saveSymbols(); await savePeople();
  _clearForm();
  document.getElementById('f-date').value = '';
  document.getElementById('f-sym').value = '';
  document.getElementById('f-person').value = '';
  pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons();
  await dropDraft(activeProfile); _draftOnDisk = false;
  go('hoy');`;

const buttonState = (driver) => driver.executeScript(`
  const b = document.getElementById('save-btn-main');
  return [b.textContent, b.classList.contains('unsaved') ? 'unsaved' : b.classList.contains('saved') ? 'saved' : 'neutral', b.disabled]`);

describe('the editor', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });
  beforeEach(async () => { await run(driver, RESET); });

  it('saves what the user types and tags, and shows it as a card', async () => {
    await driver.findElement({ id: 'f-title' }).sendKeys('El faro bajo el agua');
    const body = await driver.findElement({ id: 'f-body' });
    await body.click();
    await body.sendKeys('Bajaba por una escalera ', Key.ENTER, 'y el mar respiraba.');
    await clickSteady(driver, { xpath: "//div[@id='onirico-row']/button[normalize-space()='Visión']" });
    await clickSteady(driver, { xpath: "//div[@id='t5-row']/button[contains(., 'Paz')]" });
    await clickSteady(driver, { xpath: "//div[@id='sym-palette']/button[normalize-space()='agua']" });
    await clickSteady(driver, { xpath: "//div[@id='clar-row']/button[normalize-space()='Nítida']" });
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => (await buttonState(driver))[0] === '✓ Guardado', UI_WAIT);

    const stored = JSON.parse((await readDatabase(driver)).dj_default_dreams);
    assert.equal(stored.length, 1);
    const d = stored[0];
    assert.deepEqual(Object.keys(d), ['id', 'created', 'date', 'title', 'body', 'syms', 'personajes', 'claridad',
      'impacto', 'lucidez', 'tipo5', 'tipo5mix', 'polo', 'karmico', 'luminoso', 'recurrente', 'pesadilla', 'sueno', 'astral',
      'vision', 'vidapasada', 'mensaje', 'experiencia']);
    assert.equal(d.title, 'El faro bajo el agua');
    assert.match(d.body, /Bajaba por una escalera/);
    assert.match(d.body, /y el mar respiraba\./);
    assert.deepEqual([d.syms, d.claridad, d.lucidez, d.tipo5, d.tipo5mix, d.vision, d.sueno], [['agua'], 3, 0, 'paz', ['paz'], true, false]);
    assert.equal(d.date, await driver.executeScript('return todayISO()'));

    const form = await driver.executeScript(`return [document.getElementById('f-title').value,
      document.getElementById('f-body').innerHTML, draftSyms.length, draftTipo5, editing]`);
    assert.deepEqual(form, ['', '', 0, null, null]);
    const card = await driver.executeScript(`const c = document.querySelector('#hoy-list .card.entry');
      return [c.querySelector('.e-title').textContent, c.querySelector('.e-excerpt').textContent,
        [...c.querySelectorAll('.e-meta .chip')].map((x) => x.textContent)]`);
    assert.deepEqual(card, ['El faro bajo el agua', 'Bajaba por una escalera y el mar respiraba.', ['Paz', 'nítido', 'agua']]);
  });

  it('applies the formatting bar to the selection, and the size selector returns to "Tamaño"', async () => {
    const body = await driver.findElement({ id: 'f-body' });
    await body.click();
    await body.sendKeys('luz');
    await run(driver, `const r = document.createRange(); r.selectNodeContents(document.getElementById('f-body'));
      const s = getSelection(); s.removeAllRanges(); s.addRange(r);`);
    await driver.findElement({ css: '.fmt-bar button[title="Negrita"]' }).click();
    await driver.findElement({ css: '.fmt-bar button[title="Título 2"]' }).click();
    await driver.findElement({ css: '#fmt-size option[value="4"]' }).click();
    const got = await driver.executeScript(`const b = document.getElementById('f-body');
      return [b.querySelector('h2') !== null, b.querySelector('b, strong') !== null, b.querySelector('font[size="4"]') !== null,
        document.getElementById('fmt-size').value, document.getElementById('fmt-size').selectedOptions[0].textContent]`);
    assert.deepEqual(got, [true, true, true, '', 'Tamaño']);
  });

  it('saves a body whose only markup is a line break, and nothing when both fields are empty', async () => {
    const cases = [
      { title: '', body: '', saved: 0 },
      { title: '   ', body: '  \n ', saved: 0 },
      { title: '', body: '<br>', saved: 1 },
      { title: 'Solo título', body: '', saved: 1 },
    ];
    for (const c of cases) {
      const n = await run(driver, `${RESET}
        document.getElementById('f-title').value = arguments[0];
        document.getElementById('f-body').innerHTML = arguments[1];
        await saveEntry();
        return dreams.length;`, c.title, c.body);
      assert.equal(n, c.saved, JSON.stringify(c));
    }
  });

  it('keeps an edited dream\'s own fields, and dates the next dream and an empty night today', async () => {
    const got = await run(driver, `
      dreams = [{ id: 'old', created: 1, date: '2023-02-10', title: 'Antiguo', lucidez: 2, extra: 'x' }];
      openEditor('old');
      document.getElementById('f-title').value = 'Antiguo, revisado';
      await saveEntry();
      const after = document.getElementById('f-date').value;
      document.getElementById('f-title').value = 'Siguiente';
      await saveEntry();
      document.getElementById('f-date').value = '';
      document.getElementById('f-title').value = 'Sin noche';
      await saveEntry();
      return { after, dreams, today: todayISO(), night: document.getElementById('f-date').value };`);
    assert.equal(got.after, got.today);
    assert.deepEqual(got.dreams.map((d) => [d.title, d.date]),
      [['Antiguo, revisado', '2023-02-10'], ['Siguiente', got.today], ['Sin noche', got.today]]);
    assert.deepEqual([got.dreams[0].id, got.dreams[0].created, got.dreams[0].lucidez, got.dreams[0].extra], ['old', 1, 2, 'x']);
    assert.equal(got.night, got.today);
  });

  it('keeps a polarity only while one element is chosen', async () => {
    const got = await run(driver, `
      const out = [];
      const snap = () => out.push([draftTipo5, [...draftTipo5Mix], draftPolo,
        document.getElementById('t5-polo').textContent, document.getElementById('t5-info').textContent]);
      setTipo5('ira'); snap();
      setPolo('bloqueo'); snap();
      setPolo('bloqueo'); snap();
      setPolo('pura'); setTipo5('paz'); snap();
      setTipo5('ira'); snap();
      return out;`);
    const ira = await driver.executeScript("return t5('ira')");
    assert.deepEqual(got[0].slice(0, 3), ['ira', ['ira'], null]);
    assert.equal(got[0][3], '✦ Cualidad pura↔ Bloqueo kármico');
    assert.equal(got[0][4], `Aire · chakra secreto${ira.pura}↔ ${ira.bloqueo}${ira.proposito}`);
    assert.deepEqual(got[1].slice(0, 3), ['ira', ['ira'], 'bloqueo']);
    assert.equal(got[1][4], `Aire · chakra secreto${ira.bloqueo}${ira.proposito}`);
    assert.deepEqual(got[2].slice(0, 3), ['ira', ['ira'], null]);
    assert.deepEqual(got[3].slice(0, 4), ['ira', ['ira', 'paz'], null,
      '✦ Mezcla de 2 elementos — cada sueño puede llevar varias energías a la vez.']);
    assert.match(got[3][4], /^↑ Valentía · Aire · chakra secreto.*◈ Paz · Agua · chakra garganta/);
    assert.deepEqual(got[4].slice(0, 3), ['paz', ['paz'], null]);
  });

  it('tags "Agua" as typed without adding a second agua, and Enter adds without saving', async () => {
    const sym = await driver.findElement({ id: 'f-sym' });
    await sym.sendKeys('Agua', Key.ENTER);
    await sym.sendKeys('Ballena azul', Key.ENTER);
    const got = await driver.executeScript(`return [draftSyms, symbols.filter((s) => s.name.toLowerCase() === 'agua').length,
      symbols.at(-1), dreams.length, document.getElementById('f-sym').value,
      [...document.querySelectorAll('#sym-palette button[aria-pressed="true"]')].map((b) => b.textContent)]`);
    assert.deepEqual(got, [['Agua', 'Ballena azul'], 1, { name: 'Ballena azul', evoc: '', source: 'custom' }, 0, '',
      ['agua', 'Ballena azul']]);
    const stored = JSON.parse((await readDatabase(driver)).dj_default_symbols);
    assert.equal(stored.at(-1).name, 'Ballena azul');
    await driver.findElement({ id: 'f-person' }).sendKeys('La barquera', Key.ENTER);
    assert.deepEqual(await driver.executeScript('return [draftPeople, people.at(-1)]'),
      [['La barquera'], { name: 'La barquera', source: 'custom' }]);
  });

  it('filters the palette by the typed text and keeps every chip in its library place, tagged or not', async () => {
    const got = await run(driver, `
      const chips = () => [...document.querySelectorAll('#sym-palette button')].map((b) => [b.textContent, b.getAttribute('aria-pressed')]);
      symbols.push({ name: 'aguacero', evoc: 'lluvia fuerte', source: 'custom' });
      toggleDraftSym('LUZ');
      document.getElementById('f-sym').value = 'agu';
      renderPalette();
      const tagged = chips();
      // Untagged while the text is there, it stays until the text changes.
      toggleDraftSym('luz');
      const untagged = chips();
      document.getElementById('f-sym').value = 'agua';
      renderPalette();
      return [tagged, untagged, chips()];`);
    assert.deepEqual(got, [
      [['agua', 'false'], ['luz', 'true'], ['aguacero✦', 'false']],
      [['agua', 'false'], ['luz', 'false'], ['aguacero✦', 'false']],
      [['agua', 'false'], ['aguacero✦', 'false']]]);
  });

  it('changes the save buttons only by opening, saving and typing', async () => {
    // A fresh page: nothing has been opened in it yet.
    await driver.executeScript('location.reload()');
    await driver.wait(async () => {
      try { return await driver.executeScript('return document.readyState === "complete" && typeof startup === "object"'); } catch { return false; }
    }, 10000);
    await started(driver);
    await run(driver, "dreams = [{ id: 'a', date: '2024-01-01', title: 'A' }]; await saveDreams(); renderHoy();");
    assert.deepEqual(await buttonState(driver), ['Guardar sueño', 'neutral', false]);
    // Before any dream was opened, typing does not mark the form.
    await driver.findElement({ id: 'f-title' }).sendKeys('x');
    assert.deepEqual(await buttonState(driver), ['Guardar sueño', 'neutral', false]);
    await clickSteady(driver, { css: '#hoy-list .card.entry' });
    assert.deepEqual(await buttonState(driver), ['✓ Guardado', 'saved', true]);
    await run(driver, "toggleDraftSym('agua'); setTipo5('paz'); toggleNat('karmico'); toggleOnirico('astral'); setClar(2); setImp(3);");
    assert.deepEqual(await buttonState(driver), ['✓ Guardado', 'saved', true]);
    // Clicks do nothing while the saved state lasts.
    await driver.executeScript("document.getElementById('save-btn-main').click()");
    assert.equal(await driver.executeScript('return dreams[0].syms'), null);
    await driver.findElement({ id: 'f-title' }).sendKeys('!');
    assert.deepEqual(await buttonState(driver), ['Guardar sueño', 'unsaved', false]);
    // The saved state lasts two seconds by the page's clock, then the button is plain again.
    await holdClock(driver);
    try {
      await clickSteady(driver, { id: 'save-btn-main' });
      await driver.wait(async () => (await buttonState(driver))[1] === 'saved', UI_WAIT);
      await advance(driver, 1999);
      assert.equal((await buttonState(driver))[1], 'saved', 'plain again before two seconds');
      await advance(driver, 1);
      assert.equal((await buttonState(driver))[1], 'neutral', 'still saved after two seconds');
    } finally {
      await driver.executeScript('pageClock.release();');
    }
    // Typing in the body during the saved state ends it at once.
    await clickSteady(driver, { css: '#hoy-list .card.entry' });
    await driver.findElement({ id: 'f-body' }).sendKeys('más');
    assert.deepEqual(await buttonState(driver), ['Guardar sueño', 'unsaved', false]);
  });

  it('deletes the open dream at once, without a question', async () => {
    await run(driver, "dreams = [{ id: 'a', date: '2024-01-01', title: 'A' }, { id: 'b', date: '2024-01-02', title: 'B' }]; await saveDreams(); renderHoy();");
    assert.equal(await driver.findElement({ id: 'del-btn' }).isDisplayed(), false);
    await clickSteady(driver, { xpath: "//div[@id='hoy-list']//h3[.='B']" });
    const del = await driver.findElement({ id: 'del-btn' });
    assert.equal(await del.isDisplayed(), true);
    await clickSteady(driver, del);
    // The form empties once the write has finished, a moment after the list shrank.
    await driver.wait(async () => driver.executeScript('return dreams.length === 1 && document.getElementById("del-btn").hidden'), UI_WAIT);
    let alertOpen = true;
    try { await driver.switchTo().alert(); } catch { alertOpen = false; }
    assert.equal(alertOpen, false);
    assert.equal(await driver.executeScript(`return document.querySelector(${JSON.stringify(QUESTION)}) === null`), true, 'a question was asked');
    assert.deepEqual(JSON.parse((await readDatabase(driver)).dj_default_dreams).map((d) => d.id), ['a']);
  });

  it('opens a stored body without its scripts, handlers or frames', async () => {
    const got = await run(driver, `
      window.__pwned = 0;
      dreams = [{ id: 'x', date: '2024-01-01', title: 'Trampa', body:
        '<p>hola <b>negrita</b></p><script>window.__pwned = 1<\\/script>' +
        '<img src="nada.png" onerror="window.__pwned = 2"><a href="javascript:window.__pwned = 3">enlace</a>' +
        '<iframe src="https://example.org"></iframe><object data="x"></object><p id="save-btn-main" onclick="window.__pwned = 4">id</p>' +
        '<style>body { display: none }</style><svg><script>window.__pwned = 5<\\/script></svg>' }];
      openEditor('x');
      // Any image left in has loaded or failed, its handlers run.
      await Promise.all([...document.querySelectorAll('#f-body img')].map((i) => (i.complete ? null
        : new Promise((r) => { i.addEventListener('load', r); i.addEventListener('error', r); }))));
      document.querySelectorAll('#f-body a, #f-body p').forEach((e) => e.click());
      const b = document.getElementById('f-body');
      return { html: b.innerHTML, pwned: window.__pwned, saveButton: document.getElementById('save-btn-main').tagName };`);
    assert.equal(got.pwned, 0);
    assert.equal(got.saveButton, 'BUTTON');
    assert.match(got.html, /<p>hola <b>negrita<\/b><\/p>/);
    for (const bad of ['<script', 'onerror', 'onclick', 'javascript:', '<iframe', '<object', '<style', '<svg', 'id="save']) {
      assert.ok(!got.html.includes(bad), `${bad} survived: ${got.html}`);
    }
  });

  it('opens a record with only tipo5 as a mix of that one element', async () => {
    const got = await run(driver, `
      dreams = [{ id: 'o', date: '2020-01-01', title: 'Viejo', tipo5: 'luzclara', polo: 'pura' }];
      openEditor('o');
      return [draftTipo5, draftTipo5Mix, draftPolo, draftSyms, draftClar, draftOnirico.sueno,
        document.querySelector('#t5-row button[aria-pressed="true"]').textContent];`);
    assert.deepEqual(got, ['luzclara', ['luzclara'], 'pura', [], 0, false, '✦Luz Clara']);
  });

});

describe('entry cards and the Today screen', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const card = (dream) => driver.executeScript(`
    const box = document.createElement('div');
    box.innerHTML = entryHTML(arguments[0]);
    const c = box.firstElementChild;
    return { date: c.querySelector('.e-date span').textContent,
      badges: [...c.querySelectorAll('.e-onirico')].map((b) => b.title),
      title: c.querySelector('.e-title').textContent,
      excerpt: c.querySelector('.e-excerpt')?.textContent ?? null,
      chips: [...c.querySelectorAll('.e-meta .chip')].map((x) => [x.className.replace('chip ', ''), x.textContent]) };`, dream);

  it('shows the chips of each value in their fixed order', async () => {
    const cases = [
      [{ tipo5: 'paz', polo: 'bloqueo' }, [['c-paz', 'Paz · bloqueo']]],
      [{ tipo5: 'expansion', polo: 'pura', tipo5mix: ['expansion', 'ira'] }, [['c-expansion', 'Expansión · pura']]],
      [{ polo: 'bloqueo' }, []],
      [{ claridad: 2, impacto: 1 }, []],
      [{ claridad: 3, impacto: 2, lucidez: 1 }, [['lucid', 'lucidez leve'], ['clar', 'nítido'], ['impact', 'intenso']]],
      [{ impacto: 3, lucidez: 3 }, [['lucid', 'lucidez alta'], ['impact', 'sobrecogedor']]],
      [{ impacto: 9, lucidez: 7 }, [['lucid', 'lucidez alta'], ['impact', 'sobrecogedor']]],
      [{ astral: true, karmico: true, luminoso: true, recurrente: true, pesadilla: true },
        [['astral', 'viaje astral'], ['karmic', 'kármico'], ['lumin', 'luminoso'], ['tag', 'recurrente'], ['nightmare', 'pesadilla']]],
      [{ personajes: ['madre', 'padre', 'niño/a', 'maestro'], syms: ['agua', 'fuego', 'luz', 'casa', 'llave'] },
        [['person', 'madre'], ['person', 'padre'], ['more person', '+2'], ['sym', 'agua'], ['sym', 'fuego'], ['sym', 'luz'], ['more sym', '+2']]],
    ];
    for (const [fields, chips] of cases) {
      const c = await card({ id: 'c', date: '2024-06-03', title: 't', ...fields });
      assert.deepEqual(c.chips, chips, JSON.stringify(fields));
    }
  });

  it('shows badges, a title or "Sin título", and the excerpt as plain text', async () => {
    let c = await card({ id: 'c', date: '2024-06-03', title: '', body: '' });
    assert.deepEqual([c.date, c.badges, c.title, c.excerpt], ['lunes, 3 de junio de 2024', ['Sueño'], 'Sin título', null]);
    c = await card({ id: 'c', date: '2024-06-03', title: 'Con cuerpo', mensaje: true, vision: true,
      body: '<p><b>agua</b>&nbsp;clara &amp; &lt;fría&gt;</p><p>segunda <i>línea</i> de &quot;texto&quot;</p>' });
    assert.deepEqual(c.badges, ['Visión', 'Mensaje']);
    assert.equal(c.excerpt, 'agua clara & <fría> segunda línea de "texto"');
    c = await card({ id: 'c', date: '2024-06-03', title: 'Uno', sueno: true, astral: true, experiencia: true });
    assert.deepEqual(c.badges, ['Sueño', 'Viaje astral', 'Experiencia']);
  });

  it('shows only the start of a long text, never half a character, and a diary of one huge word still answers', async () => {
    const cases = [
      { body: '<p>' + 'a'.repeat(600) + '</p>', excerpt: 'a'.repeat(600) },
      { body: '<p>' + 'a'.repeat(601) + '</p>', excerpt: 'a'.repeat(600) + '…' },
      // An emoji across the cut is left out whole.
      { body: '<p>' + 'a'.repeat(599) + '🌙' + 'b'.repeat(10) + '</p>', excerpt: 'a'.repeat(599) + '…' },
    ];
    for (const c of cases) {
      const got = await card({ id: 'c', date: '2024-06-03', title: 't', body: c.body });
      assert.equal(got.excerpt, c.excerpt, c.body.slice(-20));
    }
    // A word of 4 MB on the Today screen: laid out whole, it held the page
    // for minutes; measuring the list makes the engine lay it out at once.
    const [length, ms] = await run(driver, `
      dreams = [{ id: 'enorme', date: todayISO(), title: 'Enorme', body: '<p>' + 'c'.repeat(4e6) + '</p>' }];
      renderHoy();
      const t0 = performance.now();
      document.getElementById('hoy-list').getBoundingClientRect();
      const ms = performance.now() - t0;
      dreams = [];
      return [document.querySelector('#hoy-list .card.entry .e-excerpt').textContent.length, ms];`);
    assert.equal(length, 601);
    assert.ok(ms < 5000, `the list took ${Math.round(ms)} ms to lay out`);
  });

  it('lists today\'s dreams, however many, or else the three latest', async () => {
    const count = (code) => run(driver, `${code}; renderHoy(); return [...document.querySelectorAll('#hoy-list .card.entry')]
      .map((c) => c.querySelector('.e-title').textContent);`);
    const today = await driver.executeScript('return todayISO()');
    const fiveToday = await count(`dreams = [];
      for (let i = 0; i < 20; i++) dreams.push({ id: 'o' + String(i).padStart(2, '0'), date: '2023-01-' + String(i + 1).padStart(2, '0'), title: 'viejo ' + i });
      for (let i = 0; i < 5; i++) dreams.push({ id: 't' + i, date: '${today}', title: 'hoy ' + i });`);
    assert.deepEqual(fiveToday, ['hoy 4', 'hoy 3', 'hoy 2', 'hoy 1', 'hoy 0']);
    const latest = await count(`dreams = dreams.filter((d) => d.id.startsWith('o')); dreams.push({ id: 'f', date: '2999-01-01', title: 'futuro' })`);
    assert.deepEqual(latest, ['futuro', 'viejo 19', 'viejo 18']);
    assert.deepEqual(await count("dreams = dreams.slice(0, 2)"), ['viejo 1', 'viejo 0']);
    assert.deepEqual(await count('dreams = []'), []);
    assert.equal(await driver.executeScript("return document.querySelector('#hoy-list .empty p').textContent"),
      'Aún no hay sueños aquí. El primero espera al otro lado del umbral.');
  });

  it('greets by the local hour', async () => {
    const greet = (iso) => run(driver, `
      const Real = Date;
      const fixed = new Real(arguments[0]).getTime();
      window.Date = class extends Real {
        constructor(...a) { super(...(a.length ? a : [fixed])); }
        static now() { return fixed; }
      };
      try { renderHoy(); return document.getElementById('hoy-greeting').textContent; }
      finally { window.Date = Real; }`, iso);
    assert.equal(await greet('2024-05-01T10:59:59'), 'Al despertar');
    assert.equal(await greet('2024-05-01T11:00:00'), 'Lo que quedó de la noche');
    assert.equal(await greet('2024-05-01T18:59:59'), 'Lo que quedó de la noche');
    assert.equal(await greet('2024-05-01T19:00:00'), 'Antes de volver a dormir');
    assert.equal(await greet('2024-05-01T00:30:00'), 'Al despertar');
  });

  it('shows hostile titles and tags literally and runs nothing', async () => {
    const hostile = ['<img src=x onerror=alert(1)>', '"', "'", '\\', '</script><script>alert(2)</script>', "');alert(3);//"];
    await run(driver, `
      const names = arguments[0];
      dreams = names.map((n, i) => ({ id: "id'" + i + '\\\\', date: todayISO(), title: n, body: '<p>' + esc(n) + '</p>',
        personajes: [n, n + 'b'], syms: [n] }));
      symbols = names.map((name) => ({ name, evoc: name, source: 'custom' }));
      people = names.map((name) => ({ name, source: 'custom' }));
      await saveDreams(); await saveSymbols(); await savePeople();
      renderHoy();`, hostile);
    const before = app.alerts().length;
    const got = await driver.executeScript(`return {
      titles: [...document.querySelectorAll('#hoy-list .e-title')].map((e) => e.textContent),
      excerpts: [...document.querySelectorAll('#hoy-list .e-excerpt')].map((e) => e.textContent),
      syms: [...document.querySelectorAll('#sym-palette button')].map((e) => e.textContent.replace('✦', '')),
      people: [...document.querySelectorAll('#person-palette button')].map((e) => e.textContent),
      images: document.querySelectorAll('#main img:not(.maker-logo)').length, scripts: document.querySelectorAll('#main script').length }`);
    assert.deepEqual(got.titles.sort(), [...hostile].sort());
    assert.deepEqual(got.excerpts.sort(), [...hostile].sort());
    assert.deepEqual(got.syms, hostile);
    assert.deepEqual(got.people, hostile);
    assert.deepEqual([got.images, got.scripts], [0, 0]);
    // Every inline handler carries its name intact. The palette redraws
    // after each press, so each button is looked up afresh by its text.
    for (const [palette, name] of [...hostile.map((n) => ['sym-palette', n]), ...hostile.map((n) => ['person-palette', n])]) {
      const el = await driver.executeScript(`return [...document.querySelectorAll('#' + arguments[0] + ' button')]
        .find((b) => b.textContent.replace('✦', '') === arguments[1])`, palette, name);
      await clickSteady(driver, el);
    }
    assert.deepEqual(await driver.executeScript('return [draftSyms, draftPeople]'), [hostile, hostile]);
    const cards = await driver.findElements({ css: '#hoy-list .card.entry' });
    await clickSteady(driver, cards[cards.length - 1]);
    assert.equal(await driver.executeScript('return editing'), await driver.executeScript('return sortedDreams().filter((d) => d.date === todayISO()).at(-1).id'));
    await settled(driver);
    assert.deepEqual(app.alerts().slice(before), []);
  });

  it('opens a card into the editor from another screen and scrolls the editor into view', async () => {
    await run(driver, `dreams = [{ id: 'z', date: '2024-05-01', title: 'Zarza', body: '<p>ardía</p>' }]; renderHoy();`);
    const cardEl = await driver.findElement({ css: '#hoy-list .card.entry' });
    await driver.executeScript("document.getElementById('hoy').scrollTop = 99999");
    await driver.actions().move({ origin: cardEl }).press().release().perform();
    // The editor's top edge comes to the top of the screen's visible area.
    const gap = () => driver.executeScript(`return document.getElementById('hoy-editor-wrap').getBoundingClientRect().top -
      document.getElementById('hoy').getBoundingClientRect().top`);
    await driver.wait(async () => Math.abs(await gap()) < 20, UI_WAIT, 'the editor was not scrolled into view');
    const got = await driver.executeScript(`return [editing, document.getElementById('f-title').value,
        document.querySelector('.screen.active').id];`);
    assert.deepEqual(got, ['z', 'Zarza', 'hoy']);
    // From another screen, a card's click comes back to Today.
    await driver.executeScript("go('ajustes'); openEditor('z')");
    assert.equal(await driver.executeScript("return document.querySelector('.screen.active').id"), 'hoy');
  });
});

describe('a saved dream', () => {
  it('is there after the process tree is killed right after "✓ Guardado"', async () => {
    const first = await launch();
    await started(first.driver);
    const { driver } = first;
    await driver.findElement({ id: 'f-title' }).sendKeys('Tren nocturno');
    await driver.findElement({ id: 'f-body' }).sendKeys('Nadie bajaba en la última estación.');
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => (await buttonState(driver))[0] === '✓ Guardado', UI_WAIT);
    await first.kill();
    const second = new App(first.dirs);
    await second.start();
    try {
      await started(second.driver);
      const got = await second.driver.executeScript(`return [dreams.map((d) => d.title),
        [...document.querySelectorAll('#hoy-list .e-title')].map((e) => e.textContent)]`);
      assert.deepEqual(got, [['Tren nocturno'], ['Tren nocturno']]);
    } finally {
      await second.quit();
      removeHome(first.dirs);
    }
  });
});

// A diary of |list| (and the default libraries), an empty new form on
// Today, nothing offered back, the save buttons neutral.
const FRESH = `
  dreams = args[0] || [];
  symbols = DEFAULT_SYMS.map((name) => ({ name, evoc: '', source: 'default' }));
  people = DEFAULT_PEOPLE.map((name) => ({ name, source: 'default' }));
  await saveDreams(); await saveSymbols(); await savePeople();
  hideOffer(); _clearForm(); await dropDraft(activeProfile); _draftOnDisk = false;
  document.getElementById('f-sym').value = '';
  document.getElementById('f-person').value = '';
  pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons();
  go('hoy'); renderHoy(); renderSidebar(); document.getElementById('hoy').scrollTop = 0;`;

// What the editor shows: the form, the line at its top, the bar's line, the
// offer to take something back, the delete button and the focus.
const editorView = (driver) => driver.executeScript(`
  const shown = (id) => document.getElementById(id).getClientRects().length > 0;
  const text = (id) => (shown(id) ? document.getElementById(id).textContent : null);
  return { editing, title: document.getElementById('f-title').value, night: document.getElementById('f-date').value,
    body: document.getElementById('f-body').textContent, mode: text('ed-mode-text'), state: text('ed-state'),
    offer: text('ed-offer'), del: text('del-btn'), restored: text('ed-restored-text'), active: document.activeElement.id };`);

const ctrl = (driver, key) => driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
const storedDreams = async (driver, profile = 'default') => JSON.parse((await readDatabase(driver))[`dj_${profile}_dreams`] || '[]');

describe('what the editor holds', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('says which dream a card opened; Escape starts a blank one, and the dream written then is a new one', async () => {
    const year = await driver.executeScript('return new Date().getFullYear()');
    const tren = { id: 'tren', created: 5, date: `${year}-12-12`, title: 'Tren sin conductor', body: '<p>Vagones vacíos.</p>', syms: ['camino'] };
    await run(driver, FRESH, [tren]);
    await clickSteady(driver, { css: '#hoy-list .card.entry' });
    let v = await editorView(driver);
    assert.deepEqual([v.editing, v.mode, v.state, v.del, v.active],
      ['tren', 'Editando «Tren sin conductor» · 12 de diciembre', 'Editando «Tren sin conductor» · 12 de diciembre', 'Borrar sueño', 'f-title']);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    v = await editorView(driver);
    const today = await driver.executeScript('return todayISO()');
    assert.deepEqual([v.editing, v.title, v.body, v.night, v.mode, v.state, v.del, v.active],
      [null, '', '', today, null, 'Sueño nuevo', null, 'f-title']);
    await driver.findElement({ id: 'f-title' }).sendKeys('Otro tren');
    await driver.findElement({ id: 'f-body' }).sendKeys('Esta vez con maquinista.');
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => (await editorView(driver)).state?.startsWith('✓ Guardado como sueño nuevo'), UI_WAIT);
    let stored = await storedDreams(driver);
    assert.deepEqual(stored.map((d) => d.title), ['Tren sin conductor', 'Otro tren']);
    assert.deepEqual(stored[0], tren, 'the dream opened before is untouched');

    // Edited on purpose, it is updated, and the bar says so.
    await driver.executeScript("openEditor('tren')");
    await driver.findElement({ id: 'f-title' }).sendKeys(' de noche');
    await ctrl(driver, 's');
    await driver.wait(async () => (await editorView(driver)).state === '✓ Cambios guardados en «Tren sin conductor de noche»', UI_WAIT);
    stored = await storedDreams(driver);
    assert.deepEqual(stored.map((d) => [d.id, d.title]).slice(0, 1), [['tren', 'Tren sin conductor de noche']]);
    assert.equal(stored.length, 2);
    assert.equal(stored[0].created, 5);
  });

  it('names the open dream by its title and night, the year only when it is not this one', async () => {
    const year = await driver.executeScript('return new Date().getFullYear()');
    const cases = [
      [{ date: `${year}-12-12`, title: 'Tren sin conductor' }, 'Editando «Tren sin conductor» · 12 de diciembre'],
      [{ date: '2023-02-10', title: '' }, 'Editando un sueño sin título · 10 de febrero de 2023'],
      [{ date: '', title: '<b>Sin</b> noche' }, 'Editando «<b>Sin</b> noche»'],
    ];
    for (const [fields, label] of cases) {
      const got = await run(driver, `${FRESH} openEditor('x'); return [document.getElementById('ed-mode-text').textContent,
        document.getElementById('ed-mode').querySelectorAll('b').length];`, [{ id: 'x', ...fields }]);
      assert.deepEqual(got, [label, 0], JSON.stringify(fields));
    }
  });

  it('«Nuevo sueño» leaves changes that were not saved, and offers them back', async () => {
    await run(driver, FRESH, [{ id: 'lago', date: '2024-03-01', title: 'El lago', body: '<p>Agua quieta.</p>' }]);
    await clickSteady(driver, { css: '#hoy-list .card.entry' });
    await driver.findElement({ id: 'f-title' }).sendKeys(' helado');
    await clickSteady(driver, { id: 'new-btn' }); // the editor may still be scrolling into view
    let v = await editorView(driver);
    assert.deepEqual([v.editing, v.title, v.offer], [null, '', 'Cambios sin guardar descartadosDeshacer']);
    assert.equal((await storedDreams(driver))[0].title, 'El lago');
    await driver.findElement({ id: 'ed-offer-btn' }).click();
    v = await editorView(driver);
    assert.deepEqual([v.editing, v.title, v.offer, v.mode], ['lago', 'El lago helado', null, 'Editando «El lago» · 1 de marzo de 2024']);
  });

  it('"Borrar sueño" offers "Deshacer" for ten seconds and more; undo brings the same dream back in its place, and the backup follows', async () => {
    const list = [
      { id: 'a', created: 1, date: '2024-01-01', title: 'Primero' },
      { id: 'b', created: 2, date: '2024-01-02', title: 'Segundo', syms: ['agua', 'llave'], personajes: ['madre'], tipo5: 'paz', tipo5mix: ['paz'], vision: true },
      { id: 'c', created: 3, date: '2024-01-03', title: 'Tercero' },
    ];
    await run(driver, FRESH, list);
    const backup = join(app.dirs.documents, 'Velune', 'default.json');
    const backedUp = () => (existsSync(backup) ? JSON.parse(readFileSync(backup, 'utf8')).dreams.map((d) => d.id) : []);
    await driver.wait(async () => backedUp().join() === 'a,b,c', UI_WAIT, 'the first backup');
    await clickSteady(driver, { xpath: "//div[@id='hoy-list']//h3[.='Segundo']" });
    await holdClock(driver);
    try {
      await driver.findElement({ id: 'del-btn' }).click();
      await driver.wait(async () => (await editorView(driver)).offer === 'Sueño borradoDeshacer', UI_WAIT);
      const gone = await driver.executeScript('return [dreams.map((d) => d.id), document.activeElement.id]');
      assert.deepEqual(gone, [['a', 'c'], 'ed-offer-btn']);
      assert.deepEqual((await storedDreams(driver)).map((d) => d.id), ['a', 'c']);
      // The backup 1.5 s after the deletion, and the offer still there just before its twelve seconds.
      await advance(driver, 11999);
      await driver.wait(async () => backedUp().join() === 'a,c', UI_WAIT, 'the backup without it');
      assert.equal((await editorView(driver)).offer, 'Sueño borradoDeshacer');
    } finally {
      await driver.executeScript('pageClock.release();');
    }
    await driver.findElement({ id: 'ed-offer-btn' }).click();
    await driver.wait(async () => (await storedDreams(driver)).length === 3, UI_WAIT);
    const back = await storedDreams(driver);
    assert.deepEqual(back.map((d) => d.id), ['a', 'b', 'c']);
    assert.deepEqual(back[1], list[1]);
    assert.deepEqual(await driver.executeScript('return [dreams.map((d) => d.id), editing]'), [['a', 'b', 'c'], 'b']);
    await driver.wait(async () => backedUp().join() === 'a,b,c', UI_WAIT, 'the backup with it again');
  });

  it('starts the next new dream on today\'s night, however an older dream was left', async () => {
    const today = await driver.executeScript('return todayISO()');
    const gestures = [
      ['saved', async () => {
        await driver.findElement({ id: 'f-title' }).sendKeys(' bis');
        await driver.findElement({ id: 'save-btn-main' }).click();
        await driver.wait(async () => (await editorView(driver)).state?.startsWith('✓'), UI_WAIT);
      }],
      ['deleted', async () => {
        await clickSteady(driver, { id: 'del-btn' });
        await driver.wait(async () => (await editorView(driver)).offer !== null, UI_WAIT);
      }],
      ['left with «Nuevo sueño»', () => clickSteady(driver, { id: 'new-btn' })],
      ['left with Escape', () => driver.actions().sendKeys(Key.ESCAPE).perform()],
    ];
    for (const [how, gesture] of gestures) {
      await run(driver, FRESH, [{ id: 'old', date: '2023-02-10', title: 'Antiguo' }]);
      await clickSteady(driver, { css: '#hoy-list .card.entry' });
      assert.equal((await editorView(driver)).night, '2023-02-10');
      await gesture();
      assert.equal((await editorView(driver)).night, today, how);
      await driver.findElement({ id: 'f-title' }).sendKeys('Nueva');
      await ctrl(driver, Key.ENTER);
      await driver.wait(async () => driver.executeScript("return dreams.some((d) => d.title === 'Nueva')"), UI_WAIT);
      assert.equal(await driver.executeScript("return dreams.find((d) => d.title === 'Nueva').date"), today, how);
    }
  });

  it('closes the open dream on a profile switch; its draft stays with its profile and nothing crosses over', async () => {
    await run(driver, FRESH, [{ id: 'x', date: '2024-05-05', title: 'Del perfil principal', body: '<p>Un patio.</p>' }]);
    await clickSteady(driver, { css: '#hoy-list .card.entry' });
    await driver.findElement({ id: 'f-title' }).sendKeys(' y más');
    await driver.wait(async () => ((await readDatabase(driver)).dj_default_draft || '').includes('Del perfil principal y más'), UI_WAIT);
    await run(driver, "await createProfile('Ana');");
    let v = await editorView(driver);
    assert.deepEqual([v.editing, v.title, v.mode, v.del, v.restored, v.state], [null, '', null, null, null, 'Sueño nuevo']);
    await driver.findElement({ id: 'f-title' }).sendKeys('De Ana');
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => (await storedDreams(driver, 'Ana')).length === 1, UI_WAIT);
    assert.deepEqual((await storedDreams(driver, 'Ana')).map((d) => d.title), ['De Ana']);
    assert.deepEqual((await storedDreams(driver)).map((d) => [d.id, d.title]), [['x', 'Del perfil principal']]);
    await run(driver, "await switchProfile('default');");
    await driver.wait(async () => (await editorView(driver)).restored !== null, UI_WAIT);
    v = await editorView(driver);
    assert.deepEqual([v.editing, v.title, v.mode, v.restored],
      ['x', 'Del perfil principal y más', 'Editando «Del perfil principal» · 5 de mayo de 2024', 'Hemos recuperado los cambios que no habías guardado en este sueño.']);
    // Deleting the other profile takes its (empty) draft key with it; this one's stays.
    await run(driver, "await switchProfile('Ana'); document.getElementById('f-title').value = 'A medias'; document.getElementById('f-title').dispatchEvent(new Event('input'));");
    await driver.wait(async () => (await readDatabase(driver)).dj_Ana_draft !== undefined, UI_WAIT);
    await startFlow(driver, "deleteProfile('Ana')");
    await answer(driver);
    await answer(driver, { text: 'Ana' });
    assert.equal(await flowEnd(driver), 'done');
    await driver.wait(async () => (await readDatabase(driver)).dj_Ana_draft === undefined, UI_WAIT, 'the deleted profile\'s draft');
    assert.ok((await readDatabase(driver)).dj_default_draft.includes('y más'));
  });

  it('asks before saving on a night that has not come yet, by the page\'s clock, and a second press saves it there', async () => {
    await holdClock(driver);
    try {
      // Nights counted from today by the page's clock; a stored dream's own night is never asked about.
      const nightIn = (days) => driver.executeScript('return localISODate(new Date(pageClock.now() + arguments[0] * 86400000))', days);
      const cases = [
        { what: 'yesterday', days: -1, asks: false },
        { what: 'today', days: 0, asks: false },
        { what: 'tomorrow', days: 1, asks: true },
        { what: 'next year', days: 400, asks: true },
        { what: 'the night a stored dream already has', days: 3, stored: true, asks: false },
      ];
      for (const c of cases) {
        const night = await nightIn(c.days);
        const list = c.stored ? [{ id: 'f', created: 1, date: night, title: 'Ya escrito' }] : [];
        await run(driver, FRESH, list);
        if (c.stored) await run(driver, "openEditor('f'); await pageClock.advance(2000);");
        else await driver.findElement({ id: 'f-title' }).sendKeys('Noche ' + c.days);
        await run(driver, `const f = document.getElementById('f-date'); f.value = args[0]; f.dispatchEvent(new Event('input', { bubbles: true }));`, night);
        const note = () => driver.executeScript(`const n = document.getElementById('f-date-ahead');
          return n.getClientRects().length ? n.textContent : null`);
        assert.equal(await driver.findElement({ id: 'f-date' }).getAttribute('max'), await nightIn(0), c.what);
        assert.equal(await note(), c.asks ? '¿Una noche que aún no ha llegado?' : null, c.what);
        await clickSteady(driver, { id: 'save-btn-main' });
        if (c.asks) {
          await driver.wait(async () => (await editorView(driver)).state?.startsWith('¿El '), UI_WAIT, `${c.what}: not asked`);
          assert.match((await editorView(driver)).state, /^¿El \d+ de \w+( de \d{4})?\? Aún no ha llegado: pulsa otra vez «Guardar sueño» para guardarlo en esa noche\.$/);
          assert.equal(await driver.executeScript('return dreams.length'), 0, `${c.what}: saved at the first press`);
          await clickSteady(driver, { id: 'save-btn-main' });
        }
        await driver.wait(async () => (await editorView(driver)).state?.startsWith('✓'), UI_WAIT, `${c.what}: not saved`);
        assert.deepEqual((await storedDreams(driver)).map((d) => d.date), [night], c.what);
      }

      // Written tonight for tomorrow, asked about; once tomorrow has come, it is saved at once.
      const tomorrow = await nightIn(1);
      await run(driver, FRESH, []);
      await driver.findElement({ id: 'f-title' }).sendKeys('Mañana');
      await run(driver, `const f = document.getElementById('f-date'); f.value = args[0]; f.dispatchEvent(new Event('input', { bubbles: true }));`, tomorrow);
      assert.equal(await driver.executeScript("return document.getElementById('f-date-ahead').textContent"), '¿Una noche que aún no ha llegado?');
      await advance(driver, 86400000);
      await clickSteady(driver, { id: 'save-btn-main' });
      await driver.wait(async () => (await storedDreams(driver)).length === 1, UI_WAIT, 'not saved once its night came');
      assert.deepEqual([(await storedDreams(driver))[0].date, await driver.executeScript("return document.getElementById('f-date-ahead').textContent")],
        [tomorrow, '']);
    } finally {
      await driver.executeScript('pageClock.release();');
    }
  });

  it('saves with Ctrl+S and Ctrl+Enter from every part of the editor, and opens Today on the title', async () => {
    const places = [
      ['s', '#f-title'], [Key.ENTER, '#f-title'], ['s', '#f-body'], [Key.ENTER, '#f-date'],
      ['s', '#onirico-row button'], [Key.ENTER, '#f-sym'], ['S', '#save-btn-main'],
    ];
    for (const [key, where] of places) {
      await run(driver, FRESH, []);
      await run(driver, `document.getElementById('f-title').value = 'Atajo'; document.getElementById('f-sym').value = 'zzz';
        document.querySelector(args[0]).focus();`, where);
      await ctrl(driver, key);
      await driver.wait(async () => driver.executeScript('return dreams.length === 1'), UI_WAIT, `Ctrl+${key} in ${where}`);
      assert.deepEqual(await driver.executeScript("return [dreams[0].title, symbols.some((s) => s.name === 'zzz')]"), ['Atajo', false], where);
    }
    await driver.executeScript("go('ajustes'); document.body.focus(); go('hoy');");
    await driver.wait(async () => (await editorView(driver)).active === 'f-title', UI_WAIT);
  });

  it('goes by Tab from the title to the night, the formatting bar, the text, each row of choices and the save', async () => {
    await run(driver, FRESH, []);
    await run(driver, "document.getElementById('f-title').focus(); setTipo5('paz');");
    const stops = [];
    for (let i = 0; i < 40 && stops.at(-1) !== 'save-btn-main'; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      stops.push(await driver.executeScript(`const a = document.activeElement;
        const row = a.closest('[data-rove], .fmt-bar');
        return row ? (row.id || row.className.split(' ')[0]) : a.id;`));
    }
    // The date field is the engine's own: one stop for each of its parts.
    const regions = stops.filter((s, i) => s !== stops[i - 1]);
    assert.deepEqual(regions, ['f-date', 'fmt-bar', 'f-body', 'onirico-row', 't5-row', 'polo-row', 'nat-row', 'luc-row', 'clar-row', 'imp-row',
      'person-palette', 'f-person', '', 'sym-palette', 'f-sym', '', 'save-btn-main']);
    assert.ok(stops.length <= 20, `${stops.length} stops: ${stops.join(' → ')}`);

    // Inside a row, the arrows move, Space presses, and the row remembers.
    const focused = () => driver.executeScript('return document.activeElement.title || document.activeElement.textContent.trim()');
    await driver.executeScript("document.querySelector('.fmt-bar button').focus()");
    const moves = [[Key.ARROW_RIGHT, 'Cursiva'], [Key.END, 'Quitar formato'], [Key.ARROW_RIGHT, 'Negrita'], [Key.ARROW_LEFT, 'Quitar formato'],
      [Key.HOME, 'Negrita'], [Key.ARROW_RIGHT, 'Cursiva']];
    for (const [key, want] of moves) {
      await driver.actions().sendKeys(key).perform();
      assert.equal(await focused(), want);
    }
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.equal((await editorView(driver)).active, 'f-body');
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    assert.equal(await focused(), 'Cursiva');
    await driver.executeScript("document.querySelector('#sym-palette button').focus()");
    await driver.actions().sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.SPACE).perform();
    // Tagged, the symbol stays in its place, and so does the focus.
    assert.deepEqual(await driver.executeScript('return [draftSyms, document.activeElement.textContent, document.activeElement.closest("#sym-palette") !== null]'),
      [['fuego'], 'fuego', true]);
    await driver.actions().sendKeys(Key.SPACE).perform();
    assert.deepEqual(await driver.executeScript('return [draftSyms, document.activeElement.textContent]'), [[], 'fuego']);
  });

  it('keeps the save and the state of the edit inside an 850 × 650 window wherever the editor is scrolled', async () => {
    await driver.manage().window().setRect({ width: 850, height: 650 });
    try {
      await driver.wait(async () => (await driver.executeScript('return innerWidth')) === 850, 5000);
      await run(driver, FRESH, [{ id: 'n', date: '2024-06-06', title: 'Estrecho', body: '<p>Un pasillo.</p>' }]);
      // Opened, and its smooth scroll over, so nothing else moves the screen.
      await run(driver, "openEditor('n');");
      await scrollStill(driver, 'hoy');
      const spots = ['#f-title', '#f-body', '#nat-row', '#person-palette', '#f-sym'];
      for (const spot of spots) {
        const got = await run(driver, `
          const screen = document.getElementById('hoy');
          const el = document.querySelector(args[0]);
          screen.scrollTop += el.getBoundingClientRect().top - screen.getBoundingClientRect().top - 40;
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const inside = (id) => { const r = document.getElementById(id).getBoundingClientRect();
            return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth; };
          const b = document.getElementById('save-btn-main').getBoundingClientRect();
          const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
          return [inside('save-btn-main'), inside('ed-state'), hit && hit.closest('#save-btn-main') !== null];`, spot);
        assert.deepEqual(got, [true, true, true], spot);
      }
      // Whatever the keyboard reaches is scrolled clear of the bar: here the
      // impact row, half under it when Tab comes from the clarity row.
      await run(driver, `
        const screen = document.getElementById('hoy');
        const bar = document.getElementById('ed-bar');
        const imp = document.getElementById('imp-row');
        // From the top, where the bar sits at the bottom of the window.
        screen.scrollTop = 0;
        screen.scrollTop += imp.getBoundingClientRect().top - bar.getBoundingClientRect().top + 10;
        document.querySelector('#clar-row button[tabindex="0"]').focus({ preventScroll: true });`);
      assert.ok(await driver.executeScript(`return document.getElementById('imp-row').getBoundingClientRect().bottom >
        document.getElementById('ed-bar').getBoundingClientRect().top`), 'the row starts under the bar');
      await driver.actions().sendKeys(Key.TAB).perform();
      await driver.wait(async () => driver.executeScript(`const a = document.activeElement;
        return a.closest('#imp-row') !== null && a.getBoundingClientRect().bottom <= document.getElementById('ed-bar').getBoundingClientRect().top`),
      UI_WAIT, 'the focused choice stays under the bar');
      for (const theme of ['dark', 'light']) {
        await run(driver, "setAppTheme(args[0], false); document.getElementById('hoy').scrollTop = 0;", theme);
        await app.screenshot(join(SHOTS, `editor-editing-${theme}-850x650.png`));
      }
      // A new dream, just after a deletion: the offer to take it back in the bar.
      await run(driver, "await deleteEntry(); document.getElementById('hoy').scrollTop = 0;");
      for (const theme of ['light', 'dark']) {
        await run(driver, "setAppTheme(args[0], false);", theme);
        await app.screenshot(join(SHOTS, `editor-new-${theme}-850x650.png`));
      }
    } finally {
      await run(driver, "setAppTheme('dark', false);");
      await driver.manage().window().setRect({ width: 1200, height: 750 });
    }
  });

  it('marks the saved dream in «Sueños recientes», and «Ver en el diario» shows it there', async () => {
    const today = await driver.executeScript('return todayISO()');
    await run(driver, FRESH, [{ id: 'h1', date: today, title: 'Antes' }, { id: 'h0', date: '2020-01-01', title: 'Viejo' }]);
    await run(driver, "filter.karmicos = true; document.getElementById('search').value = 'nada';");
    await driver.findElement({ id: 'f-title' }).sendKeys('Recién escrito');
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => (await editorView(driver)).state?.startsWith('✓ Guardado como sueño nuevo'), UI_WAIT);
    const id = await driver.executeScript("return dreams.find((d) => d.title === 'Recién escrito').id");
    assert.deepEqual(await driver.executeScript(`return [...document.querySelectorAll('#hoy-list .card.entry.just-saved')]
      .map((c) => [c.dataset.id, c.querySelector('.e-title').textContent])`), [[id, 'Recién escrito']]);
    await driver.findElement({ id: 'ed-state-link' }).click();
    await driver.wait(async () => driver.executeScript(`const a = document.activeElement;
      return a.matches('#diario-list .card.entry.just-saved') && a.querySelector('.e-title').textContent === 'Recién escrito'`), UI_WAIT);
    const got = await driver.executeScript(`return [document.querySelector('.screen.active').id, filter.day, filter.karmicos,
      document.getElementById('search').value, [...document.querySelectorAll('#diario-list .e-title')].map((e) => e.textContent).sort()]`);
    assert.deepEqual(got, ['diario', today, false, '', ['Antes', 'Recién escrito']]);
  });
});

describe('a dream half written', () => {
  it('is back after the program is killed, with a line saying so, in each profile; discarded, it can be taken back; saved, it is gone', async () => {
    const first = await launch();
    const dirs = first.dirs;
    let app = first;
    try {
      let { driver } = app;
      await started(driver);
      await run(driver, "await createProfile('Ana'); dreams = [{ id: 'ana1', date: '2024-04-04', title: 'El faro de Ana', body: '<p>Luz.</p>' }]; await saveDreams(); renderHoy();");
      await clickSteady(driver, { css: '#hoy-list .card.entry' });
      await driver.findElement({ id: 'f-body' }).sendKeys(' Y un barco.');
      await driver.wait(async () => ((await readDatabase(driver)).dj_Ana_draft || '').includes('Y un barco.'), UI_WAIT);
      await run(driver, "await switchProfile('default');");
      await driver.findElement({ id: 'f-title' }).sendKeys('A medio escribir');
      await driver.findElement({ id: 'f-body' }).sendKeys('Había una escalera');
      await clickSteady(driver, { xpath: "//div[@id='sym-palette']/button[normalize-space()='agua']" });
      await clickSteady(driver, { xpath: "//div[@id='onirico-row']/button[normalize-space()='Visión']" });
      // Written as it is typed: the last change goes to disk within a second by the page's clock.
      const draft = (timers) => timers.filter((t) => t.name === '_persistDraft');
      assert.ok(draft(await pendingTimers(driver)).every((t) => t.in <= 1000), 'the draft waits more than a second');
      await advance(driver, 1000);
      assert.deepEqual(draft(await pendingTimers(driver)), []);
      await driver.wait(async () => {
        const d = JSON.parse((await readDatabase(driver)).dj_default_draft || 'null');
        return d && d.body.includes('Había una escalera') && d.onirico.vision === true;
      }, UI_WAIT);
      await app.kill();

      app = new App(dirs);
      await app.start();
      driver = app.driver;
      await started(driver);
      await driver.wait(async () => (await editorView(driver)).restored !== null, UI_WAIT);
      let v = await editorView(driver);
      assert.deepEqual([v.editing, v.title, v.body, v.restored, v.active],
        [null, 'A medio escribir', 'Había una escalera', 'Hemos recuperado el sueño que estabas escribiendo. Aún no está guardado.', 'f-title']);
      assert.deepEqual(await driver.executeScript(`return [draftSyms, draftOnirico.vision, dreams.length,
        document.getElementById('save-btn-main').classList.contains('unsaved')]`), [['agua'], true, 0, true]);

      // Discarded: a blank form, the draft gone from disk, and a way back.
      await driver.findElement({ css: '#ed-restored button' }).click();
      v = await editorView(driver);
      assert.deepEqual([v.title, v.restored, v.offer], ['', null, 'Borrador descartadoDeshacer']);
      await driver.wait(async () => (await readDatabase(driver)).dj_default_draft === undefined, UI_WAIT);
      await driver.findElement({ id: 'ed-offer-btn' }).click();
      assert.equal((await editorView(driver)).title, 'A medio escribir');
      await driver.wait(async () => (await readDatabase(driver)).dj_default_draft !== undefined, UI_WAIT);
      await driver.findElement({ id: 'save-btn-main' }).click();
      await driver.wait(async () => (await storedDreams(driver)).length === 1, UI_WAIT);
      await driver.wait(async () => (await readDatabase(driver)).dj_default_draft === undefined, UI_WAIT, 'the draft of a saved dream');
      assert.deepEqual((await storedDreams(driver)).map((d) => [d.title, d.syms, d.vision]), [['A medio escribir', ['agua'], true]]);

      // The other profile's draft edits its stored dream.
      await run(driver, "await switchProfile('Ana');");
      await driver.wait(async () => (await editorView(driver)).restored !== null, UI_WAIT);
      v = await editorView(driver);
      assert.deepEqual([v.editing, v.mode, v.restored], ['ana1', 'Editando «El faro de Ana» · 4 de abril de 2024',
        'Hemos recuperado los cambios que no habías guardado en este sueño.']);
      assert.ok(v.body.includes('Luz.') && v.body.includes('Y un barco.'), v.body);
      assert.equal((await storedDreams(driver, 'Ana'))[0].body, '<p>Luz.</p>');
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });

  it('typed just before the window is closed, is back at the next start', async () => {
    let app = await launch();
    const dirs = app.dirs;
    try {
      await started(app.driver);
      await app.driver.findElement({ id: 'f-title' }).sendKeys('Cerrado enseguida');
      await app.driver.findElement({ id: 'f-body' }).sendKeys('Sin esperar a nada.');
      // Closed the way the window manager's close button does, at once.
      execFileSync(CLOSER, ['Velune · diario de sueños', '1200', '750', '800', '600']);
      // The program ends by itself, as it does for a person.
      await waitFor(() => !app.appPid(), 15000).catch(() => {});
      assert.equal(app.appPid(), undefined, 'the program ended with its window');
      // It waited for the page's answer, not for its time limit.
      assert.deepEqual(app.events().filter((e) => /^close/.test(e)), []);
      await app.quit();
      app = new App(dirs);
      await app.start();
      await started(app.driver);
      await app.driver.wait(async () => (await editorView(app.driver)).restored !== null, UI_WAIT);
      const v = await editorView(app.driver);
      assert.deepEqual([v.title, v.body], ['Cerrado enseguida', 'Sin esperar a nada.']);
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });

  it('kept in Web Storage by a run without the database, comes back once the database is there', async () => {
    let app = await launch({ prelude: "Object.defineProperty(window, 'indexedDB', { value: { open() { throw new Error('sin base'); } } });" });
    const dirs = app.dirs;
    try {
      await started(app.driver);
      assert.equal(await app.driver.executeScript('return storage.backend'), 'localstorage');
      await app.driver.findElement({ id: 'f-title' }).sendKeys('Sin base de datos');
      await app.driver.wait(async () => (await app.driver.executeScript("return localStorage.getItem('dj_default_draft') || ''")).includes('Sin base de datos'), UI_WAIT);
      await app.quit();
      app = new App(dirs);
      await app.start();
      await started(app.driver);
      await app.driver.wait(async () => (await editorView(app.driver)).restored !== null, UI_WAIT);
      assert.equal((await editorView(app.driver)).title, 'Sin base de datos');
      const got = await run(app.driver, `return [storage.backend, Object.keys(localStorage).filter((k) => k.startsWith('dj_')),
        JSON.parse((await storage.get('dj_default_draft')).value).title];`);
      assert.deepEqual(got, ['indexeddb', [], 'Sin base de datos']);
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });
});

describe('the editor on screen', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  // One bar at the bottom of the editor in every width, its save button
  // inside the window.
  for (const width of [900, 901]) {
    it(`shows one save button, inside the window, at ${width} px`, async () => {
      await driver.manage().window().setRect({ width, height: 700 });
      await driver.wait(async () => (await driver.executeScript('return innerWidth')) === width, 5000);
      const got = await driver.executeScript(`document.getElementById('hoy').scrollTop = 0;
        const shown = [...document.querySelectorAll('#hoy .save-btn')].filter((b) => b.getClientRects().length > 0);
        const r = shown[0].getBoundingClientRect();
        return [shown.map((b) => b.id), r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth];`);
      assert.deepEqual(got, [['save-btn-main'], true]);
    });
  }

  it('looks right empty, with dreams, with a dream open, in both themes and narrow', async () => {
    const today = await driver.executeScript('return todayISO()');
    const shots = [
      ['empty', 1200, 'dark', 'dreams = []; await saveDreams(); renderHoy();'],
      ['dreams', 1200, 'dark', `dreams = [
        { id: '1', date: '${today}', title: 'El faro bajo el agua', body: '<p>Bajaba por una escalera de caracol y el mar respiraba conmigo, lento, como un animal dormido.</p>',
          syms: ['agua', 'umbral', 'luz', 'casa'], personajes: ['madre', 'desconocido', 'niño/a'], tipo5: 'paz', tipo5mix: ['paz'], polo: 'pura', claridad: 3, impacto: 2, sueno: true, vision: true },
        { id: '2', date: '${today}', title: 'Tren nocturno', body: '<p>Nadie bajaba en la última estación; las ventanillas eran espejos.</p>',
          syms: ['camino'], tipo5: 'ira', polo: 'bloqueo', karmico: true, recurrente: true, astral: true },
        { id: '3', date: '${today}', title: '', body: '<p>Solo recuerdo una campana bajo la nieve.</p>', luminoso: true, mensaje: true }];
        await saveDreams(); renderHoy(); document.getElementById('hoy').scrollTop = 99999;`],
      ['open', 1200, 'dark', "openEditor('1');"],
      ['open', 1200, 'light', "setAppTheme('light', false); openEditor('2');"],
      ['dreams', 1200, 'light', "renderHoy(); document.getElementById('hoy').scrollTop = 99999;"],
      ['narrow', 850, 'light', "document.getElementById('hoy').scrollTop = 0;"],
      ['narrow', 850, 'dark', "setAppTheme('dark', false); document.getElementById('hoy').scrollTop = 700;"],
    ];
    for (const [name, width, theme, code] of shots) {
      await driver.manage().window().setRect({ width, height: 750 });
      await driver.wait(async () => (await driver.executeScript('return innerWidth')) === width, 5000);
      await run(driver, code);
      // What opening a dream brings a moment later (its intention banner),
      // the scroll to it, the idle work.
      await advance(driver, 100);
      await scrollStill(driver, 'hoy');
      await settled(driver);
      const scroll = await driver.executeScript('const e = document.scrollingElement; return e.scrollHeight > innerHeight || e.scrollWidth > innerWidth');
      assert.equal(scroll, false, `${name}: the page scrolls`);
      await app.screenshot(join(SHOTS, `today-${name}-${theme}-${width}.png`));
    }
  });
});
