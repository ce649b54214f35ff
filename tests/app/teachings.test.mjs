// The reading room: the teachings hub and its pages, the book's chapters by
// level, and the night intention, in the real app. Structure, not prose.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { App, BINARY, launch, removeHome, ROOT } from '../support/app.mjs';
import { run, started, startFlow, answer, flowEnd, UI_WAIT } from '../support/page.mjs';

const SHOTS = join(ROOT, 'build', 'screenshots');
mkdirSync(SHOTS, { recursive: true });

let app;
let driver;
before(async () => {
  app = await launch();
  driver = app.driver;
  await started(driver);
  // Opened by hand below, the pages draw at once once their texts are in.
  await run(driver, 'await loadTeachingTexts();');
});
after(async () => { await app.quit(); removeHome(app.dirs); });

const body = () => driver.executeScript(`const b = document.getElementById('ensenanzas-body'); return {
  title: b.querySelector('.ens-page-title, .ens-chapter-title, .ens-title')?.textContent ?? null,
  sub: b.querySelector('.ens-page-sub, .ens-chapter-sub')?.textContent ?? null,
  back: Boolean(b.querySelector('.ens-back')), screen: document.querySelector('.screen.active').id,
  current: [...document.querySelectorAll('.tnav-btn[aria-current="true"]')].map((x) => x.dataset.screen) }`);

