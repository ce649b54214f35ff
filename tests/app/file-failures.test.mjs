// What the person hears when the files of Documents/Velune fail them: a
// full disk, a folder they cannot write, something else standing at the
// day's dated file name, a main file that cannot be read next to an empty
// diary. Said in plain words, and nothing of theirs is written over. In the
// real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync, closeSync, existsSync, ftruncateSync, lstatSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, statSync,
  symlinkSync, unlinkSync, writeFileSync, writeSync,
} from 'node:fs';
import { join } from 'node:path';
import { App, launch, makeHome, removeHome } from '../support/app.mjs';
import { run, started, startFlow, answer, flowEnd, readDatabase, UI_WAIT } from '../support/page.mjs';

const ROOT_USER = typeof process.getuid === 'function' && process.getuid() === 0;
const NOT_ROOT = ROOT_USER ? false : 'mounting a disk or a read-only folder needs root';
const velune = (dirs) => join(dirs.documents, 'Velune');

const status = (driver) => driver.executeScript(`renderBackupStatus();
  return [document.getElementById('backup-status').textContent, document.getElementById('backup-mark').hidden]`);
const backupNow = (driver) => run(driver, `pageClock.clearTimeout(backupTimer); await _runBackup();
  for (const q of backupQueue.values()) if (q.running) await q.running;`);
const stat = (driver, id) => driver.executeScript('return document.getElementById(arguments[0]).textContent', id);
const today = (driver) => driver.executeScript('return todayISO()');

// Nothing the person reads may carry the system's own text or a path.
function plainOnly(text) {
  assert.doesNotMatch(text, /fs\.\w+|\/home\/|\/tmp\/|No queda espacio|No space|Read-only|Permission|Permiso denegado|sólo lectura|leads outside|Is a directory/, text);
}

function restoreFrom(driver, name, text) {
  return startFlow(driver, `(async () => {
    const input = document.getElementById('restore-file');
    const data = new DataTransfer();
    data.items.add(new File([${JSON.stringify(text)}], ${JSON.stringify(name)}, { type: 'application/json' }));
    input.files = data.files;
    await restoreData({ target: input });
  })()`);
}

// A backup document as this program writes it.
const backupText = (profile, titles) => JSON.stringify({
  version: 7, profile, exported: '2024-01-01T00:00:00.000Z',
  dreams: titles.map((t, i) => ({ id: 'd' + i, date: '2024-01-0' + (i + 1), title: t })),
  symbols: [], people: [], reference: [], cfg: { sound: false, trackUrls: {}, links: {} },
}, null, 2);

