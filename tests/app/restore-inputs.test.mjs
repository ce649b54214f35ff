// Files a restore must refuse before it asks anything, files it must still
// take, bytes that are not UTF-8, and profiles under a passphrase that a
// restore must never open. In the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, removeHome } from '../support/app.mjs';
import { run, started, startFlow, answer, flowEnd, readDatabase } from '../support/page.mjs';

const PASS = 'búho de medianoche 🌙';
const velune = (app) => join(app.dirs.documents, 'Velune');

// Hands the restore field a file made in the page: |parts| is page code
// whose value is the list of the file's parts (texts or byte arrays), so
// that a large or broken file never crosses WebDriver.
function restoreMade(driver, name, parts) {
  return startFlow(driver, `(async () => {
    const input = document.getElementById('restore-file');
    const data = new DataTransfer();
    const parts = await (async () => (${parts}))();
    data.items.add(new File(parts, ${JSON.stringify(name)}, { type: 'application/json' }));
    input.files = data.files;
    await restoreData({ target: input });
    window.__fieldAfter = input.value;
  })()`);
}

// Page code: the bytes of |text| with each "@" turned into the byte |byte|.
const withByte = (text, byte) => `(() => {
  const bytes = [...new TextEncoder().encode(${JSON.stringify(text)})];
  return [new Uint8Array(bytes.map((b) => (b === 64 ? ${byte} : b)))];
})()`;

const doc = (fields) => JSON.stringify({ version: 7, profile: 'default', exported: '2024-01-01T00:00:00.000Z', ...fields });
const deep = (n) => '['.repeat(n) + ']'.repeat(n);

// Everything a restore could change: the database on disk, the profiles,
// what is shown, the files in Documents/Velune, and the person's messages.
async function everything(app) {
  const { driver } = app;
  await run(driver, 'await dreamWrites;');
  return {
    db: await readDatabase(driver),
    profiles: await run(driver, 'return await getProfileList();'),
    shown: await driver.executeScript('return [activeProfile, dreams.map((d) => d.title), isProfileLocked()]'),
    files: readdirSync(velune(app)).sort(),
  };
}

