// A lucid dream: written with its lucidity in the editor, found with the
// «Lúcidos» filter, named on its card, opened back with it, and kept by the
// draft, the backup and its restore, the Markdown export and the imports.
// In the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, removeHome } from '../support/app.mjs';
import { run, started, startFlow, flowEnd, readDatabase, clickSteady, advance, UI_WAIT } from '../support/page.mjs';

const LEVELS = [[0, 'Ninguna'], [1, 'Leve'], [2, 'Media'], [3, 'Alta']];

// An empty diary with the default libraries and an empty new form, on Today.
const FRESH = `
  dreams = [];
  symbols = DEFAULT_SYMS.map((name) => ({ name, evoc: '', source: 'default' }));
  people = DEFAULT_PEOPLE.map((name) => ({ name, source: 'default' }));
  await saveDreams(); await saveSymbols(); await savePeople();
  hideOffer(); _clearForm(); await dropDraft(activeProfile); _draftOnDisk = false;
  pageClock.clearTimeout(_savedTimer); saveState = 'neutral'; _paintSaveButtons();
  for (const k of Object.keys(filter)) filter[k] = VALUE_KEYS.includes(k) ? null : false;
  document.getElementById('search').value = '';
  go('hoy'); renderHoy(); renderSidebar(); document.getElementById('hoy').scrollTop = 0;`;

const pressed = (driver, row) => driver.executeScript(`return [...document.querySelectorAll('#${row} button[aria-pressed="true"]')]
  .map((b) => b.textContent)`);
const stored = async (driver, profile = 'default') => JSON.parse((await readDatabase(driver))[`dj_${profile}_dreams`] || '[]');

// Writes one dream per level through the editor, titled "Nivel <k>".
const writeLevels = (driver) => run(driver, `
  for (const [k] of args[0]) {
    document.getElementById('f-title').value = 'Nivel ' + k;
    document.getElementById('f-body').innerHTML = '<p>Sueño de lucidez ' + k + '.</p>';
    setLuc(k);
    await saveEntry();
  }
  return dreams.map((d) => [d.title, d.lucidez]);`, LEVELS);

const byTitle = (list) => Object.fromEntries(list.map((d) => [d.title, d.lucidez]));
const WANT = Object.fromEntries(LEVELS.map(([k]) => [`Nivel ${k}`, k]));

describe('a lucid dream', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('is written with its lucidity, found with «Lúcidos», named on its card, and opens back with it', async () => {
    await run(driver, FRESH);
    assert.deepEqual(await pressed(driver, 'luc-row'), ['Ninguna']);
    const write = async (title, level) => {
      const count = await driver.executeScript('return dreams.length');
      await driver.findElement({ id: 'f-title' }).sendKeys(title);
      const body = await driver.findElement({ id: 'f-body' });
      await body.click();
      await body.sendKeys('Sabía que soñaba.');
      if (level) await clickSteady(driver, { xpath: `//div[@id='luc-row']/button[normalize-space()='${level}']` });
      await clickSteady(driver, { id: 'save-btn-main' });
      await driver.wait(async () => (await stored(driver)).length === count + 1, UI_WAIT, `«${title}» not saved`);
      // The save button takes clicks again once its saved state is over.
      await advance(driver, 2000);
    };
    await write('Vuelo sobre el río', 'Alta');
    await write('Apenas un destello', 'Leve');
    await write('Sin saberlo', null);
    assert.deepEqual(byTitle(await stored(driver)), { 'Vuelo sobre el río': 3, 'Apenas un destello': 1, 'Sin saberlo': 0 });
    // The form starts the next dream with none.
    assert.deepEqual(await pressed(driver, 'luc-row'), ['Ninguna']);

    await run(driver, "go('diario');");
    await clickSteady(driver, { xpath: "//button[contains(@class, 'fchip') and normalize-space()='Lúcidos']" });
    const cards = () => driver.executeScript(`return [...document.querySelectorAll('#diario-list .card.entry')].map((c) =>
      [c.querySelector('.e-title').textContent, [...c.querySelectorAll('.e-meta .chip.lucid')].map((x) => x.textContent)])`);
    await driver.wait(async () => (await cards()).length === 1, UI_WAIT, 'the lucid filter');
    assert.deepEqual(await cards(), [['Vuelo sobre el río', ['lucidez alta']]]);

    // Opened from its card, it shows its lucidity; made «Leve», it leaves the filter.
    await clickSteady(driver, { css: '#diario-list .card.entry' });
    await driver.wait(async () => (await driver.executeScript('return editing')) !== null, UI_WAIT);
    assert.deepEqual(await pressed(driver, 'luc-row'), ['Alta']);
    await clickSteady(driver, { xpath: "//div[@id='luc-row']/button[normalize-space()='Leve']" });
    await driver.findElement({ id: 'f-title' }).sendKeys(' (otra vez)');
    await clickSteady(driver, { id: 'save-btn-main' });
    await driver.wait(async () => byTitle(await stored(driver))['Vuelo sobre el río (otra vez)'] === 1, UI_WAIT, 'the edit');
    await run(driver, "go('diario');");
    assert.deepEqual(await cards(), []);
  });

  it('shows the stored lucidity of each level when a dream is opened, and keeps it when it is saved unchanged', async () => {
    for (const [k, label] of LEVELS) {
      const got = await run(driver, `${FRESH}
        dreams = [{ id: 'v', created: 1, date: '2023-03-03', title: 'Viejo', lucidez: args[0] }];
        openEditor('v');
        const shown = [...document.querySelectorAll('#luc-row button[aria-pressed="true"]')].map((b) => b.textContent);
        document.getElementById('f-title').value = 'Viejo, otra vez';
        await saveEntry();
        return [shown, dreams[0].lucidez];`, [k]);
      assert.deepEqual(got, [[label], k], label);
    }
  });

  it('is kept in the draft on disk, and comes back into the form with it', async () => {
    await run(driver, FRESH);
    await driver.findElement({ id: 'f-title' }).sendKeys('A medias');
    await clickSteady(driver, { xpath: "//div[@id='luc-row']/button[normalize-space()='Alta']" });
    await driver.wait(async () => JSON.parse((await readDatabase(driver)).dj_default_draft || '{}').lucidez === 3, UI_WAIT, 'the draft');
    const back = await run(driver, `const rec = await readDraft(activeProfile);
      resetForm();
      const blank = [...document.querySelectorAll('#luc-row button[aria-pressed="true"]')].map((b) => b.textContent);
      applyRecord(rec);
      return [blank, draftLuc, [...document.querySelectorAll('#luc-row button[aria-pressed="true"]')].map((b) => b.textContent)];`);
    assert.deepEqual(back, [['Ninguna'], 3, ['Alta']]);
  });
});

