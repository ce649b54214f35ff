// The settings screen, the legal documents and the audio player, in the
// real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, removeHome, makeHome, App, ROOT } from '../support/app.mjs';
import { run, started, startFlow, answer, flowEnd, readDatabase, breakDatabase, settled, UI_WAIT } from '../support/page.mjs';

const SHOTS = join(ROOT, 'build', 'screenshots');
mkdirSync(SHOTS, { recursive: true });

let app;
let driver;
before(async () => { app = await launch(); driver = app.driver; await started(driver); });
after(async () => { await app.quit(); removeHome(app.dirs); });

const FRESH = `symbols = DEFAULT_SYMS.map((name) => ({ name, evoc: '', source: 'default' }));
  people = DEFAULT_PEOPLE.map((name) => ({ name, source: 'default' })); await saveSymbols(); await savePeople();`;

// Hands a file to the notes import as the file chooser would; the count line.
async function importFile(name, text) {
  return run(driver, `
    const input = document.getElementById('dict-file');
    const data = new DataTransfer();
    data.items.add(new File([args[1]], args[0]));
    input.files = data.files;
    await importDict({ target: input });
    return [document.getElementById('dict-stat').textContent, input.value];`, name, text);
}
const pasteNotes = (text) => run(driver, `document.getElementById('dictpaste').value = args[0]; await importDictPaste();
  return [document.getElementById('dict-stat').textContent, document.getElementById('dictpaste').value];`, text);
const evoc = (name) => driver.executeScript('return findSym(arguments[0])?.evoc ?? null', name);

describe('the notes of the symbols', () => {
  it('reads one "name, note" per line: commas after the first belong to the note; lines without both count nothing', async () => {
    await run(driver, FRESH);
    const cases = [
      ['bosque, el territorio de lo desconocido, y más', '1 nota añadida.', ['bosque', 'el territorio de lo desconocido, y más']],
      ['agua,\n,nota\nluna', '0 notas añadidas.', ['agua', '']],
      ['luna, primera\r\nluna, segunda', '2 notas añadidas.', ['luna', 'segunda']],
      ['"comillas", "sin sentido especial"', '1 nota añadida.', ['"comillas"', '"sin sentido especial"']],
      ['', '0 notas añadidas.', null],
    ];
    for (const [text, stat, check] of cases) {
      assert.deepEqual(await pasteNotes(text), [stat, ''], text);
      if (check) assert.equal(await evoc(check[0]), check[1], text);
    }
  });

  it('takes JSON arrays and objects from a .json, .csv or .txt file alike; numbers become text, other values are skipped', async () => {
    await run(driver, FRESH);
    const array = JSON.stringify([{ symbol: 'faro', significado: 'guía' }, { simbolo: '', name: 'ola', evoc: 'vaivén' },
      { name: 7, nota: 42 }, { name: { x: 1 }, nota: 'no' }, { name: 'sinnota', nota: ['x'] }, 'texto suelto', null]);
    const object = JSON.stringify({ llave: 'apertura', cero: 0, anidado: { a: 1 }, lista: [1] });
    const cases = [
      ['notas.json', array, '3 notas añadidas.', { faro: 'guía', ola: 'vaivén', 7: '42' }],
      ['notas.csv', object, '2 notas añadidas.', { llave: 'apertura', cero: '0' }],
      ['notas.txt', array, '3 notas añadidas.', { faro: 'guía' }],
      ['valor.json', '"bosque, una cadena JSON"', 'Este archivo no se ha leído: es JSON, pero no una lista ni un objeto de notas.', {}],
      ['valor.json', '12', 'Este archivo no se ha leído: es JSON, pero no una lista ni un objeto de notas.', {}],
      ['lineas.txt', 'río, corriente\nmar, hondura', '2 notas añadidas.', { río: 'corriente', mar: 'hondura' }],
    ];
    for (const [name, text, stat, notes] of cases) {
      assert.deepEqual(await importFile(name, text), [stat, ''], name);
      for (const [sym, note] of Object.entries(notes)) assert.equal(await evoc(sym), note, `${name}: ${sym}`);
    }
    assert.equal(await evoc('sinnota'), null);
    assert.equal(await evoc('anidado'), null);
  });

  it('gives a base symbol named in another case the note, keeping its own name and tag', async () => {
    await run(driver, FRESH + " go('ajustes');");
    await pasteNotes('Bosque, lo desconocido');
    const row = await driver.executeScript(`return [...document.querySelectorAll('#lib-list .libitem')]
      .map((r) => [r.querySelector('.lib-name').textContent, r.querySelector('.lib-tag').textContent]).find((r) => r[0].toLowerCase() === 'bosque')`);
    assert.deepEqual(row, ['bosque', 'base']);
    assert.equal(await evoc('bosque'), 'lo desconocido');
    const db = await readDatabase(driver);
    assert.equal(JSON.parse(db.dj_default_symbols).find((s) => s.name === 'bosque').evoc, 'lo desconocido');
  });
});

