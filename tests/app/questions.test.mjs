// The page's questions, in its own window: what each one says and offers,
// the safe answer at hand, Escape, the focus, one at a time, above every
// overlay; and the copies the plain-copies question names. In the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key, until } from 'selenium-webdriver';
import { launch, removeHome } from '../support/app.mjs';
import { run, started, startFlow, answer, flowEnd, readDatabase, advance, holdClock, trackFlows, flowsIdle, QUESTION, UI_WAIT } from '../support/page.mjs';

const PASS = 'lechuza de medianoche 🌙';

// The question on screen as a person sees it: its title, its text, its
// buttons ([label, role, focused, danger]), whether its field has the
// focus, and whether the point at its centre belongs to it.
const shownQuestion = (driver) => driver.executeScript(`
  const dialog = document.querySelector(${JSON.stringify(QUESTION)});
  if (!dialog) return null;
  const r = dialog.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  const field = dialog.querySelector('input');
  return {
    title: dialog.querySelector('h2').textContent,
    text: dialog.querySelector('.ask-text').textContent,
    buttons: [...dialog.querySelectorAll('.ask-btns button')].map((b) => [b.textContent, b.dataset.answer, document.activeElement === b,
      b.classList.contains('btn-danger')]),
    field: field ? document.activeElement === field : null,
    modal: dialog.matches(':modal'),
    onTop: dialog.contains(hit),
  };`);

const waitForQuestion = (driver) => driver.wait(until.elementLocated({ css: QUESTION }), UI_WAIT, 'no question was asked');

// Presses an element once it is on screen.
async function press(driver, css) {
  const el = await driver.wait(until.elementLocated({ css }), UI_WAIT);
  await driver.wait(until.elementIsVisible(el), UI_WAIT, `${css} is not visible`);
  await el.click();
}

const restoreDoc = (fields) => JSON.stringify({ version: 7, exported: '2024-01-01T00:00:00.000Z', ...fields });

