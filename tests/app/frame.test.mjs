// The page's frame in the real window: screens, navigation, the shared
// helpers, the fonts and the layout at two window sizes.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { spawn, execFile } from 'node:child_process';
import { launch, removeHome, makeHome, App, BINARY, ROOT } from '../support/app.mjs';
import { waitFor } from '../support/wait.mjs';
import { run, started, advance, holdClock, settled, openedSince } from '../support/page.mjs';
import { makeDreams } from '../support/fixtures.mjs';

const SHOTS = join(ROOT, 'build', 'screenshots');
mkdirSync(SHOTS, { recursive: true });

const SCREENS = [
  { label: 'Hoy', id: 'hoy' },
  { label: 'Diario', id: 'diario' },
  { label: 'Audios', id: 'audios' },
  { label: 'Enseñanzas', id: 'ensenanzas' },
  { label: 'Diccionario', id: 'diccionario' },
  { label: 'Ajustes', id: 'ajustes' },
];

const state = (driver) => driver.executeScript(`return {
  active: [...document.querySelectorAll('.screen.active')].map((s) => s.id),
  current: [...document.querySelectorAll('.tnav-btn')].filter((b) => b.getAttribute('aria-current') === 'true').map((b) => b.textContent.trim()),
  screens: [...document.querySelectorAll('section.screen')].map((s) => s.id),
}`);

describe('navigation', () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('starts on Hoy with six screens and "Rizovo" until a profile loads', async () => {
    const s = await state(app.driver);
    assert.deepEqual(s.screens, ['hoy', 'diario', 'audios', 'ensenanzas', 'ajustes', 'diccionario']);
    assert.deepEqual(s.active, ['hoy']);
    assert.deepEqual(s.current, ['Hoy']);
  });

  it('each button shows its screen and marks only itself current', async () => {
    const buttons = await app.driver.findElements({ css: '.tnav-btn' });
    assert.deepEqual(await Promise.all(buttons.map((b) => b.getText())), SCREENS.map((s) => s.label));
    for (const [i, screen] of SCREENS.entries()) {
      await buttons[i].click();
      const s = await state(app.driver);
      assert.deepEqual(s.active, [screen.id], `after ${screen.label}`);
      assert.deepEqual(s.current, [screen.label], `after ${screen.label}`);
    }
  });

  it('going to the screen already shown renders it again', async () => {
    const calls = await app.driver.executeScript(`
      const real = window.renderHoy;
      let n = 0;
      window.renderHoy = () => { n++; };
      go('hoy'); go('hoy');
      window.renderHoy = real;
      return n;`);
    assert.equal(calls, 2);
  });

  it('fills the teachings side panel 80 ms after the screen is shown', async () => {
    const { driver } = app;
    await holdClock(driver);
    try {
      // A teachings step left pending by the clicks of an earlier test lands
      // before the log starts, or it would be counted as ours.
      await advance(driver, 1000);
      await driver.executeScript(`
        window.__saved = [window.renderEnsenanzas, window.renderEnsenanzasSidebar];
        window.__log = [];
        window.renderEnsenanzas = () => window.__log.push('body');
        window.renderEnsenanzasSidebar = () => window.__log.push('panel');
        go('ensenanzas');`);
      const log = () => driver.executeScript('return window.__log');
      assert.deepEqual(await log(), ['body'], 'the body is drawn at once');
      await advance(driver, 79);
      assert.deepEqual(await log(), ['body'], 'the panel came before 80 ms');
      await advance(driver, 1);
      assert.deepEqual(await log(), ['body', 'panel', 'body']);
    } finally {
      await driver.executeScript(`[window.renderEnsenanzas, window.renderEnsenanzasSidebar] = window.__saved;
        pageClock.release(); go('hoy');`);
    }
  });
});