describe('the hub', () => {
  it('opens on "Esenciales" with three level cards, the two single-row sections, the two-row one and four numbered tips', async () => {
    await run(driver, "go('ensenanzas'); await pageClock.advance(80);");
    const got = await driver.executeScript(`const b = document.getElementById('ensenanzas-body'); return {
      scope: b.className, tabs: [...document.querySelectorAll('#ens-tabs .ens-tab')].map((t) => [t.querySelector('.ens-tab-label').textContent, t.getAttribute('aria-pressed')]),
      levels: [...b.querySelectorAll('.ens-ref-card')].map((c) => c.querySelector('.ens-ref-eyebrow').textContent + ' ' + c.querySelector('.ens-ref-title').textContent),
      sections: [...b.querySelectorAll('.hub-sec')].map((s) => s.querySelectorAll('.hub-item').length),
      rows: [...b.querySelectorAll('.hub-item')].map((r) => [r.querySelector('.hub-item-title').textContent, r.querySelector('.hub-item-sub').textContent]),
      tips: [...b.querySelectorAll('.tips-item')].map((t) => t.querySelector('.tips-n').textContent + ' ' + t.querySelector('.tips-title').textContent) }`);
    assert.equal(got.scope, 'ens-scope-esenciales');
    assert.deepEqual(got.tabs, [['Esenciales', 'true'], ['Enseñanzas', 'false'], ['Trotaluna entre sueños', 'false']]);
    assert.deepEqual(got.levels, ['Nivel I Kármicos', 'Nivel II Lúcidos', 'Nivel III Luminosos']);
    assert.deepEqual(got.sections, [1, 1, 2]);
    assert.deepEqual(got.rows[2], ['Artículos y formación', '9 artículos · curso de la Escuela Morvane']);
    assert.deepEqual(got.tips, ['1 Deja el diario en la mesilla', '2 No te muevas al despertar', '3 Siembra la intención', '4 Anota el fragmento']);
  });

  it('lists two sections in "Enseñanzas": eight articles, then the course; never the fundamentals, the meditation, "art-lugar" or the audio', async () => {
    await driver.executeScript("setEnsTab('basicas')");
    const got = await driver.executeScript(`return [...document.querySelectorAll('#ensenanzas-body .hub-sec-title')].map((t) =>
      [t.textContent, [...t.nextElementSibling.querySelectorAll('.hub-item')].map((r) => [r.dataset.action, ...JSON.parse(r.dataset.args)].join(' '))])`);
    assert.deepEqual(got, [
      ['Enseñanzas', ['art-sentido', 'art-ejercicios', 'art-simbolica', 'art-felices', 'art-autosanacion', 'art-espejo', 'art-lobo', 'art-entre']
        .map((id) => 'openContent ' + id)],
      ['Curso · Escuela Morvane', ['openContent for-yoga']]]);
  });

  it('opens every hub item on a page with its title and subtitle, and comes back to the tab it came from', async () => {
    const items = await driver.executeScript("return HUB.flatMap((s) => s.items).filter((i) => i.kind !== 'sounds').map((i) => i.id)");
    assert.equal(items.length, 15);
    for (const id of items) {
      await driver.executeScript("setEnsTab('basicas'); openContent(arguments[0])", id);
      const want = await driver.executeScript(`const i = hubItem(arguments[0]); const p = learnByKey(arguments[0]);
        return i.kind === 'med' ? [i.title, 'Cierra los ojos. Deja que el cuerpo pese. Cruza el umbral.'] : [p.title, p.sub]`, id);
      const b = await body();
      assert.deepEqual([b.title, b.sub, b.back, b.screen, b.current], [...want, true, 'ensenanzas', ['ensenanzas']], id);
      await driver.findElement({ css: '#ensenanzas-body .ens-back' }).click();
      assert.equal((await body()).back, false, id);
      assert.equal(await driver.executeScript("return document.getElementById('ensenanzas-body').className"), 'ens-scope-basicas');
    }
  });

  it('does nothing for an id it does not know, and "Audios" lands on the audio screen with its own button marked', async () => {
    await driver.executeScript("setEnsTab('esenciales'); openContent('tipos')");
    await driver.executeScript("openContent('no-existe')");
    assert.equal((await body()).title, 'Tipos de sueños');
    await driver.findElement({ css: '.tnav-btn[data-screen="audios"]' }).click();
    const b = await body();
    assert.deepEqual([b.screen, b.current], ['audios', ['audios']]);
    await run(driver, "go('ensenanzas'); await pageClock.advance(80);");
    assert.equal((await body()).back, false, 'coming back shows the index, not the page');
  });

  it('shows the meditation as six italic paragraphs under its badge, the first one fixed', async () => {
    await driver.executeScript("openContent('meditacion')");
    const got = await driver.executeScript(`const b = document.getElementById('ensenanzas-body');
      return [b.querySelector('.learn-badge').textContent, [...b.querySelectorAll('.meditation p')].map((p) => [p.textContent, getComputedStyle(p).fontStyle])]`);
    assert.equal(got[0], 'Meditación guiada');
    assert.equal(got[1].length, 6);
    assert.equal(got[1][0][0], 'Apaga la luz y deja el cuerpo pesado sobre la cama.');
    assert.ok(got[1].every(([, style]) => style === 'italic'));
  });

  it('shows the five elements as the element records say, on the page "elementos" and in the quick reference beside it', async () => {
    await run(driver, "openContent('elementos'); renderEnsenanzasSidebar();");
    const got = await driver.executeScript(`return {
      records: TIPOS5.map((t) => [t.name, t.element + ' · chakra ' + t.chakra, 'var(' + t.cvar + ')']),
      cards: [...document.querySelectorAll('.learn-element')].map((c) => [c.querySelector('.learn-element-name').textContent, c.querySelector('.learn-element-where').textContent, c.style.borderLeftColor]),
      quick: [...document.querySelectorAll('#ens-quickref .ens-quickref-card')].slice(4).map((c) => [c.querySelector('.ens-quickref-name').textContent,
        c.querySelector('.ens-quickref-where').textContent, c.querySelector('.ens-quickref-dot').getAttribute('style').match(/background:([^;]+)/)[1], c.querySelector('.ens-quickref-text').textContent]),
      types: [...document.querySelectorAll('#ens-quickref .ens-quickref-card')].slice(0, 4).map((c) => c.querySelector('.ens-quickref-name').textContent) }`);
    assert.deepEqual(got.records, [['Paz', 'Agua · chakra garganta', 'var(--paz)'], ['Expansión', 'Tierra · chakra ombligo-raíz', 'var(--exp)'],
      ['Compasión', 'Fuego · chakra corazón', 'var(--pod)'], ['Valentía', 'Aire · chakra secreto', 'var(--ira)'], ['Luz Clara', 'Espacio · chakra corona · base', 'var(--luz)']]);
    assert.deepEqual(got.cards, got.records);
    assert.deepEqual(got.quick.map(([name, where, dot]) => [name, where, dot]), got.records, 'one truth on one screen');
    // Each element keeps its own description, in the records' order.
    assert.deepEqual(got.quick.map((q) => q[3].split('.')[0]), ['Sueños emocionales', 'Sueños terrenales', 'Sueños sensitivos', 'Sueños mentales', 'Sueños luminosos']);
    assert.deepEqual(got.types, ['Kármico', 'Lúcido', 'Luminoso', 'Viaje astral']);
  });
});

