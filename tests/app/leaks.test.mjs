// Under a passphrase, no readable word of the profile anywhere on disk:
// what is written after the passphrase is set (a dream, the dream being
// written, a night intention, a symbol's note), through locking and
// closing, is looked for in every file under the data, cache, config and
// Documents folders, the engine's journals included, as UTF-8 and UTF-16.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, removeHome } from '../support/app.mjs';
import { tracesOf } from '../support/traces.mjs';
import { run, started, startFlow, answer, flowEnd, UI_WAIT } from '../support/page.mjs';

const PASS = 'linterna bajo la lluvia';

describe('under a passphrase, nothing readable on disk', () => {
  // One word for each place a person writes: a saved dream, a symbol's
  // note, the dream still being written, tonight's intention, a title
  // typed just before the lock.
  const W = { dream: 'Trasvoluminio', note: 'Quebrantalunas', draft: 'Almendrofuga', intention: 'Miraespejos', late: 'Ultramarejada' };

  it('after setting it, writing, an intention, locking and closing, no file holds a word', async () => {
    const dirs = makeHome();
    const where = [dirs.data, dirs.cache, dirs.config, dirs.documents];
    let app = new App(dirs);
    try {
      await app.start();
      const { driver } = app;
      await started(driver);
      assert.equal(await run(driver, 'return setProfilePassphrase(null, args[0]);', PASS), true);
      await run(driver, 'closeRecoveryKey();');

      // A dream saved through the editor, and a symbol's own meaning.
      await run(driver, `document.getElementById('f-title').value = 'La torre';
        document.getElementById('f-body').innerHTML = '<p>Subía la torre de ' + args[0] + '.</p>';
        await saveEntry();
        upsertSymbol('torre', 'la torre es ' + args[1], 'custom');
        if (!(await saveSymbols())) throw new Error('not stored');`, W.dream, W.note);
      // An intention for tonight.
      await startFlow(driver, `guardarIntencion('Mirar mis manos: ${W.intention}')`);
      await driver.wait(() => app.alerts().some((a) => a.includes(W.intention)), UI_WAIT, 'the intention was not kept');
      assert.equal(await flowEnd(driver), 'done');
      // A dream being written, left in the form: its draft reaches the disk.
      await run(driver, `document.getElementById('f-title').value = 'Sin terminar';
        document.getElementById('f-body').innerHTML = '<p>Un puente de ' + args[0] + '</p>';
        document.getElementById('f-body').dispatchEvent(new Event('input', { bubbles: true }));
        await pageClock.advance(1000);`, W.draft);
      await driver.wait(async () => run(driver, 'const got = await storage.get(draftKey()); return Boolean(got && got.value.includes(args[0]));', W.draft),
        UI_WAIT, 'the draft did not reach the database');
      // A title typed just before the lock: the lock keeps it in the draft.
      await run(driver, `document.getElementById('f-title').value = args[0];
        document.getElementById('f-title').dispatchEvent(new Event('input', { bubbles: true }));
        await lockProfile();`, W.late);
      assert.equal(await driver.executeScript('return isProfileLocked()'), true);
      await app.quit();
      assert.deepEqual(tracesOf(Object.values(W), where), [], 'a word readable once closed');

      // Opened again: everything is there, and still nothing is readable.
      app = new App(dirs);
      await app.start();
      await started(app.driver);
      assert.equal(await run(app.driver, 'return unlockProfile(args[0]);', PASS), true);
      await run(app.driver, 'await whenLoaded();');
      // The draft comes back into the form once it is read.
      await app.driver.wait(async () => app.driver.executeScript("return document.getElementById('f-title').value !== ''"), UI_WAIT,
        'the draft did not come back');
      const back = await run(app.driver, `return { dream: dreams.some((d) => dreamBody(d).includes(args[0])), note: findSym('torre').evoc,
          intention: getIntencionActual() && getIntencionActual().texto,
          draft: document.getElementById('f-title').value };`, W.dream);
      assert.deepEqual(back, { dream: true, note: `la torre es ${W.note}`, intention: `Mirar mis manos: ${W.intention}`, draft: W.late });
      await app.quit();
      assert.deepEqual(tracesOf(Object.values(W), where), [], 'a word readable after the opened run');
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });

  it('an intention chosen before the passphrase moves into the profile and is no longer shared', async () => {
    const dirs = makeHome();
    const app = new App(dirs);
    try {
      await app.start();
      const { driver } = app;
      await started(driver);
      await startFlow(driver, "guardarIntencion('Volar sobre el tejado')");
      await driver.wait(() => app.alerts().length > 0, UI_WAIT);
      assert.equal(await flowEnd(driver), 'done');
      assert.equal(await run(driver, 'return setProfilePassphrase(null, args[0]);', PASS), true);
      await run(driver, 'closeRecoveryKey();');
      const got = await run(driver, `return { shared: Object.keys(localStorage).filter((k) => k.startsWith(INTENCION_PREFIX)),
        mine: getIntencionActual() && getIntencionActual().texto,
        stored: (await storage.get(profileKey('intenciones'))).value.includes('Volar') };`);
      assert.deepEqual(got, { shared: [], mine: 'Volar sobre el tejado', stored: true });
      // Locked, the intention is not shown; removing the passphrase shares it again.
      assert.equal(await run(driver, 'await lockProfile(); return getIntencionActual();'), null);
      assert.equal(await run(driver, 'return (await unlockProfile(args[0])) && (await setProfilePassphrase(args[0], null));', PASS), true);
      assert.deepEqual(await run(driver, `return [getIntencionActual() && getIntencionActual().texto,
        Object.keys(localStorage).filter((k) => k.startsWith(INTENCION_PREFIX)).length, await storage.get(profileKey('intenciones'))];`),
      ['Volar sobre el tejado', 1, null]);
    } finally {
      await app.quit();
      removeHome(dirs);
    }
  });
});
