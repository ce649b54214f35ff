// The copies that outlive the browser store: silent backups in Documents,
// export through the native save dialog, restore from a file, and a bridge
// that only the diary itself can speak to. In the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { App, ROOT, launch, makeHome, removeHome } from '../support/app.mjs';
import { run, started, startFlow, answer, flowEnd, readDatabase, breakDatabase, advance, holdClock, pendingTimers, settled, openedSince, UI_WAIT } from '../support/page.mjs';
import { FIXTURES_IN_PAGE, makeDreams } from '../support/fixtures.mjs';

const DOC_KEYS = ['version', 'profile', 'exported', 'dreams', 'symbols', 'people', 'reference', 'cfg'];

const velune = (app) => join(app.dirs.documents, 'Velune');
const readDoc = (path) => JSON.parse(readFileSync(path, 'utf8'));
const today = (app) => app.driver.executeScript('return todayISO()');
const waitFor = async (app, test, what) => app.driver.wait(async () => test(), UI_WAIT, what);

// Hands a file to the restore field as the file chooser would.
function restoreFrom(driver, name, text) {
  return startFlow(driver, `(async () => {
    const input = document.getElementById('restore-file');
    const data = new DataTransfer();
    data.items.add(new File([${JSON.stringify(text)}], ${JSON.stringify(name)}, { type: 'application/json' }));
    input.files = data.files;
    await restoreData({ target: input });
    window.__fieldAfter = input.value;
  })()`);
}