describe('the book by level', () => {
  const level = () => driver.executeScript(`return { pressed: [...document.querySelectorAll('.ens-sublevel[aria-pressed="true"]')].map((b) => b.textContent),
    cards: [...document.querySelectorAll('.ens-card')].map((c) => [c.querySelector('.ens-card-title').textContent, c.querySelector('.ens-pill').textContent]) }`);

  it('the "Nivel III" card shows the tab at "III · Luminoso" with its four cards; the sidebar link goes back to level I', async () => {
    await driver.executeScript("setEnsTab('esenciales')");
    await driver.findElement({ css: '.ens-ref-card.luminoso' }).click();
    assert.deepEqual(await level(), { pressed: ['III · Luminoso'], cards: [['La interpretación de los sueños', 'Lectura'], ['Las ondas cerebrales', 'Lectura'],
      ['Meditación para dormir', 'Ejercicio'], ['Preparar el lugar', 'Ejercicio']] });
    await driver.findElement({ xpath: "//section[@id='ensenanzas-sidebar']//button[.//span[text()='Profundizar en Trotaluna']]" }).click();
    const l = await level();
    assert.deepEqual(l.pressed, ['I · Kármico']);
    assert.equal(l.cards.length, 6);
  });

  it('opens each chapter of a level under its breadcrumb, and the crumbs lead back', async () => {
    await driver.executeScript("setEnsTab('trotaluna'); setEnsLevel('karmico')");
    await driver.findElement({ xpath: "//button[contains(@class,'ens-card')][.//span[text()='La mirada interior']]" }).click();
    const crumbs = await driver.executeScript("return [...document.querySelectorAll('.ens-breadcrumb > *')].map((e) => e.textContent)");
    assert.deepEqual(crumbs, ['Enseñanzas', '›', 'Trotaluna entre sueños', '›', 'I · Kármico']);
    assert.deepEqual([(await body()).title, (await body()).sub], ['La mirada interior', 'Los sueños como espejo, portal y puerta a la Luz Clara.']);
    await driver.findElement({ xpath: "//nav[@class='ens-breadcrumb']/button[text()='Trotaluna entre sueños']" }).click();
    assert.deepEqual((await level()).pressed, ['I · Kármico']);
    await driver.findElement({ xpath: "//button[contains(@class,'ens-card')][.//span[text()='La transición final']]" }).click();
    await driver.findElement({ xpath: "//nav[@class='ens-breadcrumb']/button[text()='Enseñanzas']" }).click();
    assert.equal(await driver.executeScript('return ensenanzasTab'), 'esenciales');
    for (const key of ['tro-mirada', 'tro-transicion-final', 'tro-liberacion', 'tro-transicion-sueno', 'tro-desdoblamiento', 'tro-despertar', 'tro-interpretacion']) {
      await driver.executeScript('openTrotalunaChapter(arguments[0])', key);
      assert.equal((await body()).title, await driver.executeScript('return trotalunaItem(arguments[0]).title', key));
    }
  });

  it('"Meditación para dormir" opens the meditation page; the cards that name no page open what they describe', async () => {
    await driver.executeScript("setEnsTab('trotaluna'); setEnsLevel('luminoso')");
    await driver.findElement({ xpath: "//button[contains(@class,'ens-card')][.//span[text()='Meditación para dormir']]" }).click();
    assert.equal((await body()).title, 'Meditación para dormir profundo');
    await driver.executeScript("setEnsTab('trotaluna'); setEnsLevel('karmico')");
    await driver.findElement({ xpath: "//button[contains(@class,'ens-card')][.//span[text()='Ejercicio: Interpretar un sueño']]" }).click();
    assert.equal((await body()).title, 'La interpretación de los sueños');
    await driver.executeScript("setEnsTab('trotaluna'); setEnsLevel('lucido')");
    await driver.findElement({ xpath: "//button[contains(@class,'ens-card')][.//span[text()='Intención de la noche']]" }).click();
    assert.equal(await driver.executeScript("return document.querySelectorAll('.intent-choice').length"), 9);
  });

  it('puts the cards in two columns from 700 px of window width', async () => {
    await driver.executeScript("setEnsTab('trotaluna'); setEnsLevel('karmico')");
    const columns = async (width) => {
      await driver.manage().window().setRect({ width, height: 750 });
      await driver.wait(async () => (await driver.executeScript('return innerWidth')) === width, 5000);
      return driver.executeScript("return getComputedStyle(document.querySelector('.ens-grid')).gridTemplateColumns.split(' ').length");
    };
    // The window cannot be made narrower than 800 px; the rule is read from the sheet instead.
    assert.equal(await columns(850), 2);
    const rule = await driver.executeScript(`return [...document.styleSheets].flatMap((s) => [...s.cssRules])
      .filter((r) => r.media && r.cssText.includes('.ens-grid')).map((r) => r.media.mediaText)`);
    assert.deepEqual(rule, ['(min-width: 700px)']);
    await driver.manage().window().setRect({ width: 1200, height: 750 });
  });
});