describe('a full disk for Documents', { skip: NOT_ROOT }, () => {
  let dirs;
  let app;
  let driver;
  const filler = () => join(dirs.documents, 'relleno');
  before(async () => {
    dirs = makeHome();
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m,mode=0755', 'tmpfs', dirs.documents]);
    app = new App(dirs, { env: { VELUNE_AUTOMATION_SAVE_DIALOG: join(dirs.documents, 'exportada.json') } });
    await app.start();
    driver = app.driver;
    await started(driver);
  });
  after(async () => {
    await app?.quit();
    if (dirs) {
      try { execFileSync('umount', [dirs.documents]); } catch { /* not mounted */ }
      removeHome(dirs);
    }
  });

  // Every byte the disk has left goes to one file.
  function fill() {
    const fd = openSync(filler(), 'w');
    const chunk = Buffer.alloc(64 * 1024, 1);
    try {
      for (;;) writeSync(fd, chunk);
    } catch (e) {
      if (e.code !== 'ENOSPC') throw e;
    } finally {
      closeSync(fd);
    }
    // A few bytes may still fit: they are taken too.
    const fd2 = openSync(filler(), 'a');
    try { for (;;) writeSync(fd2, Buffer.alloc(1, 1)); } catch (e) { if (e.code !== 'ENOSPC') throw e; } finally { closeSync(fd2); }
  }

  it('says the disk is full for the backup, the export and the copy before a restore; the last copy stays whole, and backups go on once there is room', async () => {
    await run(driver, "dreams.push({ id: 'a', date: '2024-01-01', title: 'Antes' }); await saveDreams(); go('ajustes');");
    await backupNow(driver);
    const main = join(velune(dirs), 'default.json');
    const last = readFileSync(main, 'utf8');
    fill();
    try {
      await run(driver, "dreams.push({ id: 'b', date: '2024-01-02', title: 'Sin sitio' }); await saveDreams();");
      await backupNow(driver);
      const [line, hidden] = await status(driver);
      assert.match(line, /^No se pudo guardar la copia automática desde hoy, \d\d:\d\d: el disco está lleno\.$/);
      assert.equal(hidden, false, 'the mark shows in the top bar');
      assert.equal(readFileSync(main, 'utf8'), last, 'the last good copy is whole');
      assert.deepEqual(readdirSync(velune(dirs)).filter((n) => n.startsWith('.')), [], 'no half-written file is left');

      await run(driver, 'await exportData();');
      const exported = await stat(driver, 'export-stat');
      assert.equal(exported, `No se pudo guardar la copia en ${join(dirs.documents, 'exportada.json')}: el disco está lleno.`);

      const before = await readDatabase(driver);
      await restoreFrom(driver, 'otra.json', backupText('default', ['Del archivo']));
      await answer(driver);
      assert.equal(await flowEnd(driver), 'done');
      const said = await stat(driver, 'data-stat');
      assert.equal(said, 'No se pudo guardar la copia de seguridad de «Principal» antes de restaurar (el disco está lleno): no se ha cambiado nada.');
      assert.deepEqual(await readDatabase(driver), before);
      for (const text of [line, said]) plainOnly(text);
    } finally {
      unlinkSync(filler());
    }
    await backupNow(driver);
    assert.match((await status(driver))[0], /^Última copia: hoy, \d\d:\d\d · 2 sueños$/);
    assert.deepEqual(JSON.parse(readFileSync(main, 'utf8')).dreams.map((d) => d.title), ['Antes', 'Sin sitio']);
  });
});

describe('a backup folder that cannot be written', () => {
  let app;
  let driver;
  let locked = false;
  before(async () => {
    app = await launch();
    driver = app.driver;
    await started(driver);
    await run(driver, "dreams.push({ id: 'a', date: '2024-01-01', title: 'Uno' }); await saveDreams(); go('ajustes');");
    await backupNow(driver);
  });
  const unlock = () => {
    if (!locked) return;
    if (ROOT_USER) execFileSync('umount', [velune(app.dirs)]);
    else chmodSync(velune(app.dirs), 0o755);
    locked = false;
  };
  after(async () => { unlock(); await app.quit(); removeHome(app.dirs); });

  it('names it read-only (or not ours to write) for the backup and the copy before a restore, and goes on once it can', async () => {
    const folder = velune(app.dirs);
    // Root writes anywhere a permission allows: for root the folder is
    // mounted read-only instead.
    if (ROOT_USER) {
      execFileSync('mount', ['--bind', folder, folder]);
      locked = true;
      execFileSync('mount', ['-o', 'remount,ro,bind', folder]);
    } else {
      chmodSync(folder, 0o555);
      locked = true;
    }
    const why = ROOT_USER ? 'la carpeta Documentos/Velune es de solo lectura' : 'no hay permiso para escribir en la carpeta Documentos/Velune';
    try {
      await run(driver, "dreams.push({ id: 'b', date: '2024-01-02', title: 'Dos' }); await saveDreams();");
      await backupNow(driver);
      const [line] = await status(driver);
      assert.match(line, new RegExp(`^No se pudo guardar la copia automática desde hoy, \\d\\d:\\d\\d: ${why}\\.$`));
      await restoreFrom(driver, 'r.json', backupText('default', ['Del archivo']));
      await answer(driver);
      assert.equal(await flowEnd(driver), 'done');
      const said = await stat(driver, 'data-stat');
      assert.equal(said, `No se pudo guardar la copia de seguridad de «Principal» antes de restaurar (${why}): no se ha cambiado nada.`);
      assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.title)'), ['Uno', 'Dos']);
      for (const text of [line, said]) plainOnly(text);
    } finally {
      unlock();
    }
    await backupNow(driver);
    assert.match((await status(driver))[0], /^Última copia: hoy, \d\d:\d\d · 2 sueños$/);
  });
});

