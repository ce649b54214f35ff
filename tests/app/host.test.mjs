// The host as a user meets it: the window's page, the private origin, the
// dialogs, the links and the data that outlives a restart.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { launch, removeHome, App, ORIGIN } from '../support/app.mjs';
import { openedSince } from '../support/page.mjs';

const fetchInPage = (driver, path) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  fetch(${JSON.stringify(path)}).then(async (r) => done({
    status: r.status, type: r.headers.get('content-type'), text: await r.text(),
  }), (e) => done({ error: String(e) }));`);

describe('the host', () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('shows the index page of velune://localhost/ in Spanish', async () => {
    assert.equal(await app.driver.getCurrentUrl(), ORIGIN);
    assert.equal(await app.driver.getTitle(), 'Velune · diario de sueños');
    const facts = await app.driver.executeScript(
      'return { lang: navigator.language, secure: isSecureContext, origin: location.origin }');
    assert.deepEqual(facts, { lang: 'es-ES', secure: true, origin: 'velune://localhost' });
  });

  it('keeps the web view data under the application identifier', () => {
    assert.ok(existsSync(join(app.dirs.data, 'com.morvanemagazine.velune')));
  });

  it('answers each path of the origin by the fallback rules', async () => {
    const cases = [
      { path: 'content/diccionario.json', type: 'application/json', has: '"termino"' },
      { path: '/condiciones', type: 'text/html', has: 'Condiciones de Uso' },
      { path: '/nada/que/ver.png', type: 'text/html', has: '<title>Velune · diario de sueños</title>' },
      { path: '/%2e%2e/%2e%2e/etc/passwd', type: 'text/html', has: '<title>Velune' },
      { path: '/icon-512.png', type: 'image/png', has: 'PNG' },
      { path: '/fonts/inter-latin-400-normal.woff2', type: 'font/woff2', has: 'wOF2' },
    ];
    for (const c of cases) {
      const r = await fetchInPage(app.driver, c.path);
      assert.equal(r.status, 200, c.path);
      assert.equal(r.type, c.type, c.path);
      assert.ok(r.text.includes(c.has), `${c.path} should contain ${c.has}`);
    }
    const json = await fetchInPage(app.driver, 'content/diccionario.json');
    assert.ok(Array.isArray(JSON.parse(json.text)));
  });

  it('lets the script run on while an alert is shown, and logs its text', async () => {
    const before = app.alerts().length;
    // The script goes on past the alert, with no dialog left for anyone to answer.
    const result = await app.driver.executeScript('alert("Hola, soñador «uno»\\ny dos"); return "went on";');
    assert.equal(result, 'went on');
    assert.equal(await app.driver.switchTo().alert().then(() => true, () => false), false, 'a dialog is waiting');
    assert.deepEqual(app.alerts().slice(before), ['Hola, soñador «uno»\ny dos']);
  });

  // The page asks with its own dialog; the web view's still work should
  // anything ever call them.
  it('keeps the web view\'s own confirm and prompt as blocking dialogs the page waits for', async () => {
    const { driver } = app;
    const ask = (code) => driver.executeScript(`setTimeout(() => { window.__answer = ${code}; }, 0)`);
    await ask('confirm("¿Seguro?")');
    let dialog = await driver.wait(() => driver.switchTo().alert().catch(() => null), 5000);
    assert.equal(await dialog.getText(), '¿Seguro?');
    await dialog.dismiss();
    assert.equal(await driver.executeScript('return window.__answer'), false);

    await ask('prompt("Nombre del nuevo perfil:")');
    dialog = await driver.wait(() => driver.switchTo().alert().catch(() => null), 5000);
    await dialog.sendKeys('Ana');
    await dialog.accept();
    assert.equal(await driver.executeScript('return window.__answer'), 'Ana');
  });

  it('refuses addresses outside the opener scope before the system sees them', async () => {
    const r = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__VELUNE__.opener.openUrl('file:///etc/passwd').then(() => done('opened'), (e) => done('refused: ' + e));`);
    assert.match(r, /^refused: .*file:\/\/\/etc\/passwd/);
    assert.ok(!app.opened().includes('file:///etc/passwd'));
  });
});