describe('the night intention', () => {
  const today = () => driver.executeScript('return todayISO()');
  const stored = async () => driver.executeScript('return localStorage.getItem(arguments[0])', 'velune_intencion_' + await today());
  const banner = () => driver.executeScript(`const b = document.querySelector('#intencion-banner-slot .intencion-banner');
    return b ? [b.querySelector('.intencion-title').textContent, b.querySelector('.intencion-text').firstChild.textContent, b.querySelector('.intencion-state').textContent] : null`);

  it('offers the nine exercises of chapter V; choosing one keeps tonight\'s record and says so', async () => {
    await run(driver, "go('ensenanzas'); await pageClock.advance(80); setEnsTab('trotaluna'); setEnsLevel('lucido'); openTrotalunaTrabajando();");
    const offered = await driver.executeScript(`return [...document.querySelectorAll('.intent-choice')].map((b) => [b.querySelector('.intent-n').textContent, b.querySelector('.intent-text').textContent])`);
    assert.equal(offered.length, 9);
    assert.deepEqual(offered.map((o) => o[0]), Array.from({ length: 9 }, (_, i) => `Ejercicio ${i + 1}`));
    assert.equal(offered[0][1], 'Recuerda todos los detalles del sueño.');
    assert.ok(offered.every((o) => o[1].length > 10));
    const alerts = app.alerts().length;
    await driver.findElement({ css: '.intent-choice:nth-of-type(3)' }).click();
    await driver.wait(async () => app.alerts().length > alerts, UI_WAIT);
    await driver.findElement({ css: '.intent-choice:nth-of-type(5)' }).click();
    await driver.wait(async () => app.alerts().length > alerts + 1, UI_WAIT);
    assert.deepEqual(app.alerts().slice(alerts), [`Intención guardada para esta noche: ${offered[2][1]}`, `Intención guardada para esta noche: ${offered[4][1]}`]);
    assert.deepEqual(JSON.parse(await stored()), { fecha: await today(), texto: offered[4][1], estado: null });
    assert.equal(await driver.executeScript("return document.querySelector('#ens-sidebar-intenciones .ens-tonight-state').textContent"), 'Pendiente de mañana');
  });

  it('shows the banner whenever Today is drawn and after a dream is opened, for every profile, and keeps the marks across a restart', async () => {
    await run(driver, "dreams = [{ id: 'i', date: '2024-01-01', title: 'Con intención' }]; await saveDreams(); const slot = document.getElementById('intencion-banner-slot'); slot.innerHTML = ''; slot.__html = undefined; renderHoy();");
    assert.notEqual(await banner(), null, 'drawn with Today, before any dream is opened');
    await driver.executeScript("const slot = document.getElementById('intencion-banner-slot'); slot.innerHTML = ''; slot.__html = undefined; openEditor('i')");
    await driver.wait(async () => (await banner()) !== null, UI_WAIT);
    const text = JSON.parse(await stored()).texto;
    assert.deepEqual(await banner(), ['Anoche tu intención era:', text, '¿Lo lograste?']);
    await driver.findElement({ css: '.intencion-btn.ok' }).click();
    assert.equal((await banner())[2], '✓ Logrado');
    await driver.findElement({ css: '.intencion-btn.fail' }).click();
    assert.equal((await banner())[2], '○ No se logró');
    assert.equal(JSON.parse(await stored()).estado, 'fail');
    await run(driver, "await createProfile('Otra'); dreams.push({ id: 'o', date: '2024-01-01', title: 'De otra' }); await saveDreams(); openEditor('o');");
    await driver.wait(async () => (await banner())?.[2] === '○ No se logró', UI_WAIT);
    await run(driver, "await switchProfile('default');");
    await app.quit();
    app = new App(app.dirs);
    await app.start();
    driver = app.driver;
    await started(driver);
    await run(driver, 'await loadTeachingTexts();');
    await driver.executeScript("openEditor('i')");
    await driver.wait(async () => (await banner())?.[2] === '○ No se logró', UI_WAIT);
  });

  it('finds last night\'s intention on waking, when today has none', async () => {
    const got = await run(driver, `
      const yesterday = new Date(Date.now() - 86400000).toISOString().slice(0, 10);
      localStorage.removeItem('velune_intencion_' + todayISO());
      localStorage.setItem('velune_intencion_' + yesterday, JSON.stringify({ fecha: yesterday, texto: 'de anoche', estado: null }));
      marcarIntencion('ok');
      return [getIntencionActual().texto, JSON.parse(localStorage.getItem('velune_intencion_' + yesterday)).estado];`);
    assert.deepEqual(got, ['de anoche', 'ok']);
  });

  it('never says an intention was kept when it was not', async () => {
    await run(driver, `window.__realSet = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) { if (String(k).startsWith('velune_intencion_')) throw new Error('lleno'); return window.__realSet.call(this, k, v); };`);
    const alerts = app.alerts().length;
    await driver.executeScript("guardarIntencion('no cabe')");
    await driver.wait(async () => app.alerts().length > alerts, UI_WAIT);
    assert.deepEqual(app.alerts().slice(alerts), ['No se ha podido guardar la intención en este dispositivo. Inténtalo de nuevo en un momento.']);
    await driver.executeScript('Storage.prototype.setItem = window.__realSet');
  });

  it('leaves with the wipe of all data', async () => {
    await driver.executeScript("guardarIntencion('una más')");
    await startFlow(driver, 'wipeData()');
    await answer(driver);
    await answer(driver, { text: 'BORRAR' });
    await driver.wait(async () => {
      try { return await driver.executeScript('return document.readyState === "complete" && !window.__flow'); } catch { return false; }
    }, 10000);
    await started(driver);
    assert.deepEqual(await driver.executeScript("return Object.keys(localStorage).filter((k) => k.startsWith('velune_intencion_'))"), []);
    // The page was loaded again: the pages below want their texts.
    await run(driver, 'await loadTeachingTexts();');
  });
});