describe('files a restore refuses', () => {
  let app;
  let driver;
  before(async () => {
    app = await launch();
    driver = app.driver;
    await started(driver);
    await run(driver, `await createProfile('Otro'); dreams.push({ id: 'o', date: '2024-02-01', title: 'De Otro' }); await saveDreams();
      await switchProfile('default');
      dreams.push({ id: 'a', date: '2024-01-01', title: 'Uno' }, { id: 'b', date: '2024-01-02', title: 'Dos' }, { id: 'c', date: '2024-01-03', title: 'Tres' });
      await saveDreams(); go('ajustes'); pageClock.clearTimeout(backupTimer); await _runBackup();`);
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  // [what, the file's parts (page code), what the person reads]
  const NOTHING = ' No se ha cambiado nada.';
  const CASES = [
    ['JSON cut short', '(async () => { const t = await backupDocument(); return [t.slice(0, t.length >> 1)]; })()', /^No se pudo leer el archivo\.$/],
    ['a bare text', JSON.stringify(['"mis sueños"']), 'Este archivo no es una copia de Velune: guarda solo un texto, no un diario.' + NOTHING],
    ['a bare number', JSON.stringify(['42']), 'Este archivo no es una copia de Velune: guarda solo un número, no un diario.' + NOTHING],
    ['a list', JSON.stringify(['[{"id":"a","title":"x"}]']), 'Este archivo no es una copia de Velune: guarda una lista, no un diario.' + NOTHING],
    ['an object without any collection', JSON.stringify([doc({})]),
      'Este archivo no es una copia de Velune: no tiene sueños, símbolos, personas, notas ni ajustes.' + NOTHING],
    ['only a version and another profile', JSON.stringify(['{"version":7,"profile":"Otro"}']),
      'Este archivo no es una copia de Velune: no tiene sueños, símbolos, personas, notas ni ajustes.' + NOTHING],
    ['dreams that are not a list', JSON.stringify([doc({ dreams: { a: { id: 'a', title: 'x' } } })]),
      'Este archivo no es una copia de Velune que se pueda leer: sus sueños no forman una lista.' + NOTHING],
    ['thirty dreams that are numbers', JSON.stringify([doc({ dreams: Array.from({ length: 30 }, (_, i) => i) })]),
      'Este archivo no es una copia de Velune que se pueda leer: en lugar de sueños guarda 30 números.' + NOTHING],
    ['symbols that are texts and lists', JSON.stringify([doc({ dreams: [], symbols: ['mar', ['x']] })]),
      'Este archivo no es una copia de Velune que se pueda leer: en lugar de símbolos guarda 2 valores sueltos.' + NOTHING],
    ['a version newer than this program', JSON.stringify([doc({ version: 99, dreams: [] })]),
      'Esta copia es de una versión de Velune más nueva que esta (su formato es el 99, y esta lee hasta el 7): actualiza Velune para restaurarla.' + NOTHING],
    ['a version that is not a number', JSON.stringify([doc({ version: '7', dreams: [] })]),
      'Este archivo no es una copia de Velune que se pueda leer: su número de versión («"7"») no es ninguno de los que escribe Velune.' + NOTHING],
    ['a dream nested 20,000 levels deep', JSON.stringify(['{"version":7,"profile":"default","dreams":[{"id":"h","title":"Hondo","x":' + deep(20000) + '}]}']),
      'No se puede restaurar este archivo: el sueño «Hondo» tiene datos anidados a más de 32 niveles de profundidad, algo que Velune nunca escribe.' + NOTHING],
    ['a dream nested 33 levels deep, untitled', JSON.stringify([doc({ dreams: [{ id: 'p', title: 'Plano' }, { id: 'h', x: JSON.parse(deep(32)) }] })]),
      'No se puede restaurar este archivo: el sueño n.º 2 tiene datos anidados a más de 32 niveles de profundidad, algo que Velune nunca escribe.' + NOTHING],
    ['settings nested 20,000 levels deep', JSON.stringify(['{"version":7,"dreams":[],"cfg":{"x":' + deep(20000) + '}}']),
      'No se puede restaurar este archivo: el registro de ajustes tiene datos anidados a más de 32 niveles de profundidad, algo que Velune nunca escribe.' + NOTHING],
    ['a dream over 16 MB', `['{"version":7,"profile":"default","dreams":[{"id":"g","title":"Grande","body":"', 'ñ'.repeat(17 * 1024 * 1024), '"}]}']`,
      'No se puede restaurar este archivo: el sueño «Grande» ocupa más de 16 MB, más de lo que un sueño puede guardar.' + NOTHING],
    ['bytes that are not UTF-8 where JSON has no room for them', withByte('{"version":7,@"dreams":[]}', 0xff),
      'No se pudo leer el archivo: no es texto UTF-8, y Velune escribe sus copias en UTF-8.' + NOTHING],
  ];

  it('refuses each, before asking anything, and leaves the diary, the profiles and the files as they were', async () => {
    const was = await everything(app);
    const alerts = app.alerts().length;
    for (const [what, parts, said] of CASES) {
      await driver.executeScript("document.getElementById('data-stat').textContent = ''; window.__fieldAfter = null;");
      await restoreMade(driver, what.replace(/\W+/g, '-') + '.json', parts);
      // A question would hold the flow: it ends only when nothing was asked.
      assert.equal(await flowEnd(driver), 'done', what);
      const stat = await driver.executeScript("return document.getElementById('data-stat').textContent");
      if (said instanceof RegExp) assert.match(stat, said, what);
      else assert.equal(stat, said, what);
      assert.deepEqual(await everything(app), was, what);
      assert.equal(await driver.executeScript('return window.__fieldAfter'), '', what + ': the field is emptied');
    }
    assert.deepEqual(app.alerts().slice(alerts), []);
  });

  it('refuses a file larger than any this program writes, by its size alone', async () => {
    const was = await everything(app);
    // The limit is the host's write limit, 512 MiB; lowered here so the
    // file need not be that large.
    assert.equal(await driver.executeScript('return RESTORE_LIMIT'), 512 * 1024 * 1024);
    await driver.executeScript('RESTORE_LIMIT = 4096;');
    try {
      await restoreMade(driver, 'grande.json', `[${JSON.stringify(doc({ dreams: [{ id: 'x', title: 'x'.repeat(6000) }] }))}]`);
      assert.equal(await flowEnd(driver), 'done');
      assert.equal(await driver.executeScript("return document.getElementById('data-stat').textContent"),
        'Este archivo ocupa 6 KB, más que cualquier copia que escribe Velune (4 KB como mucho): no es una copia que se pueda restaurar, y no se ha cambiado nada.');
      assert.deepEqual(await everything(app), was);
    } finally {
      await driver.executeScript('RESTORE_LIMIT = 512 * 1024 * 1024;');
    }
  });

  it('still takes what this program writes: its own backup file, and a file of an older version without some collections', async () => {
    const own = readFileSync(join(velune(app), 'default.json'), 'utf8');
    await run(driver, "dreams.push({ id: 'd', date: '2024-01-04', title: 'Cuatro' }); await saveDreams();");
    await restoreMade(driver, 'default.json', `[${JSON.stringify(own)}]`);
    assert.match(await answer(driver), /^Se sustituirán 4 sueños de «Principal» por los 3 del archivo\.\nAntes se guardará una copia de lo que hay ahora en Documentos\/Velune\.\n¿Restaurar\?$/);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.title)'), ['Uno', 'Dos', 'Tres']);

    await restoreMade(driver, 'viejo.json', `[${JSON.stringify(JSON.stringify({ version: 5, dreams: [{ id: 'v', title: 'Viejo' }] }))}]`);
    await answer(driver);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(await driver.executeScript('return [dreams.map((d) => d.title), symbols.length]'), [['Viejo'], 16]);
  });
});

describe('what a restore says it did', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); await run(driver, "go('ajustes');"); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const dreamsOf = (n) => Array.from({ length: n }, (_, k) => ({ id: 'd' + k, date: '2024-01-0' + (k + 1), title: 'Sueño ' + k }));
  // In turn on one diary: [what, the file's fields, questions answered "yes", the sentence].
  const CASES = [
    ['seven dreams into an empty diary', { dreams: dreamsOf(7) }, 0, 'Restaurados 7 sueños en «Principal».'],
    ['one dream over seven', { dreams: dreamsOf(1) }, 1, 'Restaurado 1 sueño en «Principal».'],
    ['a file without dreams', { symbols: [{ name: 'faro', evoc: '', source: 'custom' }] }, 0,
      'Restaurada la copia en «Principal»; no traía sueños, así que los del diario siguen como estaban.'],
    ['an empty list of dreams', { dreams: [] }, 1, 'Restaurada la copia en «Principal»; no tenía ningún sueño, así que el diario queda sin sueños.'],
    ['another profile\'s file, into that profile', { profile: 'Sol', dreams: dreamsOf(2) }, 1, 'Restaurados 2 sueños en «Sol».'],
  ];

  it('says it once done, in Ajustes and in a message, by the dreams the profile holds now', async () => {
    for (const [what, fields, yes, sentence] of CASES) {
      const alerts = app.alerts().length;
      await restoreMade(driver, 'copia.json', `[${JSON.stringify(doc(fields))}]`);
      for (let k = 0; k < yes; k++) await answer(driver);
      assert.equal(await flowEnd(driver), 'done', what);
      assert.deepEqual([await driver.executeScript("return document.getElementById('data-stat').textContent"), app.alerts().slice(alerts)],
        [sentence, [sentence]], what);
      assert.equal(await driver.executeScript("return document.querySelector('.screen.active').id"), 'hoy', what);
    }
    assert.deepEqual(await driver.executeScript('return [activeProfile, dreams.length]'), ['Sol', 2]);
  });
});

