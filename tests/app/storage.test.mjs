// A diary that never loses a word: where it is stored, how older layouts
// move over, what happens to values that cannot be read, and the races
// between loading a profile and writing to it. In the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { App, launch, makeHome, removeHome, BINARY } from '../support/app.mjs';
import { run, started, readDatabase, readStores, breakDatabase, advance, settled, UI_WAIT } from '../support/page.mjs';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

const UNREADABLE = 'Una parte de tu diario no se ha podido leer: la hemos guardado aparte, sin tocarla, y el resto sigue aquí para que continúes escribiendo.';

const dream = (id, title, extra = {}) => ({ id, created: 1, date: '2024-05-0' + ((id.length % 9) + 1), title, body: '<p>' + title + '</p>', ...extra });

async function restart(app, options = {}) {
  await app.quit();
  const next = new App(app.dirs, options);
  await next.start();
  await started(next.driver);
  return next;
}

// Replaces the page's database by one of the layout of the first version:
// one key-value store holding every collection as a JSON text.
function plantOldDatabase(driver, kv) {
  return run(driver, `
    await new Promise((ok) => { const r = indexedDB.deleteDatabase('velune'); r.onsuccess = r.onerror = r.onblocked = ok; });
    const db = await new Promise((ok, fail) => {
      const r = indexedDB.open('velune', 1);
      r.onupgradeneeded = () => { r.result.createObjectStore('kv'); r.result.createObjectStore('meta'); };
      r.onsuccess = () => ok(r.result);
      r.onerror = () => fail(r.error);
    });
    await new Promise((ok, fail) => {
      const tx = db.transaction('kv', 'readwrite');
      for (const [k, v] of Object.entries(args[0])) tx.objectStore('kv').put(v, k);
      tx.oncomplete = ok;
      tx.onerror = () => fail(tx.error);
    });
    db.close();`, kv);
}

// Puts raw texts in the page's stores as they are, bypassing the page.
function plantRaw(driver, { kv = {}, dreams = [] }) {
  return run(driver, `
    const db = await new Promise((ok, fail) => { const r = indexedDB.open('velune'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    await new Promise((ok, fail) => {
      const tx = db.transaction(['kv', 'dreams'], 'readwrite');
      for (const [k, v] of Object.entries(args[0])) tx.objectStore('kv').put(v, k);
      for (const [key, text] of args[1]) tx.objectStore('dreams').put(text, key);
      tx.oncomplete = ok;
      tx.onerror = () => fail(tx.error);
    });
    db.close();`, kv, dreams);
}