describe('shared helpers', () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('escape text for markup, for data attributes and for quoted strings', async () => {
    // [helper, arguments, expected]; the page runs under a policy without eval.
    const cases = [
      ['esc', ['UNDEFINED'], ''], ['esc', [null], ''], ['esc', ['"'], '&quot;'], ['esc', ['<b>'], '&lt;b&gt;'],
      ['esc', ['a & b'], 'a &amp; b'], ['esc', ["it's"], "it's"], ['esc', [0], '0'],
      ['qesc', ['UNDEFINED'], ''], ['qesc', ['a\\b'], 'a\\\\b'], ['qesc', ["it's"], "it\\'s"],
      ['argsAttr', [], 'data-args="[]"'],
      ['argsAttr', ['a"b', "c'd"], 'data-args="[&quot;a\\&quot;b&quot;,&quot;c\'d&quot;]"'],
      ['argsAttr', ['<x> & y', 3], 'data-args="[&quot;&lt;x&gt; &amp; y&quot;,3]"'],
    ];
    const got = await app.driver.executeScript(
      `return arguments[0].map(([fn, args]) => window[fn](...args.map((a) => (a === 'UNDEFINED' ? undefined : a))));`, cases);
    assert.deepEqual(got, cases.map((c) => c[2]));
  });

  it('a hostile name reaches the page function through a data attribute as the same text and runs nothing', async () => {
    const names = [`');alert(1);//`, `'); alert(1); ('`, `"><img src=x onerror=alert(1)>`, '\\\'', '\\', '"\\"',
      '</script><script>alert(2)</script>', '&quot;&amp;', 'a\nb', 'c\rd', 'ñandú ✦ 🌙', '', '[1,"x"]'];
    // The parser reads a carriage return in markup as a line feed, so a text
    // that may hold one is passed as a list, never as one data-arg.
    const single = (n) => !n.includes('\r');
    const alerts = app.alerts().length;
    const got = await app.driver.executeScript(`
      window.__seen = [];
      // Controls call only the page's own functions: one of them stands in.
      const real = window.showInDiary;
      window.showInDiary = (...args) => { window.__seen.push(args); };
      const box = document.createElement('div');
      try {
        // Both ways a control names its argument: the JSON list and one text.
        box.innerHTML = arguments[0].map((n) =>
          '<button type="button" data-action="showInDiary" ' + argsAttr(n, 7) + '><span>' + esc(n) + '</span></button>' +
          (n.includes('\\r') ? '' : '<button type="button" data-action="showInDiary" data-arg="' + esc(n) + '">' + esc(n) + '</button>')).join('');
        document.body.append(box);
        // A click on what a button holds reaches the button's action.
        box.querySelectorAll('button').forEach((b) => (b.firstElementChild || b).click());
      } finally {
        window.showInDiary = real;
      }
      const texts = [...box.querySelectorAll('button')].map((b) => b.textContent);
      const injected = box.querySelectorAll('img, script').length;
      box.remove();
      return { seen: window.__seen, texts, injected };`, names);
    assert.deepEqual(got.seen, names.flatMap((n) => (single(n) ? [[n, 7], [n]] : [[n, 7]])));
    const shown = (n) => n.replace(/\r/g, '\n');
    assert.deepEqual(got.texts, names.flatMap((n) => (single(n) ? [shown(n), shown(n)] : [shown(n)])));
    assert.equal(got.injected, 0);
    assert.deepEqual(app.alerts().slice(alerts), []);
  });

  it('formats stored dates in Spanish without the year', async () => {
    const got = await app.driver.executeScript(
      `return [fmtDate('2024-05-01'), fmtDate('2024-06-03'), fmtDate(undefined), fmtDate(null), fmtDate('nada')]`);
    assert.deepEqual(got, ['miércoles, 1 de mayo', 'lunes, 3 de junio', null, null, 'nada']);
  });

  it('makes version-4 identifiers', async () => {
    const ids = await app.driver.executeScript('return [uid(), uid()]');
    for (const id of ids) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.notEqual(ids[0], ids[1]);
  });

  it('sorts dreams newest night first and same-night dreams by identifier', async () => {
    const order = await app.driver.executeScript(`
      const saved = dreams;
      dreams = [
        { id: 'b', date: '2024-05-01', created: 1 },
        { id: 'c', date: '2024-04-30', created: 2 },
        { id: 'a', date: '2024-05-01', created: 3 },
        { id: 'z', date: '2024-05-02', created: 4 },
        { id: 'd', date: '2024-05-01', created: 0 },
      ];
      const first = sortedDreams().map((d) => d.id);
      dreams = [...dreams].reverse();
      const second = sortedDreams().map((d) => d.id);
      dreams = [{ id: 'Ä', date: '2024-05-01' }, { id: 'a', date: '2024-05-01' }, { id: 'B', date: '2024-05-01' }];
      const collated = sortedDreams().map((d) => d.id);
      dreams = saved;
      return { first, second, collated };`);
    assert.deepEqual(order.first, ['z', 'd', 'b', 'a', 'c']);
    assert.deepEqual(order.second, order.first);
    assert.deepEqual(order.collated, ['B', 'Ä', 'a']);
  });

  it('finds and upserts library symbols ignoring letter case', async () => {
    const got = await app.driver.executeScript(`
      const saved = symbols;
      symbols = [{ name: 'Agua', evoc: 'antes', source: 'default' }];
      upsertSymbol('aGUA', '', 'dict');
      const unchanged = JSON.stringify(symbols);
      upsertSymbol('  AGUA ', 'nueva nota', 'dict');
      const noted = JSON.stringify(symbols);
      upsertSymbol('   ', 'x');
      upsertSymbol(' Luna ', '');
      const added = JSON.stringify(symbols);
      const found = [findSym('AGUA')?.name, findSym('agu'), findSym(undefined)];
      symbols = saved;
      return { unchanged, noted, added, found };`);
    assert.equal(got.unchanged, '[{"name":"Agua","evoc":"antes","source":"default"}]');
    assert.equal(got.noted, '[{"name":"Agua","evoc":"nueva nota","source":"default"}]');
    assert.equal(got.added, '[{"name":"Agua","evoc":"nueva nota","source":"default"},{"name":"Luna","evoc":"","source":"custom"}]');
    assert.deepEqual(got.found, ['Agua', null, null]);
  });

  it('reads old or partial records with the defaults', async () => {
    const got = await app.driver.executeScript(`return [
      readDream({ tipo5: 'paz' }),
      readDream({ tipo5: 'ira', tipo5mix: ['ira', 'paz'], syms: ['x'], karmico: 1, claridad: '2' }),
      readDream(null)]`);
    assert.deepEqual(got[0].tipo5mix, ['paz']);
    assert.deepEqual([got[0].syms, got[0].personajes, got[0].claridad, got[0].lucidez, got[0].sueno, got[0].polo],
      [[], [], 0, 0, false, null]);
    assert.deepEqual([got[1].tipo5mix, got[1].syms, got[1].karmico, got[1].claridad], [['ira', 'paz'], ['x'], true, 2]);
    assert.deepEqual([got[2].tipo5, got[2].tipo5mix, got[2].title], [null, [], '']);
  });

  it('carries every vocabulary with its texts', async () => {
    const v = await app.driver.executeScript(`return {
      luc: LUC, clar: CLAR, imp: IMP,
      t5: TIPOS5.map((t) => [t.key, t.name, t.element, t.chakra, t.cvar].join('|')),
      t5full: TIPOS5.every((t) => t.pura && t.bloqueo && t.proposito),
      nat: NATURALEZAS.map((n) => [n.key, n.label, n.cls || ''].join('|')),
      oni: TIPOS_ONIRICOS.map((o) => [o.key, o.label, o.fg].join('|')),
      icons: [...NATURALEZAS, ...TIPOS_ONIRICOS].every((x) => /^<svg viewBox="0 0 24 24" width="24" height="24"/.test(x.icon)),
      syms: DEFAULT_SYMS.length, people: DEFAULT_PEOPLE }`);
    assert.deepEqual(v.luc, ['Ninguna', 'Leve', 'Media', 'Alta']);
    assert.deepEqual(v.clar, ['Difusa', 'Vaga', 'Clara', 'Nítida']);
    assert.deepEqual(v.imp, ['Suave', 'Notable', 'Intenso', 'Sobrecogedor']);
    assert.deepEqual(v.t5, ['paz|Paz|Agua|garganta|--paz', 'expansion|Expansión|Tierra|ombligo-raíz|--exp',
      'poder|Compasión|Fuego|corazón|--pod', 'ira|Valentía|Aire|secreto|--ira', 'luzclara|Luz Clara|Espacio|corona · base|--luz']);
    assert.ok(v.t5full);
    assert.deepEqual(v.nat, ['karmico|Kármico|k', 'luminoso|Luminoso|lm', 'recurrente|Recurrente|', 'pesadilla|Pesadilla|pe']);
    assert.deepEqual(v.oni.map((o) => o.split('|')[0]), ['sueno', 'astral', 'vision', 'vidapasada', 'mensaje', 'experiencia']);
    assert.ok(v.icons);
    assert.equal(v.syms, 16);
    assert.deepEqual(v.people, ['madre', 'padre', 'pareja', 'amigo', 'desconocido', 'difunto', 'maestro', 'niño/a']);
  });

  it('the page hands new-window web links to the system browser and leaves "#" alone', async () => {
    const { driver } = app;
    await driver.executeScript(`
      const a = document.createElement('a'); a.id = 'w'; a.href = 'https://example.org/velune'; a.target = '_blank'; a.textContent = 'web';
      const h = document.createElement('a'); h.id = 'h'; h.href = '#'; h.textContent = 'almohadilla';
      document.getElementById('hoy').prepend(a, h);`);
    const before = app.opened().length;
    await driver.findElement({ id: 'w' }).click();
    // The address reaches the host through the bridge, a moment later.
    await driver.wait(async () => app.opened().length > before, 5000, 'nothing was handed to the system');
    await driver.findElement({ id: 'h' }).click();
    assert.deepEqual(await openedSince(app, before), ['https://example.org/velune']);
    assert.ok((await driver.getCurrentUrl()).startsWith('velune://localhost/'));
    await driver.executeScript(`document.getElementById('w').remove(); document.getElementById('h').remove(); history.replaceState(null, '', location.pathname)`);
  });
});