describe('the silent backup', () => {
  let app;
  before(async () => { app = await launch(); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('writes one backup 1500 ms after the last of three quick saves, and the first dated file of the day', async () => {
    const { driver } = app;
    const folder = velune(app);
    // The first start already stored the default libraries: wait for that backup.
    await waitFor(app, () => existsSync(join(folder, 'default.json')), 'no first backup');
    const file = join(folder, 'default.json');
    const first = readFileSync(file, 'utf8');
    await holdClock(driver);
    try {
      // Each save 300 ms after the one before puts the backup off again.
      for (const title of ['uno', 'dos', 'tres']) {
        await run(driver, `dreams.push({ id: args[0], date: '2024-05-01', title: args[0] }); await saveDreams();`, title);
        assert.deepEqual((await pendingTimers(driver)).filter((t) => t.name === '_runBackup'), [{ name: '_runBackup', in: 1500 }]);
        await advance(driver, 300);
        assert.equal(readFileSync(file, 'utf8'), first, `written 300 ms after the save of «${title}»`);
      }
      await advance(driver, 1499 - 300);
      assert.equal(readFileSync(file, 'utf8'), first, 'written before 1500 ms had passed');
      await advance(driver, 1);
      await waitFor(app, () => readDoc(file).dreams.length === 3, 'not written 1500 ms after the last save');
      assert.deepEqual((await pendingTimers(driver)).filter((t) => t.name === '_runBackup'), [], 'another backup is on its way');
    } finally {
      await driver.executeScript('pageClock.release();');
    }
    const doc = readDoc(join(folder, 'default.json'));
    assert.deepEqual(Object.keys(doc), DOC_KEYS);
    assert.equal(doc.version, 7);
    assert.equal(doc.profile, 'default');
    assert.match(doc.exported, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(doc.dreams.map((d) => d.title), ['uno', 'dos', 'tres']);
    // The dated file holds the first backup of the day and is not replaced.
    const dated = join(folder, `default-${await today(app)}.json`);
    assert.ok(existsSync(dated));
    assert.equal(readDoc(dated).dreams.length, 0);
  });

  it('writes the document exactly as a two-space JSON of the collections, in their key order', async () => {
    const same = await run(app.driver, `
      dreams.push({ id: 'raro', date: '2024-05-02', title: 'Ñandú «comillas» "dobles" \\\\ \\n 🌙', body: '<p>x</p>', extra: { a: [1, { b: null }] } });
      cfg.trackUrls = { alpha: 'https://example.org/a.mp3' };
      const text = await backupDocument();
      const doc = JSON.parse(text);
      return text === JSON.stringify({ ...doc, version: 7, profile: activeProfile, exported: doc.exported,
        dreams, symbols, people, reference, cfg }, null, 2);`);
    assert.equal(same, true);
  });

  it('writes the document exactly for diaries of every size, a slice of dreams at a time, and streams it to disk', async () => {
    // [dreams]: none, one, past the first slice, many slices.
    for (const n of [0, 1, 33, 3000]) {
      const got = await run(app.driver, `
        const kept = dreams;
        try {
          dreams = Array.from({ length: args[0] }, (_, i) => ({ id: 'n' + i, date: '2024-05-' + String(1 + (i % 28)).padStart(2, '0'),
            title: 'Sueño «' + i + '» "x" \\\\ 🌙', body: '<p>' + 'ñ'.repeat(i % 50) + '\\n</p>', tags: i % 3 ? [] : ['a', { b: [i] }] }));
          const pieces = [];
          for await (const piece of await backupPieces()) pieces.push(piece);
          const text = pieces.join('');
          const doc = JSON.parse(text);
          const exact = text === JSON.stringify({ ...doc, version: 7, profile: activeProfile, exported: doc.exported,
            dreams, symbols, people, reference, cfg }, null, 2);
          // The same pieces, made again as the host takes them, end up on disk.
          const fs = window.__VELUNE__.fs;
          const base = { baseDir: fs.BaseDirectory.Document };
          await fs.writeTextFile('Velune/flujo.json', await backupPieces(), base);
          // Made once and read twice, as the day's first backup and its
          // dated copy are; a reader refused on its way leaves the other whole.
          const [one, two] = _twoReaders(await backupPieces());
          await Promise.all([fs.writeTextFile('Velune/uno.json', one, base), fs.writeTextFile('Velune/dos.json', two, base)]);
          const [kept2, refused] = _twoReaders(await backupPieces());
          const outcome = await Promise.allSettled([fs.writeTextFile('Velune/tres.json', kept2, base), fs.writeTextFile('Velune/../fuera.json', refused, base)]);
          return { exact, pieces: pieces.length, text, outcome: outcome.map((o) => o.status) };
        } finally {
          dreams = kept;
        }`, n);
      assert.equal(got.exact, true, `${n} dreams`);
      if (n > 32) assert.ok(got.pieces > 3, `${n} dreams in ${got.pieces} pieces`);
      const written = readFileSync(join(velune(app), 'flujo.json'), 'utf8');
      assert.equal(JSON.parse(written).dreams.length, n);
      const bare = (t) => t.replace(/"exported": "[^"]*"/, '');
      assert.equal(bare(written), bare(got.text), `${n} dreams on disk`);
      for (const name of ['uno.json', 'dos.json', 'tres.json']) {
        assert.equal(bare(readFileSync(join(velune(app), name), 'utf8')), bare(got.text), `${n} dreams in ${name}`);
      }
      assert.deepEqual(got.outcome, ['fulfilled', 'rejected']);
    }
    for (const name of ['flujo.json', 'uno.json', 'dos.json', 'tres.json']) rmSync(join(velune(app), name));
  });

  it('makes a long document in turns, so the page draws and answers while it is made', async () => {
    // Read as fast as it is made (as the host takes pieces when it keeps
    // up): only the pieces' own turns let a timer in before the end.
    const got = await run(app.driver, `
      const kept = dreams;
      try {
        dreams = Array.from({ length: 4000 }, (_, i) => ({ id: 't' + i, date: '2024-05-01', title: 'Sueño ' + i, body: '<p>' + 'ñ'.repeat(400) + '</p>' }));
        let pieces = 0;
        let ranAfter = null;
        setTimeout(() => { ranAfter = pieces; }, 0);
        for await (const piece of await backupPieces()) pieces++;
        return { pieces, ranAfter };
      } finally {
        dreams = kept;
      }`);
    assert.ok(got.pieces > 4, `${got.pieces} pieces`);
    assert.notEqual(got.ranAfter, null, 'no timer ran while the document was made');
    assert.ok(got.ranAfter < got.pieces - 1, `the timer ran after piece ${got.ranAfter} of ${got.pieces}`);
  });

  it('gives a new profile its first backup files right away', async () => {
    await run(app.driver, "await createProfile('Ana');");
    await waitFor(app, () => existsSync(join(velune(app), 'Ana.json')), 'no backup of Ana');
    const doc = readDoc(join(velune(app), 'Ana.json'));
    assert.equal(doc.profile, 'Ana');
    assert.equal(doc.symbols.length, 16);
    // The day's first backup is its dated copy, byte for byte.
    const dated = join(velune(app), `Ana-${await today(app)}.json`);
    await waitFor(app, () => existsSync(dated), 'no dated copy of Ana');
    assert.equal(readFileSync(dated, 'utf8'), readFileSync(join(velune(app), 'Ana.json'), 'utf8'));
    await run(app.driver, "await switchProfile('default');");
  });

  it('keeps a dream whose write failed in the next backup', async () => {
    const { driver } = app;
    await breakDatabase(driver);
    await run(driver, `_clearForm(); pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons();
      document.getElementById('f-title').value = 'No llegó al disco'; await saveEntry();`);
    await waitFor(app, () => readDoc(join(velune(app), 'default.json')).dreams.some((d) => d.title === 'No llegó al disco'),
      'the backup did not carry the dream');
  });
});

describe('profile names that are not file names', () => {
  it('a name with "/", "\\" or ".." is backed up under an encoded name inside Velune, nowhere else, with its data', async () => {
    const app = await launch();
    try {
      await started(app.driver);
      const NAMES = [['a/b', '~a%2Fb'], ['../fuera', '~..%2Ffuera'], ['x\\..\\y', '~x%5C..%5Cy'], ['Ana-2024-05-01', '~Ana%2D2024%2D05%2D01']];
      for (const [name] of NAMES) {
        await run(app.driver, 'await createProfile(args[0]); dreams.push({ id: "k", date: "2024-01-01", title: "dentro" }); await saveDreams(); pageClock.clearTimeout(backupTimer); await _runBackup();', name);
      }
      const everything = (dir) => readdirSync(dir, { recursive: true }).map(String);
      assert.deepEqual(everything(app.dirs.documents).filter((f) => !/^Velune(\/[^/]+\.json)?$/.test(f)), []);
      assert.ok(!existsSync(join(app.dirs.home, 'fuera.json')) && !existsSync(join(app.dirs.documents, 'fuera.json')));
      for (const [name, stem] of NAMES) {
        const doc = readDoc(join(velune(app), stem + '.json'));
        assert.deepEqual([doc.profile, doc.dreams.map((d) => d.title)], [name, ['dentro']], name);
      }
      const db = await readDatabase(app.driver);
      for (const [name] of NAMES) assert.equal(JSON.parse(db[`dj_${name}_dreams`])[0].title, 'dentro');
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });
});

describe('export', () => {
  it('suggests "umbral" or the profile\'s name with today\'s date, writes where the dialog says and says so, and nothing on cancel', async () => {
    const dirs = makeHome();
    const chosen = join(dirs.home, 'elegido', 'copia.json');
    mkdirSync(join(dirs.home, 'elegido'));
    let app = new App(dirs, { env: { VELUNE_AUTOMATION_SAVE_DIALOG: chosen } });
    await app.start();
    try {
      await started(app.driver);
      const date = await today(app);
      await run(app.driver, "dreams.push({ id: 'e', date: '2024-01-01', title: 'Exportado' }); await saveDreams(); await exportData();");
      assert.equal(app.events().at(-1), `save-dialog umbral-${date}.json [{"name":"JSON","extensions":["json"]}]`);
      const doc = readDoc(chosen);
      assert.deepEqual([doc.profile, doc.dreams.map((d) => d.title)], ['default', ['Exportado']]);
      assert.equal(await app.driver.executeScript("return document.getElementById('export-stat').textContent"), `Copia guardada en ${chosen}.`);
      await run(app.driver, "await createProfile('Ana'); await exportData();");
      assert.match(app.events().at(-1), new RegExp(`^save-dialog Ana-${date}\\.json `));
      assert.equal(readDoc(chosen).profile, 'Ana');
      await app.quit();

      app = new App(dirs, { env: { VELUNE_AUTOMATION_SAVE_DIALOG: 'cancel' } });
      await app.start();
      await started(app.driver);
      const before = readFileSync(chosen, 'utf8');
      const requests = app.requests().length;
      await run(app.driver, 'await exportData();');
      assert.equal(readFileSync(chosen, 'utf8'), before);
      assert.deepEqual(app.requests().slice(requests).filter((u) => u.startsWith('blob:')), []);
      // A path the dialog never gave cannot be written.
      const refused = await run(app.driver, `try { await window.__VELUNE__.fs.writeTextFile(args[0], 'x'); return 'written'; }
        catch (e) { return 'refused'; }`, join(dirs.home, '.bashrc'));
      assert.equal(refused, 'refused');
      assert.ok(!existsSync(join(dirs.home, '.bashrc')));
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });
});

describe('restore', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const state = () => driver.executeScript(`return { profile: activeProfile, titles: dreams.map((d) => d.title),
    symbols: symbols.map((s) => s.name), reference: reference.map((r) => r.termino), cfg,
    screen: document.querySelector('.screen.active').id, stat: document.getElementById('data-stat').textContent,
    field: window.__fieldAfter }`);
  const doc = (extra) => JSON.stringify({ version: 7, profile: 'default', exported: '2024-01-01T00:00:00.000Z', dreams: [], symbols: [],
    people: [], reference: [], cfg: { sound: false, trackUrls: {}, links: {} }, ...extra });

  it('restores a file of the active profile after saying in numbers what it replaces, after a safety copy, and the same file again', async () => {
    await run(driver, "dreams = [{ id: 'antes', date: '2024-01-01', title: 'Antes' }, { id: 'antes2', date: '2024-01-02', title: 'Antes 2' }]; await saveDreams(); go('ajustes');");
    const file = doc({ dreams: [{ id: 'r1', date: '2024-02-02', title: 'Restaurado' }], symbols: [{ name: 'faro', evoc: '', source: 'custom' }] });
    const questions = [
      'Se sustituirán 2 sueños de «Principal» por el único sueño del archivo.\nAntes se guardará una copia de lo que hay ahora en Documentos/Velune.\n¿Restaurar?',
      'Se sustituirá 1 sueño de «Principal» por el único sueño del archivo.\nAntes se guardará una copia de lo que hay ahora en Documentos/Velune.\n¿Restaurar?',
    ];
    for (let round = 0; round < 2; round++) {
      await restoreFrom(driver, 'copia.json', file);
      assert.equal(await answer(driver), questions[round]);
      assert.equal(await flowEnd(driver), 'done');
      const s = await state();
      assert.deepEqual([s.profile, s.titles, s.symbols, s.screen, s.field], ['default', ['Restaurado'], ['faro'], 'hoy', '']);
    }
    const copies = readdirSync(velune(app)).filter((f) => /^default-preimport-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/.test(f));
    assert.equal(copies.length, 2);
    assert.ok(copies.map((f) => readDoc(join(velune(app), f))).some((d) => d.dreams[0]?.title === 'Antes'));
    const db = await readDatabase(driver);
    assert.deepEqual(JSON.parse(db.dj_default_dreams).map((d) => d.title), ['Restaurado']);
  });

  it('asks where another profile\'s file goes: into that profile, into the active one, or nowhere', async () => {
    const file = doc({ profile: 'Luz', dreams: [{ id: 'l', date: '2024-03-03', title: 'De Luz' }] });
    const question = 'Este archivo es del perfil «Luz».\n¿Restaurarlo en ese perfil, o en el perfil activo, «Principal»?';
    const before = await state();
    await restoreFrom(driver, 'luz.json', file);
    assert.equal(await answer(driver, { accept: false }), question);
    assert.equal(await flowEnd(driver), 'done');
    const cancelled = await state();
    assert.deepEqual([cancelled.profile, cancelled.titles, cancelled.stat], [before.profile, before.titles, 'Restauración cancelada: no se ha cambiado nada.']);
    assert.deepEqual(await run(driver, 'return await getProfileList();'), ['default']);

    await restoreFrom(driver, 'luz.json', file);
    assert.equal(await answer(driver, { button: 'Restaurar en «Principal»' }), question);
    assert.match(await answer(driver), /^Se sustituirá 1 sueño de «Principal» por el único sueño del archivo\./);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual((await state()).titles, ['De Luz']);
    assert.equal((await state()).profile, 'default');
    await restoreFrom(driver, 'luz.json', file);
    await answer(driver);
    assert.equal(await flowEnd(driver), 'done');
    const s = await state();
    assert.equal(s.profile, 'Luz');
    assert.deepEqual(await run(driver, 'return await getProfileList();'), ['default', 'Luz']);
    assert.equal((await readDatabase(driver)).dj_active_profile, 'Luz');
  });

  it('fills what a partial file lacks from the target profile\'s own data, not the active one\'s', async () => {
    await run(driver, `await switchProfile('Luz'); symbols = [{ name: 'de-luz', evoc: '', source: 'custom' }]; await saveSymbols();
      reference = [{ termino: 'Mar', texto: 'de Luz' }]; await saveReference();
      await switchProfile('default'); symbols = [{ name: 'de-default', evoc: '', source: 'custom' }]; await saveSymbols();`);
    await restoreFrom(driver, 'parcial.json', JSON.stringify({ profile: 'Luz', dreams: [{ id: 'p', date: '2024-04-04', title: 'Parcial' }] }));
    await answer(driver);
    assert.match(await answer(driver), /^Se sustituirá 1 sueño de «Luz» por el único sueño del archivo\./);
    assert.equal(await flowEnd(driver), 'done');
    const s = await state();
    assert.deepEqual([s.profile, s.titles, s.symbols, s.reference], ['Luz', ['Parcial'], ['de-luz'], ['Mar']]);
  });

  it('keeps the settings when the file has none, and merges only the fields it has', async () => {
    await run(driver, "cfg.sound = true; cfg.links = { a: 'https://x' }; await saveCfg();");
    await restoreFrom(driver, 'sin-cfg.json', JSON.stringify({ profile: 'Luz', dreams: [] }));
    assert.match(await answer(driver), /^Se sustituirá 1 sueño de «Luz» por el archivo, que no tiene ningún sueño\./);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual((await state()).cfg, { sound: true, trackUrls: {}, links: { a: 'https://x' } });
    await restoreFrom(driver, 'cfg.json', JSON.stringify({ profile: 'Luz', cfg: { trackUrls: { alpha: 'https://y.mp3' } } }));
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual((await state()).cfg, { sound: true, trackUrls: { alpha: 'https://y.mp3' }, links: { a: 'https://x' } });
  });

  it('says it could not read a file that is not JSON, or null, and changes nothing', async () => {
    const before = await state();
    for (const [name, text] of [['notas.txt', 'esto no es JSON'], ['nulo.json', 'null'], ['hondo.json', '['.repeat(200000)]]) {
      await driver.executeScript("document.getElementById('data-stat').textContent = ''");
      await restoreFrom(driver, name, text);
      assert.equal(await flowEnd(driver), 'done');
      const s = await state();
      assert.equal(s.stat, 'No se pudo leer el archivo.', name);
      assert.deepEqual([s.profile, s.titles, s.symbols], [before.profile, before.titles, before.symbols], name);
      assert.equal(s.field, '');
    }
  });

  it('a hostile file changes nothing it should not and runs nothing', async () => {
    const alerts = app.alerts().length;
    const peopleBefore = await driver.executeScript('return people.length');
    const hostile = `"><img src=x onerror=alert(1)>`;
    const file = JSON.stringify({
      profile: 'Luz',
      dreams: [
        { id: hostile, date: '2024-05-05', title: hostile, body: `<img src=x onerror="alert(2)"><p>${hostile}</p>`, syms: [hostile, 7, { a: 1 }] },
        { title: { nested: true }, date: 20240101 }, 'no soy un sueño', null, [1, 2],
      ],
      symbols: [{ name: hostile, evoc: hostile }, { name: 12 }, { evoc: 'sin nombre' }],
      people: 'no es una lista',
      reference: [{ termino: '__proto__', texto: 'x' }, { termino: 'ok', texto: 'bien' }],
      cfg: { sound: 'sí', trackUrls: { alpha: 5, theta: 'https://z.mp3' }, extra: 1 },
    }).replace('"profile":"Luz"', '"__proto__":{"polluted":true},"profile":"Luz"');
    await restoreFrom(driver, 'hostil.json', file);
    assert.equal(await flowEnd(driver), 'done');
    const s = await driver.executeScript(`return { titles: dreams.map((d) => d.title), ids: dreams.map((d) => d.id), syms: dreams[0].syms,
      symbols: symbols.map((x) => x.name), people: people.length, reference: reference.map((r) => r.termino), cfg,
      polluted: 'polluted' in {}, images: document.querySelectorAll('img').length }`);
    assert.deepEqual(s.titles, [hostile, '']);
    assert.equal(new Set(s.ids).size, 2);
    assert.deepEqual(s.syms, [hostile, '7']);
    assert.deepEqual(s.symbols, [hostile, '12']);
    assert.equal(s.people, peopleBefore, 'a list that is not a list leaves the profile\'s own people');
    assert.deepEqual(s.reference, ['__proto__', 'ok']);
    // Fields are merged one by one; a value of the wrong type is left out.
    assert.deepEqual(s.cfg, { sound: true, trackUrls: { theta: 'https://z.mp3' }, links: { a: 'https://x' }, extra: 1 });
    assert.equal(s.polluted, false, 'no prototype was polluted');
    await driver.executeScript("go('diario')");
    // The page's own pictures only: nothing the file carried became an image.
    assert.deepEqual(await driver.executeScript(`return [...document.images].map((i) => i.getAttribute('src')).filter((s) => s === 'x')`), []);
    // Only what the restore itself says: no code of the file ran.
    assert.deepEqual(app.alerts().slice(alerts), ['Restaurados 2 sueños en «Luz».']);
  });

  it('stores all collections together: a failing store leaves the target and the active profile as they were', async () => {
    const before = await readDatabase(driver);
    const was = await state();
    await breakDatabase(driver);
    await restoreFrom(driver, 'nuevo.json', doc({ profile: 'Luz', dreams: [{ id: 'n', date: '2024-06-06', title: 'Nuevo' }] }));
    await answer(driver);
    assert.equal(await flowEnd(driver), 'done');
    const s = await state();
    assert.match(s.stat, /^No se pudo guardar lo restaurado en este equipo \(.*\): no se ha cambiado nada\.$/);
    assert.deepEqual([s.profile, s.titles], [was.profile, was.titles]);
    // What is on disk did not move either (read through a connection of the test's own).
    const after = await run(driver, `
      const db = await new Promise((ok, fail) => { const r = indexedDB.open('velune'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
      const req = (q) => new Promise((ok) => { q.onsuccess = () => ok(q.result); });
      const tx = db.transaction(['kv', 'dreams']);
      const out = { symbols: await req(tx.objectStore('kv').get('dj_Luz_symbols')), dreams: (await req(tx.objectStore('dreams').getAll(IDBKeyRange.bound(['Luz', -Infinity], ['Luz', Infinity])))).length };
      db.close();
      return out;`);
    assert.equal(after.symbols, before.dj_Luz_symbols);
    assert.equal(after.dreams, JSON.parse(before.dj_Luz_dreams).length);
  });
});

describe('who may speak to the bridge', () => {
  let app;
  before(async () => { app = await launch(); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('the page\'s own world has no way to post to the host, nor has any frame', async () => {
    const got = await run(app.driver, `
      const frame = document.createElement('iframe');
      frame.src = 'data:text/html,<script>try { window.webkit.messageHandlers.velune.postMessage(JSON.stringify({ op: "fs.mkdir", args: ["Velune/desde-un-marco", { baseDir: "Document", recursive: true }] })); } catch (e) {}<\\/script>';
      // The frame's script has run once it has loaded.
      await new Promise((r) => { frame.onload = r; document.body.append(frame); });
      frame.remove();
      return { handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velune),
        bridge: typeof window.__VELUNE__.fs.exists };`);
    assert.deepEqual(got, { handler: 'undefined', bridge: 'function' });
    assert.ok(!existsSync(join(app.dirs.documents, 'Velune', 'desde-un-marco')));
  });

  it('the window does not leave the diary for a data: or another velune: address', async () => {
    for (const address of ['data:text/html,<h1>otro</h1>', 'velune://otro/']) {
      const before = app.opened().length;
      await app.driver.executeScript('location.href = arguments[0]', address);
      // Once the host has dealt with the navigation, the window is where it stays.
      await openedSince(app, before);
      assert.equal(await app.driver.getCurrentUrl(), 'velune://localhost/');
    }
  });

  it('refuses an address outside Documents/Velune, "..", and Documents itself', async () => {
    const got = await run(app.driver, `
      const fs = window.__VELUNE__.fs;
      const base = { baseDir: fs.BaseDirectory.Document };
      const outcome = async (p) => { try { await p; return 'ok'; } catch (e) { return 'refused'; } };
      return [
        await outcome(fs.exists('Velune/../..', base)),
        await outcome(fs.exists('', base)),
        await outcome(fs.exists('/etc/passwd')),
        await outcome(fs.mkdir('Velune/sub', { ...base, recursive: true })),
        await outcome(fs.writeTextFile('Velune\\\\..\\\\..\\\\fuera.json', 'x', base)),
      ];`);
    assert.deepEqual(got, ['refused', 'refused', 'refused', 'ok', 'refused']);
  });

  it('writes a text too long for one message in pieces, byte for byte, and refuses it where a short one is refused', async () => {
    // A moon straddles the first piece's end; the rest is two-byte letters,
    // enough for several pieces on their way at once.
    const PIECE = 512 * 1024;
    const got = await run(app.driver, `
      const fs = window.__VELUNE__.fs;
      const base = { baseDir: fs.BaseDirectory.Document };
      await fs.mkdir('Velune', { ...base, recursive: true });
      const text = 'a'.repeat(${PIECE} - 1) + '\\u{1F319}' + 'ñ'.repeat(5000000) + 'fin';
      await fs.writeTextFile('Velune/larga.json', text, base);
      // The same text as a list of strings of every length, the first one
      // ending on the moon's leading half, right where the first piece ends.
      const parts = [text.slice(0, ${PIECE})];
      for (let i = ${PIECE}, n = 1; i < text.length; n = (n * 7) % 300007 + 1) { parts.push(text.slice(i, i + n)); i += n; }
      parts.splice(3, 0, '', '');
      await fs.writeTextFile('Velune/partes.json', parts, base);
      let refused = '';
      try { await fs.writeTextFile('Velune/../fuera.json', text, base); } catch (e) { refused = e.message; }
      return { length: text.length, refused };`);
    const written = readFileSync(join(velune(app), 'larga.json'), 'utf8');
    assert.equal(written, 'a'.repeat(PIECE - 1) + '\u{1F319}' + 'ñ'.repeat(5000000) + 'fin');
    assert.equal(written.length, got.length);
    assert.equal(readFileSync(join(velune(app), 'partes.json'), 'utf8'), written);
    assert.match(got.refused, /not allowed|\.\./);
    assert.equal(existsSync(join(app.dirs.documents, 'fuera.json')), false);
    assert.deepEqual(readdirSync(velune(app)).filter((n) => n.startsWith('.')), [], 'no temporary file left');
  });
});

// The page's backup script, run on its own: its pure parts need no window.
function backupScript() {
  const context = vm.createContext({ afterEverySave() {}, listenToDreams() {}, TextEncoder, performance, setTimeout, console, window: {} });
  vm.runInContext(readFileSync(join(ROOT, 'ui/scripts/storage/backups.js'), 'utf8'), context);
  return context;
}

describe('the names of a profile\'s files', () => {
  const { backupStem } = backupScript();
  // [profile name, its stem, or a pattern the stem must match]
  const NAMES = [
    ['default', 'default'],
    ['Ana', 'Ana'],
    ['Ana María · ñ «sueños» 🌙', 'Ana María · ñ «sueños» 🌙'],
    ['Ana-2024', 'Ana-2024'],
    ['a/b', '~a%2Fb'],
    ['x\\..\\y', '~x%5C..%5Cy'],
    ['..', '~..'],
    ['.oculto', '~.oculto'],
    ['~tilde', '~%7Etilde'],
    ['tab\tline\nend', '~tab%09line%0Aend'],
    ['Ana-2024-05-01', '~Ana%2D2024%2D05%2D01'],
    ['Ana-preimport-2024', '~Ana%2Dpreimport%2D2024'],
    ['', '~'],
    ['ñ'.repeat(100), /^~ñ{49}~[0-9a-f]{16}$/],
    ['ñ'.repeat(99) + 'o', /^~ñ{49}~[0-9a-f]{16}$/],
    ['a'.repeat(120), 'a'.repeat(120)],
  ];

  it('keeps ordinary names and encodes the rest, each as the table says', () => {
    for (const [name, want] of NAMES) {
      const stem = backupStem(name);
      if (want instanceof RegExp) assert.match(stem, want, JSON.stringify(name));
      else assert.equal(stem, want, JSON.stringify(name));
      assert.ok(Buffer.byteLength(stem) <= 120, `${JSON.stringify(name)}: ${Buffer.byteLength(stem)} bytes`);
      assert.doesNotMatch(stem, /[/\\\u0000-\u001f]/);
      assert.ok(stem !== '.' && stem !== '..');
    }
  });

  it('never gives two names the same file, nor one profile\'s file another\'s dated or safety copy', () => {
    const names = NAMES.map(([n]) => n).concat(['Ana-2024-05', 'Ana-2024-05-01-2024-05-02', '~Ana', 'a%2Fb', '~a%2Fb']);
    const files = new Map();
    for (const name of names) {
      const stem = backupStem(name);
      for (const file of [`${stem}.json`, `${stem}-2024-05-01.json`, `${stem}-preimport-2024-05-01T10-20-30-123Z.json`]) {
        assert.ok(!files.has(file) || files.get(file) === name, `${file}: ${JSON.stringify(files.get(file))} and ${JSON.stringify(name)}`);
        files.set(file, name);
      }
    }
  });
});

describe('why a file call failed, as the person hears it', () => {
  const { plainReason } = backupScript();
  const failed = (message, code) => Object.assign(new Error(message), code === undefined ? {} : { code });
  // [the error the bridge gave, options, what the person reads]
  const CASES = [
    [failed('fs.writeTextFile: /home/ana/Documents/Velune/Disco.json: No queda espacio en el dispositivo'), {}, 'el disco está lleno'],
    [failed('fs.writeTextFile: /home/ana/Documents/Velune/a.json: No space left on device'), {}, 'el disco está lleno'],
    [failed('fs.writeTextFile: /home/ana/Documents/Velune/a.json: Sistema de ficheros de sólo lectura'), { folder: 'la carpeta Documentos/Velune' },
      'la carpeta Documentos/Velune es de solo lectura'],
    [failed('fs.writeTextFile: /home/ana/Documents/Velune/a.json: Read-only file system'), {}, 'la carpeta es de solo lectura'],
    [failed('fs.writeTextFile: /home/ana/Documents/Velune/a.json: Permiso denegado'), {}, 'no hay permiso para escribir en la carpeta'],
    [failed('fs.readTextFile: /home/ana/Documents/Velune/a.json: Permission denied'), { reading: true }, 'no hay permiso para leer el archivo'],
    [failed('fs.writeTextFile: /home/ana/Documents/Velune/x/a.json: No es un directorio'), {}, 'en el camino hay un archivo donde debería haber una carpeta'],
    [failed('fs.readTextFile: /home/ana/Documents/Velune/a.json: Is a directory'), { reading: true }, 'en su lugar hay una carpeta'],
    [failed('fs.exists: path not allowed: Velune/a.json (leads outside the backup folder)', 'FAILED'), {},
      'en su lugar hay un enlace que lleva fuera de la carpeta Documentos/Velune'],
    [failed('fs.readTextFile: /home/ana/Documents/Velune/a.json: file too large (over 512 MiB)'), { reading: true },
      'el archivo ocupa más de 512 MB, más de lo que Velune puede leer'],
    [failed('fs.readTextFile: /home/ana/Documents/Velune/a.json: not UTF-8 text'), { reading: true }, 'el archivo no es texto UTF-8'],
    // The code, where the host gives one, has the last word over the text.
    [failed('fs.writeTextFile: /x: algo', 'EDQUOT'), {}, 'se ha llegado al límite de espacio de tu usuario en el disco'],
    [failed('fs.copyFile: /x: algo', 'NOT_REGULAR'), {}, 'en su lugar hay algo que no es un archivo corriente'],
    [failed('EROFS\x1ffs.writeTextFile: /x: algo'), {}, 'la carpeta es de solo lectura'],
    // A path that reads like a reason does not mislead: the system's text comes last.
    [failed('fs.writeTextFile: /home/ana/Documents/Velune/No queda espacio.json: Permission denied'), {}, 'no hay permiso para escribir en la carpeta'],
    [failed('fs.writeTextFile: /x: Something new', 'SYSTEM'), {}, 'el sistema no lo ha permitido'],
    [Object.assign(new Error('el perfil está bloqueado'), { plain: true }), {}, 'el perfil está bloqueado'],
  ];

  it('names the reason in plain Spanish, without the path or the system\'s words', () => {
    for (const [error, options, said] of CASES) assert.equal(plainReason(error, options), said, error.message);
  });
});

describe('the rotation of the dated copies', () => {
  const { rotationPlan } = backupScript();
  const day = (iso, n) => new Date(Date.parse(iso + 'T00:00:00Z') + n * 86400000).toISOString().slice(0, 10);

  // [today, dated copies, those the rotation removes]
  const CASES = [
    ['2025-06-30', ['2025-06-30', '2025-06-17', '2025-06-16'], []],                         // 13 days old is daily; 14 is alone in its week
    ['2025-06-30', ['2025-06-10', '2025-06-12', '2025-06-15'], ['2025-06-10', '2025-06-12']], // one week (Mon 9 to Sun 15): its newest stays
    ['2025-06-30', ['2025-06-08', '2025-06-09'], []],                                         // Sunday and Monday: two weeks
    ['2025-12-31', ['2025-03-03', '2025-03-20', '2025-03-31', '2025-04-01'], ['2025-03-03', '2025-03-20']], // one a month
    ['2025-06-30', ['2025-07-15', '2025-07-16'], []],                                         // dated after today: kept
    ['2025-06-30', ['2025-04-20', '2025-04-22'], []],                                         // 71 and 69 days: a month and a week, not one bucket
    ['2025-06-30', [], []],
  ];

  it('keeps every day of two weeks, a week for eight more, a month for ever, as the table says', () => {
    for (const [today, dates, dropped] of CASES) {
      assert.deepEqual(rotationPlan(dates, today).drop, dropped, `${today} ${dates}`);
    }
  });

  it('over a year of daily copies stays bounded and keeps what a person can reason about', () => {
    let kept = [];
    let most = 0;
    const start = '2025-01-01';
    for (let n = 0; n < 365; n++) {
      const today = day(start, n);
      kept.push(today);
      const plan = rotationPlan(kept, today);
      kept = kept.filter((d) => !plan.drop.includes(d));
      most = Math.max(most, kept.length);
    }
    const today = day(start, 364);
    const age = (d) => (Date.parse(today) - Date.parse(d)) / 86400000;
    assert.equal(kept.filter((d) => age(d) < 14).length, 14, 'every day of the last two weeks');
    const weekly = kept.filter((d) => age(d) >= 14 && age(d) < 70);
    assert.ok(weekly.length >= 8 && weekly.length <= 9, `weeks: ${weekly}`);
    const monthly = kept.filter((d) => age(d) >= 70);
    const months = monthly.map((d) => d.slice(0, 7));
    assert.equal(new Set(months).size, months.length, 'one a month');
    assert.ok(months.length >= 9 && months.length <= 10, `months: ${months}`);
    assert.ok(most <= 34, `never more than ${most} files`);
    assert.ok(kept.includes(start.slice(0, 7) + '-31') || kept.some((d) => d.startsWith('2025-01')), 'January still has its copy');
  });
});

describe('backups that a person can rely on', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  // Holds the page's file calls on their way to the host, as a busy file
  // queue would, and lets them go on later in their order.
  const HOLD_FILES = `window.__heldCalls = []; window.__holdingFiles = true;
    if (!window.__fileGate) {
      window.__fileGate = true;
      window.addEventListener('velune:call', (ev) => {
        if (!window.__holdingFiles || !/"op":"fs\\./.test(ev.detail)) return;
        ev.stopImmediatePropagation();
        window.__heldCalls.push(ev.detail);
      }, true);
    }
    window.__releaseFiles = () => {
      window.__holdingFiles = false;
      for (const detail of window.__heldCalls.splice(0)) document.dispatchEvent(new CustomEvent('velune:call', { detail }));
    };`;
  const HOLD_READS = `window.__readsAsked = false;
    const reads = new Promise((r) => { window.__releaseReads = r; });
    window.__veluneHold = { get reads() { window.__readsAsked = true; return reads; } };`;

  it('a switch while a backup waits on the file queue writes each profile\'s own data under its own name', async () => {
    await run(driver, `await createProfile('Sol'); dreams.push({ id: 's1', date: '2024-01-01', title: 'De Sol' }); await saveDreams();
      await createProfile('Mar'); dreams.push({ id: 'm1', date: '2024-01-01', title: 'De Mar' }, { id: 'm2', date: '2024-01-02', title: 'Otro de Mar' });
      await saveDreams(); pageClock.clearTimeout(backupTimer); await _runBackup(); await switchProfile('Sol'); pageClock.clearTimeout(backupTimer); await _runBackup();`);
    const mar = readFileSync(join(velune(app), 'Mar.json'), 'utf8');
    await run(driver, `dreams.push({ id: 's2', date: '2024-01-02', title: 'Nuevo de Sol' }); await saveDreams(); pageClock.clearTimeout(backupTimer);
      ${HOLD_FILES} window.__backup = _runBackup();`);
    await driver.wait(async () => driver.executeScript('return window.__heldCalls.length > 0'), UI_WAIT, 'the backup did not reach the file queue');
    await run(driver, `${HOLD_READS} window.__switch = switchProfile('Mar');`);
    await driver.wait(async () => driver.executeScript('return window.__readsAsked === true'), UI_WAIT, 'the switch did not come to its reads');
    await driver.executeScript('window.__releaseFiles();');
    await run(driver, 'await window.__backup;');
    await driver.executeScript('window.__releaseReads(); window.__veluneHold = {};');
    await run(driver, 'await window.__switch; pageClock.clearTimeout(backupTimer); await _runBackup();');
    assert.deepEqual(readDoc(join(velune(app), 'Sol.json')).dreams.map((d) => d.title), ['De Sol', 'Nuevo de Sol']);
    const again = readDoc(join(velune(app), 'Mar.json'));
    assert.deepEqual([again.profile, again.dreams.map((d) => d.title)], ['Mar', ['De Mar', 'Otro de Mar']]);
    assert.notEqual(mar, '');
  });

  it('keeps one backup in flight per profile, and the newest of those waiting is the one on disk', async () => {
    await run(driver, `${HOLD_FILES} const runs = [];
      const enqueue = _enqueueBackup;
      window.__enqueued = 0;
      _enqueueBackup = (snap) => { window.__enqueued++; return enqueue(snap); };
      window.__unwrap = () => { _enqueueBackup = enqueue; };
      for (const t of ['uno', 'dos', 'tres']) { dreams.push({ id: 'q-' + t, date: '2024-03-01', title: t }); await saveDreams(); pageClock.clearTimeout(backupTimer); runs.push(_runBackup()); }
      window.__runs = Promise.all(runs);`);
    // All three handed to the queue and one call out: the others could go
    // out only now, and the page's idle work and a frame give them the time.
    await driver.wait(async () => driver.executeScript('return window.__enqueued === 3 && window.__heldCalls.length > 0'), UI_WAIT,
      'the backups did not reach the queue');
    await settled(driver);
    assert.equal(await driver.executeScript('return window.__heldCalls.length'), 1, 'one call on its way, the others wait in the page');
    await driver.executeScript('window.__releaseFiles();');
    await run(driver, 'await window.__runs; window.__unwrap();');
    assert.deepEqual(readDoc(join(velune(app), 'Mar.json')).dreams.map((d) => d.title).slice(-3), ['uno', 'dos', 'tres']);
  });

  it('a restore into another profile first copies that profile, and stops when the copy cannot be written', async () => {
    await run(driver, "await switchProfile('Mar'); go('ajustes');");
    const file = JSON.stringify({ version: 7, profile: 'Sol', dreams: [{ id: 'x', date: '2024-05-05', title: 'Del archivo' }] });
    await restoreFrom(driver, 'sol.json', file);
    await answer(driver);
    assert.match(await answer(driver), /^Se sustituirán 2 sueños de «Sol» por el único sueño del archivo\./);
    assert.equal(await flowEnd(driver), 'done');
    const copies = readdirSync(velune(app)).filter((f) => f.startsWith('Sol-preimport-'));
    assert.equal(copies.length, 1);
    const copy = readDoc(join(velune(app), copies[0]));
    assert.deepEqual([copy.profile, copy.dreams.map((d) => d.title)], ['Sol', ['De Sol', 'Nuevo de Sol']]);
    assert.equal(readdirSync(velune(app)).filter((f) => f.startsWith('Mar-preimport-')).length, 0, 'no copy of the profile in use');

    // The folder cannot take the copy: nothing is replaced.
    await run(driver, "await switchProfile('Mar');");
    const before = await readDatabase(driver);
    rmSync(velune(app), { recursive: true });
    writeFileSync(velune(app), 'no es una carpeta');
    try {
      await restoreFrom(driver, 'sol.json', JSON.stringify({ version: 7, profile: 'Sol', dreams: [] }));
      await answer(driver);
      await answer(driver);
      assert.equal(await flowEnd(driver), 'done');
      assert.match(await driver.executeScript("return document.getElementById('data-stat').textContent"),
        /^No se pudo guardar la copia de seguridad de «Sol» antes de restaurar \(.+\): no se ha cambiado nada\.$/);
      const after = await readDatabase(driver);
      assert.equal(after.dj_Sol_dreams, before.dj_Sol_dreams);
      assert.equal(await driver.executeScript('return activeProfile'), 'Mar');
    } finally {
      rmSync(velune(app), { force: true });
      mkdirSync(velune(app));
    }
  });

  it('shows the last copy in Ajustes, and a failing one there and as a mark in the frame', async () => {
    await run(driver, "dreams.push({ id: 'st', date: '2024-06-01', title: 'Para la línea' }); await saveDreams(); pageClock.clearTimeout(backupTimer); await _runBackup(); go('ajustes');");
    const count = await driver.executeScript('return dreams.length');
    const line = () => driver.executeScript("return [document.getElementById('backup-status').textContent, document.getElementById('backup-mark').hidden]");
    assert.match((await line())[0], new RegExp(`^Última copia: hoy, \\d\\d:\\d\\d · ${count} sueños$`));
    assert.equal((await line())[1], true);
    rmSync(velune(app), { recursive: true });
    writeFileSync(velune(app), 'no es una carpeta');
    try {
      await run(driver, "dreams.push({ id: 'st2', date: '2024-06-02', title: 'Sin carpeta' }); await saveDreams(); pageClock.clearTimeout(backupTimer); await _runBackup();");
      const [text, hidden] = await line();
      assert.match(text, /^No se pudo guardar la copia automática desde hoy, \d\d:\d\d: .+/);
      assert.equal(hidden, false);
    } finally {
      rmSync(velune(app), { force: true });
      mkdirSync(velune(app));
    }
    await run(driver, 'pageClock.clearTimeout(backupTimer); await _runBackup();');
    assert.equal((await line())[1], true, 'the mark goes once a copy is written again');
  });

  it('a restore that is not confirmed changes nothing and writes no copy', async () => {
    const before = await readDatabase(driver);
    const copies = readdirSync(velune(app)).length;
    await restoreFrom(driver, 'mar.json', JSON.stringify({ version: 7, profile: 'Mar', dreams: [] }));
    await answer(driver, { accept: false });
    assert.equal(await flowEnd(driver), 'done');
    assert.equal(await driver.executeScript("return document.getElementById('data-stat').textContent"), 'Restauración cancelada: no se ha cambiado nada.');
    assert.deepEqual(await readDatabase(driver), before);
    assert.equal(readdirSync(velune(app)).length, copies);
  });

  it('removes dated copies by the rotation, but never the only one that holds a dream', async (t) => {
    const fsCalls = await driver.executeScript("const fs = window.__VELUNE__.fs; return ['readDir', 'readTextFile', 'remove'].every((f) => typeof fs[f] === 'function')");
    if (!fsCalls) { t.skip('the host cannot list, read or remove files in Documents/Velune yet'); return; }
    const today = await driver.executeScript('return todayISO()');
    const back = (n) => new Date(Date.parse(today + 'T12:00:00Z') - n * 86400000).toISOString().slice(0, 10);
    const ids = await driver.executeScript('return dreams.map((d) => d.id)');
    const plant = (date, extra = []) => writeFileSync(join(velune(app), `Mar-${date}.json`), JSON.stringify({ version: 7, profile: 'Mar', exported: '',
      dreams: [...ids, ...extra].map((id) => ({ id, title: id })), symbols: [], people: [], reference: [], cfg: {} }, null, 2));
    // Days 30, 31 and 32 ago lie in one week or two; 200 and 201 in one month.
    for (const n of [30, 31, 32, 33, 34, 35, 36]) plant(back(n));
    plant(back(200));
    plant(back(201), ['solo-aqui']);
    plant(back(202));
    rmSync(join(velune(app), `Mar-${today}.json`), { force: true });
    await run(driver, "dreams.push({ id: 'rot', date: '2024-07-01', title: 'Rotación' }); await saveDreams(); pageClock.clearTimeout(backupTimer); await _runBackup();");
    const left = readdirSync(velune(app)).filter((f) => /^Mar-\d{4}-\d\d-\d\d\.json$/.test(f)).map((f) => f.slice(4, 14)).sort();
    const weekOf = (d) => Math.floor((Date.parse(d) / 86400000 + 3) / 7);
    const weeks = [30, 31, 32, 33, 34, 35, 36].map((n) => back(n));
    assert.equal(left.filter((d) => weeks.includes(d)).length, new Set(weeks.map(weekOf)).size, 'one a week');
    assert.ok(left.includes(back(201)), 'the only copy holding a dream stays');
    assert.ok(!(left.includes(back(200)) && left.includes(back(202)) && back(200).slice(0, 7) === back(202).slice(0, 7)), 'one a month otherwise');
    assert.ok(left.includes(today));
  });
});

describe('dates on the person\'s own calendar', () => {
  // From the parts, not the formatted text: the order en-CA prints depends
  // on the ICU at hand (MM/DD/YYYY with Debian 12's Node).
  const localDate = (zone, ms) => {
    const parts = new Intl.DateTimeFormat('en-US', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' }).formatToParts(ms);
    const part = (type) => parts.find((p) => p.type === type).value;
    return `${part('year')}-${part('month')}-${part('day')}`;
  };
  // Between them, at any hour one of these zones is on another date than UTC.
  const ZONES = ['Pacific/Kiritimati', 'America/Mexico_City', 'Pacific/Pago_Pago'];

  it('at this moment at least one of the zones is on another date than UTC', () => {
    const now = Date.now();
    assert.ok(ZONES.some((z) => localDate(z, now) !== new Date(now).toISOString().slice(0, 10)));
  });

  for (const zone of ZONES) {
    it(`in ${zone}, a new dream, Today, the calendar and the dated backup use the local date`, async () => {
      const app = await launch({ env: { TZ: zone } });
      try {
        const { driver } = app;
        await started(driver);
        const expected = localDate(zone, Date.now());
        const got = await run(driver, `
          document.getElementById('f-date').value = '';
          document.getElementById('f-title').value = 'Esta noche';
          await saveEntry();
          initSidebarCal();
          pageClock.clearTimeout(backupTimer); await _runBackup();
          return { today: todayISO(), date: dreams[0].date, cards: document.querySelectorAll('#hoy-list .card').length,
            cell: document.querySelector('#sidebar-cal .is-today')?.textContent };`);
        if (localDate(zone, Date.now()) !== expected) return; // midnight passed meanwhile
        assert.deepEqual(got, { today: expected, date: expected, cards: 1, cell: String(Number(expected.slice(8))) });
        assert.ok(existsSync(join(velune(app), `default-${expected}.json`)), readdirSync(velune(app)).join(' '));
      } finally {
        await app.quit();
        removeHome(app.dirs);
      }
    });
  }
});

describe('the rotation and the versions of a dream', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('removes a dated copy only when each of its records, the same id with the same content, is in the diary or in a copy kept', async () => {
    const backupNow = () => run(driver, 'pageClock.clearTimeout(backupTimer); await _runBackup();');
    const live = [{ id: 'x', date: '2024-01-01', title: 'Tercera versión' }, { id: 'z', date: '2024-01-02', title: 'Igual' }];
    await run(driver, "await createProfile('Rota'); dreams.push(...args[0]); await saveDreams();", live);
    await backupNow();
    const today = await driver.executeScript('return todayISO()');
    // Four months, long ago: in each, the copy of the 20th is the one the
    // calendar keeps, and the rotation may remove the one of the 5th.
    const month = (back) => {
      const d = new Date(Date.UTC(Number(today.slice(0, 4)), Number(today.slice(5, 7)) - 1 - back, 1));
      return d.toISOString().slice(0, 7);
    };
    const file = (date) => join(velune(app), `Rota-${date}.json`);
    const plant = (date, dreams, compact = false) => {
      const doc = { version: 7, profile: 'Rota', exported: '2024-01-01T00:00:00.000Z', dreams, symbols: [], people: [], reference: [], cfg: {} };
      writeFileSync(file(date), compact ? JSON.stringify(doc) : JSON.stringify(doc, null, 2));
    };
    const [m, n, o, p] = [6, 7, 8, 9].map(month);
    // [date, its records, written compactly, kept]
    const CASES = [
      [`${m}-05`, [{ id: 'x', date: '2024-01-01', title: 'Primera versión' }], false, true],   // the only copy of that text
      [`${m}-20`, [{ id: 'x', date: '2024-01-01', title: 'Segunda versión' }], false, true],
      [`${n}-05`, [{ id: 'y', date: '2024-02-02', title: 'Borrado' }], false, false],          // also in the copy kept
      [`${n}-20`, [{ id: 'y', date: '2024-02-02', title: 'Borrado' }], false, true],
      [`${o}-05`, [live[1]], false, false],                                                    // in the diary as it is
      [`${o}-20`, [], false, true],
      [`${p}-05`, [live[1], live[0]], true, false],                                            // laid out otherwise, the same records
      [`${p}-20`, [{ id: 'x', date: '2024-01-01', title: 'Tercera versión', extra: 1 }], true, true],
    ];
    for (const [date, dreams, compact] of CASES) plant(date, dreams, compact);
    rmSync(file(today));
    await backupNow();
    assert.ok(existsSync(file(today)), 'the day\'s copy is made again');
    for (const [date, , , kept] of CASES) assert.equal(existsSync(file(date)), kept, `${date} ${kept ? 'kept' : 'removed'}`);
  });
});

describe('a restore of a large file over a large diary', () => {
  // Two files of N dreams each, made in the page: the first restored into
  // the empty diary (the floor), the second over the N dreams it left. The
  // old diary adds its safety copy and the deletion of its records, work in
  // proportion to its size: the second restore stays within a few times the
  // first. Work for each pair of an old and a new dream (4·10⁸ of them here)
  // takes it beyond that unless a pair costs only a few nanoseconds.
  const N = 20000;
  const BOUND = 5;
  let app;
  before(async () => { app = await launch(); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('takes about as long as one into an empty diary, and leaves on disk only the file\'s dreams', async () => {
    let { driver } = app;
    await driver.manage().setTimeouts({ script: 600000 });
    await run(driver, `${FIXTURES_IN_PAGE};
      window.askQuestion = async () => true;
      window.__files = [];
      for (const seed of [8, 9]) {
        window.__files.push(await backupDocument({ profile: activeProfile, dreams: makeDreams(args[0], seed), symbols, people, reference, cfg }));
      }`, N);
    const restore = async (k) => {
      const t = Date.now();
      const ok = await run(driver, `const text = window.__files[args[0]];
        window.__files[args[0]] = null;
        return await restoreText(text);`, k);
      // Timed until the page answers again; the backup the restore
      // scheduled is written before anything else is timed.
      const n = await driver.executeScript('return dreams.length');
      const ms = Date.now() - t;
      await run(driver, 'pageClock.clearTimeout(backupTimer); await _runBackup();');
      return { ok, n, ms };
    };
    const floor = await restore(0);
    const over = await restore(1);
    assert.deepEqual([floor.ok, floor.n, over.ok, over.n], [true, N, true, N]);
    assert.ok(over.ms <= BOUND * floor.ms, `${N} dreams over ${N}: ${over.ms} ms, into an empty diary ${floor.ms} ms`);

    // Read back by a new start: the second file's dreams, and no record
    // left of the first one's.
    await app.quit();
    app = new App(app.dirs);
    await app.start();
    driver = app.driver;
    await started(driver);
    await driver.manage().setTimeouts({ script: 600000 });
    const back = await run(driver, `await whenWhole();
      const records = await readProfileRecords(activeProfile);
      return { ids: dreams.map((d) => d.id).sort().join(' '), records: records.texts.length };`);
    assert.equal(back.records, N);
    assert.equal(back.ids, makeDreams(N, 9).map((d) => d.id).sort().join(' '));
  });
});