describe('the notes of the symbols, when something goes wrong', () => {
  it('says why a file too large is refused, and merges a file of 40,000 notes without holding the page', async () => {
    await run(driver, FRESH);
    assert.deepEqual(await run(driver, `
      const input = document.getElementById('dict-file');
      const data = new DataTransfer();
      data.items.add(new File(['x'.repeat(21 * 1024 * 1024)], 'enorme.txt'));
      input.files = data.files;
      await importDict({ target: input });
      return [document.getElementById('dict-stat').textContent, input.value];`),
    ['Este archivo no se ha leído: ocupa más de 20 MB, y un archivo de notas es mucho más pequeño.', '']);
    const lines = Array.from({ length: 40000 }, (_, i) => `símbolo ${i}, nota ${i}`).join('\n') + '\nBOSQUE, la última';
    const t0 = Date.now();
    assert.deepEqual(await importFile('muchas.csv', lines), ['40.001 notas añadidas.', '']);
    const ms = Date.now() - t0;
    assert.ok(ms < 10000, `took ${ms} ms`);
    assert.equal(await evoc('símbolo 39999'), 'nota 39999');
    assert.equal(await evoc('bosque'), 'la última');
    assert.equal(await driver.executeScript("return symbols.filter((s) => s.name.toLowerCase() === 'bosque').length"), 1);
    await run(driver, FRESH);
  });

  it('never says notes were added when they could not be stored, and keeps the pasted text', async () => {
    const own = await launch();
    try {
      await started(own.driver);
      await breakDatabase(own.driver);
      const got = await run(own.driver, `document.getElementById('dictpaste').value = 'faro, guía'; await importDictPaste();
        return [document.getElementById('dict-stat').textContent, document.getElementById('dictpaste').value];`);
      assert.deepEqual(got, ['No se han podido guardar las notas en este dispositivo: inténtalo de nuevo en un momento.', 'faro, guía']);
    } finally {
      await own.quit();
      removeHome(own.dirs);
    }
  });
});

