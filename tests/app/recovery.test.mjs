// A diary that could not be read is never written over, nor backed up over
// its last good copy: the person is told where that copy is, and the read
// is tried again. In the real app.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { App, launch, removeHome } from '../support/app.mjs';
import { run, started, readStores, answer, advance, settled, UI_WAIT } from '../support/page.mjs';

const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');
const velune = (dirs) => join(dirs.documents, 'Velune');
const databaseDir = (dirs) => join(dirs.data, 'com.morvanemagazine.velune', 'databases', 'indexeddb', 'v1', 'velune_localhost_0');

// Every file of the backup folder, byte for byte.
function folderBytes(dirs) {
  const out = {};
  for (const name of readdirSync(velune(dirs)).sort()) out[name] = digest(readFileSync(join(velune(dirs), name)));
  return out;
}

// Every file under the database folder, byte for byte.
function databaseBytes(dirs) {
  const out = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (!/-(wal|shm)$/.test(name)) out[path] = digest(readFileSync(path));
    }
  };
  if (existsSync(databaseDir(dirs))) walk(databaseDir(dirs));
  return out;
}

// The page's reads fail while window.__breakReads is set; the test's own
// connection, opened after it is cleared, reads normally.
const BREAK_DREAMS = `window.__breakReads = true;
  const getAll = IDBObjectStore.prototype.getAll;
  IDBObjectStore.prototype.getAll = function (...a) {
    if (window.__breakReads && this.name === 'dreams') throw new DOMException('disco ilegible', 'UnknownError');
    return getAll.apply(this, a);
  };`;
const BREAK_SYMBOLS = `window.__breakReads = true;
  const get = IDBObjectStore.prototype.get;
  IDBObjectStore.prototype.get = function (key, ...a) {
    if (window.__breakReads && key === 'dj_default_symbols') throw new DOMException('disco ilegible', 'UnknownError');
    return get.call(this, key, ...a);
  };`;

// [what happened, how the computer is left before the start, prelude, what
// becomes of the database: 'untouched' (its files stay as they are),
// 'records' (its records stay as they are), 'fresh' (a new, empty one that
// may take new dreams)]
const START_STATES = [
  ['the database file is damaged', (dirs) => {
    for (const sub of readdirSync(databaseDir(dirs))) {
      const file = join(databaseDir(dirs), sub, 'IndexedDB.sqlite3');
      if (!existsSync(file)) continue;
      writeFileSync(file, Buffer.alloc(statSync(file).size, 0x5a));
      for (const extra of ['-wal', '-shm']) rmSync(file + extra, { force: true });
    }
  }, '', 'untouched'],
  ['the database is replaced by an empty one', (dirs) => {
    rmSync(databaseDir(dirs), { recursive: true, force: true });
  }, '', 'fresh'],
  ['the dreams cannot be read', () => {}, BREAK_DREAMS, 'records'],
  ['one collection cannot be read', () => {}, BREAK_SYMBOLS, 'records'],
];