describe('the content', () => {
  it('comes from its files: every page and chapter has one, and a page opened before they arrive shows its own once they do', async () => {
    const expected = [...readdirSync(join(ROOT, 'ui/content/ensenanzas')), ...readdirSync(join(ROOT, 'ui/content/trotaluna'))]
      .map((f) => f.replace(/\.(html|txt)$/, '')).sort();
    const got = await driver.executeScript(`return [...LEARN, ...TROTALUNA].map((p) => [p.key, p.body.length])
      .concat([['meditacion', teachingText('meditacion').length]])`);
    assert.deepEqual(got.map(([k]) => k).sort(), expected, 'one file for each page, no file without its page');
    for (const [key, length] of got) assert.ok(length > 500, `${key}: ${length} characters`);
    // The page of the five elements holds the cards made from their records.
    assert.equal(await driver.executeScript("return (learnByKey('elementos').body.match(/learn-element\"/g) || []).length"), 5);

    // A fresh start: nothing is fetched until the screen or a page opens,
    // and the page opened first is drawn with its text.
    const fresh = await launch();
    try {
      await started(fresh.driver);
      const r = await run(fresh.driver, `
        const before = _teachingTexts.size;
        const drawn = openContent('recordar');
        const empty = document.getElementById('ensenanzas-body').textContent.includes(learnByKey('recordar').title);
        await drawn;
        const body = document.getElementById('ensenanzas-body');
        return { before, empty, title: body.querySelector('.ens-page-title').textContent,
          text: body.querySelector('.learn-body').textContent.length, badge: body.querySelector('.learn-badge').textContent };`);
      assert.deepEqual({ ...r, text: r.text > 1000 }, { before: 0, empty: false, title: 'Cómo recordar los sueños', text: true, badge: 'Práctica fundamental' });
    } finally {
      await fresh.quit();
      removeHome(fresh.dirs);
    }
  });

  it('follows the fixed structure of every page: headings in order, sizes in range, nothing remote', async () => {
    const pages = await driver.executeScript(`const strip = (h) => { const t = document.createElement('template'); t.innerHTML = h; return t.content; };
      return [...LEARN, ...TROTALUNA].map((p) => { const c = strip(p.body);
        return { key: p.key, size: p.body.length,
          heads: [...c.querySelectorAll('h2, h3, h4')].map((h) => h.tagName + (h.classList.contains('learn-h-lg') ? '+' : '') + ' ' + h.textContent),
          badge: c.firstElementChild && c.firstElementChild.classList.contains('learn-badge') ? c.firstElementChild.textContent : null,
          quotes: c.querySelectorAll('.learn-quote').length, tips: [...c.querySelectorAll('.learn-tip-title')].map((t) => t.textContent),
          by: [...c.querySelectorAll('.epigraph-by')].map((e) => e.textContent),
          byAfterQuote: [...c.querySelectorAll('.epigraph-by')].every((e) => e.previousElementSibling?.classList.contains('learn-quote')),
          remote: /https?:|src=|href=|url\\(|@import/i.test(p.body) }; })`);
    const by = Object.fromEntries(pages.map((p) => [p.key, p]));
    assert.ok(pages.every((p) => !p.remote), 'no page refers to anything outside');
    const h3 = (...t) => t.map((x) => 'H3 ' + x);
    assert.deepEqual(by.recordar.heads, h3('Antes de dormir', 'Al despertar', 'A largo plazo'));
    assert.deepEqual(by.recordar.tips, ['No te muevas', 'No enciendas la luz fuerte', 'Empieza por el fragmento', 'Anota antes de hablar']);
    assert.deepEqual(by.tipos.heads, h3('Sueño kármico', 'Sueño lúcido', 'Sueño luminoso', 'Viaje astral'));
    assert.deepEqual(by.ondas.heads, h3('En los niños'));
    assert.deepEqual(['recordar', 'tipos', 'elementos', 'ondas'].map((k) => by[k].badge),
      ['Práctica fundamental', 'Mapa del mundo onírico', 'Los cinco elementos del sueño', 'Neurología del sueño']);
    for (const key of ['art-sentido', 'art-ejercicios', 'art-simbolica', 'art-felices', 'art-autosanacion', 'art-espejo', 'art-lobo', 'art-lugar', 'art-entre', 'for-yoga']) {
      const p = by[key];
      assert.ok(p.size >= 3000 && p.size <= 6200, `${key}: ${p.size}`);
      // One level below the page's title, in the larger style of the articles.
      assert.ok(p.heads.length >= 2 && p.heads.length <= 3 && p.heads.every((h) => h.startsWith('H3+ ')), `${key}: ${p.heads}`);
      assert.ok(p.quotes >= 1 && p.quotes <= 2 && p.tips.length <= 8 && p.badge, key);
    }
    const roman = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII'];
    const chapters = await driver.executeScript('return TROTALUNA.map((c) => c.key)');
    const epigraph = { 'tro-transicion-final': 1, 'tro-liberacion': 1, 'tro-transicion-sueno': 1, 'tro-trabajando': 1, 'tro-desdoblamiento': 1, 'tro-interpretacion': 1 };
    chapters.forEach((key, i) => {
      const p = by[key];
      assert.equal(p.badge, 'Trotaluna entre sueños · ' + roman[i], key);
      assert.ok(p.size >= 1400 && p.size <= 3100, `${key}: ${p.size}`);
      assert.equal(p.by.length, epigraph[key] || 0, key);
      assert.ok(p.by.every((b) => b.startsWith('— ')), key);
      assert.ok(p.byAfterQuote, key);
    });
    assert.deepEqual(by['tro-trabajando'].heads, h3('Una vez sabes que sueñas', 'La intención', 'Ecuanimidad', 'Emociones, valores y tiempo', 'Transformación, tamaño e identidad'));
    assert.deepEqual(by['tro-mirada'].tips, ['El miedo como guía', 'Los deseos no mienten']);
  });

  // An epigraph quotes a public-domain author, with the work, or speaks in
  // the book's own voice and says so; it never credits someone who does not exist.
  const AUTHORS = ['Calderón de la Barca', 'Jorge Manrique', 'Antonio Machado', 'Gustavo Adolfo Bécquer', 'San Juan de la Cruz', 'Santa Teresa de Jesús'];
  const BOOK_VOICE = '— Palabras de este libro';
  const credited = (line) => line === BOOK_VOICE ||
    AUTHORS.some((a) => new RegExp(`^— ${a}, «[^«»]+»$`).test(line));

  it('tells a real attribution from an invented one', () => {
    const cases = [
      ['— Jorge Manrique, «Coplas por la muerte de su padre»', true],
      ['— Gustavo Adolfo Bécquer, «Rimas»', true],
      [BOOK_VOICE, true],
      ['— Aurelio Brández, maestro de meditación nocturna', false],
      ['— Trotaluna', false],
      ['— Antonio Machado', false],
      ['— Antonio Machado, Campos de Castilla', false],
      ['— Antonio Machadox, «Campos de Castilla»', false],
      ['Calderón de la Barca, «La vida es sueño»', false],
    ];
    for (const [line, ok] of cases) assert.equal(credited(line), ok, line);
  });

  it('credits every chapter epigraph to a public-domain author and work, or to the book itself', async () => {
    const lines = await driver.executeScript(`return TROTALUNA.flatMap((c) => { const t = document.createElement('template'); t.innerHTML = c.body;
      return [...t.content.querySelectorAll('.epigraph-by')].map((e) => [c.key, e.textContent]); })`);
    assert.equal(lines.length, 6);
    for (const [key, line] of lines) assert.ok(credited(line), `${key}: ${line}`);
    assert.ok(lines.some(([, line]) => line !== BOOK_VOICE), 'at least one quoted author');
  });

  it('tells the reader of chapter VI that sleep paralysis is common and harmless, how it ends and when to see a doctor', async () => {
    const text = await driver.executeScript(`const t = document.createElement('template'); t.innerHTML = trotalunaItem('tro-desdoblamiento').body;
      return t.content.textContent.replace(/\\s+/g, ' ')`);
    for (const words of ['parálisis del sueño', 'le sucede a mucha gente', 'No hace daño', 'en unos segundos', 'minutos',
      'Respira despacio', 'un movimiento pequeño', 'un dedo de la mano o del pie', 'médico']) {
      assert.ok(text.includes(words), words);
    }
  });
});

