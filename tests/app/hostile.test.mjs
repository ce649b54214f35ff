// What a dream holds is text: a body restored or pasted with the attributes
// the page's controls use, with handlers, scripts or script addresses, calls
// no page function wherever it is shown; and controls call only the page's
// own functions, each named on one list. In the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, removeHome } from '../support/app.mjs';
import { run, started, clickSteady, UI_WAIT } from '../support/page.mjs';

const ATTRS = ['data-action', 'data-input', 'data-change', 'data-enter', 'data-escape'];

// Run before the page's own scripts: every name any control of the document
// is given, from the parsed page to the last redraw, is noted.
const RECORDER = `
  window.__named = new Set();
  const attrs = ${JSON.stringify(ATTRS)};
  const sel = attrs.map((a) => '[' + a + ']').join(',');
  const note = (el) => { for (const a of attrs) { const v = el.getAttribute(a); if (v !== null) window.__named.add(v); } };
  window.__recorder = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') note(r.target);
      else for (const n of r.addedNodes) if (n.nodeType === 1) { note(n); n.querySelectorAll(sel).forEach(note); }
    }
  });
  window.__recorder.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: attrs });`;

// Page functions a hostile body names, each replaced by a spy; "__hostile"
// is on no list, and "setProfilePassphrase" is a real function that no
// control may call.
const SPIED = ['lockProfile', 'wipeData', 'deleteActiveProfile', 'exportData', 'switchProfile', 'setProfilePassphrase', '__hostile'];
const SPY = `
  window.__calls = [];
  window.__real = window.__real || {};
  for (const name of ${JSON.stringify(SPIED)}) {
    if (!(name in window.__real)) window.__real[name] = window[name];
    window[name] = (...a) => { window.__calls.push(name); };
  }`;

// Long enough to be held packed, as bodies read from storage are.
const FILLER = ' La noche era larga y tranquila, con el mar al fondo y una escalera que no terminaba.';
// [what, body, a text of it that must survive]
const BODIES = [
  ['data-action with data-args', '<p>Antes <span data-action="lockProfile" data-args="[]">pulsa aquí</span> después</p>', 'pulsa aquí'],
  ['data-action with data-self', '<p><b data-action="wipeData" data-self="">borrar todo</b></p>', 'borrar todo'],
  ['data-arg and data-pass', '<p><span data-action="deleteActiveProfile" data-arg="x" data-pass="event">perfil</span></p>', 'perfil'],
  ['data-input, data-change and onclick', '<p onclick="lockProfile()" data-input="lockProfile" data-change="wipeData">manejador</p>', 'manejador'],
  ['data-enter and data-escape', '<div data-enter="wipeData" data-escape="lockProfile"><p>teclas</p></div>', 'teclas'],
  ['an image with onerror', '<p>imagen <img src="x" onerror="lockProfile()" data-action="lockProfile"></p>', 'imagen'],
  ['a javascript: address', '<p><a href="javascript:lockProfile()" data-action="exportData">enlace</a></p>', 'enlace'],
  ['a script inside svg', '<p>dibujo</p><svg><script>lockProfile()</script><a data-action="lockProfile"><text>svg</text></a></svg>', 'dibujo'],
  ['a name on no list', '<p><span data-action="__hostile" data-args="[1]">nombre ajeno</span></p>', 'nombre ajeno'],
].map(([what, body, keep]) => [what, body + '<p>' + FILLER + '</p>', keep]);

// Page code: what in |html| could act: an attribute a control reads or a
// handler, a script or svg, a script address, an image from elsewhere.
const ACTIVE = `const activeIn = (html) => {
    const t = document.createElement('template');
    t.innerHTML = html;
    const found = [];
    for (const el of t.content.querySelectorAll('*')) {
      for (const a of el.attributes) if (/^(data-|on)/i.test(a.name)) found.push(el.tagName + ' ' + a.name);
      if (/^(SCRIPT|SVG|MATH|IFRAME)$/i.test(el.tagName)) found.push(el.tagName);
      if (/^\\s*javascript:/i.test(el.getAttribute('href') || '')) found.push('javascript:');
      if (el.tagName === 'IMG' && !/^data:/i.test(el.getAttribute('src') || '')) found.push('img src');
    }
    return found;
  };`;

let app;
let driver;
const calls = () => driver.executeScript('return window.__calls');