describe('the page\'s questions', () => {
  let app;
  let driver;
  before(async () => {
    app = await launch();
    driver = app.driver;
    await started(driver);
    await run(driver, `await createProfile('Lucía');
      dreams.push({ id: 'l1', date: '2024-01-01', title: 'Uno' }, { id: 'l2', date: '2024-01-02', title: 'Dos' });
      await saveDreams(); pageClock.clearTimeout(backupTimer); await _runBackup(); go('ajustes'); await renderProfilesUI();`);
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const DELETE_QUESTION = '¿Eliminar por completo el perfil «Lucía»?\n\nSe borrarán de este equipo sus 2 sueños, sus símbolos y personajes, ' +
    'sus notas del diccionario, sus ajustes, sus intenciones de la noche y el sueño que quedara a medio escribir. No se puede deshacer.\n\n' +
    'Sus copias de seguridad de la carpeta Documentos/Velune no se borran: quedan ahí hasta que tú las borres.';
  const CASES = [
    {
      name: 'deleting a profile',
      start: () => press(driver, '#profiles-ui .prof-delete'),
      text: DELETE_QUESTION,
      buttons: [['Cancelar', 'cancel', true, false], ['Eliminar perfil', 'accept', false, true]],
    },
    {
      name: 'deleting a profile, the name typed',
      start: async () => {
        await press(driver, '#profiles-ui .prof-delete');
        assert.equal(await answer(driver), DELETE_QUESTION);
      },
      text: 'Para confirmar, escribe el nombre del perfil exacto que deseas destruir («Lucía»):',
      buttons: [['Cancelar', 'cancel', false, false], ['Eliminar perfil', 'accept', false, true]],
      field: true,
    },
    {
      name: 'restoring another profile\'s file',
      start: () => startFlow(driver, `restoreText(${JSON.stringify(restoreDoc({ profile: 'Sol', dreams: [{ id: 's', date: '2024-05-05', title: 'De Sol' }] }))})`),
      text: 'Este archivo es del perfil «Sol».\n¿Restaurarlo en ese perfil, o en el perfil activo, «Lucía»?',
      buttons: [['Cancelar', 'cancel', true, false], ['Restaurar en «Lucía»', 'other', false, false], ['Restaurar en «Sol»', 'accept', false, false]],
    },
    {
      name: 'restoring over the dreams of the profile',
      start: () => startFlow(driver, `restoreText(${JSON.stringify(restoreDoc({ profile: 'Lucía', dreams: [1, 2, 3].map((k) => ({ id: 'r' + k, date: '2024-06-0' + k, title: 'R' + k })) }))})`),
      text: 'Se sustituirán 2 sueños de «Lucía» por los 3 del archivo.\nAntes se guardará una copia de lo que hay ahora en Documentos/Velune.\n¿Restaurar?',
      buttons: [['Cancelar', 'cancel', true, false], ['Restaurar', 'accept', false, false]],
    },
  ];

  it('says each question in Velune\'s window with the action\'s own verb, the safe answer focused, and Escape changes nothing', async () => {
    await trackFlows(driver, 'deleteActiveProfile', 'restoreText');
    const before = await readDatabase(driver);
    const files = readdirSync(join(app.dirs.documents, 'Velune')).sort();
    for (const c of CASES) {
      await c.start();
      await waitForQuestion(driver);
      const q = await shownQuestion(driver);
      assert.deepEqual({ title: q.title, text: q.text, buttons: q.buttons, field: q.field, modal: q.modal },
        { title: 'Velune', text: c.text, buttons: c.buttons, field: c.field ?? null, modal: true }, c.name);
      await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
      await driver.wait(async () => (await shownQuestion(driver)) === null, UI_WAIT, `${c.name}: Escape left the question`);
      await flowsIdle(driver);
    }
    await run(driver, 'await dreamWrites;');
    assert.deepEqual(await readDatabase(driver), before, 'Escape changed the database');
    assert.deepEqual(readdirSync(join(app.dirs.documents, 'Velune')).sort(), files, 'Escape wrote a file');
    assert.deepEqual(await driver.executeScript('return [activeProfile, dreams.map((d) => d.title)]'), ['Lucía', ['Uno', 'Dos']]);
    assert.deepEqual(await run(driver, 'return await getProfileList();'), ['default', 'Lucía']);
  });

  it('gives the focus back to the control the question was asked from', async () => {
    await press(driver, '#profiles-ui .prof-delete');
    await answer(driver, { accept: false });
    assert.equal(await driver.executeScript('return document.activeElement.textContent'), 'Borrar perfil «Lucía»');
  });

  it('accepts a prompt with Enter only once something is typed in it', async () => {
    await startFlow(driver, 'promptNewProfileTopbar()');
    await waitForQuestion(driver);
    const field = await driver.findElement({ css: `${QUESTION} input` });
    await field.sendKeys(Key.ENTER);
    const q = await shownQuestion(driver);
    assert.equal(q && q.text, 'Nombre del nuevo perfil:', 'an empty name was taken');
    assert.deepEqual(q.buttons.map(([label]) => label), ['Cancelar', 'Crear']);
    assert.equal(await driver.findElement({ css: `${QUESTION} [data-answer="accept"]` }).isEnabled(), false);
    await field.sendKeys('Ana', Key.ENTER);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual([await driver.executeScript('return activeProfile'), await run(driver, 'return await getProfileList();')],
      ['Ana', ['default', 'Lucía', 'Ana']]);
    await run(driver, "await switchProfile('Lucía'); go('ajustes'); await renderProfilesUI();");
  });

  it('asks one question at a time: the next waits for the answer to the first', async () => {
    await startFlow(driver, `(window.__answers = [], Promise.all([askQuestion('¿Primera?').then((a) => window.__answers.push(['primera', a])),
        askText('¿Segunda?').then((a) => window.__answers.push(['segunda', a]))]))`);
    await waitForQuestion(driver);
    assert.deepEqual(await driver.executeScript('return window.__answers'), []);
    assert.equal(await answer(driver), '¿Primera?');
    assert.equal(await answer(driver, { text: 'sí' }), '¿Segunda?');
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(await driver.executeScript('return window.__answers'), [['primera', true], ['segunda', 'sí']]);
  });

  it('keeps a question\'s own text as text, line breaks included', async () => {
    const hostile = '<img src=x onerror="window.__pwned = 1">\n«Lucía» & <b>negrita</b>';
    await startFlow(driver, `(window.__pwned = 0, askQuestion(${JSON.stringify(hostile)}))`);
    assert.equal(await answer(driver, { accept: false }), hostile);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(await driver.executeScript(`return [window.__pwned, document.querySelectorAll('dialog.ask img, dialog.ask b').length]`), [0, 0]);
  });

  it('stands above the windows drawn over the page', async () => {
    const OVERLAYS = [
      ['the legal document', "mostrarLegal('condiciones')", 'cerrarLegal()'],
      ['a dictionary note', "reference = [{ termino: 'Mar', texto: 'agua' }]; openRef('Mar')", 'closeRef()'],
      ['the recovery key', "showRecoveryKey(activeProfile, 'ABCD-EFGH')", 'closeRecoveryKey()'],
    ];
    for (const [name, open, close] of OVERLAYS) {
      await driver.executeScript(open);
      await startFlow(driver, "askQuestion('¿Encima?')");
      await waitForQuestion(driver);
      assert.equal((await shownQuestion(driver)).onTop, true, `under ${name}`);
      // Escape answers the question, not the window below it.
      await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
      assert.equal(await flowEnd(driver), 'done');
      assert.equal(await driver.executeScript("return document.querySelectorAll('.modal.open, #modal-legal.open').length"), 1, `${name} closed with the question`);
      await driver.executeScript(close);
    }
  });
});

// ---- The copies written before the passphrase ------------------------------------

describe('the question that deletes the plain copies', () => {
  // Beside the main file (sealed by the first backup after the passphrase)
  // and the day's copy, the plain files each case adds.
  const CASES = [
    { copies: 2, extra: ['default-preimport-2024-01-01T10-20-30-123Z.json'] },
    { copies: 3, extra: ['default-preimport-2024-01-01T10-20-30-123Z.json', 'default-2024-01-01.json'] },
  ];

  for (const { copies, extra } of CASES) {
    it(`offers to delete the ${copies} plain copies there are once the main file is sealed, and the question lists exactly those`, async () => {
      const app = await launch();
      const { driver } = app;
      const velune = join(app.dirs.documents, 'Velune');
      const sealed = (name) => readFileSync(join(velune, name), 'utf8').includes('"velune-encrypted-backup"');
      try {
        await started(driver);
        await run(driver, "dreams.push({ id: 'p', date: '2024-01-01', title: 'Claro' }); await saveDreams(); pageClock.clearTimeout(backupTimer); await _runBackup();");
        const plainDoc = readFileSync(join(velune, 'default.json'), 'utf8');
        for (const name of extra) writeFileSync(join(velune, name), plainDoc);
        // The backup that seals the main file waits for the test's word.
        await holdClock(driver);
        assert.equal(await run(driver, 'const ok = await setProfilePassphrase(null, args[0]); closeRecoveryKey(); go("ajustes"); renderLockCard(); return ok;', PASS), true);
        const offer = () => driver.executeScript("return document.querySelector('#lock-plain button')?.textContent ?? null");
        await driver.wait(async () => (await offer()) !== null, UI_WAIT, 'no offer');
        assert.equal(await offer(), `Borrar las ${copies + 1} copias sin cifrar…`, 'the main file is still plain');
        await advance(driver, 1500);
        await driver.wait(() => sealed('default.json'), UI_WAIT, 'the main file was not sealed');
        const plain = readdirSync(velune).filter((n) => !sealed(n)).sort();
        assert.equal(plain.length, copies);
        await driver.wait(async () => (await offer()) === `Borrar las ${copies} copias sin cifrar…`, UI_WAIT,
          `the offer still counts the sealed main file: ${await offer()}`);

        await press(driver, '#lock-plain button');
        await waitForQuestion(driver);
        const q = await shownQuestion(driver);
        const [head, list] = q.text.split('\n\n');
        assert.equal(head, `¿Borrar las ${copies} copias sin cifrar de «Principal» de Documentos/Velune?`);
        assert.deepEqual(list.split('\n').sort(), plain);
        assert.deepEqual(q.buttons, [['Cancelar', 'cancel', true, false], ['Borrar', 'accept', false, true]]);
        // Cancelled first: every copy stays.
        await answer(driver, { accept: false });
        assert.deepEqual(readdirSync(velune).filter((n) => !sealed(n)).sort(), plain);

        await press(driver, '#lock-plain button');
        await answer(driver);
        await driver.wait(async () => (await driver.executeScript("return document.getElementById('lock-note').textContent")) ===
          `Se han borrado las ${copies} copias sin cifrar.`, UI_WAIT, 'no word of the deletion');
        assert.deepEqual(readdirSync(velune).filter((n) => !sealed(n)), []);
        assert.ok(sealed('default.json'), 'the sealed copy stays');
      } finally {
        await app.quit();
        removeHome(app.dirs);
      }
    });
  }
});

// ---- A profile that locks ------------------------------------------------------------

describe('questions and the lock', () => {
  let app;
  let driver;
  before(async () => {
    app = await launch();
    driver = app.driver;
    await started(driver);
    await run(driver, "dreams.push({ id: 'k', date: '2024-01-01', title: 'Guardado' }); await saveDreams();");
    assert.equal(await run(driver, 'const ok = await setProfilePassphrase(null, args[0]); closeRecoveryKey(); return ok;', PASS), true);
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('a question open when the profile locks is answered Cancelar, and nothing is deleted', async () => {
    const alerts = app.alerts().length;
    await startFlow(driver, 'wipeData()');
    await waitForQuestion(driver);
    await run(driver, 'await lockProfile();');
    // Ended without a reload, its question gone, nothing said.
    assert.equal(await flowEnd(driver), 'done');
    assert.equal(await shownQuestion(driver), null);
    assert.deepEqual(app.alerts().slice(alerts), []);
    assert.equal(await run(driver, 'return unlockProfile(args[0]);', PASS), true);
    assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.title)'), ['Guardado']);
  });

  it('stands above the lock screen', async () => {
    await run(driver, 'await lockProfile();');
    assert.equal(await driver.findElement({ id: 'lock-screen' }).isDisplayed(), true);
    await startFlow(driver, "askQuestion('¿Encima del bloqueo?')");
    await waitForQuestion(driver);
    assert.equal((await shownQuestion(driver)).onTop, true);
    assert.equal(await answer(driver), '¿Encima del bloqueo?');
    assert.equal(await flowEnd(driver), 'done');
  });
});