describe('the way on at the end of a page', () => {
  // What closes the page now on show: its last element, and the controls in it.
  const end = () => driver.executeScript(`const b = document.getElementById('ensenanzas-body');
    const page = b.querySelector('article.ens-chapter') || b;
    const last = page.lastElementChild;
    const read = (sel) => { const e = last.querySelector(sel); return e && { text: e.textContent, inline: e.getAttribute('onclick'), action: e.dataset.action }; };
    return { nav: last.matches('nav.read-on'), next: read('.read-on-next'), back: read('.read-on-back'),
      title: (b.querySelector('.ens-page-title, .ens-chapter-title') || {}).textContent, crumb: (b.querySelector('.ens-crumb-here') || {}).textContent,
      top: Math.max(document.getElementById('ensenanzas').scrollTop, document.getElementById('ensenanzas-main').scrollTop) }`);
  const scrollDown = () => driver.executeScript("for (const id of ['ensenanzas', 'ensenanzas-main']) document.getElementById(id).scrollTop = 100000");

  it('leads from every teaching page to the next of its series, in the hub\'s order, and from the last back to its list', async () => {
    const series = await driver.executeScript(`const ids = (name) => HUB.find((s) => s.section === name).items.map((i) => i.id);
      return [['esenciales', ids('Fundamentos')], ['basicas', [...ids('Enseñanzas'), ...ids('Curso · Escuela Morvane')]]]
        .map(([tab, keys]) => [tab, keys.map((k) => [k, learnByKey(k).title])])`);
    assert.deepEqual(series.map(([, pages]) => pages.length), [4, 10]);
    for (const [tab, pages] of series) {
      await driver.executeScript('setEnsTab(arguments[0]); openContent(arguments[1])', tab, pages[0][0]);
      for (let i = 0; i < pages.length; i++) {
        const e = await end();
        assert.equal(e.title, pages[i][1]);
        assert.ok(e.nav, `${pages[i][0]} ends with the way on`);
        assert.equal(e.back.text, tab === 'basicas' ? '‹ Volver a Enseñanzas' : '‹ Volver a Esenciales');
        assert.ok(e.back.inline === null && e.back.action, 'wired by data attributes');
        if (i === pages.length - 1) {
          assert.equal(e.next, null, `${pages[i][0]} is the last of its series`);
          break;
        }
        assert.equal(e.next.text, 'Sigue leyendo' + pages[i + 1][1] + ' ›');
        assert.ok(e.next.inline === null && e.next.action);
        await scrollDown();
        await driver.findElement({ css: '#ensenanzas-body .read-on-next' }).click();
        await driver.wait(async () => (await end()).title === pages[i + 1][1], UI_WAIT, `${pages[i][0]} → ${pages[i + 1][0]}`);
        assert.equal((await end()).top, 0, 'the next page opens at its top');
      }
      await driver.findElement({ css: '#ensenanzas-body .read-on-back' }).click();
      assert.deepEqual(await driver.executeScript(`const b = document.getElementById('ensenanzas-body');
        return [b.className, Boolean(b.querySelector('.ens-back')), b.querySelectorAll('.hub-item').length > 0]`), ['ens-scope-' + tab, false, true]);
    }
  });

  it('leads from every chapter to the next one under its own level, and from the last back to the levels', async () => {
    const chapters = await driver.executeScript('return TROTALUNA.map((c) => [c.key, c.title])');
    const level = ['I · Kármico', 'I · Kármico', 'I · Kármico', 'I · Kármico', 'II · Lúcido', 'II · Lúcido', 'II · Lúcido', 'III · Luminoso'];
    const roman = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII'];
    assert.equal(chapters.length, 8);
    await driver.executeScript("setEnsTab('trotaluna'); setEnsLevel('karmico'); openTrotalunaChapter('tro-mirada')");
    for (let i = 0; i < chapters.length; i++) {
      const e = await end();
      assert.deepEqual([e.title, e.crumb], [chapters[i][1], level[i]]);
      assert.ok(e.nav, `${chapters[i][0]} ends with the way on`);
      assert.equal(e.back.text, '‹ Volver a Trotaluna entre sueños');
      if (i === chapters.length - 1) {
        assert.equal(e.next, null);
        break;
      }
      assert.equal(e.next.text, `Capítulo siguiente${roman[i + 1]} · ${chapters[i + 1][1]} ›`);
      assert.ok(e.next.inline === null && e.back.inline === null);
      await scrollDown();
      await driver.findElement({ css: '#ensenanzas-body .read-on-next' }).click();
      await driver.wait(async () => (await end()).title === chapters[i + 1][1], UI_WAIT, `${chapters[i][0]} → ${chapters[i + 1][0]}`);
      assert.equal((await end()).top, 0);
    }
    assert.equal(await driver.executeScript("return document.querySelectorAll('.intent-choice').length"), 0, 'chapter VIII is not the exercises view');
    await driver.findElement({ css: '#ensenanzas-body .read-on-back' }).click();
    assert.deepEqual(await driver.executeScript(`return [ensenanzasTab, [...document.querySelectorAll('.ens-sublevel[aria-pressed="true"]')].map((b) => b.textContent),
      document.querySelectorAll('.ens-card').length]`), ['trotaluna', ['III · Luminoso'], 4]);
  });

  it('ends the exercises view and the meditation too, the meditation with the way back only', async () => {
    await driver.executeScript("setEnsTab('trotaluna'); openTrotalunaTrabajando()");
    const v = await end();
    assert.ok(v.nav);
    assert.equal(v.next.text, 'Capítulo siguienteVI · Desdoblamiento ›');
    await driver.executeScript("setEnsTab('basicas'); openContent('meditacion')");
    const m = await end();
    assert.ok(m.nav);
    assert.equal(m.next, null);
    await driver.findElement({ css: '#ensenanzas-body .read-on-back' }).click();
    assert.equal(await driver.executeScript("return document.getElementById('ensenanzas-body').className"), 'ens-scope-basicas');
  });
});