describe('the page policy', () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const policyOf = async (path) => (await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    fetch(arguments[0]).then((r) => done(r.headers.get('content-security-policy')), (e) => done('error: ' + e));`, path));
  const mediaSrc = (policy) => policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('media-src '));

  // Plays each address in turn and answers, once each has failed or been
  // refused (there is no network here), which ones the policy refused.
  const refusedMedia = (urls) => app.driver.executeAsyncScript(`
    const [urls, done] = arguments;
    const refused = [];
    const onViolation = (e) => { if (e.effectiveDirective === 'media-src') refused.push(e.blockedURI); };
    document.addEventListener('securitypolicyviolation', onViolation);
    let left = urls.length;
    for (const url of urls) {
      const audio = new Audio(url);
      audio.addEventListener('error', () => {
        if (--left) return;
        // A violation is reported in a task of its own: let it arrive.
        setTimeout(() => { document.removeEventListener('securitypolicyviolation', onViolation); done(refused); }, 0);
      });
    }`, urls);

  it('comes with every response of the origin, fallbacks included', async () => {
    const index = await policyOf('/');
    for (const path of ['/index.html', 'scripts/app.js', 'content/diccionario.json', '/icon-512.png', '/nada/que/ver', '/condiciones']) {
      assert.equal(await policyOf(path), index, path);
    }
    const base = await app.driver.executeScript('return document.querySelector(\'meta[name="velune-audio-base"]\').content');
    assert.equal(mediaSrc(index), `media-src ${base}`);
    // The page's own files and nothing else: no inline script, no eval.
    assert.match(index, /script-src 'self';/);
  });

  it('plays audio from the build\'s folder and refuses any other address until it is allowed', async () => {
    const base = await app.driver.executeScript('return document.querySelector(\'meta[name="velune-audio-base"]\').content');
    const own = 'https://pistas.example.org/mi%20pista.mp3';
    assert.deepEqual(await refusedMedia([`${base}alpha-250-260.mp3`, own]), [own]);

    const allowed = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const media = window.__VELUNE__.media;
      Promise.all([media.allow(arguments[0]), media.allow('https://x.example/a.mp3; script-src *').catch((e) => String(e))])
        .then(done, (e) => done(String(e)));`, own + '?v=2');
    assert.equal(allowed[0], true);
    assert.match(allowed[1], /media\.allow: address not allowed/);
    assert.equal(readFileSync(join(app.dirs.config, 'com.morvanemagazine.velune', 'media-sources'), 'utf8'), `${own}\n`);

    // The policy comes with the document: the address counts from the next load.
    await app.driver.navigate().refresh();
    await app.waitForPage();
    assert.equal(mediaSrc(await policyOf('/')), `media-src ${base} ${own}`);
    assert.deepEqual(await refusedMedia([own, 'https://pistas.example.org/otra.mp3']), ['https://pistas.example.org/otra.mp3']);
  });
});

describe('keys for protected profiles', () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('derives a key in the host, again the same from the same salt, and no log holds the passphrase', async () => {
    const secret = 'Frase-Secreta-ñ-9931';
    const r = await app.driver.executeAsyncScript(`
      const [secret, done] = arguments;
      const kdf = window.__VELUNE__.crypto;
      (async () => {
        const first = await kdf.deriveKey(secret);
        const again = await kdf.deriveKey(secret, { salt: first.salt, opsLimit: first.opsLimit, memLimit: first.memLimit });
        const refused = await kdf.deriveKey(secret, { opsLimit: 1000, memLimit: 1 }).then(() => 'derived', (e) => String(e));
        return { first, same: again.key === first.key, refused };
      })().then(done, (e) => done({ error: String(e) }));`, secret);
    assert.equal(r.error, undefined);
    assert.equal(r.first.alg, 'argon2id13');
    assert.match(r.first.key, /^[A-Za-z0-9+/]{43}=$/);
    assert.match(r.first.salt, /^[A-Za-z0-9+/]{22}==$/);
    assert.ok(r.first.memLimit >= 64 * 1024 * 1024);
    assert.ok(r.first.opsLimit >= 1 && r.first.opsLimit <= 32);
    assert.equal(r.same, true);
    assert.match(r.refused, /opsLimit must be from 1 to 32/);
    assert.ok(!r.refused.includes(secret));
    for (const [name, lines] of [['events', app.events()], ['requests', app.requests()], ['alerts', app.alerts()],
      ['opened', app.opened()]]) {
      assert.ok(!lines.join('\n').includes(secret), `the ${name} log holds the passphrase`);
    }
  });
});