describe('a file with bytes that are not UTF-8', () => {
  let app;
  let driver;
  before(async () => {
    app = await launch();
    driver = app.driver;
    await started(driver);
    await run(driver, `dreams.push({ id: 'a', date: '2024-01-01', title: 'Uno' }, { id: 'b', date: '2024-01-02', title: 'Dos' }); await saveDreams();
      go('ajustes'); pageClock.clearTimeout(backupTimer); await _runBackup();`);
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  // A Latin-1 "é" (one byte, not UTF-8) and a replacement character that
  // the file really holds, as UTF-8: only the first is the file's fault.
  const FILE = withByte(doc({ dreams: [{ id: 'c', date: '2024-03-03', title: 'Caf@ \uFFFD' }] }), 0xe9);
  const WARNING = 'Este archivo tiene 1 carácter que no es texto UTF-8 válido: se restaurará como «\uFFFD», y lo que decía se perderá.\n' +
    'Se sustituirán 2 sueños de «Principal» por el único sueño del archivo.\nAntes se guardará una copia de lo que hay ahora en Documentos/Velune.\n' +
    '¿Restaurar de todos modos?';

  it('says so in the question, and a "no" changes nothing', async () => {
    const was = await everything(app);
    await restoreMade(driver, 'latin1.json', FILE);
    assert.equal(await answer(driver, { accept: false }), WARNING);
    assert.equal(await flowEnd(driver), 'done');
    assert.equal(await driver.executeScript("return document.getElementById('data-stat').textContent"), 'Restauración cancelada: no se ha cambiado nada.');
    assert.deepEqual(await everything(app), was);
  });

  it('restores on a "yes", with the characters shown as «\uFFFD», and says so afterwards', async () => {
    await restoreMade(driver, 'latin1.json', FILE);
    assert.equal(await answer(driver), WARNING);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.title)'), ['Caf\uFFFD \uFFFD']);
    assert.equal(await driver.executeScript("return document.getElementById('data-stat').textContent"),
      'Restaurado 1 sueño en «Principal». 1 carácter del archivo no era texto UTF-8 válido y se lee como «\uFFFD».');
  });

  it('asks nothing of the kind for a valid file that holds «\uFFFD» itself', async () => {
    await restoreMade(driver, 'valido.json', `[${JSON.stringify(doc({ dreams: [{ id: 'v', title: 'Con \uFFFD' }] }))}]`);
    assert.equal(await answer(driver),
      'Se sustituirá 1 sueño de «Principal» por el único sueño del archivo.\nAntes se guardará una copia de lo que hay ahora en Documentos/Velune.\n¿Restaurar?');
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.title)'), ['Con \uFFFD']);
  });
});