before(async () => {
  app = await launch({ prelude: RECORDER });
  driver = app.driver;
  await started(driver);
  // The teaching pages' texts, in before the pages are opened below.
  await run(driver, 'await loadTeachingTexts();');
  // The dreams come in as a restored copy does, with a note on their symbol.
  const dreams = BODIES.map(([what, body], i) => ({
    id: 'h' + i, created: 1700000000000 + i, date: null, title: 'Hostil ' + i, body,
    syms: ['faro'], personajes: ['Ana'], tipo5: 'paz', tipo5mix: ['paz'],
  }));
  const got = await run(driver, `
    for (const d of args[0]) d.date = todayISO();
    window.askQuestion = async () => true;
    const restored = await restoreText(JSON.stringify({ version: 7, profile: 'default', dreams: args[0] }));
    upsertSymbol('faro', 'La luz que vuelve.', 'custom');
    await saveSymbols();
    return [restored, dreams.length, dreams.filter((d) => d.body instanceof PackedBody).length];`, dreams);
  assert.deepEqual(got, [true, BODIES.length, BODIES.length], 'the hostile copy was restored, its bodies packed');
});
after(async () => {
  await app.quit();
  removeHome(app.dirs);
});

describe('the names controls call', () => {
  it('are all on the list, and every name on the list is a page function some control uses', async () => {
    // Drawn: every screen and the views whose controls are named as they are made.
    await run(driver, `
      go('hoy'); renderSeg(); go('diario');
      for (const hub of ['sym', 'person', 'elem']) { setDiarioHub(hub); renderDiarioFaros(); }
      setDiaryMode('patrones'); setDiaryMode('list');
      openSymbolPage('sym', 'faro'); closeSymbolPage();
      go('audios'); go('ensenanzas'); renderEnsenanzasSidebar();
      for (const t of ENS_TABS) setEnsTab(t.key);
      for (const key of ['recordar', 'tipos', 'elementos', 'ondas', 'meditacion', ...ARTICLES.map((a) => a.id), ...TRAININGS.map((a) => a.id)]) openContent(key);
      for (const level of ENS_LEVEL_ORDER) openTrotalunaLevel(level);
      for (const c of TROTALUNA) openTrotalunaChapter(c.key);
      openTrotalunaTrabajando();
      go('diccionario'); go('ajustes');
      _holds.set(activeProfile, { count: 2 }); renderBackupStatus();
      _holds.delete(activeProfile); renderBackupStatus();
      go('hoy');`);
    // Named only as the page draws them, never written out in its markup.
    const drawn = ['filterBySym', 'filterByPerson', 'filterByTipo5', 'sbPrevYear', 'sbPrevMonth', 'sbToday', 'sbNextMonth',
      'sbNextYear', 'removeLib', 'removePeopleLib', 'setClar', 'setImp', 'openContent', 'setEnsTab', 'renderEnsenanzas',
      'openChapterInLevel', 'restoreFromBackupFile', 'startBackupsAfresh'];
    await driver.wait(async () => driver.executeScript('return arguments[0].every((n) => window.__named.has(n))', drawn),
      UI_WAIT, 'a view that names its controls as it draws them was not drawn');

    const got = await run(driver, `
      window.__recorder.disconnect();
      // Every name written in the files the page is made of.
      const html = await (await fetch('index.html')).text();
      const files = ['index.html', 'condiciones.html', 'privacidad.html',
        ...[...new DOMParser().parseFromString(html, 'text/html').querySelectorAll('script[src]')].map((s) => s.getAttribute('src'))];
      const written = new Set();
      const named = /data-(?:action|input|change|enter|escape)=(["'])([^"']*)\\1/g;
      for (const f of files) {
        const text = await (await fetch(f)).text();
        // The dispatcher's own description names a made-up "fn".
        for (const line of text.split('\\n')) {
          if (line.trim().startsWith('//')) continue;
          for (const m of line.matchAll(named)) written.add(m[2]);
        }
      }
      const seen = new Set([...written, ...window.__named]);
      return {
        files: files.length,
        written: written.size,
        notAllowed: [...seen].filter((n) => !Actions.allows(n)).sort(),
        notFunctions: ACTION_NAMES.filter((n) => typeof window[n] !== 'function'),
        unused: ACTION_NAMES.filter((n) => !seen.has(n)),
        repeated: ACTION_NAMES.filter((n, i) => ACTION_NAMES.indexOf(n) !== i),
        frozen: Object.isFrozen(ACTION_NAMES),
      };`);
    assert.ok(got.files > 20 && got.written > 80, `read ${got.files} files, ${got.written} names`);
    assert.deepEqual(got.notAllowed, [], 'a control names a function that is not on the list');
    assert.deepEqual(got.notFunctions, [], 'a name on the list is no page function');
    assert.deepEqual(got.unused, [], 'a name on the list that no control uses');
    assert.deepEqual(got.repeated, []);
    assert.equal(got.frozen, true);
  });

  it('that are not on the list call nothing, by any of the five attributes', async () => {
    await run(driver, SPY);
    // [attribute, markup of the control, how the event reaches it]
    const controls = [
      ['data-action', '<button type="button" data-action="NAME" data-args="[null, &quot;x&quot;]">b</button>', "el.click()"],
      ['data-action on a link', '<a href="#" data-action="NAME">a</a>', "el.click()"],
      ['data-input', '<input data-input="NAME">', "el.dispatchEvent(new Event('input', { bubbles: true }))"],
      ['data-change', '<input data-change="NAME">', "el.dispatchEvent(new Event('change', { bubbles: true }))"],
      ['data-enter', '<input data-enter="NAME">', "el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))"],
      ['data-escape', '<div data-escape="NAME"><input></div>', "el.querySelector('input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))"],
    ];
    const alerts = app.alerts().length;
    for (const [what, markup, fire] of controls) {
      const got = await run(driver, `
        const box = document.createElement('div');
        document.getElementById('main').append(box);
        try {
          const out = {};
          // A name on no list, a real page function left off it, and a
          // name that is on it: only the last one acts.
          for (const name of ['__hostile', 'setProfilePassphrase', 'alert', 'toString', 'lockProfile']) {
            window.__calls = [];
            box.innerHTML = args[0].replace('NAME', name);
            const el = box.firstElementChild;
            ${fire};
            out[name] = window.__calls;
          }
          return out;
        } finally { box.remove(); }`, markup);
      assert.deepEqual(got, { __hostile: [], setProfilePassphrase: [], alert: [], toString: [], lockProfile: ['lockProfile'] }, what);
    }
    assert.deepEqual(app.alerts().slice(alerts), []);
  });
});

