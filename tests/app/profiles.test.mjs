// Where the diary lives and who it belongs to: storage, profiles, wiping,
// durability, theme and interface scale, in the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { until } from 'selenium-webdriver';
import { App, launch, removeHome, ROOT } from '../support/app.mjs';
import { run, started, startFlow, answer, flowEnd, readDatabase, breakDatabase, trackFlows, flowsIdle, settled, UI_WAIT } from '../support/page.mjs';

const SHOTS = join(ROOT, 'build', 'screenshots');
mkdirSync(SHOTS, { recursive: true });

const KEYS = (name) => ['dreams', 'symbols', 'people', 'reference', 'cfg'].map((c) => `dj_${name}_${c}`);

// Presses an element once it is on screen (screens fade in; lists redraw).
async function press(driver, css) {
  for (let attempt = 0; ; attempt++) {
    try {
      const el = await driver.wait(until.elementLocated({ css }), UI_WAIT);
      await driver.wait(until.elementIsVisible(el), UI_WAIT, `${css} is not visible`);
      await el.click();
      return;
    } catch (e) {
      // Found again, and waited for again, on the next attempt.
      if (attempt >= 3 || !/Stale|NotInteractable/.test(e.name)) throw e;
    }
  }
}

// Opens the top-bar profile list and waits until it shows.
async function openProfileMenu(driver) {
  await run(driver, 'await renderProfilesUI();');
  assert.equal(await driver.executeScript("return document.getElementById('topbar-profile-wrap').classList.contains('open')"), false);
  await driver.findElement({ id: 'topbar-profile-btn' }).click();
  await driver.wait(async () => driver.findElement({ css: '#topbar-profile-dropdown .tp-new' }).isDisplayed(), UI_WAIT,
    'the profile list did not open');
}

// What a click in the profile menus or the settings can start and not await.
const FLOWS = ['promptNewProfileTopbar', 'switchProfileAndClose', 'switchProfile', 'deleteProfile'];

async function restart(app) {
  await app.quit();
  const next = new App(app.dirs);
  await next.start();
  await started(next.driver);
  return next;
}