describe('the libraries', () => {
  const rows = (id) => driver.executeScript(`return [...document.querySelectorAll('#${id} .libitem')]
    .map((r) => [r.querySelector('.lib-name').textContent, r.querySelector('.lib-tag').textContent])`);

  it('lists in Spanish order with their sources; adding a name that exists in any case adds nothing; removing takes every case', async () => {
    await run(driver, `symbols = [{ name: 'ñu', evoc: '', source: 'custom' }, { name: 'Agua', evoc: '', source: 'default' },
      { name: 'nube', evoc: 'x', source: 'dict' }, { name: 'AGUA', evoc: '', source: 'custom' }, { name: 'árbol', evoc: '', source: 'custom' }];
      await saveSymbols(); go('ajustes'); document.getElementById('lib-list').closest('details').open = true;`);
    assert.deepEqual(await rows('lib-list'), [['Agua', 'base'], ['AGUA', 'tuyo'], ['árbol', 'tuyo'], ['nube', 'nota'], ['ñu', 'tuyo']]);
    await driver.findElement({ id: 'lib-add' }).sendKeys('agua', '\uE007');
    await driver.wait(async () => (await driver.executeScript("return document.getElementById('lib-add').value")) === '', UI_WAIT);
    assert.equal((await rows('lib-list')).length, 5);
    assert.equal(await driver.executeScript("return document.getElementById('lib-add').value"), '');
    await driver.findElement({ xpath: "//div[@id='lib-list']//div[span[text()='Agua']]/button" }).click();
    await driver.wait(async () => (await rows('lib-list')).length === 3, UI_WAIT);
    assert.deepEqual((await rows('lib-list')).map((r) => r[0]), ['árbol', 'nube', 'ñu']);
    await run(driver, "document.getElementById('lib-add').value = '  luna  '; await addLibFromInput();");
    assert.ok((await rows('lib-list')).some((r) => r[0] === 'luna' && r[1] === 'tuyo'));
  });

  it('does the same for people, with a dream keeping the tags of removed entries', async () => {
    await run(driver, `people = [{ name: 'madre', source: 'default' }, { name: 'Madre', source: 'custom' }, { name: 'tía', source: 'custom' }];
      dreams = [{ id: 'p', date: '2024-01-01', title: 't', personajes: ['madre'] }]; await savePeople(); await saveDreams(); renderAjustes();`);
    assert.deepEqual(await rows('people-list'), [['madre', 'base'], ['Madre', 'tuyo'], ['tía', 'tuyo']]);
    await run(driver, "await removePeopleLib('MADRE'); document.getElementById('people-add').value = 'Tía'; await addPeopleLib();");
    assert.deepEqual(await rows('people-list'), [['tía', 'tuyo']]);
    assert.deepEqual(await driver.executeScript('return dreams[0].personajes'), ['madre']);
  });

  it('shows hostile names as text and removes them by their exact name', async () => {
    const alerts = app.alerts().length;
    const names = [`"><img src=x onerror=alert(1)>`, `');alert(2);//`, 'a\\b'];
    await run(driver, `symbols = args[0].map((name) => ({ name, evoc: '', source: 'custom' })); await saveSymbols(); renderAjustes();`, names);
    assert.deepEqual((await rows('lib-list')).map((r) => r[0]).sort(), [...names].sort());
    for (const name of names) {
      await driver.executeScript(`[...document.querySelectorAll('#lib-list .libitem')].find((r) => r.querySelector('.lib-name').textContent === arguments[0]).querySelector('button').click()`, name);
      await driver.wait(async () => !(await rows('lib-list')).some((r) => r[0] === name), UI_WAIT);
    }
    assert.equal(await driver.executeScript('return document.querySelectorAll("#ajustes img").length'), 1, 'only the emblem');
    assert.deepEqual(app.alerts().slice(alerts), []);
  });
});

describe('the statistics and the profiles', () => {
  it('counts one as one and more as many, in the statistics line and the profile footer', async () => {
    await run(driver, `dreams = [{ id: 'u', date: '2024-01-01', title: 'uno' }]; symbols = [{ name: 's', evoc: '', source: 'custom' }];
      people = [{ name: 'p', source: 'custom' }]; await saveDreams(); await saveSymbols(); await savePeople(); await renderAjustes();`);
    const got = await driver.executeScript(`return [document.getElementById('data-stat').textContent,
      document.querySelector('#profiles-ui .prof-foot').textContent]`);
    assert.deepEqual(got, ['1 sueño · 1 símbolo · 1 personaje', 'Perfil activo: Principal · 1 sueño']);
    await run(driver, `dreams.push({ id: 'd2', date: '2024-01-02', title: 'dos' }); symbols.push({ name: 't', evoc: '', source: 'custom' });
      people.push({ name: 'q', source: 'custom' }); await saveDreams(); await saveSymbols(); await savePeople(); await renderAjustes();`);
    assert.deepEqual(await driver.executeScript(`return [document.getElementById('data-stat').textContent,
      document.querySelector('#profiles-ui .prof-foot').textContent]`), ['2 sueños · 2 símbolos · 2 personajes', 'Perfil activo: Principal · 2 sueños']);
  });

  it('offers to delete only a profile other than the main one', async () => {
    await run(driver, 'await renderAjustes();');
    assert.equal(await driver.executeScript("return document.querySelector('#profiles-ui .prof-delete')"), null);
    await run(driver, "await createProfile('Otro «perfil»'); await renderAjustes();");
    assert.equal(await driver.executeScript("return document.querySelector('#profiles-ui .prof-delete').textContent"), 'Borrar perfil «Otro «perfil»»');
    await run(driver, "await switchProfile('default');");
  });
});