describe('the lucidity of each level', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  // Hands files to the import field as the file chooser would, and adds what it offers.
  const importFiles = (files) => run(driver, `
    const input = document.getElementById('carry-import-file');
    const data = new DataTransfer();
    for (const f of args[0]) data.items.add(new File([f.text], f.name));
    input.files = data.files;
    const plan = await importFiles({ target: input });
    return [plan.add.length, await confirmImport()];`, files);

  it('goes out in the Markdown export and comes back by its import, 0 to 3', async () => {
    await run(driver, "await createProfile('Ana');");
    await run(driver, FRESH);
    assert.deepEqual(byTitle((await writeLevels(driver)).map(([title, lucidez]) => ({ title, lucidez }))), WANT);
    assert.equal(await run(driver, 'return await exportMarkdown();'), LEVELS.length);
    const folder = join(app.dirs.documents, 'Velune', 'markdown', 'Ana');
    const files = readdirSync(folder).map((name) => ({ name, text: readFileSync(join(folder, name), 'utf8') }));
    assert.deepEqual(files.map((f) => /^lucid: (.*)$/m.exec(f.text)?.[1]).sort(), LEVELS.map(([, label]) => `"${label}"`).sort());
    await run(driver, "await createProfile('Vacío');");
    assert.deepEqual(await importFiles(files), [LEVELS.length, LEVELS.length]);
    assert.deepEqual(byTitle(await stored(driver, 'Vacío')), WANT);
  });

  it('is in the backup file, 0 to 3, and comes back when that file is restored', async () => {
    await run(driver, "await createProfile('Copia');");
    await run(driver, FRESH);
    await writeLevels(driver);
    const file = join(app.dirs.documents, 'Velune', 'Copia.json');
    const backedUp = () => (existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).dreams : []);
    await driver.wait(() => backedUp().length === LEVELS.length, UI_WAIT, 'the backup');
    assert.deepEqual(byTitle(backedUp()), WANT);
    const text = readFileSync(file, 'utf8');
    // The diary emptied, the file of the same profile brings it back as it was.
    await run(driver, 'dreams = []; await saveDreams();');
    await startFlow(driver, `(async () => {
      const input = document.getElementById('restore-file');
      const data = new DataTransfer();
      data.items.add(new File([${JSON.stringify(text)}], 'Copia.json', { type: 'application/json' }));
      input.files = data.files;
      await restoreData({ target: input });
    })()`);
    assert.equal(await flowEnd(driver), 'done');
    assert.deepEqual(byTitle(await stored(driver, 'Copia')), WANT);
  });
});