describe('a hostile body', () => {
  it('loses every attribute a control reads wherever it becomes markup, and keeps its text', async () => {
    const got = await run(driver, `${ACTIVE} ${SPY}
      const out = [];
      for (const [i, [what, body, keep]] of args[0].entries()) {
        const d = dreams.find((x) => x.id === 'h' + i);
        const places = {};
        places.sanitizer = sanitizeBody(body);
        openEditor(d.id);
        places.editor = document.getElementById('f-body').innerHTML;
        // Pasted into a new dream, as the clipboard hands it over.
        newEntry();
        const box = document.getElementById('f-body');
        box.focus();
        getSelection().selectAllChildren(box);
        const transfer = new DataTransfer();
        transfer.setData('text/html', body);
        transfer.setData('text/plain', keep);
        const paste = new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true });
        box.dispatchEvent(paste);
        places.pasted = box.innerHTML;
        places.pasteHandled = paste.defaultPrevented;
        box.innerHTML = '';
        places.book = _bookDreamBlocks(d).map((b) => b.outerHTML).join('');
        places.markdown = markdownToMarkup(markupToMarkdown(dreamBody(d)) + '\\n\\n' + body);
        const active = {};
        const kept = {};
        for (const [place, html] of Object.entries(places)) {
          if (typeof html !== 'string') continue;
          active[place] = activeIn(html);
          kept[place] = html.includes(keep) || html.includes(keep.replace(' ', '&nbsp;'));
        }
        out.push({ what, active, kept, pasteHandled: places.pasteHandled });
      }
      _clearForm();
      return { out, calls: window.__calls };`, BODIES);
    for (const r of got.out) {
      assert.equal(r.pasteHandled, true, `${r.what}: the paste was taken in by the editor`);
      for (const [place, found] of Object.entries(r.active)) assert.deepEqual(found, [], `${r.what}, ${place}`);
      for (const [place, kept] of Object.entries(r.kept)) assert.equal(kept, true, `${r.what}, ${place}: its text is kept`);
    }
    assert.deepEqual(got.calls, []);
  });

  it('calls nothing when clicked in a card, in the opened editor or on a symbol page', async () => {
    await run(driver, `${SPY} _clearForm(); go('hoy');`);
    const seen = [];
    for (let i = 0; i < BODIES.length; i++) {
      const what = BODIES[i][0];
      // The card: a click on its text opens the dream, as the card itself says.
      await run(driver, "go('hoy');");
      await clickSteady(driver, { xpath: `//div[@id='hoy-list']//h3[normalize-space()='Hostil ${i}']/following-sibling::p[@class='e-excerpt']` });
      await driver.wait(async () => (await driver.executeScript('return editing')) === 'h' + i, UI_WAIT, `${what}: the card did not open`);
      // The editor: a click on every element of the body.
      const parts = await driver.findElements({ css: '#f-body *' });
      assert.ok(parts.length > 0, what);
      for (const part of parts) {
        if (await part.isDisplayed()) await clickSteady(driver, part);
      }
      seen.push([what, await calls()]);
    }
    // A symbol page: the dreams' cards, and the symbol's own note.
    await run(driver, "_clearForm(); openSymbolPage('sym', 'faro');");
    await driver.wait(async () => (await driver.findElements({ css: '#diary-symbol-view .card.entry' })).length > 0, UI_WAIT);
    await clickSteady(driver, { css: '#diary-symbol-view .sp-text.mine p' });
    await clickSteady(driver, { css: '#diary-symbol-view .card.entry .e-excerpt' });
    await driver.wait(async () => driver.executeScript("return editing !== null && document.getElementById('hoy').classList.contains('active')"),
      UI_WAIT, 'the card on the symbol page did not open its dream');
    seen.push(['symbol page', await calls()]);
    assert.deepEqual(seen, seen.map(([what]) => [what, []]));
    assert.equal(await driver.executeScript('return location.href'), 'velune://localhost/');
  });
});

