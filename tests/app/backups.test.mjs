// The copies that outlive the browser store: silent backups in Documents,
// export through the native save dialog, restore from a file, and a bridge
// that only the diary itself can speak to. In the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, mkdirSync, statSync, watch, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, launch, makeHome, removeHome } from './lib/app.mjs';
import { run, started, startFlow, answer, flowEnd, readDatabase, breakDatabase, UI_WAIT } from './lib/page.mjs';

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
    const writes = [];
    const watcher = watch(folder, (type, name) => { if (name === 'default.json') writes.push(Date.now()); });
    try {
      await run(driver, `window.__saves = [];
        for (const title of ['uno', 'dos', 'tres']) {
          dreams.push({ id: title, date: '2024-05-01', title });
          await saveDreams();
          window.__saves.push(Date.now());
          await new Promise((r) => setTimeout(r, 300));
        }`);
      const last = (await driver.executeScript('return window.__saves')).at(-1);
      await waitFor(app, () => readDoc(join(folder, 'default.json')).dreams.length === 3, 'the backup did not follow');
      const mtime = statSync(join(folder, 'default.json')).mtimeMs;
      assert.ok(mtime - last >= 1400, `written ${mtime - last} ms after the last save`);
      await driver.sleep(600);
      assert.equal(new Set(writes.map((t) => Math.round(t / 250))).size, 1, `writes at ${writes.map((t) => t - last)}`);
    } finally {
      watcher.close();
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

  it('gives a new profile its first backup files right away', async () => {
    await run(app.driver, "await createProfile('Ana');");
    await waitFor(app, () => existsSync(join(velune(app), 'Ana.json')), 'no backup of Ana');
    const doc = readDoc(join(velune(app), 'Ana.json'));
    assert.equal(doc.profile, 'Ana');
    assert.equal(doc.symbols.length, 16);
    assert.ok(existsSync(join(velune(app), `Ana-${await today(app)}.json`)));
    await run(app.driver, "await switchProfile('default');");
  });

  it('keeps a dream whose write failed in the next backup', async () => {
    const { driver } = app;
    await breakDatabase(driver);
    await run(driver, `_clearForm(); clearTimeout(_savedTimer); _saveState = 'neutral'; _paintSaveButtons();
      document.getElementById('f-title').value = 'No llegó al disco'; await saveEntry();`);
    await waitFor(app, () => readDoc(join(velune(app), 'default.json')).dreams.some((d) => d.title === 'No llegó al disco'),
      'the backup did not carry the dream');
  });
});