describe('a diary that could not be read', () => {
  for (const [what, damage, prelude, database] of START_STATES) {
    it(`${what}: one save attempt and 5 s later, no backup file and no stored record has changed, and the person was told`, async () => {
      let app = await launch();
      const dirs = app.dirs;
      try {
        await started(app.driver);
        await run(app.driver, `
          dreams.push({ id: 'a', date: '2024-05-01', title: 'Primero' }, { id: 'b', date: '2024-05-02', title: 'Segundo' }, { id: 'c', date: '2024-05-03', title: 'Tercero' });
          symbols.push({ name: 'propio', evoc: 'nota', source: 'custom' });
          if (!(await saveDreams()) || !(await saveSymbols())) throw new Error('not saved');`);
        const today = await app.driver.executeScript('return todayISO()');
        await app.driver.wait(() => {
          try { return JSON.parse(readFileSync(join(velune(dirs), 'default.json'), 'utf8')).dreams.length === 3; } catch { return false; }
        }, UI_WAIT, 'the first backup was not written');
        // The dated file of the day holds the first backup; make it hold the diary too.
        writeFileSync(join(velune(dirs), `default-${today}.json`), readFileSync(join(velune(dirs), 'default.json')));
        const stored = await readStores(app.driver);
        await app.quit();

        damage(dirs);
        const files = folderBytes(dirs);
        const databaseBefore = databaseBytes(dirs);
        app = new App(dirs, { prelude });
        await app.start();
        const { driver } = app;
        await started(driver);
        // One save, through the editor.
        await driver.findElement({ id: 'f-title' }).sendKeys('Escrito después');
        await driver.findElement({ id: 'save-btn-main' }).click();
        // The save over, and five seconds by the page's clock for a backup or a retry to try.
        await driver.wait(async () => (await driver.executeScript('return saveState')) !== 'saving', UI_WAIT);
        await advance(driver, 5000);
        await settled(driver);

        assert.deepEqual(folderBytes(dirs), files, 'the backup files did not change');
        assert.ok(app.alerts().some((a) => /Documentos\/Velune\/default\.json/.test(a)), `told where the copy is: ${JSON.stringify(app.alerts())}`);
        assert.equal(await driver.executeScript("return document.getElementById('backup-mark').hidden"), false, 'the frame shows that copies are not kept');
        const notStored = 'No se ha podido guardar el sueño en este dispositivo. Sigue aquí, en el editor: inténtalo de nuevo en un momento.';
        if (database === 'records') {
          await driver.executeScript('window.__breakReads = false');
          // The words typed are kept as the draft, a record of its own that
          // replaces nothing; every record of the diary is as it was.
          const now = await readStores(driver);
          const draft = now.kv.dj_default_draft;
          delete now.kv.dj_default_draft;
          assert.deepEqual(now, stored, 'the records on disk are those of before');
          assert.equal(JSON.parse(draft).title, 'Escrito después', 'the draft keeps what was typed');
          assert.ok(app.alerts().includes(notStored), 'the save said it did not persist');
        } else if (database === 'untouched') {
          assert.deepEqual(databaseBytes(dirs), databaseBefore, 'the database files did not change');
          assert.ok(app.alerts().includes(notStored), 'the save said it did not persist');
        } else {
          // A new database takes the new dream; the file keeps the old diary.
          assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.title)'), ['Escrito después']);
        }
      } finally {
        await app.quit();
        removeHome(dirs);
      }
    });
  }

  it('a read that fails is tried again, and once it works the diary is back and saves go on', async () => {
    let app = await launch();
    const dirs = app.dirs;
    try {
      await started(app.driver);
      await run(app.driver, "dreams.push({ id: 'a', date: '2024-05-01', title: 'Primero' }); if (!(await saveDreams())) throw new Error('x');");
      await app.quit();
      app = new App(dirs, { prelude: BREAK_DREAMS });
      await app.start();
      const { driver } = app;
      await started(driver);
      assert.deepEqual(await driver.executeScript('return [profileReadable(), dreams.length]'), [false, 0]);
      assert.equal(await run(driver, "dreams.push({ id: 'n', date: '2024-06-01', title: 'Nuevo' }); return await saveDreams();"), false);
      await driver.executeScript('window.__breakReads = false');
      await driver.wait(async () => driver.executeScript('return profileReadable()'), 15000, 'the read was not tried again');
      assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.title)'), ['Primero']);
      assert.equal(await run(driver, "dreams.push({ id: 'n', date: '2024-06-01', title: 'Nuevo' }); return await saveDreams();"), true);
      assert.equal(await driver.executeScript("return document.getElementById('backup-mark').hidden"), true);
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });
});