describe('stored content that reaches the page some other way', () => {
  // Markup put straight into the regions, past the sanitizer.
  const RAW = '<span class="raw" data-action="lockProfile" data-args="[]">pulsa</span>';

  it('calls nothing from inside a card, the editor or a note; the controls around them still work', async () => {
    await run(driver, `${SPY} _clearForm(); go('hoy');`);
    // [where, page code that puts RAW there, a check the page's own control ran]
    const places = [
      ['a card', "document.querySelector('#hoy-list .card.entry .e-excerpt').insertAdjacentHTML('beforeend', args[0]);",
        "return editing !== null"],
      ['the editor', "document.getElementById('f-body').insertAdjacentHTML('beforeend', '<p>' + args[0] + '</p>');", null],
      ['a note on a symbol page', "openSymbolPage('sym', 'faro'); document.querySelector('#diary-symbol-view .sp-text.mine p').insertAdjacentHTML('beforeend', args[0]);", null],
      ['a dictionary note', "go('diccionario'); reference.push({ termino: 'faro', texto: 'Una luz.' }); referenceVersion++; document.getElementById('dict-search').value = 'faro'; renderDictSearch(); document.querySelector('#dict-results .dict-entry').open = true; document.querySelector('#dict-results .dict-text').insertAdjacentHTML('beforeend', args[0]);", null],
    ];
    for (const [where, put, own] of places) {
      await run(driver, "window.__calls = []; editing = null; go('hoy');");
      await run(driver, put, RAW);
      await clickSteady(driver, { css: '.raw' });
      if (own) await driver.wait(async () => run(driver, own), UI_WAIT, `${where}: the control around it did not act`);
      assert.deepEqual(await calls(), [], where);
      await run(driver, "document.querySelectorAll('.raw').forEach((e) => e.remove()); _clearForm();");
    }
  });

  it('leaves Escape in the editor to the editor', async () => {
    await run(driver, `${SPY}
      openEditor('h0');
      document.getElementById('f-body').insertAdjacentHTML('beforeend', '<p data-escape="lockProfile" class="raw">tecla</p>');`);
    await clickSteady(driver, { css: '#f-body .raw' });
    await driver.findElement({ id: 'f-body' }).sendKeys('\uE00C');
    await driver.wait(async () => (await driver.executeScript('return editing')) === null, UI_WAIT, 'Escape did not leave the dream');
    assert.deepEqual(await calls(), []);
  });
});