describe('what Ajustes says, profile by profile', () => {
  it('a line about one profile\'s copy or book is not shown in another\'s Ajustes, and comes back with its own', async () => {
    const dirs = makeHome();
    const chosen = join(dirs.home, 'copia.json');
    const own = new App(dirs, { env: { VELUNE_AUTOMATION_SAVE_DIALOG: chosen } });
    await own.start();
    const d = own.driver;
    const lines = () => d.executeScript("return ['export-stat', 'carry-stat', 'dict-stat', 'lock-note'].map((id) => document.getElementById(id).textContent)");
    try {
      await started(d);
      await run(d, "dreams.push({ id: 'p1', date: '2024-01-01', title: 'Del perfil principal' }); await saveDreams(); go('ajustes');");
      await run(d, 'await exportData();');
      await run(d, "await exportBook('2020-01-01', '2020-01-31');");
      await run(d, "document.getElementById('dictpaste').value = 'bosque, lo desconocido'; await importDictPaste();");
      await run(d, `openLockForm('protect'); document.getElementById('lock-new').value = 'una noche larga';
        document.getElementById('lock-repeat').value = 'otra noche'; await submitProtect();`);
      const principal = await lines();
      assert.equal(principal[3], 'Las dos contraseñas no coinciden.');
      assert.equal(principal[0], `Copia guardada en ${chosen}.`);
      assert.equal(principal[1], 'No hay sueños del 1 de enero al 31 de enero de 2020.');
      assert.match(principal[2], /añadida/);

      await run(d, "await createProfile('Lucía'); go('ajustes');");
      assert.deepEqual(await lines(), ['', '', '', ''], 'Lucía\'s Ajustes speaks of Principal');
      await run(d, "await switchProfile('default'); go('ajustes');");
      // The passphrase form and its note are closed by a switch; the other lines come back.
      assert.deepEqual((await lines()).slice(0, 3), principal.slice(0, 3), 'Principal\'s lines did not come back');
    } finally {
      await own.quit();
      removeHome(dirs);
    }
  });

  it('offers the book of the whole diary, or of its last twelve months when it is longer, until the person picks dates', async () => {
    const own = await launch();
    const d = own.driver;
    const iso = (t) => `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, '0')}-${String(t.getDate()).padStart(2, '0')}`;
    const now = new Date();
    const today = iso(now);
    const yearAgo = iso(new Date(now.getFullYear() - 1, now.getMonth(), now.getDate() + 1));
    const monthsAgo = iso(new Date(now.getFullYear(), now.getMonth() - 3, 10));
    const period = () => d.executeScript("return [document.getElementById('book-from').value, document.getElementById('book-to').value]");
    try {
      await started(d);
      const cases = [
        { name: 'Corto', nights: [monthsAgo, today], want: [monthsAgo, today] },
        { name: 'Largo', nights: ['2019-03-02', monthsAgo], want: [yearAgo, today] },
        { name: 'Vacío', nights: [], want: [today, today] },
      ];
      for (const c of cases) {
        await run(d, `await createProfile(args[0]);
          for (const [i, date] of args[1].entries()) dreams.push({ id: 'b' + i, date, title: 'Noche ' + i });
          await saveDreams(); await switchProfile('default'); await switchProfile(args[0]);`, c.name, c.nights);
        await d.wait(async () => JSON.stringify(await period()) === JSON.stringify(c.want), UI_WAIT,
          `${c.name}: offered ${JSON.stringify(await period())}, not ${JSON.stringify(c.want)}`);
      }
      // Dates the person picked stay through a switch.
      await run(d, "go('ajustes'); document.getElementById('book-from').value = '2024-02-01';");
      await run(d, "await switchProfile('Corto');");
      assert.deepEqual(await period(), ['2024-02-01', today]);
    } finally {
      await own.quit();
      removeHome(own.dirs);
    }
  });
});