describe('the page runs only its own code', () => {
  let app;
  before(async () => {
    app = await launch();
    await started(app.driver);
    await run(app.driver, 'await loadTeachingTexts();');
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('is served with a policy that allows scripts from its own origin alone', async () => {
    const policy = await run(app.driver, "return (await fetch('/index.html')).headers.get('content-security-policy');");
    const scripts = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src'));
    assert.equal(scripts, "script-src 'self'");
  });

  it('refuses a script and a handler put into the page, and reports both; its own script still loads', async () => {
    const got = await run(app.driver, `
      const seen = [];
      let reported;
      const both = new Promise((r) => { reported = r; });
      const note = (e) => { seen.push([e.violatedDirective, e.blockedURI]); if (seen.length >= 2) reported(); };
      document.addEventListener('securitypolicyviolation', note);
      window.__ran = [];
      try {
        const s = document.createElement('script');
        s.textContent = 'window.__ran.push("script")';
        document.body.append(s);
        const b = document.createElement('button');
        b.setAttribute('onclick', 'window.__ran.push("handler")');
        document.body.append(b);
        b.click();
        s.remove(); b.remove();
        // A file of the origin still runs; the sanitizer is put back as the
        // editor configured it.
        const kept = window.DOMPurify;
        window.DOMPurify = undefined;
        const own = document.createElement('script');
        own.src = 'vendor/purify.min.js';
        const loaded = await new Promise((ok) => { own.onload = () => ok(true); own.onerror = () => ok(false); document.head.append(own); });
        const fresh = typeof window.DOMPurify?.sanitize === 'function';
        window.DOMPurify = kept;
        own.remove();
        await both;
        return { ran: window.__ran, seen, loaded, fresh };
      } finally {
        document.removeEventListener('securitypolicyviolation', note);
      }`);
    assert.deepEqual(got.ran, []);
    assert.deepEqual(got.seen.map(([directive, uri]) => [directive.replace(/-(elem|attr)$/, ''), uri]),
      [['script-src', 'inline'], ['script-src', 'inline']]);
    assert.deepEqual([got.loaded, got.fresh], [true, true]);
  });

  it('no control anywhere carries script in an attribute', async () => {
    // Every place a person can reach, each drawn by the page itself.
    const places = [
      "go('hoy');", "go('diario'); filterBySym(symbols[0].name);", "setDiarioHub('person');", "setDiarioHub('elem');",
      "go('audios');", "go('ensenanzas');", "openContent('art-ejercicios');", "setEnsTab('basicas');",
      "setEnsTab('trotaluna'); setEnsLevel('lucido');", "openTrotalunaTrabajando();",
      "guardarIntencion('Mirar mis manos en el sueño'); openEditor(dreams[0].id); go('hoy'); await pageClock.advance(100);",
      "go('ajustes');", "go('diccionario'); document.getElementById('dict-search').value = ''; renderDictSearch();",
      "document.getElementById('dict-search').value = 'agua'; renderDictSearch();",
      "reference = [{ termino: 'Faro', texto: 'x' }]; openRef('Faro');", "closeRef(); toggleProfileDropdown();",
      "toggleProfileDropdown(); await mostrarLegal('condiciones');", "cerrarLegal();",
    ];
    await run(app.driver, `dreams = args[0]; await saveDreams(); renderHoy(); renderSidebar();`, makeDreams(6, 3));
    const found = new Set();
    for (const code of places) {
      const here = await run(app.driver, `${code}
        return [...document.querySelectorAll('*')].flatMap((el) => [...el.attributes]
          .filter((a) => /^on/i.test(a.name) || /^\\s*javascript:/i.test(a.value))
          .map((a) => (el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + [...el.classList].join('.')) + ' ' + a.name));`);
      here.forEach((h) => found.add(h));
    }
    assert.deepEqual([...found], []);
  });
});

describe('the day on the person\'s calendar', () => {
  // [zone, the instant, the local date there]: each instant is on another
  // UTC date than the local one.
  const CASES = [
    ['Pacific/Kiritimati', '2024-05-01T10:30:00Z', '2024-05-02'], // 00:30 on 2 May, UTC+14
    ['America/Mexico_City', '2024-05-02T03:00:00Z', '2024-05-01'], // 21:00 on 1 May, UTC-6
  ];
  for (const [zone, instant, local] of CASES) {
    it(`in ${zone}, at ${instant}, today is ${local}`, async () => {
      const app = await launch({ env: { TZ: zone } });
      try {
        const got = await app.driver.executeScript(`
          const Real = Date;
          const fixed = Real.parse(arguments[0]);
          window.Date = class extends Real {
            constructor(...a) { super(...(a.length ? a : [fixed])); }
            static now() { return fixed; }
          };
          try { return todayISO(); }
          finally { window.Date = Real; }`, instant);
        assert.equal(got, local);
      } finally {
        await app.quit();
        removeHome(app.dirs);
      }
    });
  }
});

describe('the frame on screen', () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const noPageScroll = (driver) => driver.executeScript(`
    const e = document.scrollingElement;
    return e.scrollHeight <= innerHeight && e.scrollWidth <= innerWidth && scrollY === 0`);

  it('loads nothing from outside its own origin', async () => {
    await app.driver.executeAsyncScript('document.fonts.ready.then(arguments[arguments.length - 1])');
    const requests = app.requests();
    assert.ok(requests.some((r) => r.includes('/fonts/')), 'the fonts were requested');
    const outside = requests.filter((r) => !r.startsWith('velune://localhost/') && !r.startsWith('data:'));
    assert.deepEqual(outside, []);
  });

  it('draws the three families from the program, not the fallback', async () => {
    const widths = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const text = 'Sueños de agua, ríos y faros';
      const faces = ['500 40px "Cormorant Garamond"', '400 40px Spectral', '400 40px Inter'];
      const probe = (family) => {
        const s = document.createElement('span');
        s.style.cssText = 'position:absolute;visibility:hidden;font-size:40px;white-space:nowrap';
        s.style.fontFamily = family;
        s.textContent = text;
        document.body.append(s);
        const w = s.getBoundingClientRect().width;
        s.remove();
        return w;
      };
      Promise.all(faces.map((f) => document.fonts.load(f, text))).then((loaded) => done({
        display: probe('var(--display)'), read: probe('var(--read)'), ui: probe('var(--ui)'),
        serif: probe('Georgia, serif'), sans: probe('system-ui, sans-serif'),
        loaded: loaded.map((list) => list.length > 0 && list.every((f) => f.status === 'loaded')),
      }), (e) => done({ error: String(e) }));`);
    assert.deepEqual(widths.loaded, [true, true, true]);
    assert.notEqual(Math.round(widths.display), Math.round(widths.serif));
    assert.notEqual(Math.round(widths.read), Math.round(widths.serif));
    assert.notEqual(Math.round(widths.ui), Math.round(widths.sans));
  });

  for (const size of [{ width: 1200, height: 750 }, { width: 850, height: 700 }]) {
    it(`shows every screen at ${size.width} × ${size.height} without a page scroll bar`, async () => {
      const { driver } = app;
      await driver.manage().window().setRect(size);
      await driver.wait(async () => (await driver.executeScript('return innerWidth')) === size.width, 5000);
      for (const { id } of SCREENS) {
        await driver.executeScript('go(arguments[0])', id);
        // What a screen draws a moment later (the teachings' side panel), and its idle work.
        await advance(driver, 100);
        await settled(driver);
        assert.ok(await noPageScroll(driver), `${id} scrolls the page`);
        await app.screenshot(join(SHOTS, `frame-${id}-${size.width}.png`));
      }
      const stacked = await driver.executeScript(`
        go('diario');
        const main = document.querySelector('#diario .col-main').getBoundingClientRect();
        const side = document.querySelector('#diario-faros').getBoundingClientRect();
        return side.top >= main.bottom - 1 && getComputedStyle(document.getElementById('diario')).display === 'block';`);
      assert.equal(stacked, size.width <= 900);
      await driver.executeScript("go('hoy')");
    });
  }

  it('paints the backdrop in the theme\'s own colours, again when the theme or the window changes', async () => {
    const { driver } = app;
    // The backdrop as painted, against the colours the theme names: below
    // the glows it is the night's colour; at the top the glow tints it.
    const look = () => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => { try {
        const c = document.getElementById('backdrop');
        const ctx = c.getContext('2d');
        const px = (x, y) => [...ctx.getImageData(Math.floor(x * (c.width - 1)), Math.floor(y * (c.height - 1)), 1, 1).data].slice(0, 3);
        const probe = document.createElement('span');
        document.body.append(probe);
        const rgb = (token) => { probe.style.color = 'var(' + token + ')'; return getComputedStyle(probe).color.match(/\\d+/g).slice(0, 3).map(Number); };
        const out = { size: [c.width, c.height], want: [Math.round(innerWidth * devicePixelRatio), Math.round(innerHeight * devicePixelRatio)],
          bottom: px(0.5, 0.95), night: rgb('--night'), top: px(0.46, 0), night2: rgb('--night2') };
        probe.remove();
        done(out);
      } catch (e) { done({ error: String(e) }); } }));`);
    const check = (got, what) => {
      assert.equal(got.error, undefined, what);
      assert.deepEqual(got.size, got.want, `${what}: the canvas is not the window's size`);
      got.bottom.forEach((v, i) => assert.ok(Math.abs(v - got.night[i]) <= 1, `${what}: bottom ${got.bottom} is not the night ${got.night}`));
      assert.ok(got.top.some((v, i) => Math.abs(v - got.night2[i]) > 3), `${what}: no glow at the top (${got.top} over ${got.night2})`);
    };
    try {
      await driver.manage().window().setRect({ width: 1200, height: 750 });
      await driver.wait(async () => (await driver.executeScript('return innerWidth')) === 1200, 5000);
      await driver.executeScript("setAppTheme('dark', false)");
      const dark = await look();
      check(dark, 'dark');
      await driver.executeScript("setAppTheme('light', false)");
      const light = await look();
      check(light, 'light');
      assert.notDeepEqual(light.bottom, dark.bottom);
      await driver.manage().window().setRect({ width: 850, height: 700 });
      await driver.wait(async () => (await driver.executeScript('return innerWidth')) === 850, 5000);
      check(await look(), 'light, narrower');
    } finally {
      await driver.executeScript("setAppTheme('dark', false)");
    }
  });
});