describe('a profile under a passphrase', () => {
  let app;
  let driver;
  before(async () => {
    app = await launch();
    driver = app.driver;
    await started(driver);
    await run(driver, "await createProfile('Ana'); dreams.push({ id: 'ana1', date: '2024-04-01', title: 'Secreto de Ana' }); await saveDreams();");
    assert.equal(await run(driver, 'return setProfilePassphrase(null, args[0]);', PASS), true);
    await run(driver, 'closeRecoveryKey(); pageClock.clearTimeout(backupTimer); await _runBackup();');
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const restoreFile = (name, fields) => restoreMade(driver, name, `[${JSON.stringify(JSON.stringify({ version: 7, exported: '2024-01-01T00:00:00.000Z', ...fields }))}]`);

  it('takes back its own encrypted backup while it is open, without asking for the passphrase', async () => {
    const sealed = readFileSync(join(velune(app), 'Ana.json'), 'utf8');
    assert.match(sealed, /^\{\s*"format": "velune-encrypted-backup"/);
    await run(driver, "dreams.push({ id: 'ana2', date: '2024-04-02', title: 'Otro secreto' }); await saveDreams(); go('ajustes');");
    await restoreMade(driver, 'Ana.json', `[${JSON.stringify(sealed)}]`);
    assert.match(await answer(driver), /^Se sustituirán 2 sueños de «Ana» por el único sueño del archivo\./);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(await driver.executeScript('return [activeProfile, dreams.map((d) => d.title), isProfileLocked()]'), ['Ana', ['Secreto de Ana'], false]);
  });

  it('is not restored into from another profile while it is locked: nothing changes', async () => {
    await run(driver, "await switchProfile('default'); go('ajustes');");
    const was = await everything(app);
    await restoreFile('para-ana.json', { profile: 'Ana', dreams: [{ id: 'x', title: 'Intruso' }] });
    assert.match(await answer(driver), /^Este archivo es del perfil «Ana»\./);
    assert.equal(await flowEnd(driver), 'done');
    assert.equal(await driver.executeScript("return document.getElementById('data-stat').textContent"),
      '«Ana» tiene contraseña: ábrelo primero y restaura la copia desde él. No se ha cambiado nada.');
    assert.deepEqual(await everything(app), was);
  });

  it('locks when a restore leaves it for another profile, so a later file of it cannot open it', async () => {
    await run(driver, "await switchProfile('Ana');");
    assert.equal(await run(driver, 'return unlockProfile(args[0]);', PASS), true);
    await run(driver, "go('ajustes');");
    await restoreFile('sol.json', { profile: 'Sol', dreams: [{ id: 's', date: '2024-05-05', title: 'De Sol' }] });
    assert.match(await answer(driver), /^Este archivo es del perfil «Sol»\./);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(await driver.executeScript("return [activeProfile, dreams.map((d) => d.title), heldKey('Ana')]"), ['Sol', ['De Sol'], null]);

    const was = await everything(app);
    await restoreFile('ana.json', { profile: 'Ana', dreams: [] });
    await answer(driver);
    assert.equal(await flowEnd(driver), 'done');
    assert.equal(await driver.executeScript("return document.getElementById('data-stat').textContent"),
      '«Ana» tiene contraseña: ábrelo primero y restaura la copia desde él. No se ha cambiado nada.');
    assert.deepEqual(await everything(app), was);
    await run(driver, "await switchProfile('Ana');");
    assert.deepEqual(await driver.executeScript('return [isProfileLocked(), dreams.length]'), [true, 0]);
    assert.equal(await run(driver, 'return unlockProfile(args[0]);', PASS), true);
    assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.title)'), ['Secreto de Ana']);
  });
});