describe('the legal documents', () => {
  // The address the build was configured with.
  const contact = () => {
    const cache = readFileSync(join(dirname(BINARY), 'CMakeCache.txt'), 'utf8');
    return cache.match(/^VELUNE_CONTACT:STRING=(.*)$/m)[1];
  };

  it('say what the program does: the update service it never uses, the copies in Documentos/Velune and how to reach the publisher', async () => {
    const address = contact();
    assert.match(address, /^[^@\s]+@[^@\s]+\.[a-z]+$/i);
    const docs = await run(driver, `const out = {};
      for (const name of ['privacidad', 'condiciones']) {
        const t = document.createElement('template');
        t.innerHTML = await (await fetch('./' + name + '.html')).text();
        out[name] = { text: t.content.textContent.replace(/\\s+/g, ' '), mail: [...t.content.querySelectorAll('a[href^="mailto:"]')].map((a) => [a.getAttribute('href'), a.textContent, a.target]) };
      }
      return out;`);
    for (const [name, doc] of Object.entries(docs)) {
      for (const words of ['servicio de actualización', 'nunca se pone en contacto con el servidor de actualizaciones', 'cuando tú la', 'Documentos/Velune',
        'frase de contraseña', 'clave de recuperación', 'una por día durante catorce días', 'una por semana durante ocho semanas', 'una por mes', 'export']) {
        assert.ok(doc.text.includes(words), `${name}: ${words}`);
      }
      assert.ok(/sincroniza/.test(doc.text) && /nube/.test(doc.text), `${name}: a synced Documents folder`);
      assert.ok(!doc.text.includes('@VELUNE_'), `${name}: every build setting filled in`);
      assert.deepEqual(doc.mail, [['mailto:' + address, address, '_blank']], name);
    }
    assert.ok(docs.privacidad.text.includes('Argon2id') && docs.privacidad.text.includes('AES-256-GCM'));
    assert.ok(/no envía nada a ningún sitio/.test(docs.privacidad.text));
  });

  it('open the contact address in the mail program, not in the diary', async () => {
    await run(driver, "go('ajustes'); await mostrarLegal('privacidad');");
    const opened = app.opened().length;
    await driver.wait(async () => driver.executeScript("return Boolean(document.querySelector('#legal-content a[href^=\"mailto:\"]'))"), UI_WAIT);
    await driver.findElement({ css: '#legal-content a[href^="mailto:"]' }).click();
    await driver.wait(async () => app.opened().length > opened, UI_WAIT);
    assert.deepEqual(app.opened().slice(opened), ['mailto:' + contact()]);
    assert.ok(String(await driver.getCurrentUrl()).startsWith('velune://localhost/'));
    await driver.executeScript('cerrarLegal()');
  });
});