describe('links and documents', () => {
  it('opens every web link of the maker and support cards in the system browser', async () => {
    await driver.executeScript("go('ajustes')");
    const links = await driver.executeScript(`return [...document.querySelectorAll('#card-maker a, #card-support a')].map((a) => [a.textContent, a.getAttribute('href'), a.target])`);
    assert.equal(links.length, 4);
    assert.ok(links.every(([, href, target]) => /^https:\/\//.test(href) && target === '_blank'), JSON.stringify(links));
    assert.deepEqual(links.map((l) => l[0]), [await driver.executeScript("return new URL(document.querySelector('#card-maker a').href).host"),
      'Descubre la Escuela Morvane ›', '💳 Tarjeta', '💵 PayPal']);
    for (let i = 0; i < links.length; i++) {
      await driver.executeScript("document.querySelectorAll('#card-maker a, #card-support a')[arguments[0]].click()", i);
      await driver.wait(async () => app.opened().includes(links[i][1]), UI_WAIT, `${links[i][1]} did not reach the browser`);
    }
    assert.equal(await driver.getCurrentUrl(), 'velune://localhost/');
  });

  it('opens both legal documents with their titles in the modal, and "Cerrar" closes it', async () => {
    for (const [link, title] of [['condiciones', 'Condiciones de Uso'], ['privacidad', 'Política de Privacidad']]) {
      await driver.executeScript(`[...document.querySelectorAll('#ajustes .set-row a[data-action="mostrarLegal"]')].find((a) => a.dataset.arg === arguments[0]).click()`, link);
      await driver.wait(async () => (await driver.executeScript("return document.querySelector('#legal-content h3')?.textContent")) === title, UI_WAIT);
      const shown = await driver.executeScript(`return [document.getElementById('modal-legal').classList.contains('open'), document.getElementById('legal-title').textContent,
        document.querySelectorAll('#legal-content h4').length]`);
      assert.deepEqual(shown.slice(0, 2), [true, 'Velune - Diario de sueños']);
      assert.equal(shown[2], link === 'condiciones' ? 6 : 4);
      await driver.findElement({ css: '#modal-legal .legal-close' }).click();
      assert.equal(await driver.executeScript("return document.getElementById('modal-legal').classList.contains('open')"), false);
    }
    assert.equal(await driver.getCurrentUrl(), 'velune://localhost/');
  });

  it('shows "Invocando documento..." first, and the error line when the document cannot be fetched', async () => {
    const got = await run(driver, `
      const real = window.fetch;
      let release;
      window.fetch = () => new Promise((r) => { release = () => r(new Response('', { status: 500 })); });
      const opening = mostrarLegal('privacidad');
      const placeholder = document.getElementById('legal-content').textContent;
      release();
      await opening;
      window.fetch = real;
      const error = document.getElementById('legal-content').textContent;
      cerrarLegal();
      return [placeholder, error];`);
    assert.deepEqual(got, ['Invocando documento...', 'Error en la carga: No se pudo acceder al documento.']);
  });
});

describe('the audio player', () => {
  const cards = () => driver.executeScript(`return [...document.querySelectorAll('#audios-body .track')].map((c) => ({
    name: c.querySelector('.track-name').textContent, line: c.querySelector('.track-line').textContent,
    label: c.querySelector('.play-btn').getAttribute('aria-label'), off: c.querySelector('.play-btn').disabled,
    summary: c.querySelector('summary').textContent, url: c.querySelector('input').value, here: Boolean(c.querySelector('.track-here')) }))`);

  it('shows the three tracks with their lines and default addresses, and makes no request before play', async () => {
    const requests = app.requests().length;
    await run(driver, "cfg.trackUrls = {}; await saveCfg(); go('audios');");
    const c = await cards();
    assert.deepEqual(c.map((x) => [x.name, x.line]), [
      ['Relajación consciente', 'Alfa · batido 10 Hz · 250–260 Hz'],
      ['Viajes astrales', 'Theta alto · batido 7 Hz · 210–217 Hz'],
      ['Sueño profundo', 'Delta · batido 2 Hz · 100–102 Hz']]);
    assert.deepEqual(c.map((x) => x.url.split('/').pop()), ['alpha-250-260.mp3', 'theta-alto-210-217.mp3', 'delta-100-102.mp3']);
    assert.ok(c.every((x) => x.label === 'Reproducir' && x.summary === 'Cambiar enlace'));
    assert.deepEqual(app.requests().slice(requests).filter((u) => !/^(velune:|data:)/.test(u)), []);
  });

  it('an address that cannot be reached plays the track made here, both carriers, one per ear', async () => {
    await driver.findElement({ css: '#audios-body .track:nth-of-type(2) .play-btn' }).click();
    await driver.wait(async () => driver.executeScript('return audioTone !== null'), UI_WAIT, 'no track was made here');
    const graph = await driver.executeScript(`return [audioPlaying, audioEl, audioTone.left.frequency.value, audioTone.right.frequency.value,
      audioTone.gain.gain.value <= 0.16]`);
    assert.deepEqual(graph, ['theta-alto', null, 210, 217, true]);
    const c = await cards();
    assert.deepEqual([c[1].label, c[1].here], ['Pausar', true]);
  });

  it('plays one track at most; another one stops the first; the same button stops it', async () => {
    await driver.findElement({ css: '#audios-body .track:nth-of-type(3) .play-btn' }).click();
    await driver.wait(async () => (await driver.executeScript('return audioTone && audioTone.id')) === 'delta-2', UI_WAIT);
    assert.deepEqual((await cards()).map((x) => x.label), ['Reproducir', 'Reproducir', 'Pausar']);
    await driver.findElement({ css: '#audios-body .track:nth-of-type(3) .play-btn' }).click();
    assert.deepEqual(await driver.executeScript('return [audioPlaying, audioEl, audioTone]'), [null, null, null]);
  });

  it('keeps playing across screens and stops on a profile switch', async () => {
    await driver.executeScript("toggleTrack('alpha')");
    await driver.executeScript("go('diario')");
    assert.equal(await driver.executeScript('return audioPlaying'), 'alpha');
    await run(driver, "await switchProfile('default');");
    assert.deepEqual(await driver.executeScript('return [audioPlaying, audioEl, audioTone]'), [null, null, null]);
  });

  it('an address is kept per profile; saved empty it falls back to the default; saving stops the track that plays', async () => {
    await run(driver, "go('audios'); toggleTrack('alpha');");
    await driver.executeScript("document.getElementById('url-alpha').value = '  https://mi-hosting.example/alpha.mp3 '");
    await run(driver, "await setTrackUrl('alpha');");
    assert.equal(await driver.executeScript('return audioPlaying'), null);
    assert.equal((await cards())[0].url, 'https://mi-hosting.example/alpha.mp3');
    assert.equal(JSON.parse((await readDatabase(driver)).dj_default_cfg).trackUrls.alpha, 'https://mi-hosting.example/alpha.mp3');
    await run(driver, "await createProfile('Oyente'); go('audios');");
    assert.match((await cards())[0].url, /alpha-250-260\.mp3$/);
    await run(driver, "await switchProfile('default'); go('audios'); document.getElementById('url-alpha').value = ''; await setTrackUrl('alpha');");
    const c = await cards();
    assert.match(c[0].url, /alpha-250-260\.mp3$/);
    assert.equal(c[0].summary, 'Cambiar enlace');
  });
});

describe("a person's own audio address", () => {
  it('reads which addresses a policy lets play', async () => {
    const policy = "default-src 'self'; media-src 'self' blob: https://audio.example/base/ https://own.example:8443/a.mp3 *.pod.example";
    // [policy, address, allowed]
    const cases = [
      [policy, 'https://audio.example/base/alpha.mp3', true],
      [policy, 'https://AUDIO.example/base/sub/x.mp3', true],
      [policy, 'https://audio.example/other/alpha.mp3', false],
      [policy, 'http://audio.example/base/alpha.mp3', false],
      [policy, 'https://own.example:8443/a.mp3', true],
      [policy, 'https://own.example/a.mp3', false],
      [policy, 'https://own.example:8443/a.mp3.evil', false],
      [policy, 'velune://localhost/x.mp3', true],
      [policy, 'https://cdn.pod.example/x.mp3', false], // a bare host takes the page's scheme
      ["media-src 'self' blob: https:", 'https://mi-hosting.example/alpha.mp3', true],
      ["default-src 'self'", 'https://mi-hosting.example/alpha.mp3', false],
      ["media-src 'none'", 'https://mi-hosting.example/alpha.mp3', false],
      ['', 'https://mi-hosting.example/alpha.mp3', true],
      [policy, 'https://', false], // not an address at all
    ];
    const got = await driver.executeScript('return arguments[0].map(([p, a]) => _sourcesAllow(_mediaSourcesOf(p), a))', cases);
    assert.deepEqual(got, cases.map((c) => c[2]));
  });

  it('asks the host to allow a saved address, and says once in its card that it plays after a restart', async () => {
    const save = (id, address, { loaded = "'self' blob: https://audio.example/base/", refuse = false, bridge = true } = {}) => run(driver, `
      const [id, address, loaded, refuse, bridge] = args;
      window.__asked = [];
      const real = [window._mediaBridge, window._documentMediaSources];
      window._mediaBridge = () => (bridge ? { allow: async (u) => { __asked.push(u); if (refuse) throw new Error('no'); } } : null);
      window._documentMediaSources = async () => loaded.split(' ');
      try {
        go('audios');
        document.getElementById('url-' + id).value = address;
        await setTrackUrl(id);
        renderAudios();
      } finally { [window._mediaBridge, window._documentMediaSources] = real; }
      const card = document.getElementById('url-' + id).closest('.track');
      return { asked: __asked, line: card.querySelector('.track-later')?.textContent ?? null, saved: cfg.trackUrls[id] };`,
    id, address, loaded, refuse, bridge);
    const LINE = 'Este enlace sonará cuando vuelvas a abrir Velune.';
    await run(driver, "await switchProfile('default'); cfg.trackUrls = {}; await saveCfg();");
    // [track, typed, options, asked, line]
    const cases = [
      ['alpha', ' https://mi-hosting.example/alpha.mp3 ', {}, ['https://mi-hosting.example/alpha.mp3'], LINE],
      ['theta-alto', 'https://audio.example/base/mio.mp3', {}, ['https://audio.example/base/mio.mp3'], null],
      ['delta-2', 'https://mi-hosting.example/delta.mp3', { refuse: true }, ['https://mi-hosting.example/delta.mp3'], null],
      ['delta-2', 'https://mi-hosting.example/delta.mp3', { bridge: false }, [], null],
      ['alpha', '', {}, [], null],
    ];
    for (const [id, typed, options, asked, line] of cases) {
      const got = await save(id, typed, options);
      assert.deepEqual([got.asked, got.line, got.saved], [asked, line, typed.trim()], `${id} ← «${typed}»`);
    }
    // The line belongs to the address that was saved, not to the track.
    await save('alpha', 'https://mi-hosting.example/alpha.mp3');
    await run(driver, "await switchProfile('default'); go('audios');");
    assert.equal(await driver.executeScript("return document.querySelector('#audios-body .track-later')?.textContent ?? null"), LINE);
    await run(driver, "cfg.trackUrls = {}; await saveCfg(); renderAudios();");
    assert.equal(await driver.executeScript("return document.querySelectorAll('#audios-body .track-later').length"), 0);
  });
});

describe('on screen', () => {
  it('looks right: settings in two columns and one, the legal modal in both themes, a track playing', async () => {
    const shots = [
      ['settings', 1200, 'dark', "go('ajustes'); document.querySelectorAll('#ajustes details').forEach((d) => d.open = true);"],
      ['settings', 850, 'light', "document.getElementById('ajustes').scrollTop = 600;"],
      ['legal', 1200, 'dark', "setAppTheme('dark', false); await mostrarLegal('condiciones');"],
      ['legal', 1200, 'light', "setAppTheme('light', false); await mostrarLegal('privacidad');"],
      ['audios', 1200, 'dark', "cerrarLegal(); setAppTheme('dark', false); go('audios'); toggleTrack('theta-alto');"],
    ];
    for (const [name, width, theme, code] of shots) {
      await driver.manage().window().setRect({ width, height: 750 });
      await driver.wait(async () => (await driver.executeScript('return innerWidth')) === width, 5000);
      await run(driver, code);
      await settled(driver);
      await app.screenshot(join(SHOTS, `${name}-${theme}-${width}.png`));
    }
    await run(driver, "stopTrack(); setAppTheme('dark', false);");
    await driver.manage().window().setRect({ width: 1200, height: 750 });
  });
});