// The window's first frames, read back from the X server from the moment it
// is mapped: the theme's night from the very first one, never the white the
// window and the web view have before the page paints.
describe('the first frames', () => {
  const FRAMES = join(dirname(BINARY), 'tests/host/velune_x11_frames');

  // Starts the program as a person would (no driver) and reads its first
  // 1.5 s of frames: [{ ms, white, dark }], each a share of the window.
  const firstFrames = (dirs) => new Promise((resolve, reject) => {
    const env = new App(dirs).environment();
    const child = spawn(BINARY, [], { env, stdio: 'ignore' });
    execFile(FRAMES, [String(child.pid), '1500'], (error, stdout) => {
      child.kill('SIGKILL');
      if (error) return reject(error);
      resolve(stdout.trim().split('\n').map((l) => {
        const [ms, white, dark] = l.split(' ').map(Number);
        return { ms, white, dark };
      }));
    });
  });

  const kept = (dirs) => { try { return readFileSync(join(dirs.config, 'com.morvanemagazine.velune', 'background'), 'utf8').trim(); } catch { return null; } };

  it('the dark theme\'s night from the first frame of a first start', async () => {
    const dirs = makeHome();
    try {
      const frames = await firstFrames(dirs);
      assert.ok(frames.length >= 10, `only ${frames.length} frames read`);
      const white = frames.filter((f) => f.white > 0.5);
      assert.deepEqual(white, [], 'white frames');
      assert.ok(frames[0].dark > 0.9, `first frame: ${JSON.stringify(frames[0])}`);
    } finally { removeHome(dirs); }
  });

  it('after choosing the light theme, the next start is light from its first frame', async () => {
    const dirs = makeHome();
    try {
      const app = new App(dirs);
      await app.start();
      await started(app.driver);
      await run(app.driver, "go('ajustes');");
      await app.driver.findElement({ css: '.design-theme-btn[data-theme="light"]' }).click();
      await waitFor(() => kept(dirs) === '#ede8df', 5000, 'the light night was not kept');
      await app.driver.findElement({ css: '.design-theme-btn[data-theme="dark"]' }).click();
      await waitFor(() => kept(dirs) === '#15132b', 5000, 'the dark night was not kept again');
      await app.driver.findElement({ css: '.design-theme-btn[data-theme="light"]' }).click();
      await waitFor(() => kept(dirs) === '#ede8df', 5000, 'the light night was not kept');
      await app.quit();

      const frames = await firstFrames(dirs);
      assert.ok(frames.length >= 10, `only ${frames.length} frames read`);
      assert.deepEqual(frames.filter((f) => f.white > 0.5 || f.dark > 0.5), [], 'white or dark frames');
    } finally { removeHome(dirs); }
  });
});