describe('moving the earlier layout over', () => {
  it('moves every profile\'s dreams into records of their own, once, and keeps the rest', async () => {
    let app = await launch();
    try {
      await started(app.driver);
      const ana = [dream('a1', 'Río de ámbar — 夢 🌙'), dream('a2', 'Segundo', { lucidez: 2, extra: { x: 1 } })];
      await plantOldDatabase(app.driver, {
        dj_active_profile: 'Ana',
        dj_profiles: JSON.stringify(['default', 'Ana', 'x_dreams']),
        dj_Ana_dreams: JSON.stringify(ana),
        dj_Ana_symbols: JSON.stringify([{ name: 'luna', evoc: 'nota', source: 'custom' }]),
        dj_default_dreams: JSON.stringify([dream('d1', 'Del principal')]),
        // a profile whose name ends like a collection key
        dj_x_dreams_dreams: JSON.stringify([dream('x1', 'Nombre raro')]),
      });
      app = await restart(app);
      const stores = await readStores(app.driver);
      assert.equal(stores.version, 3);
      assert.deepEqual(Object.keys(stores.kv).filter((k) => k.endsWith('_dreams')), [], 'no list of dreams is left in the key-value store');
      assert.deepEqual(stores.dreams.Ana.map((t) => JSON.parse(t)), ana);
      assert.deepEqual(stores.dreams.default.map((t) => JSON.parse(t).title), ['Del principal']);
      assert.deepEqual(stores.dreams.x_dreams.map((t) => JSON.parse(t).title), ['Nombre raro']);
      const got = await app.driver.executeScript('return [activeProfile, dreams.map((d) => d.title), symbols.map((s) => s.evoc)]');
      assert.deepEqual(got, ['Ana', ['Río de ámbar — 夢 🌙', 'Segundo'], ['nota']]);
      // A later start finds nothing left to move.
      app = await restart(app);
      assert.deepEqual((await readStores(app.driver)).dreams.Ana.length, 2);
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });

  it('a kill in the middle of the move leaves the old layout whole, and the next start moves it', async () => {
    let app = await launch();
    const dirs = app.dirs;
    try {
      await started(app.driver);
      const many = Array.from({ length: 40000 }, (_, i) => dream('m' + i, 'Noche ' + i + ' ' + 'ñ'.repeat(400)));
      await plantOldDatabase(app.driver, { dj_default_dreams: JSON.stringify(many) });
      await app.quit();
      // Killed as soon as the page reports that it is moving.
      app = new App(dirs);
      await app.start();
      await app.driver.wait(async () => (await app.driver.executeScript('return storage.phase')) !== 'opening', 20000);
      const phase = await app.driver.executeScript('return storage.phase');
      await app.kill();
      assert.equal(phase, 'migrating', 'the move was still under way when the process was killed');
      // Before this start's own upgrade, the database is still the old one.
      app = new App(dirs, { prelude: `window.__before = new Promise((ok) => {
        const r = indexedDB.open('velune');
        r.onsuccess = () => { const v = r.result.version; r.result.close(); ok(v); };
        r.onerror = () => ok(String(r.error)); });` });
      await app.start();
      await started(app.driver);
      assert.equal(await run(app.driver, 'return await window.__before;'), 1);
      const got = await app.driver.executeScript('return [dreams.length, dreams[0].id, dreams[39999].id, new Set(dreams.map((d) => d.id)).size]');
      assert.deepEqual(got, [40000, 'm0', 'm39999', 40000]);
      const stores = await readStores(app.driver);
      assert.equal(stores.dreams.default.length, 40000);
      assert.equal(stores.kv.dj_default_dreams, undefined);
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });
});

describe('what Web Storage holds', () => {
  it('a diary left in Web Storage by an earlier version moves into the database', async () => {
    let app = await launch();
    try {
      await started(app.driver);
      await run(app.driver, `
        localStorage.setItem('dj_default_dreams', JSON.stringify([{ id: 'old', date: '2023-01-01', title: 'De antes' }]));
        localStorage.setItem('dj_default_symbols', JSON.stringify([{ name: 'faro', evoc: 'luz', source: 'custom' }]));
        localStorage.setItem('dj_active_profile', 'default');
        await new Promise((ok) => { const r = indexedDB.deleteDatabase('velune'); r.onsuccess = r.onerror = ok; });`);
      app = await restart(app);
      assert.deepEqual(await app.driver.executeScript('return [dreams.map((d) => d.title), symbols.map((s) => s.name)]'),
        [['De antes'], ['faro']]);
      assert.deepEqual(await app.driver.executeScript("return Object.keys(localStorage).filter((k) => k.startsWith('dj_'))"), []);
      const db = await readDatabase(app.driver);
      assert.deepEqual(JSON.parse(db.dj_default_dreams).map((d) => d.id), ['old']);
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });

  it('while the diary\'s database exists but cannot be opened, nothing is saved anywhere else, and the diary is whole the next time', async () => {
    const dirs = makeHome();
    // First a diary in the database.
    let app = new App(dirs);
    await app.start();
    try {
      await started(app.driver);
      await run(app.driver, `
        dreams.push({ id: 'db1', date: '2024-01-01', title: 'En la base' });
        symbols.push({ name: 'lobo', evoc: '', source: 'custom' });
        if (!(await saveDreams()) || !(await saveSymbols())) throw new Error('not saved');`);
      await app.quit();
      // Then a run in which IndexedDB cannot be opened: no stand-in takes
      // the saves, and the person hears why.
      app = new App(dirs, { prelude: "Object.defineProperty(window, 'indexedDB', { value: { open() { throw new Error('sin base'); } } });" });
      await app.start();
      await started(app.driver);
      assert.equal(await app.driver.executeScript('return storage.backend'), 'unavailable');
      const saved = await run(app.driver, `
        dreams.push({ id: 'ws1', date: '2024-02-01', title: 'Sin base' });
        symbols.push({ name: 'mar', evoc: 'ola', source: 'custom' });
        return [await saveDreams(), await saveSymbols()];`);
      assert.deepEqual(saved, [false, false]);
      assert.deepEqual(await app.driver.executeScript("return Object.keys(localStorage).filter((k) => k.startsWith('dj_'))"), []);
      await app.driver.wait(async () => app.alerts().some((a) => a.startsWith('No hemos podido leer tu diario en este equipo')), UI_WAIT);
      // And a normal start again: the diary as it was.
      app = await restart(app);
      const got = await app.driver.executeScript(`return [storage.backend,
        dreams.map((d) => d.id + ':' + d.title), symbols.map((s) => s.name).filter((n) => n === 'lobo' || n === 'mar')]`);
      assert.deepEqual(got, ['indexeddb', ['db1:En la base'], ['lobo']]);
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });

  it('without any storage a save says the dream is kept only until Velune closes', async () => {
    const app = await launch({ prelude: `
      Object.defineProperty(window, 'indexedDB', { value: { open() { throw new Error('sin base'); } } });
      Storage.prototype.setItem = function () { throw new Error('lleno'); };` });
    try {
      await started(app.driver);
      const { driver } = app;
      assert.equal(await driver.executeScript('return storage.backend'), 'memory');
      await driver.wait(async () => app.alerts().length > 0, UI_WAIT);
      assert.deepEqual(app.alerts(), ['Este dispositivo no deja guardar el diario ahora mismo: lo que escribas se conservará solo hasta que cierres Velune.']);
      await driver.findElement({ id: 'f-title' }).sendKeys('Solo en memoria');
      await driver.findElement({ id: 'save-btn-main' }).click();
      await driver.wait(async () => (await driver.executeScript('return dreams.length')) === 1, UI_WAIT);
      const label = await driver.executeScript("return document.getElementById('save-btn-main').textContent");
      assert.equal(label, '✓ Guardado hasta cerrar');
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });
});

describe('values that cannot be read', () => {
  // [collection, stored text, what the page then holds]
  const CASES = [
    ['symbols', '[{"name":"luna","evoc":"pri', (s) => s.symbols.length === 16],
    ['symbols', '{"name":"luna"}', (s) => s.symbols.length === 16],
    ['people', '"madre"', (s) => s.people.length === 8],
    ['reference', '[{"termino":', (s) => s.reference.length === 0],
    ['cfg', '[1,2,3]', (s) => s.sound === false],
  ];

  for (const [collection, text, holds] of CASES) {
    it(`an unreadable ${collection} value (${text}) is kept aside untouched and the user is told once`, async () => {
      let app = await launch();
      try {
        await started(app.driver);
        await run(app.driver, "dreams.push({ id: 'keep', date: '2024-01-01', title: 'Sigue aquí' }); await saveDreams();");
        await plantRaw(app.driver, { kv: { ['dj_default_' + collection]: text } });
        app = await restart(app);
        const state = await app.driver.executeScript('return { symbols, people, reference, sound: cfg.sound, titles: dreams.map((d) => d.title) }');
        assert.ok(holds(state), JSON.stringify(state).slice(0, 200));
        assert.deepEqual(state.titles, ['Sigue aquí']);
        await app.driver.wait(async () => app.alerts().includes(UNREADABLE), UI_WAIT);
        assert.equal(app.alerts().filter((a) => a === UNREADABLE).length, 1);
        const kv = (await readStores(app.driver)).kv;
        const aside = Object.keys(kv).filter((k) => k.startsWith('aside:dj_default_' + collection + ':'));
        assert.equal(aside.length, 1);
        assert.equal(kv[aside[0]], text);
        // The rest of the profile still saves.
        assert.equal(await run(app.driver, "dreams.push({ id: 'new', date: '2024-02-02', title: 'Otra' }); return await saveDreams();"), true);
      } finally {
        await app.quit();
        removeHome(app.dirs);
      }
    });
  }

  it('dream records that are not dreams stay on disk as they are; odd ones are mended, none lost or doubled', async () => {
    let app = await launch();
    try {
      await started(app.driver);
      const raw = [
        [['default', 1], JSON.stringify(dream('ok', 'Bien'))],
        [['default', 2], '{"id":"trunc","title":"cor'],
        [['default', 3], '42'],
        [['default', 4], '{"__proto__":{"polluted":true},"id":"proto","title":"Con proto"}'],
        [['default', 5], JSON.stringify({ title: 'Sin id', date: '2024-01-03' })],
        [['default', 6], JSON.stringify({ id: 'ok', title: 'Id repetido', date: '2024-01-04' })],
        [['default', 7], JSON.stringify({ id: 7, title: { a: 1 }, body: ['x'], syms: 'agua', personajes: [1, null, 'madre'], date: 20240105 })],
      ];
      await plantRaw(app.driver, { dreams: raw });
      app = await restart(app);
      const { driver } = app;
      await driver.wait(async () => app.alerts().includes(UNREADABLE), UI_WAIT);
      const got = await driver.executeScript(`return {
        ids: dreams.map((d) => d.id), titles: dreams.map((d) => d.title),
        polluted: ({}).polluted === undefined && dreams.every((d) => d.polluted === undefined),
        seven: dreams.find((d) => d.id === '7'),
        cards: document.querySelectorAll('#hoy-list .card').length }`);
      assert.equal(got.ids.length, 5);
      assert.equal(new Set(got.ids).size, 5, 'every dream has an id of its own');
      assert.deepEqual(got.titles.slice(0, 3), ['Bien', 'Con proto', 'Sin id']);
      assert.equal(got.polluted, true);
      assert.deepEqual([got.seven.title, got.seven.body, got.seven.syms, got.seven.personajes, got.seven.date], ['', '', [], ['1', 'madre'], '']);
      assert.equal(got.cards, 3);
      // A save writes the mended records and leaves the unreadable ones alone.
      await run(driver, "dreams.push({ id: 'n', date: '2024-03-03', title: 'Nuevo' }); if (!(await saveDreams())) throw new Error('x');");
      const texts = (await readStores(driver)).dreams.default;
      assert.ok(texts.includes('{"id":"trunc","title":"cor'));
      assert.ok(texts.includes('42'));
      const parsed = texts.filter((t) => t.startsWith('{"') && !t.includes('"trunc"')).map((t) => JSON.parse(t));
      assert.equal(parsed.length, 6);
      assert.ok(parsed.every((d) => typeof d.id === 'string' && !Object.prototype.hasOwnProperty.call(d, '__proto__')));
      app = await restart(app);
      assert.equal(await app.driver.executeScript('return dreams.length'), 6);
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });

  it('without the sanitizer an opened body shows as text and is saved back unchanged', async () => {
    let app = await launch();
    try {
      await started(app.driver);
      await run(app.driver, "dreams.push({ id: 'b', date: '2024-01-01', title: 'Con formato', body: '<p>Un <b>faro</b> &amp; el mar</p>' }); await saveDreams();");
      app = await restart(app, { prelude: "Object.defineProperty(window, 'DOMPurify', { value: undefined, writable: false });" });
      const got = await run(app.driver, `
        openEditor('b');
        const shown = document.getElementById('f-body').textContent;
        document.getElementById('f-title').value = 'Con formato, retocado';
        await saveEntry();
        return [shown, dreams[0].body, dreams[0].title];`);
      assert.deepEqual(got, ['Un faro & el mar', '<p>Un <b>faro</b> &amp; el mar</p>', 'Con formato, retocado']);
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });
});

describe('loading a profile and writing to it', () => {
  const HOLD = 'window.__veluneHold = { reads: new Promise((r) => { window.__releaseReads = r; }) };';

  it('a dream saved and a symbol added before the diary has loaded join it; nothing stored is replaced', async () => {
    let app = await launch();
    const dirs = app.dirs;
    try {
      await started(app.driver);
      await run(app.driver, `
        dreams.push({ id: 'p1', date: '2024-01-01', title: 'Primero' }, { id: 'p2', date: '2024-01-02', title: 'Segundo' });
        symbols = [{ name: 'mío', evoc: 'nota', source: 'custom' }];
        if (!(await saveDreams()) || !(await saveSymbols())) throw new Error('x');`);
      await app.quit();
      app = new App(dirs, { prelude: HOLD });
      await app.start();
      const { driver } = app;
      // The page is up, its reads held back: type and save, add a symbol.
      await driver.findElement({ id: 'f-title' }).sendKeys('Escrito deprisa');
      await driver.findElement({ id: 'save-btn-main' }).click();
      await driver.findElement({ id: 'f-sym' }).sendKeys('prisa', Key.ENTER);
      assert.equal(await driver.executeScript('return dreams.length'), 0, 'the reads are still held');
      await driver.executeScript('window.__releaseReads()');
      await started(driver);
      await driver.wait(async () => (await driver.executeScript('return dreams.length')) === 3, UI_WAIT);
      await driver.wait(async () => (await driver.executeScript("return symbols.some((s) => s.name === 'prisa')")), UI_WAIT);
      await driver.wait(async () => {
        const db = await readDatabase(driver);
        return JSON.parse(db.dj_default_dreams).length === 3 && JSON.parse(db.dj_default_symbols).length === 2;
      }, UI_WAIT);
      const db = await readDatabase(driver);
      assert.deepEqual(JSON.parse(db.dj_default_dreams).map((d) => d.title), ['Primero', 'Segundo', 'Escrito deprisa']);
      assert.deepEqual(JSON.parse(db.dj_default_symbols).map((s) => [s.name, s.evoc]), [['mío', 'nota'], ['prisa', '']]);
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });

  it('two quick switches end on the last one with its own data, and a save in between lands there alone', async () => {
    const app = await launch();
    try {
      await started(app.driver);
      const { driver } = app;
      await run(driver, `
        for (const [name, titles] of [['B', ['b1']], ['C', ['c1', 'c2']], ['default', ['a1']]]) {
          await createProfile(name);
          for (const t of titles) dreams.push({ id: name + t, date: '2024-01-01', title: t });
          symbols = [{ name: 'solo-' + name, evoc: '', source: 'custom' }];
          if (!(await saveDreams()) || !(await saveSymbols())) throw new Error('x');
        }`);
      const before = await readDatabase(driver);
      await driver.executeScript(HOLD + " window.__s1 = switchProfile('B'); window.__s2 = switchProfile('C');");
      await driver.findElement({ id: 'f-title' }).sendKeys('En el hueco');
      await driver.findElement({ id: 'save-btn-main' }).click();
      await driver.findElement({ id: 'f-sym' }).sendKeys('hueco', Key.ENTER);
      await driver.executeScript('window.__releaseReads()');
      assert.deepEqual(await run(driver, 'return [await window.__s1, await window.__s2];'), [false, true]);
      await driver.wait(async () => (await driver.executeScript('return dreams.length')) === 3, UI_WAIT);
      assert.deepEqual(await driver.executeScript('return [activeProfile, dreams.map((d) => d.title), symbols.map((s) => s.name)]'),
        ['C', ['c1', 'c2', 'En el hueco'], ['solo-C', 'hueco']]);
      await driver.wait(async () => JSON.parse((await readDatabase(driver)).dj_C_symbols).length === 2, UI_WAIT);
      const after = await readDatabase(driver);
      for (const key of ['dj_default_dreams', 'dj_default_symbols', 'dj_B_dreams', 'dj_B_symbols']) {
        assert.equal(after[key], before[key], key);
      }
      assert.deepEqual(JSON.parse(after.dj_C_dreams).map((d) => d.title), ['c1', 'c2', 'En el hueco']);
      assert.equal(after.dj_active_profile, 'C');
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });
});

// A diary large enough to be read in two steps: Today from the summary kept
// beside the dreams, the rest after it is drawn. The rest is held back with
// the automation hold, a slice at a time.
describe('a large diary read in two steps', () => {
  const N = 400;
  const HOLD_REST = 'window.__veluneHold = { rest: new Promise((r) => { window.__releaseRest = r; }) };';
  // Lets the slice waiting go, and holds the next one.
  const oneSlice = (driver) => driver.executeScript('window.__releaseRest();' + HOLD_REST);
  const releaseAll = (driver) => driver.executeScript('window.__releaseRest(); window.__veluneHold = {};');
  const whole = (driver) => driver.wait(async () => driver.executeScript('return diaryWhole()'), UI_WAIT, 'the rest was not read');
  const listTitles = (driver) => driver.executeScript("return [...document.querySelectorAll('#diario-list .e-title')].map((e) => e.textContent)");
  const listText = (driver) => driver.executeScript("return document.getElementById('diario-list').textContent");
  let app;
  let stored;

  before(async () => {
    app = await launch();
    await started(app.driver);
    // One dream a day, oldest first; "faro" only in five old ones, none of
    // which Today needs.
    await run(app.driver, `
      dreams = Array.from({ length: args[0] }, (_, i) => ({ id: 'g' + i, created: 1,
        date: new Date(Date.UTC(2020, 0, 1) + i * 86400000).toISOString().slice(0, 10),
        title: 'Sueño ' + i, body: '<p>' + (i % 80 === 7 ? 'Un faro en la niebla' : 'Una casa sin puertas') + '</p>' }));
      if (!(await saveDreams())) throw new Error('not saved');
      await createProfile('B');
      dreams.push({ id: 'b1', date: '2024-01-01', title: 'Solo de B', body: '<p>faro de B</p>' });
      if (!(await saveDreams())) throw new Error('not saved');
      await switchProfile('default');`, N);
    stored = await readStores(app.driver);
    assert.ok(stored.kv['summary:default'], 'the summary is kept beside the dreams');
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  // A start with the rest held: Today is drawn from the newest dreams only.
  async function startHeld() {
    app = await restart(app, { prelude: HOLD_REST });
    const { driver } = app;
    const [isWhole, count] = await driver.executeScript('return [diaryWhole(), dreams.length]');
    assert.equal(isWhole, false, 'read in two steps');
    assert.ok(count < N, `${count} dreams before the rest`);
    return driver;
  }

  it('a search typed while the rest is read says so, never "no results", then shows every match', async () => {
    const driver = await startHeld();
    await driver.executeScript("go('diario');");
    await driver.findElement({ id: 'search' }).sendKeys('faro');
    await driver.wait(async () => (await listText(driver)).includes('Leyendo el diario…'), UI_WAIT, 'no reading line');
    assert.deepEqual(await listTitles(driver), []);
    assert.doesNotMatch(await listText(driver), /Ningún sueño/);
    // Half of the rest in: still nothing found, nothing counted.
    await oneSlice(driver);
    await driver.wait(async () => (await driver.executeScript('return _reading && _reading.seen')) > 100, UI_WAIT, 'the first slice was not read');
    assert.match(await listText(driver), /Leyendo el diario…/);
    await releaseAll(driver);
    await whole(driver);
    await driver.wait(async () => (await listTitles(driver)).length === 5, UI_WAIT, 'the full result was not drawn');
    assert.deepEqual((await listTitles(driver)).sort(), ['Sueño 167', 'Sueño 247', 'Sueño 327', 'Sueño 7', 'Sueño 87']);
    assert.equal(await driver.findElement({ id: 'search' }).getAttribute('value'), 'faro');
  });

  it('the backup waits for the whole profile and then holds every dream', async () => {
    rmSync(join(app.dirs.documents, 'Velune'), { recursive: true, force: true });
    const driver = await startHeld();
    const file = join(app.dirs.documents, 'Velune', 'default.json');
    await run(driver, `window.__backedUp = false; window.__backup = _runBackup().then(() => { window.__backedUp = true; });
      dreams.push({ id: 'nuevo', date: '2024-06-01', title: 'Escrito mientras se lee' });
      if (!(await saveDreams())) throw new Error('not saved');`);
    // Past the silent backup's own delay after that save, with a slice read.
    await oneSlice(driver);
    await advance(driver, 2000);
    await settled(driver);
    assert.equal(await driver.executeScript('return window.__backedUp'), false, 'the backup went ahead of the read');
    assert.equal(existsSync(file), false, 'a backup of part of the diary was written');
    await releaseAll(driver);
    await run(driver, 'await window.__backup;');
    const doc = JSON.parse(readFileSync(file, 'utf8'));
    assert.equal(doc.dreams.length, N + 1);
    assert.equal(new Set(doc.dreams.map((d) => d.id)).size, N + 1);
    assert.equal(doc.dreams.at(-1).id, 'nuevo');
    // Back as it was for the next case.
    await run(driver, "dreams = dreams.filter((d) => d.id !== 'nuevo'); if (!(await saveDreams())) throw new Error('not saved');");
  });

  it('a switch of profile during the read shows the other profile alone, and the first one comes back whole', async () => {
    const driver = await startHeld();
    await oneSlice(driver);
    assert.equal(await run(driver, "return await switchProfile('B');"), true);
    assert.deepEqual(await driver.executeScript('return [activeProfile, diaryWhole(), dreams.map((d) => d.title)]'), ['B', true, ['Solo de B']]);
    await releaseAll(driver);
    await driver.executeScript("go('diario'); const s = document.getElementById('search'); s.value = 'faro'; s.dispatchEvent(new Event('input'));");
    await driver.wait(async () => (await listTitles(driver)).length === 1, UI_WAIT);
    assert.deepEqual(await listTitles(driver), ['Solo de B']);
    assert.equal(await run(driver, "return await switchProfile('default');"), true);
    await whole(driver);
    assert.deepEqual(await driver.executeScript("return [activeProfile, dreams.length, new Set(dreams.map((d) => d.id)).size]"), ['default', N, N]);
    const after = await readStores(driver);
    assert.deepEqual(after.dreams.default, stored.dreams.default);
    assert.deepEqual(after.dreams.B, stored.dreams.B);
  });

  it('saves during the read land in their places: an added dream after every record, an edit and a removal in place, nothing read later written over or doubled', async () => {
    const driver = await startHeld();
    await oneSlice(driver);
    await driver.wait(async () => (await driver.executeScript('return _reading && _reading.seen')) > 100, UI_WAIT, 'the first slice was not read');
    // A full save (no hint) while part of the rest is in memory, then the
    // editor's own save of a new dream.
    await run(driver, `
      const newest = dreams.find((d) => d.id === 'g' + (args[0] - 1));
      newest.title = 'Editado mientras se lee';
      dreams.splice(dreams.findIndex((d) => d.id === 'g' + (args[0] - 2)), 1);
      if (!(await saveDreams())) throw new Error('not saved');`, N);
    await driver.findElement({ id: 'f-title' }).sendKeys('Escrito durante la lectura');
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => (await driver.executeScript("return dreams.some((d) => d.title === 'Escrito durante la lectura')")), UI_WAIT);
    await releaseAll(driver);
    await whole(driver);
    const check = async (label) => {
      const db = await readStores(driver);
      const list = db.dreams.default.map((t) => JSON.parse(t));
      const ids = list.map((d) => d.id);
      assert.equal(list.length, N, label);
      assert.equal(new Set(ids).size, N, label + ': no dream twice');
      assert.equal(ids.includes('g' + (N - 2)), false, label);
      for (let i = 0; i < N - 2; i++) assert.ok(ids.includes('g' + i), `${label}: g${i} kept`);
      assert.equal(list.find((d) => d.id === 'g' + (N - 1)).title, 'Editado mientras se lee', label);
      assert.equal(list.at(-1).title, 'Escrito durante la lectura', label + ': after every record');
    };
    await check('after the read');
    assert.equal(await driver.executeScript('return dreams.length'), N);
    // Saved once more whole, and read again from a new start.
    await run(driver, "if (!(await saveDreams())) throw new Error('not saved');");
    await check('after a save of the whole diary');
    app = await restart(app);
    await whole(app.driver);
    assert.deepEqual(await app.driver.executeScript('return [dreams.length, dreams.at(-1).title]'), [N, 'Escrito durante la lectura']);
  });
});

describe('saving while the user goes on', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const HOLD = 'window.__veluneHold = { writes: new Promise((r) => { window.__releaseWrites = r; }) };';
  const release = () => driver.executeScript('window.__releaseWrites(); window.__veluneHold = {};');
  const form = () => driver.executeScript(`return { title: document.getElementById('f-title').value, editing,
    state: document.getElementById('save-btn-main').className.includes('unsaved') ? 'unsaved' : 'other',
    del: !document.getElementById('del-btn').hidden }`);

  it('text typed during a save stays, and saving again updates the same dream', async () => {
    await run(driver, "dreams = []; await saveDreams(); _clearForm(); pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons();");
    await driver.findElement({ id: 'f-title' }).sendKeys('Un tren');
    await driver.executeScript(HOLD);
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.findElement({ id: 'f-title' }).sendKeys(' que no para');
    await release();
    await driver.wait(async () => (await form()).state === 'unsaved', UI_WAIT);
    const id = await driver.executeScript('return dreams[0].id');
    assert.deepEqual(await form(), { title: 'Un tren que no para', editing: id, state: 'unsaved', del: true });
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => (await form()).title === '', UI_WAIT);
    assert.deepEqual(await driver.executeScript('return dreams.map((d) => [d.id, d.title])'), [[id, 'Un tren que no para']]);
  });

  it('a card opened during a save stays open', async () => {
    await run(driver, `dreams = [{ id: 'old', date: '2024-01-01', title: 'El de antes' }]; await saveDreams(); _clearForm(); renderHoy();
      pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons();`);
    await driver.findElement({ id: 'f-title' }).sendKeys('Nuevo');
    await driver.executeScript(HOLD);
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.executeScript("openEditor('old')");
    await release();
    await driver.wait(async () => (await driver.executeScript('return dreams.length')) === 2, UI_WAIT);
    await driver.wait(async () => (await driver.executeScript('return saveState')) !== 'saving', UI_WAIT);
    assert.deepEqual(await driver.executeScript("return [editing, document.getElementById('f-title').value]"), ['old', 'El de antes']);
  });

  it('a failed write keeps the dream in memory under its id; the retry updates it and never doubles it', async () => {
    await run(driver, "dreams = []; await saveDreams(); _clearForm(); pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons();");
    const alerts = app.alerts().length;
    await breakDatabase(driver);
    await driver.findElement({ id: 'f-title' }).sendKeys('Lo que no cupo');
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => app.alerts().length > alerts, UI_WAIT);
    assert.deepEqual(app.alerts().slice(alerts),
      ['No se ha podido guardar el sueño en este dispositivo. Sigue aquí, en el editor: inténtalo de nuevo en un momento.']);
    const got = await driver.executeScript(`return [dreams.map((d) => d.title), editing === dreams[0].id,
      document.getElementById('f-title').value, document.getElementById('save-btn-main').textContent]`);
    assert.deepEqual(got, [['Lo que no cupo'], true, 'Lo que no cupo', 'Guardar sueño']);
    await driver.findElement({ id: 'save-btn-main' }).click();
    await driver.wait(async () => app.alerts().length > alerts + 1, UI_WAIT);
    assert.equal(await driver.executeScript('return dreams.length'), 1);
  });
});

describe('a database closed underneath', () => {
  it('is opened again once, and the whole diary in memory is written back', async () => {
    let app = await launch();
    try {
      await started(app.driver);
      await run(app.driver, `
        dreams.push({ id: 'x', date: '2024-01-01', title: 'Uno' }, { id: 'y', date: '2024-01-02', title: 'Dos' });
        symbols.push({ name: 'propio', evoc: '', source: 'custom' });
        await saveDreams(); await saveSymbols();
        await new Promise((ok) => { const r = indexedDB.deleteDatabase('velune'); r.onsuccess = r.onerror = ok; });
        dreams.push({ id: 'z', date: '2024-01-03', title: 'Tres' });
        if (!(await saveDreams([]))) throw new Error('not saved');`);
      app = await restart(app);
      assert.deepEqual(await app.driver.executeScript("return [dreams.map((d) => d.title), symbols.some((s) => s.name === 'propio')]"),
        [['Uno', 'Dos', 'Tres'], true]);
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });
});

describe('one running copy per data folder', () => {
  const launchAgain = (env) => new Promise((resolve) => {
    const t0 = Date.now();
    const child = spawn(BINARY, [], { env, stdio: 'ignore' });
    child.once('exit', (code) => resolve({ code, ms: Date.now() - t0 }));
  });

  it('a second launch on the same data raises the window and exits 0; another folder runs beside it', async () => {
    const app = await launch();
    const other = await launch();
    try {
      await started(app.driver);
      await started(other.driver);
      const { code, ms } = await launchAgain(app.environment());
      assert.equal(code, 0);
      assert.ok(ms < 10000, `took ${ms} ms`);
      await app.driver.wait(async () => app.events().includes('raised'), UI_WAIT);
      assert.deepEqual(other.events(), []);
      // Both windows are still there and working.
      assert.equal(await app.driver.executeScript('return document.readyState'), 'complete');
      assert.equal(await other.driver.executeScript('return document.readyState'), 'complete');
    } finally {
      await app.quit();
      await other.quit();
      removeHome(app.dirs);
      removeHome(other.dirs);
    }
  });
});

describe('what a body may bring with it', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const HOSTILE = '<p style="position:fixed;inset:0;font-weight:bold;background:url(https://tracker.example/bg.png)">Texto</p>' +
    '<img src="https://tracker.example/pixel.png"><img src="data:image/png;base64,iVBORw0KGgo=">' +
    '<label for="save-btn-main">etiqueta</label><input form="x"><a href="https://example.org/" target="_top" onclick="alert(1)">enlace</a>' +
    '<link rel="stylesheet" href="https://tracker.example/s.css"><style>body{display:none}</style>';

  it('pasted markup is cleaned as it is pasted, and nothing leaves the origin', async () => {
    const requests = app.requests().length;
    await run(driver, "_clearForm(); document.getElementById('f-body').focus();");
    const body = await run(driver, `
      const data = new DataTransfer();
      data.setData('text/html', args[0]);
      data.setData('text/plain', 'Texto');
      document.getElementById('f-body').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      // Every image pasted has loaded or failed: any request it made was made.
      await Promise.all([...document.querySelectorAll('#f-body img')].map((i) => (i.complete ? null
        : new Promise((r) => { i.addEventListener('load', r); i.addEventListener('error', r); }))));
      return document.getElementById('f-body').innerHTML;`, HOSTILE);
    assert.match(body, /Texto/);
    assert.doesNotMatch(body, /position|url\(|tracker\.example|<label|<input|<link|<style|onclick|\bfor=|\bform=|target=/i);
    assert.match(body, /font-weight: bold/);
    assert.match(body, /data:image\/png/);
    const cover = await driver.executeScript(`return [...document.querySelectorAll('#f-body *')].some((e) => getComputedStyle(e).position === 'fixed')`);
    assert.equal(cover, false);
    assert.deepEqual(app.requests().slice(requests).filter((u) => !/^(velune:\/\/localhost\/|data:)/.test(u)), []);
  });

  it('a stored body opens cleaned, and a remote image in the page is refused by its policy', async () => {
    const requests = app.requests().length;
    await run(driver, "dreams = [{ id: 'h', date: '2024-01-01', title: 'Hostil', body: args[0] }]; await saveDreams(); openEditor('h');", HOSTILE);
    const body = await driver.executeScript("return document.getElementById('f-body').innerHTML");
    assert.doesNotMatch(body, /tracker\.example|position|<label/);
    const blocked = await run(driver, `
      const img = new Image();
      const done = new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('refused'); });
      img.src = 'https://tracker.example/direct.png';
      return await done;`);
    assert.equal(blocked, 'refused');
    assert.deepEqual(app.requests().slice(requests).filter((u) => u.includes('tracker.example')), []);
  });
});

// A body read from storage is held packed; it must come back exactly as it
// was written, wherever it goes next.
describe('bodies as the diary holds them', () => {
  const LONG = 'Una casa junto al mar, con ventanas que daban a otra noche distinta. ';
  // [name, body, held packed]
  const BODIES = [
    ['a dash, an emoji and other scripts', '<p>' + LONG + '— 🌙 夢 сон ñandú</p>', true],
    ['a byte-order mark first', '\ufeff<p>' + LONG + 'marca</p>', true],
    ['a lone half of a surrogate pair', '<p>' + LONG + 'roto \ud83c aquí</p>', false],
    ['a line separator, a NUL and a combining mark', '<p>' + LONG + '\u2028\u0000n\u0303</p>', true],
    ['a short one', '<p>Corto — 🌙</p>', false],
    ['none', '', false],
  ];
  let app;
  let driver;
  before(async () => {
    app = await launch();
    await started(app.driver);
    await run(app.driver, `
      dreams = args[0].map(([title, body], i) => ({ id: 'p' + i, created: 1, date: '2024-03-0' + (i + 1), title, body, syms: ['mar'] }));
      if (!(await saveDreams())) throw new Error('not saved');`, BODIES);
    app = await restart(app);
    driver = app.driver;
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('read back after a start: the text, the stored records, a save of nothing, and an edit of the title alone', async () => {
    const held = await run(driver, `return dreams.map((d) => [d.id, dreamBody(d), d.body instanceof PackedBody, JSON.stringify(d)]);`);
    const { dreams: records } = await readStores(driver);
    BODIES.forEach(([name, body, packed], i) => {
      const [id, text, isPacked, json] = held.find((h) => h[0] === 'p' + i);
      assert.equal(text, body, name);
      assert.equal(isPacked, packed, name + ': held packed');
      assert.equal(json, records.default.find((t) => JSON.parse(t).id === id), name + ': written as stored');
    });
    // Nothing changed: a save of the whole list writes no record.
    const writes = await run(driver, `
      const puts = [];
      const write = storage.writeDreams;
      storage.writeDreams = (profile, p, ...rest) => { puts.push(...p); return write.call(storage, profile, p, ...rest); };
      try {
        if (!(await saveDreams())) throw new Error('not saved');
        const d = dreams.find((x) => x.id === 'p0');
        d.title = 'Otro título';
        if (!(await saveDreams([d]))) throw new Error('not saved');
      } finally { storage.writeDreams = write; }
      return puts.length;`);
    assert.equal(writes, 1, 'only the edited dream is written');
    const after = await readStores(driver);
    const p0 = after.dreams.default.map((t) => JSON.parse(t)).find((d) => d.id === 'p0');
    assert.deepEqual([p0.title, p0.body], ['Otro título', BODIES[0][1]]);
  });

  it('shown on its card and in the editor, found by a search, and written whole to the backup', async () => {
    await run(driver, "go('diario');");
    await driver.findElement({ id: 'search' }).sendKeys('夢');
    await driver.wait(async () => (await driver.executeScript(
      "return [...document.querySelectorAll('#diario-list .e-excerpt')].map((e) => e.textContent)")).some((t) => t.includes('🌙 夢 сон ñandú')),
    UI_WAIT, 'the card does not show the body');
    const opened = await run(driver, "openEditor('p3'); return document.getElementById('f-body').textContent;");
    assert.ok(opened.includes(LONG.trim()) && opened.includes('n\u0303'), opened);
    await run(driver, 'pageClock.clearTimeout(backupTimer); await _runBackup();');
    const doc = JSON.parse(readFileSync(join(app.dirs.documents, 'Velune', 'default.json'), 'utf8'));
    BODIES.forEach(([name, body], i) => assert.equal(doc.dreams.find((d) => d.id === 'p' + i).body, body, name));
  });
});