describe('the backup folder through the bridge', () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const inPage = (body, ...args) => app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const fs = window.__VELUNE__.fs;
    const docs = { baseDir: fs.BaseDirectory.Document };
    const args = Array.from(arguments).slice(0, -1);
    (async () => { ${body} })().then((value) => done({ value }),
      (e) => done({ error: String(e && e.message), code: e && e.code }));`, ...args);

  it('reads a backup longer than many pieces back exactly, lists and removes files', async () => {
    // A folder of its own: the diary writes its own backups beside it.
    const folder = join(app.dirs.documents, 'Velune', 'prueba');
    mkdirSync(folder, { recursive: true });
    // About 2.5 MB: characters of every width fall on the pieces' edges
    // somewhere, and "s:" or "j:" inside the text must stay text.
    let text = '';
    for (let i = 0; text.length < 2_500_000; i++) text += `{"n":${i},"t":"Soñé «faro» — 🌙 s:j:e: \\u00e9"},\n`;
    writeFileSync(join(folder, 'default.json'), '\uFEFF' + text);
    writeFileSync(join(folder, 'default-2024-05-01.json'), '{}');
    mkdirSync(join(folder, 'Ana'));
    symlinkSync('/etc/hostname', join(folder, 'fuera.json'));

    const read = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__VELUNE__.fs.readTextFile('Velune/prueba/default.json', { baseDir: 'Document' })
        .then((t) => done({ same: t === arguments[0], length: t.length }), (e) => done({ error: String(e) }));`, text);
    assert.deepEqual(read, { same: true, length: text.length });

    const listed = await inPage('return await fs.readDir("Velune/prueba", docs);');
    assert.deepEqual(listed.value.map((e) => [e.name, e.isFile, e.isDirectory, e.isSymlink]), [
      ['Ana', false, true, false],
      ['default-2024-05-01.json', true, false, false],
      ['default.json', true, false, false],
      ['fuera.json', false, false, true],
    ]);
    assert.equal(listed.value[1].size, 2);
    assert.ok(Math.abs(listed.value[1].mtimeMs - Date.now()) < 600000);

    assert.deepEqual(await inPage('return await fs.remove("Velune/prueba/default-2024-05-01.json", docs);'), { value: null });
    assert.deepEqual(readdirSync(folder).sort(), ['Ana', 'default.json', 'fuera.json']);
  });

  it('refuses to list, read, remove or copy outside the backup folder, or through a link out of it', async () => {
    const cases = [
      ['fs.readTextFile("Velune/prueba/fuera.json", docs)', /leads outside the backup folder/],
      ['fs.readTextFile("/etc/hostname")', /path not allowed/],
      ['fs.readTextFile("Velune/../.bashrc", docs)', /path not allowed.*"\.\."/],
      ['fs.readDir("", docs)', /path not allowed/],
      ['fs.remove("Velune/prueba/fuera.json", docs)', /a symbolic link/],
      ['fs.remove("Velune/prueba/Ana", docs)', /fs\.remove: .*Ana: /],
      ['fs.readTextFile("Velune/prueba/nada.json", docs)', /nada\.json: (No existe el fichero o el directorio|No such file or directory)$/],
      ['fs.copyFile("Velune/prueba/fuera.json", "Velune/prueba/x.json", docs)', /fs\.copyFile: .*leads outside the backup folder/],
      ['fs.copyFile("Velune/prueba/default.json", "/tmp/x.json", docs)', /fs\.copyFile: path not allowed/],
      ['fs.copyFile("Velune/prueba/default.json", "Velune/../x.json", docs)', /fs\.copyFile: path not allowed/],
    ];
    for (const [code, error] of cases) {
      const r = await inPage(`return await ${code};`);
      assert.ok('error' in r, `${code} should be refused`);
      assert.match(r.error, error, code);
    }
    assert.ok(existsSync('/etc/hostname'));
  });

  it('rejects with a code the page can act on, and the text for the log as it was', async () => {
    const cases = [
      ['fs.readTextFile("/etc/hostname")', 'OUTSIDE_SCOPE', /^fs\.readTextFile: path not allowed: \/etc\/hostname /],
      ['fs.readTextFile("Velune/prueba/nada.json", docs)', 'ENOENT', /^fs\.readTextFile: .*nada\.json: /],
      ['fs.readTextFile("Velune/prueba/Ana", docs)', 'EISDIR', /^fs\.readTextFile: /],
      ['fs.remove("Velune/prueba/fuera.json", docs)', 'NOT_REGULAR', /a symbolic link/],
      ['fs.writeTextFile("Velune/prueba/falta/x.json", "x", docs)', 'ENOENT', /^fs\.writeTextFile: /],
      ['window.__VELUNE__.print.toPdf("/tmp/x.pdf")', 'OUTSIDE_SCOPE', /not chosen in the save dialog/],
    ];
    for (const [code, expected, message] of cases) {
      const r = await inPage(`return await ${code};`);
      assert.equal(r.code, expected, `${code}: ${r.error}`);
      assert.match(r.error, message, code);
      assert.ok(!r.error.includes('\u001f'), `${code}: the code stays out of the message`);
    }
  });

  it('says EROFS or EACCES for a folder it cannot write in, and ENOSPC when the disk is full', async (t) => {
    const folder = join(app.dirs.documents, 'Velune', 'cerrado');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'default.json'), 'la anterior');
    const write = (name, length) => inPage('return await fs.writeTextFile(arguments[0], "x".repeat(arguments[1]), docs);',
      `Velune/cerrado/${name}`, length);
    if (process.getuid() !== 0) {
      // Without root, a folder without the write right; root would write in it anyway.
      chmodSync(folder, 0o500);
      try {
        assert.equal((await write('default.json', 10)).code, 'EACCES');
      } finally {
        chmodSync(folder, 0o700);
      }
      t.skip('a read-only or full disk needs root to mount');
      return;
    }
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k,mode=0700', 'tmpfs', folder]);
    try {
      writeFileSync(join(folder, 'default.json'), 'la anterior');
      const full = await write('default.json', 200 * 1024);
      assert.equal(full.code, 'ENOSPC', full.error);
      assert.equal(readFileSync(join(folder, 'default.json'), 'utf8'), 'la anterior');
      // In pieces too: a text long enough to cross in several.
      const pieces = await write('grande.json', 2 * 1024 * 1024);
      assert.equal(pieces.code, 'ENOSPC', pieces.error);
      execFileSync('mount', ['-o', 'remount,ro', folder]);
      const readOnly = await write('default.json', 10);
      assert.equal(readOnly.code, 'EROFS', readOnly.error);
      assert.deepEqual(readdirSync(folder), ['default.json']);
      assert.equal(readFileSync(join(folder, 'default.json'), 'utf8'), 'la anterior');
    } finally {
      execFileSync('umount', ['-l', folder]);
    }
  });

  it('makes what the web view wrote durable with fs.syncData', async () => {
    assert.deepEqual(await inPage('return await fs.syncData();'), { value: null });
  });
});

