// Printing the window's document to a PDF where the person chose in the save
// dialog: in the real app, read back with pdftotext.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, removeHome } from '../support/app.mjs';

const pdfText = (path) => execFileSync('pdftotext', ['-enc', 'UTF-8', path, '-'], { encoding: 'utf8' });
const pdfPages = (path) => Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [path], { encoding: 'utf8' }))[1]);

describe('printing to a PDF', () => {
  let app;
  let folder;
  before(async () => {
    const dirs = makeHome();
    folder = join(dirs.home, 'Descargas');
    mkdirSync(folder);
    app = await launch({ dirs, env: { VELUNE_AUTOMATION_SAVE_DIALOG: join(folder, 'diario.pdf') } });
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  // Runs |body| in the page with the bridge at hand; answers its value or its error.
  const inPage = (body, ...args) => app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const bridge = window.__VELUNE__;
    const args = Array.from(arguments).slice(0, -1);
    (async () => { ${body} })().then((value) => done({ value }), (e) => done({ error: String(e && e.message) }));`, ...args);

  it('refuses a path the save dialog did not return', async () => {
    for (const path of [join(folder, 'diario.pdf'), '/tmp/velune-fuera.pdf', 'diario.pdf']) {
      const r = await inPage('return await bridge.print.toPdf(args[0]);', path);
      assert.match(r.error, /^print\.toPdf: path not allowed: .*not chosen in the save dialog/, path);
      assert.ok(!existsSync(path), path);
    }
  });

  it('prints the document, in its pages, over what the chosen file held', async () => {
    const target = join(folder, 'diario.pdf');
    writeFileSync(target, 'lo de antes');
    const chosen = await inPage("return await bridge.dialog.save({ defaultPath: 'diario.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });");
    assert.equal(chosen.value, target);
    // A plain document of three pages, without the diary's screen styles
    // (which hold the page to the window's height).
    await inPage(`
      document.querySelectorAll('style, link[rel="stylesheet"]').forEach((e) => e.remove());
      document.documentElement.removeAttribute('style');
      document.body.removeAttribute('style');
      document.body.innerHTML = '';
      for (let i = 1; i <= 3; i++) {
        const page = document.createElement('section');
        if (i > 1) page.style.breakBefore = 'page';
        page.textContent = 'Sueño ' + i + ': el faro «azul» y la ñandú';
        document.body.append(page);
      }`);
    const r = await inPage('return await bridge.print.toPdf(args[0]);', target);
    assert.deepEqual(r, { value: null });
    const text = pdfText(target);
    for (let i = 1; i <= 3; i++) assert.match(text, new RegExp(`Sueño ${i}: el faro «azul» y la ñandú`));
    assert.equal(pdfPages(target), 3);
    assert.deepEqual(readdirSync(folder), ['diario.pdf'], 'no file of the print is left beside it');
    assert.ok(app.events().includes(`printed ${target}`));
  });

  it('rejects a print that cannot be written and leaves nothing behind', async () => {
    const target = join(folder, 'diario.pdf');
    rmSync(folder, { recursive: true });
    const r = await inPage('return await bridge.print.toPdf(args[0]);', target);
    // The system's own words, in the interface's language where libc has them.
    assert.match(r.error, /^print\.toPdf: .*diario\.pdf: (No existe el fichero o el directorio|No such file or directory)$/);
    assert.ok(!existsSync(folder));
  });
});
