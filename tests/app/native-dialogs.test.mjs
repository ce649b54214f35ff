// The host's own native texts speak Spanish whatever the system's language:
// the message box behind alert, the save dialog (GTK's file chooser) and the
// calendar a date field opens (GTK's own), read through the automation
// build's event log.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, removeHome } from '../support/app.mjs';
import { started, UI_WAIT } from '../support/page.mjs';

const environments = [
  { name: 'the plain C locale with English preferred', env: { LANG: 'C', LC_ALL: '', LC_MESSAGES: '', LANGUAGE: 'en_US:en' } },
  { name: 'the machine\'s own locale', env: {} },
];

for (const { name, env } of environments) {
  describe(`native dialogs under ${name}`, () => {
    let app;
    before(async () => {
      app = await launch({ env: { ...env, VELUNE_AUTOMATION_SAVE_DIALOG: 'inspect' } });
      await started(app.driver);
    });
    after(async () => { await app.quit(); removeHome(app.dirs); });

    const event = (prefix) => app.driver.wait(async () => app.events().find((e) => e.startsWith(prefix)), UI_WAIT,
      `no "${prefix}" event`);

    it('the message box answers "Aceptar"', async () => {
      await app.driver.executeScript('alert("Hola")');
      assert.equal(await event('message-box-button '), 'message-box-button _Aceptar');
    });

    it('the save dialog is in Spanish, GTK\'s own words included', async () => {
      const answer = await app.driver.executeAsyncScript(`const done = arguments[0];
        window.__VELUNE__.dialog.save({ defaultPath: 'umbral.json', filters: [{ name: 'JSON', extensions: ['json'] }] })
          .then(done, (e) => done(String(e)));`);
      assert.equal(answer, null, 'the dialog was cancelled');
      const texts = JSON.parse((await event('save-dialog-texts ')).slice('save-dialog-texts '.length));
      for (const word of ['Guardar', 'Cancelar', 'Nombre:', 'Otras ubicaciones', 'Crear']) assert.ok(texts.includes(word), `"${word}" missing: ${texts}`);
      for (const word of ['Save', 'Cancel', 'Name:', 'Other Locations', 'Create', 'Recent']) assert.ok(!texts.includes(word), `"${word}" shown`);
    });

    it('the calendar of a date field names months and days in Spanish, Monday first', async () => {
      const field = await app.driver.findElement({ id: 'f-date' });
      await app.driver.executeScript('arguments[0].scrollIntoView({ block: "center" }); arguments[0].value = "2024-05-15";', field);
      await field.click();
      await app.driver.executeScript('try { arguments[0].showPicker(); } catch (e) { /* opened by the click */ }', field);
      assert.equal(await event('calendar '), 'calendar mayo lun mar mié jue vie sáb dom');
    });
  });
}