describe('profile names that are not file names', () => {
  it('a name with "/" or ".." gets no file anywhere, and its data stays in the diary', async () => {
    const app = await launch();
    try {
      await started(app.driver);
      for (const name of ['a/b', '../fuera', 'x\\..\\y']) {
        await run(app.driver, 'await createProfile(args[0]); dreams.push({ id: "k", date: "2024-01-01", title: "dentro" }); await saveDreams();', name);
      }
      await run(app.driver, 'await new Promise((r) => setTimeout(r, 2500));');
      const everything = (dir) => readdirSync(dir, { recursive: true }).map(String);
      assert.deepEqual(everything(app.dirs.documents).filter((f) => !/^Velune(\/(default|[^/]*)(-\d{4}-\d\d-\d\d)?\.json)?$/.test(f)), []);
      assert.ok(!existsSync(join(app.dirs.home, 'fuera.json')) && !existsSync(join(app.dirs.documents, 'fuera.json')));
      const db = await readDatabase(app.driver);
      for (const name of ['a/b', '../fuera', 'x\\..\\y']) assert.equal(JSON.parse(db[`dj_${name}_dreams`])[0].title, 'dentro');
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });
});

describe('export', () => {
  it('suggests "umbral" or the profile\'s name with the UTC date, writes where the dialog says, and nothing on cancel', async () => {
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

  it('restores a file of the active profile without asking, after a safety copy, and the same file again', async () => {
    await run(driver, "dreams = [{ id: 'antes', date: '2024-01-01', title: 'Antes' }]; await saveDreams(); go('ajustes');");
    const file = doc({ dreams: [{ id: 'r1', date: '2024-02-02', title: 'Restaurado' }], symbols: [{ name: 'faro', evoc: '', source: 'custom' }] });
    for (let round = 0; round < 2; round++) {
      await restoreFrom(driver, 'copia.json', file);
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

  it('asks before importing another profile\'s file: OK makes it the active one, Cancel imports into the active one', async () => {
    const file = doc({ profile: 'Luz', dreams: [{ id: 'l', date: '2024-03-03', title: 'De Luz' }] });
    await restoreFrom(driver, 'luz.json', file);
    assert.equal(await answer(driver, { accept: false }),
      'Este archivo es del perfil "Luz".\n¿Importarlo a ese perfil?\n(Cancelar para importar al perfil activo "default")');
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
    assert.equal(await flowEnd(driver), 'done');
    const s = await state();
    assert.deepEqual([s.profile, s.titles, s.symbols, s.reference], ['Luz', ['Parcial'], ['de-luz'], ['Mar']]);
  });

  it('keeps the settings when the file has none, and merges only the fields it has', async () => {
    await run(driver, "cfg.sound = true; cfg.links = { a: 'https://x' }; await saveCfg();");
    await restoreFrom(driver, 'sin-cfg.json', JSON.stringify({ profile: 'Luz', dreams: [] }));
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
    assert.deepEqual(app.alerts().slice(alerts), []);
  });

  it('stores all collections together: a failing store leaves the target and the active profile as they were', async () => {
    const before = await readDatabase(driver);
    const was = await state();
    await breakDatabase(driver);
    await restoreFrom(driver, 'nuevo.json', doc({ profile: 'Luz', dreams: [{ id: 'n', date: '2024-06-06', title: 'Nuevo' }] }));
    assert.equal(await flowEnd(driver), 'done');
    const s = await state();
    assert.equal(s.stat, 'No se pudo leer el archivo.');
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
      document.body.append(frame);
      await new Promise((r) => setTimeout(r, 800));
      frame.remove();
      return { handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velune),
        bridge: typeof window.__VELUNE__.fs.exists };`);
    assert.deepEqual(got, { handler: 'undefined', bridge: 'function' });
    assert.ok(!existsSync(join(app.dirs.documents, 'Velune', 'desde-un-marco')));
  });

  it('the window does not leave the diary for a data: or another velune: address', async () => {
    for (const address of ['data:text/html,<h1>otro</h1>', 'velune://otro/']) {
      await app.driver.executeScript('location.href = arguments[0]', address);
      await app.driver.sleep(500);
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
    // A moon straddles the first piece's end; the rest is two-byte letters.
    const got = await run(app.driver, `
      const fs = window.__VELUNE__.fs;
      const base = { baseDir: fs.BaseDirectory.Document };
      await fs.mkdir('Velune', { ...base, recursive: true });
      const text = 'a'.repeat(256 * 1024 - 1) + '\\u{1F319}' + 'ñ'.repeat(600000) + 'fin';
      await fs.writeTextFile('Velune/larga.json', text, base);
      // The same text as a list of strings of every length, the first one
      // ending on the moon's leading half, right where the first piece ends.
      const parts = [text.slice(0, 256 * 1024)];
      for (let i = 256 * 1024, n = 1; i < text.length; n = (n * 7) % 300007 + 1) { parts.push(text.slice(i, i + n)); i += n; }
      parts.splice(3, 0, '', '');
      await fs.writeTextFile('Velune/partes.json', parts, base);
      let refused = '';
      try { await fs.writeTextFile('Velune/../fuera.json', text, base); } catch (e) { refused = e.message; }
      return { length: text.length, refused };`);
    const written = readFileSync(join(velune(app), 'larga.json'), 'utf8');
    assert.equal(written, 'a'.repeat(256 * 1024 - 1) + '\u{1F319}' + 'ñ'.repeat(600000) + 'fin');
    assert.equal(written.length, got.length);
    assert.equal(readFileSync(join(velune(app), 'partes.json'), 'utf8'), written);
    assert.match(got.refused, /not allowed|\.\./);
    assert.equal(existsSync(join(app.dirs.documents, 'fuera.json')), false);
    assert.deepEqual(readdirSync(velune(app)).filter((n) => n.startsWith('.')), [], 'no temporary file left');
  });
});