describe('the brain-wave bands', () => {
  it('are named one way on every screen, as the page on the waves names them', async () => {
    const { names, texts } = await run(driver, `
      openContent('ondas');
      const names = [...document.querySelectorAll('#ensenanzas-body .wave-name')].map((e) => e.textContent);
      const texts = [];
      for (const tab of ENS_TABS) {
        setEnsTab(tab.key);
        texts.push(document.getElementById('ensenanzas-body').textContent);
      }
      go('audios');
      // With every screen's own markup, the audios' cards and guide among it.
      texts.push(document.body.textContent);
      return { names, texts };`);
    assert.deepEqual(names, ['Gamma', 'Beta', 'Alfa', 'Theta', 'Delta']);
    const anySpelling = /\b(alpha|alfa|theta|zeta|tetha|beta|gamma|gama|delta)\b/gi;
    const found = new Set(texts.flatMap((t) => t.match(anySpelling) || []).map((w) => w.toLowerCase()));
    assert.deepEqual([...found].filter((w) => !names.map((n) => n.toLowerCase()).includes(w)), []);
    assert.ok(found.has('alfa') && found.has('theta') && found.has('delta'), [...found].join());
  });
});

describe('on screen', () => {
  it('looks right: each tab, a fundamental page, an article, a chapter and the banner, in both themes', async () => {
    await run(driver, "dreams = [{ id: 'b', date: '2024-01-01', title: 'Banner' }]; await saveDreams(); guardarIntencion('Mírate las manos despacio y vuelve a ellas si la escena se desdibuja.');");
    const shots = [
      ['tab-esenciales', "go('ensenanzas'); await pageClock.advance(80); setEnsTab('esenciales');"],
      ['tab-basicas', "setEnsTab('basicas');"],
      ['tab-trotaluna', "setEnsTab('trotaluna'); setEnsLevel('lucido');"],
      ['page-recordar', "openContent('recordar');"],
      ['article', "openContent('art-espejo');"],
      ['chapter', "openTrotalunaTrabajando();"],
      ['banner', "openEditor('b'); await pageClock.advance(100); document.getElementById('hoy').scrollTop = 0;"],
    ];
    for (const theme of ['dark', 'light']) {
      for (const [name, code] of shots) {
        await run(driver, `setAppTheme('${theme}', false); ${code}`);
        await app.screenshot(join(SHOTS, `teachings-${name}-${theme}.png`));
      }
    }
    await driver.executeScript("setAppTheme('dark', false)");
  });
});