describe('external links', () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  // Puts one link on the page; |guard| is page code that may cancel clicks.
  const link = async (attrs, guard = '') => {
    await app.driver.executeScript(`
      document.getElementById('t')?.remove();
      const a = document.createElement('a');
      a.id = 't'; a.textContent = 'enlace';
      a.style.cssText = 'position:fixed;top:8px;left:8px;z-index:1000;padding:4px;background:#fff';
      Object.entries(arguments[0]).forEach(([k, v]) => a.setAttribute(k, v));
      document.body.prepend(a);
      ${guard}`, attrs);
    return app.driver.findElement({ id: 't' });
  };
  // What the host handed to the system after |action|.
  const openedAfter = async (action) => {
    const before = app.opened().length;
    await action();
    return openedSince(app, before);
  };

  const cases = [
    { name: 'a new-window https link goes to the browser',
      attrs: { href: 'https://example.org/a', target: '_blank' }, opened: ['https://example.org/a'] },
    { name: 'a Ctrl-clicked https link without a target goes to the browser',
      attrs: { href: 'https://example.org/b' }, ctrl: true, opened: ['https://example.org/b'] },
    { name: 'a mail link goes to the mail program',
      attrs: { href: 'mailto:hola@example.org', target: '_blank' }, opened: ['mailto:hola@example.org'] },
    { name: 'a link the page cancelled is left alone',
      attrs: { href: 'mailto:nadie@example.org', target: '_blank' },
      guard: "window.addEventListener('click', (e) => e.preventDefault());", opened: [] },
    { name: 'a "#" link stays in the page',
      attrs: { href: '#', target: '_blank' }, opened: [] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const el = await link(c.attrs, c.guard);
      const opened = await openedAfter(async () => {
        if (c.ctrl) await app.driver.actions().keyDown(Key.CONTROL).click(el).keyUp(Key.CONTROL).perform();
        else await el.click();
      });
      assert.deepEqual(opened, c.opened);
      assert.equal(await app.driver.getCurrentUrl().then((u) => u.startsWith(ORIGIN)), true);
    });
  }

  it('a plain click on an https link keeps the window on the diary', async () => {
    const el = await link({ href: 'https://example.org/d' });
    const before = app.opened().length;
    await el.click();
    await openedSince(app, before);
    assert.ok((await app.driver.getCurrentUrl()).startsWith(ORIGIN));
  });
});

describe('stored data', () => {
  it('survives closing the window and starting again', async () => {
    const first = await launch();
    try {
      await first.driver.executeScript("localStorage.setItem('prueba', 'sueño ✦ 1')");
      await first.quit();
      const second = new App(first.dirs);
      await second.start();
      try {
        assert.equal(await second.driver.executeScript("return localStorage.getItem('prueba')"), 'sueño ✦ 1');
      } finally {
        await second.quit();
      }
    } finally {
      await first.quit();
      removeHome(first.dirs);
    }
  });
});