describe('something else at today\'s dated file name', () => {
  let app;
  let driver;
  const outside = () => join(app.dirs.home, 'fuera.json');
  before(async () => {
    app = await launch();
    driver = app.driver;
    await started(driver);
    mkdirSync(velune(app.dirs), { recursive: true });
    writeFileSync(outside(), 'no es de Velune');
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  // [what, profile, how it is put there, what the person reads of it]
  const CASES = [
    ['a folder', 'Ana', (path) => { mkdirSync(path); writeFileSync(join(path, 'dentro.txt'), 'x'); }, 'en su lugar hay una carpeta'],
    ['a link leading outside the folder', 'Sol', (path) => symlinkSync(outside(), path), 'en su lugar hay un enlace que lleva fuera de la carpeta Documentos/Velune'],
  ];

  for (const [what, profile, plant, why] of CASES) {
    it(`with ${what} there, the main file is still written every time, and the person is told once why the dated copy is missing`, async () => {
      const date = await today(driver);
      const dated = join(velune(app.dirs), `${profile}-${date}.json`);
      plant(dated);
      const alerts = app.alerts().length;
      await run(driver, 'await createProfile(args[0]); go(\'ajustes\');', profile);
      await backupNow(driver);
      for (const title of ['Primero', 'Segundo']) {
        await run(driver, 'dreams.push({ id: args[0], date: "2024-01-01", title: args[0] }); await saveDreams();', title);
        await backupNow(driver);
        assert.equal(JSON.parse(readFileSync(join(velune(app.dirs), `${profile}.json`), 'utf8')).dreams.at(-1).title, title);
      }
      const [line, hidden] = await status(driver);
      assert.match(line, new RegExp(`^Última copia: hoy, \\d\\d:\\d\\d · 2 sueños\\. No se pudo hacer la copia con fecha de hoy: ${why}\\.$`));
      assert.equal(hidden, true, 'not a failing backup');
      assert.deepEqual(app.alerts().slice(alerts).filter((a) => a.includes('copia con fecha')), [
        `La copia automática de «${profile}» se ha guardado, pero no su copia con fecha de hoy, Documentos/Velune/${profile}-${date}.json: ` +
        `${why}. Si quitas lo que hay en ese lugar, se hará con la próxima copia.`]);
      assert.equal(readFileSync(outside(), 'utf8'), 'no es de Velune');

      // Once the name is free, the next backup makes the day's copy.
      rmSync(dated, { recursive: true });
      await run(driver, 'dreams.push({ id: "t", date: "2024-01-03", title: "Tercero" }); await saveDreams();');
      await backupNow(driver);
      assert.ok(lstatSync(dated).isFile());
      assert.equal(JSON.parse(readFileSync(dated, 'utf8')).dreams.length, 3);
      assert.match((await status(driver))[0], /^Última copia: hoy, \d\d:\d\d · 3 sueños$/);
    });
  }
});

describe('a main file that cannot be read, next to an empty diary', () => {
  const MIB = 1024 * 1024;
  const file = (dirs) => join(velune(dirs), 'default.json');
  // [what, how it is put there, the reason said, what must stay as it was]
  const CASES = [
    ['bytes that are not UTF-8', (dirs) => writeFileSync(file(dirs), Buffer.from(backupText('default', ['Caf@', 'Dos']).replace('@', '\u0000'), 'utf8').map((b) => (b === 0 ? 0xe9 : b))),
      'el archivo no es texto UTF-8', (dirs) => readFileSync(file(dirs)).toString('base64')],
    ['a file over the read limit', (dirs) => { const fd = openSync(file(dirs), 'w'); ftruncateSync(fd, 513 * MIB); closeSync(fd); },
      'el archivo ocupa más de 512 MB, más de lo que Velune puede leer', (dirs) => [statSync(file(dirs)).size, statSync(file(dirs)).mtimeMs]],
    ['a folder in its place', (dirs) => { mkdirSync(file(dirs)); writeFileSync(join(file(dirs), 'sueños.txt'), 'mío'); },
      'en su lugar hay una carpeta', (dirs) => [statSync(file(dirs)).isDirectory(), readdirSync(file(dirs))]],
  ];

  for (const [what, plant, why, kept] of CASES) {
    it(`with ${what}: the backups are held, the reason is said plainly, and it is never written over`, async () => {
      const dirs = makeHome();
      mkdirSync(velune(dirs));
      plant(dirs);
      const was = kept(dirs);
      const app = new App(dirs);
      try {
        await app.start();
        const { driver } = app;
        await started(driver);
        const alert = `Tu diario «Principal» está vacío en este equipo, pero no hemos podido leer Documentos/Velune/default.json (${why}), que puede guardar sueños: ` +
          'no la sustituiremos, y puedes recuperarla en Ajustes › Tus datos y privacidad.';
        await driver.wait(() => app.alerts().includes(alert), UI_WAIT, 'the person was not told');
        // The first start's libraries asked for a backup; so does a new dream.
        await run(driver, "dreams.push({ id: 'n', date: '2024-06-01', title: 'Nuevo' }); await saveDreams();");
        await backupNow(driver);
        assert.deepEqual(kept(dirs), was);
        await run(driver, "go('ajustes');");
        const [line, hidden] = await status(driver);
        assert.equal(line, `Copia automática en pausa: no se ha podido leer Documentos/Velune/default.json (${why}), y puede guardar sueños que no están en este diario; ` +
          'no se sustituirá sin tu permiso.Recuperar esa copiaEmpezar de cero');
        assert.equal(hidden, false);
        if (what !== 'bytes that are not UTF-8') return;

        // Starting afresh keeps the file aside first, byte for byte.
        const bytes = readFileSync(file(dirs));
        await startFlow(driver, 'startBackupsAfresh()');
        assert.match(await answer(driver), /se guardará aparte como Documentos\/Velune\/default-preimport-/);
        assert.equal(await flowEnd(driver), 'done');
        await backupNow(driver);
        const aside = readdirSync(velune(dirs)).filter((n) => n.startsWith('default-preimport-'));
        assert.equal(aside.length, 1);
        assert.ok(readFileSync(join(velune(dirs), aside[0])).equals(bytes));
        assert.deepEqual(JSON.parse(readFileSync(file(dirs), 'utf8')).dreams.map((d) => d.title), ['Nuevo']);
      } finally {
        await app.quit();
        removeHome(dirs);
      }
    });
  }
});

describe('leaving a profile while its empty diary is checked against its file', () => {
  it('does not back the empty diary up over the file on the way out', async () => {
    const dirs = makeHome();
    mkdirSync(velune(dirs));
    const text = backupText('Ana', ['Primero de Ana', 'Segundo de Ana']);
    writeFileSync(join(velune(dirs), 'Ana.json'), text);
    const app = new App(dirs);
    try {
      await app.start();
      const { driver } = app;
      await started(driver);
      // Ana opens empty (its database is new), her libraries are stored and
      // a backup waits; she is left at once, so the switch takes that backup.
      const got = await run(driver, `await createProfile('Ana');
        const waiting = backupTimer !== null, checking = _emptyChecks.has('Ana');
        await switchProfile('default');
        await _emptyChecks.get('Ana');
        for (const q of backupQueue.values()) if (q.running) await q.running;
        return { waiting, checking };`);
      assert.deepEqual(got, { waiting: true, checking: true }, 'the switch must meet a waiting backup and a check under way');
      assert.equal(readFileSync(join(velune(dirs), 'Ana.json'), 'utf8'), text);
      assert.ok(app.alerts().some((a) => a.startsWith('Tu diario «Ana» está vacío en este equipo, pero Documentos/Velune/Ana.json guarda 2 sueños')));
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });
});