describe('a diary that opens empty while its backup holds dreams', () => {
  it('is not backed up over the file; bringing the file back restores it', async () => {
    let app = await launch();
    const dirs = app.dirs;
    try {
      await started(app.driver);
      await run(app.driver, `dreams.push({ id: 'a', date: '2024-05-01', title: 'Primero' }, { id: 'b', date: '2024-05-02', title: 'Segundo' });
        if (!(await saveDreams())) throw new Error('x');`);
      await app.driver.wait(() => {
        try { return JSON.parse(readFileSync(join(velune(dirs), 'default.json'), 'utf8')).dreams.length === 2; } catch { return false; }
      }, UI_WAIT);
      await app.quit();
      rmSync(databaseDir(dirs), { recursive: true, force: true });
      const before = readFileSync(join(velune(dirs), 'default.json'), 'utf8');
      app = new App(dirs);
      await app.start();
      const { driver } = app;
      await started(driver);
      await driver.wait(async () => app.alerts().some((a) => a.startsWith('Tu diario «Principal» está vacío en este equipo')), UI_WAIT);
      await run(driver, "dreams.push({ id: 'n', date: '2024-06-01', title: 'Nuevo' }); await saveDreams(); await pageClock.advance(2500);");
      await settled(driver);
      assert.equal(readFileSync(join(velune(dirs), 'default.json'), 'utf8'), before);
      await run(driver, "go('ajustes');");
      const line = await driver.executeScript("return document.getElementById('backup-status').textContent");
      assert.match(line, /^Copia automática en pausa: Documentos\/Velune\/default\.json/);
      const canRead = await driver.executeScript('return typeof window.__VELUNE__.fs.readTextFile === "function"');
      if (canRead) {
        await driver.executeScript('window.__restored = restoreFromBackupFile()');
        // The diary holds a dream now: its replacement is asked first.
        assert.match(await answer(driver), /^Se sustituirá 1 sueño de «Principal» por los 2 del archivo\./);
        await run(driver, 'await window.__restored;');
        assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.title)'), ['Primero', 'Segundo']);
      }
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });
});

describe('a database held open by another connection', () => {
  it('waits, says so, falls back to nothing, and opens the diary once it is free', async () => {
    let app = await launch();
    const dirs = app.dirs;
    try {
      await started(app.driver);
      // The layout of the first version, so that this start must upgrade it.
      await run(app.driver, `
        await new Promise((ok) => { const r = indexedDB.deleteDatabase('velune'); r.onsuccess = r.onerror = r.onblocked = ok; });
        const db = await new Promise((ok, fail) => {
          const r = indexedDB.open('velune', 1);
          r.onupgradeneeded = () => { r.result.createObjectStore('kv'); r.result.createObjectStore('meta'); };
          r.onsuccess = () => ok(r.result);
          r.onerror = () => fail(r.error);
        });
        await new Promise((ok) => {
          const tx = db.transaction('kv', 'readwrite');
          tx.objectStore('kv').put(JSON.stringify([{ id: 'v', date: '2024-01-01', title: 'Esperado' }]), 'dj_default_dreams');
          tx.oncomplete = ok;
        });
        db.close();`);
      await app.quit();
      // Another connection opens it first and does not let go.
      app = new App(dirs, { prelude: `const r = indexedDB.open('velune', 1); r.onsuccess = () => { window.__holder = r.result; };` });
      await app.start();
      const { driver } = app;
      await driver.wait(async () => (await driver.executeScript('return storage.phase')) === 'blocked', UI_WAIT, 'the open was not blocked');
      await driver.wait(async () => app.alerts().includes('Velune está esperando a que otra ventana deje libre tu diario; en cuanto lo haga, seguirá sola.'), UI_WAIT);
      await advance(driver, 1000);
      await settled(driver);
      assert.deepEqual(await driver.executeScript(`return [storage.phase, dreams.length,
        Object.keys(localStorage).filter((k) => k.startsWith('dj_')).length]`), ['blocked', 0, 0]);
      await driver.executeScript('window.__holder.close()');
      await started(driver);
      assert.deepEqual(await driver.executeScript('return [storage.backend, dreams.map((d) => d.title)]'), ['indexeddb', ['Esperado']]);
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });
});