describe('first start and restart', () => {
  let app;
  before(async () => { app = await launch(); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('starts as "default" with the default libraries already on disk and no profile list', async () => {
    const db = await readDatabase(app.driver);
    assert.equal(await app.driver.executeScript('return activeProfile'), 'default');
    assert.deepEqual(JSON.parse(db.dj_default_symbols).map((s) => s.name).slice(0, 3), ['bosque', 'agua', 'fuego']);
    assert.equal(JSON.parse(db.dj_default_symbols).length, 16);
    assert.ok(JSON.parse(db.dj_default_symbols).every((s) => s.evoc === '' && s.source === 'default'));
    assert.deepEqual(JSON.parse(db.dj_default_people), [
      'madre', 'padre', 'pareja', 'amigo', 'desconocido', 'difunto', 'maestro', 'niño/a',
    ].map((name) => ({ name, source: 'default' })));
    assert.equal(db.dj_profiles, undefined);
    assert.equal(await app.driver.executeScript('return storage.backend'), 'indexeddb');
  });

  it('keeps what was stored across a restart, an emptied library included', async () => {
    await run(app.driver, `
      dreams.push({ id: 'x1', date: '2024-05-01', title: 'Río de ámbar — 夢 🌙', body: '<p>agua</p>' });
      symbols = [];
      if (!(await saveDreams()) || !(await saveSymbols())) throw new Error('not saved');`);
    app = await restart(app);
    const got = await app.driver.executeScript('return [dreams.map((d) => d.title), symbols.length, people.length]');
    assert.deepEqual(got, [['Río de ámbar — 夢 🌙'], 0, 8]);
  });
});

describe('profiles', () => {
  let app;
  before(async () => { app = await launch(); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const list = () => run(app.driver, 'return await getProfileList();');
  const active = () => app.driver.executeScript('return activeProfile');

  it('creates "Ana" from the top bar with an empty diary and the default libraries', async () => {
    const { driver } = app;
    await run(driver, "dreams.push({ id: 'd1', date: '2024-01-01', title: 'de default' }); await saveDreams();");
    await trackFlows(driver, ...FLOWS);
    await driver.findElement({ id: 'topbar-profile-btn' }).click();
    await driver.wait(async () => driver.executeScript("return document.getElementById('topbar-profile-wrap').classList.contains('open')"),
      UI_WAIT, 'the profile list did not open');
    const newItem = await driver.findElement({ css: '#topbar-profile-dropdown .tp-new' });
    assert.equal(await driver.executeScript('return arguments[0].textContent', newItem), 'Nuevo perfil…');
    await press(driver, '#topbar-profile-dropdown .tp-new');
    assert.equal(await answer(driver, { text: 'Ana' }), 'Nombre del nuevo perfil:');
    await flowsIdle(driver);
    assert.equal(await active(), 'Ana');
    assert.equal(await driver.executeScript("return document.getElementById('tp-name').textContent"), 'Ana');
    assert.deepEqual(await list(), ['default', 'Ana']);
    const state = await driver.executeScript('return [dreams.length, symbols.length, people.length]');
    assert.deepEqual(state, [0, 16, 8]);
    const db = await readDatabase(driver);
    assert.equal(JSON.parse(db.dj_Ana_symbols).length, 16);
    assert.equal(db.dj_active_profile, 'Ana');
  });

  it('trims names, tells "Ana" from "ana", and switches to an existing name without listing it twice', async () => {
    await run(app.driver, "await createProfile('  Ana  ');");
    assert.deepEqual(await list(), ['default', 'Ana']);
    await run(app.driver, "await createProfile('ana');");
    assert.deepEqual(await list(), ['default', 'Ana', 'ana']);
    assert.equal(await active(), 'ana');
    await run(app.driver, "await createProfile('default');");
    assert.deepEqual(await list(), ['default', 'Ana', 'ana']);
    assert.equal(await active(), 'default');
    assert.deepEqual(await app.driver.executeScript('return dreams.map((d) => d.title)'), ['de default']);
    await run(app.driver, "await createProfile('   ');");
    assert.deepEqual(await list(), ['default', 'Ana', 'ana']);
  });

  it('marks the active profile in the top-bar list and closes it on a click outside', async () => {
    const { driver } = app;
    await trackFlows(driver, ...FLOWS);
    await run(driver, "await switchProfile('Ana'); await renderTopbarProfile();");
    await openProfileMenu(driver);
    const items = await driver.executeScript(`return [...document.querySelectorAll('#topbar-profile-dropdown .tp-item')]
      .map((b) => [b.querySelector('.tp-item-name').textContent, b.classList.contains('active'), b.textContent.includes('activo')])`);
    assert.deepEqual(items, [['Rizovo', false, false], ['Ana', true, true], ['ana', false, false], ['Nuevo perfil…', false, false]]);
    await driver.findElement({ id: 'hoy-greeting' }).click();
    assert.equal(await driver.executeScript("return document.getElementById('topbar-profile-wrap').classList.contains('open')"), false);
    // Choosing the active profile again reloads it and shows Today.
    await driver.executeScript("go('ajustes')");
    await openProfileMenu(driver);
    await press(driver, '#topbar-profile-dropdown .tp-item.active');
    await flowsIdle(driver);
    assert.equal(await driver.executeScript("return document.querySelector('.screen.active').id"), 'hoy');
  });

  it('deletes a profile only after both questions are answered exactly', async () => {
    const { driver } = app;
    await run(driver, "await switchProfile('Ana'); dreams.push({ id: 'a1', date: '2024-02-02' }); await saveDreams(); await saveReference(); await saveCfg();");
    const alertsBefore = app.alerts().length;

    await startFlow(driver, "deleteProfile('Ana')");
    assert.equal(await answer(driver, { accept: false }),
      '¿Eliminar por completo el perfil «Ana»?\n\nSe borrarán de este equipo su único sueño, sus símbolos y personajes, sus notas del diccionario, ' +
      'sus ajustes, sus intenciones de la noche y el sueño que quedara a medio escribir. No se puede deshacer.\n\n' +
      'Sus copias de seguridad de la carpeta Documentos/Velune no se borran: quedan ahí hasta que tú las borres.');
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(app.alerts().slice(alertsBefore), []);

    await startFlow(driver, "deleteProfile('Ana')");
    await answer(driver);
    assert.equal(await answer(driver, { text: 'ana' }),
      'Para confirmar, escribe el nombre del perfil exacto que deseas destruir («Ana»):');
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(app.alerts().slice(alertsBefore), ['Acción cancelada. El nombre introducido no coincide.']);
    let db = await readDatabase(driver);
    assert.deepEqual(KEYS('Ana').filter((k) => !(k in db)), []);

    await startFlow(driver, "deleteProfile('Ana')");
    await answer(driver);
    await answer(driver, { text: 'Ana' });
    assert.equal(await flowEnd(driver), 'done');
    db = await readDatabase(driver);
    assert.deepEqual(KEYS('Ana').filter((k) => k in db), []);
    assert.deepEqual(await list(), ['default', 'ana']);
    assert.equal(await active(), 'default');
    assert.ok(db.dj_ana_symbols, 'the other profile is untouched');

    await run(driver, "await deleteProfile('default');");
    assert.equal(app.alerts().at(-1), 'No puedes eliminar el perfil Principal.');
  });
});

describe('hostile profile names', () => {
  let app;
  before(async () => { app = await launch(); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  for (const name of [`"><img src=x onerror=alert(1)>`, `');alert(1);//`]) {
    it(`"${name}" is created, shown, switched and deleted as plain text`, async () => {
      const { driver } = app;
      const alerts = app.alerts().length;
      await trackFlows(driver, ...FLOWS);
      await openProfileMenu(driver);
      await press(driver, '#topbar-profile-dropdown .tp-new');
      await answer(driver, { text: name });
      await flowsIdle(driver);
      assert.equal(await driver.executeScript('return activeProfile'), name);
      await run(driver, 'await renderProfilesUI();');
      assert.equal(await driver.executeScript("return document.getElementById('tp-name').textContent"), name);
      const shown = await driver.executeScript(`return {
        menu: [...document.querySelectorAll('#topbar-profile-dropdown .tp-item-name')].map((e) => e.textContent),
        settings: [...document.querySelectorAll('#profiles-ui .prof-name')].map((e) => e.textContent),
        del: document.querySelector('#profiles-ui .prof-delete').textContent,
        images: [...document.images].filter((i) => !i.src.startsWith('data:') && !i.src.endsWith('/nudo192.png')).length }`);
      assert.ok(shown.menu.includes(name));
      assert.ok(shown.settings.includes(name));
      assert.equal(shown.del, `Borrar perfil «${name}»`);
      assert.equal(shown.images, 0, 'only the page\'s own pictures are images');

      // Away and back through the top-bar list.
      await run(driver, "await switchProfile('default'); await renderTopbarProfile();");
      await openProfileMenu(driver);
      // The list may be redrawn at any moment; find and press the entry in one step.
      assert.equal(await driver.executeScript(`
        const entry = [...document.querySelectorAll('#topbar-profile-dropdown .tp-item')]
          .find((b) => b.querySelector('.tp-item-name').textContent === arguments[0]);
        entry?.click();
        return Boolean(entry);`, name), true);
      // The switch ends by redrawing the list with the new profile marked.
      await flowsIdle(driver);
      assert.equal(await driver.executeScript(
        "return document.querySelector('#topbar-profile-dropdown .tp-item.active .tp-item-name')?.textContent"), name);

      // Deleted from the settings screen.
      await driver.executeScript("go('ajustes')");
      await run(driver, 'await renderProfilesUI();');
      await press(driver, '#profiles-ui .prof-delete');
      await answer(driver);
      await answer(driver, { text: name });
      await flowsIdle(driver);
      assert.equal(await driver.executeScript('return activeProfile'), 'default');
      assert.ok(!(await run(driver, 'return await getProfileList();')).includes(name));
      const db = await readDatabase(driver);
      assert.deepEqual(KEYS(name).filter((k) => k in db), []);
      assert.deepEqual(app.alerts().slice(alerts), [], 'no code of the name ran');
    });
  }
});

describe('wiping all data', () => {
  let app;
  before(async () => { app = await launch(); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('asks twice, refuses "borrar" and with "BORRAR" starts over as on the first day', async () => {
    const { driver } = app;
    await run(driver, "await createProfile('Ana'); dreams.push({ id: 'w', date: '2024-03-03' }); await saveDreams(); setAppTheme('light'); setAppScale('lg');");

    await startFlow(driver, 'wipeData()');
    const question = await answer(driver);
    assert.match(question, /^⚠️ ¡ATENCIÓN! Estás a punto de borrar de este dispositivo TODOS tus datos: tus 2 perfiles \(«Principal» y «Ana»\), con todos sus sueños, /);
    assert.match(question, /Las copias de seguridad de la carpeta Documentos\/Velune no se borran/);
    assert.match(question, /\n\n¿Borrar todo\?$/);
    assert.equal(await answer(driver, { text: 'borrar' }),
      'Para confirmar la destrucción absoluta de los datos, escribe la palabra BORRAR (en mayúsculas):');
    assert.equal(await flowEnd(driver), 'done');
    assert.equal(app.alerts().at(-1), 'Acción cancelada. La palabra de confirmación no coincide.');
    assert.ok((await readDatabase(driver)).dj_Ana_dreams);

    await startFlow(driver, 'wipeData()');
    await answer(driver);
    await answer(driver, { text: 'BORRAR' });
    await driver.wait(async () => {
      try { return await driver.executeScript('return document.readyState === "complete" && !window.__flow'); } catch { return false; }
    }, 10000, 'the page did not reload');
    await started(driver);
    // The copies in Documents are still there, and the message says where.
    assert.equal(app.alerts().at(-1), 'Tus sueños, símbolos y ajustes han sido eliminados de Velune. Las copias de seguridad siguen en la carpeta Documentos/Velune: bórralas tú si ya no las quieres.');
    const after = await driver.executeScript(`return [activeProfile, dreams.length, symbols.length,
      document.documentElement.dataset.theme, getComputedStyle(document.documentElement).getPropertyValue('--ui-scale').trim(),
      localStorage.getItem('appTheme')]`);
    assert.deepEqual(after, ['default', 0, 16, 'dark', '1', null]);
    const db = await readDatabase(driver);
    assert.deepEqual(Object.keys(db).sort(), ['dj_default_people', 'dj_default_symbols']);
  });
});

describe('durability', () => {
  it('a save that resolved survives the whole process tree being killed at once', async () => {
    const first = await launch();
    await started(first.driver);
    const ok = await run(first.driver, `
      dreams.push({ id: 'k', date: '2024-06-01', title: 'Antes del apagón', body: '<p>' + 'ñ'.repeat(2000) + '</p>' });
      return await saveDreams();`);
    assert.equal(ok, true);
    await first.kill();
    const second = new App(first.dirs);
    await second.start();
    try {
      await started(second.driver);
      assert.deepEqual(await second.driver.executeScript('return dreams.map((d) => d.title)'), ['Antes del apagón']);
    } finally {
      await second.quit();
      removeHome(first.dirs);
    }
  });

  it('a write that fails rejects, and the save reports it instead of claiming success', async () => {
    const app = await launch();
    try {
      await started(app.driver);
      await breakDatabase(app.driver);
      const got = await run(app.driver, `
        dreams.push({ id: 'f', date: '2024-06-02', title: 'No cabe' });
        let rejected = false;
        try { await storage.set('dj_default_symbols', '[]'); } catch (e) { rejected = true; }
        return { saved: await saveDreams(), rejected, symbols: await saveSymbols() };`);
      assert.deepEqual(got, { saved: false, rejected: true, symbols: false });
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });
});

describe('theme and interface scale', () => {
  it('an unknown stored theme starts dark with "Oscuro" marked', async () => {
    const app = await launch();
    try {
      await run(app.driver, "localStorage.setItem('appTheme', 'sepia'); localStorage.setItem('appUiScale', 'xl');");
      const next = await restart(app);
      try {
        const got = await next.driver.executeScript(`return [document.documentElement.dataset.theme,
          [...document.querySelectorAll('.design-theme-btn.active')].map((b) => b.textContent),
          [...document.querySelectorAll('.design-size-btn.active')].map((b) => b.textContent),
          getComputedStyle(document.documentElement).getPropertyValue('--ui-scale').trim()]`);
        assert.deepEqual(got, ['dark', ['Oscuro'], ['Mediano'], '1']);
      } finally {
        await next.quit();
      }
    } finally {
      removeHome(app.dirs);
    }
  });

  describe('on screen', () => {
    let app;
    before(async () => { app = await launch(); await started(app.driver); });
    after(async () => { await app.quit(); removeHome(app.dirs); });

    it('keeps the element colours in both themes and changes the ground', async () => {
      const tokens = ['--paz', '--exp', '--pod', '--ira', '--luz', '--paz-bd', '--ember', '--aqua', '--rose', '--night', '--bone'];
      const read = () => app.driver.executeScript(
        'const s = getComputedStyle(document.documentElement); return arguments[0].map((t) => s.getPropertyValue(t).trim());', tokens);
      await app.driver.executeScript("setAppTheme('dark', false)");
      const dark = await read();
      await app.driver.executeScript("setAppTheme('light', false)");
      const light = await read();
      await app.driver.executeScript("setAppTheme('dark', false)");
      assert.deepEqual(light.slice(0, 9), dark.slice(0, 9));
      assert.notEqual(light[9], dark[9]);
      assert.notEqual(light[10], dark[10]);
    });

    it('fills the window exactly at every scale, in both themes', async () => {
      const { driver } = app;
      for (const theme of ['dark', 'light']) {
        for (const size of ['sm', 'md', 'lg']) {
          await driver.executeScript('setAppTheme(arguments[0]); setAppScale(arguments[1]); go("hoy")', theme, size);
          await settled(driver);
          const box = await driver.executeScript(`
            const r = document.getElementById('layout').getBoundingClientRect();
            const e = document.scrollingElement;
            return { w: r.width, h: r.height, vw: innerWidth, vh: innerHeight, top: r.top, left: r.left,
              scroll: e.scrollHeight > innerHeight || e.scrollWidth > innerWidth,
              stored: [localStorage.getItem('appTheme'), localStorage.getItem('appUiScale')],
              sidebar: document.getElementById('sidebar').getBoundingClientRect().width }`);
          assert.ok(Math.abs(box.w - box.vw) < 1 && Math.abs(box.h - box.vh) < 1, `${theme}/${size}: ${JSON.stringify(box)}`);
          assert.equal(box.scroll, false);
          assert.deepEqual([box.top, box.left], [0, 0]);
          assert.deepEqual(box.stored, [theme, size]);
          assert.ok(Math.abs(box.sidebar - 260 * { sm: 0.9, md: 1, lg: 1.12 }[size]) < 1, `sidebar ${box.sidebar}`);
          await app.screenshot(join(SHOTS, `hoy-${theme}-${size}.png`));
        }
      }
      await driver.executeScript("setAppTheme('dark'); setAppScale('md')");
    });
  });
});
