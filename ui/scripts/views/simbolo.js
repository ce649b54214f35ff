// The page of one symbol, person or element: how often it came, when, with
// what, among which kinds of night, what it means, and its dreams. Shown in
// the diary screen in place of the list; opened from a faro, from a tag on
// a card, from a dictionary entry, or by openSymbolPage(kind, name) with
// kind "sym", "person" or "tipo5" (the element's key).

const SYMBOL_KINDS = ['sym', 'person', 'tipo5'];

// Does |f| (a dream's facts) hold the name of |key| (lower-cased), for |kind|?
// Names compare as the diary's filters do: whole names, lower-cased.
function _hasName(kind, f, key) {
  if (kind === 'tipo5') return f.tipo5 === key;
  return (kind === 'person' ? f.personKeys : f.symKeys).includes(key);
}

const _nameKey = (kind, name) => (kind === 'tipo5' ? String(name ?? '') : String(name ?? '').toLowerCase());

// Counts other names over |list|, by lower-cased name, first spelling met;
// the most frequent first, ties in the order first met.
function _rank(list, field, skip) {
  const groups = new Map();
  for (const f of list) {
    const names = f[field];
    const keys = f[field === 'syms' ? 'symKeys' : 'personKeys'];
    for (let i = 0; i < names.length; i++) {
      if (keys[i] === skip) continue;
      const g = groups.get(keys[i]);
      if (g) g.count++;
      else groups.set(keys[i], { name: names[i], count: 1 });
    }
  }
  return [...groups.values()].sort((a, b) => b.count - a.count);
}

// Everything the page shows, from the dreams of the active profile in
// their stored order: the count, first and last night, the months, what
// comes with it, and its share of the nightmares and lucid dreams.
function symbolStats(kind, name, list = dreams) {
  const key = _nameKey(kind, name);
  const mine = [];
  const mineDreams = [];
  let nightmares = 0;
  let lucid = 0;
  let nightmaresWith = 0;
  let lucidWith = 0;
  let first = null;
  let last = null;
  const byMonth = new Map();
  let shown = null;
  for (const d of list) {
    const f = insightFacts(d);
    const has = _hasName(kind, f, key);
    if (f.pesadilla) { nightmares++; if (has) nightmaresWith++; }
    if (f.lucid) { lucid++; if (has) lucidWith++; }
    if (!has) continue;
    mine.push(f);
    mineDreams.push(d);
    if (shown === null && kind !== 'tipo5') {
      const [names, keys] = kind === 'person' ? [f.persons, f.personKeys] : [f.syms, f.symKeys];
      shown = names[keys.indexOf(key)];
    }
    if (f.date) {
      if (first === null || f.date < first) first = f.date;
      if (last === null || f.date > last) last = f.date;
      byMonth.set(f.month, (byMonth.get(f.month) || 0) + 1);
    }
  }
  const months = first ? monthsBetween(first.slice(0, 7), last.slice(0, 7)).map((m) => ({ month: m, count: byMonth.get(m) || 0 })) : [];
  return {
    kind, key,
    // The name as first written in the diary (as the faros show it).
    name: shown ?? String(name ?? ''),
    count: mine.length, first, last, months,
    withSyms: _rank(mine, 'syms', kind === 'sym' ? key : null),
    withPersons: _rank(mine, 'persons', kind === 'person' ? key : null),
    nightmares: { all: nightmares, with: nightmaresWith },
    lucid: { all: lucid, with: lucidWith },
    dreams: mineDreams,
  };
}

// ---- Where the page was opened from --------------------------------------------------

let symbolPage = null;     // { kind, name, shown: cards drawn }
let _symbolBack = [];      // the pages before it, then the place it was opened from

function openSymbolPage(kind, name) {
  kind = SYMBOL_KINDS.includes(kind) ? kind : 'sym';
  name = String(name ?? '');
  if (kind === 'tipo5' && !t5(name)) return;
  const screen = document.querySelector('.screen.active');
  const here = screen ? screen.id : 'diario';
  const onPage = here === 'diario' && diaryMode === 'simbolo' && symbolPage;
  if (onPage && symbolPage.kind === kind && _nameKey(kind, symbolPage.name) === _nameKey(kind, name)) return;
  if (onPage) _symbolBack.push({ page: symbolPage });
  else _symbolBack = [{ screen: here, mode: diaryMode }];
  symbolPage = { kind, name, shown: _FIRST_SYMBOL_CARDS };
  diaryMode = 'simbolo';
  if (here === 'diario') setDiaryMode('simbolo');
  else go('diario');
  const view = document.getElementById('diary-symbol-view');
  const column = view.closest('.col-main');
  if (column) column.scrollTop = 0;
  const heading = view.querySelector('h2');
  if (heading) heading.focus({ preventScroll: true });
}

// Back to the page before, or to where the first page was opened from.
function closeSymbolPage() {
  const back = _symbolBack.pop();
  if (back && back.page) {
    symbolPage = back.page;
    setDiaryMode('simbolo');
    return;
  }
  symbolPage = null;
  diaryMode = back && back.mode && back.mode !== 'simbolo' ? back.mode : 'list';
  if (back && back.screen && back.screen !== 'diario') go(back.screen);
  else setDiaryMode(diaryMode);
}

// The diary shows another view: the pages are left behind.
function leaveSymbolPage() {
  _symbolBack = [];
}

// A profile locked: no page is open, and no name is kept for the dictionary.
function forgetSymbolPages() {
  symbolPage = null;
  _symbolBack = [];
  _tagIndex = { names: null, map: new Map() };
}

function _backLabel() {
  const back = _symbolBack[_symbolBack.length - 1];
  if (back && back.page) return 'Volver a «' + _pageTitle(back.page.kind, back.page.name) + '»';
  const screen = back && back.screen;
  if (screen === 'hoy') return 'Volver a Hoy';
  if (screen === 'diccionario') return 'Volver al diccionario';
  if (screen && screen !== 'diario') return 'Volver';
  return back && back.mode === 'patrones' ? 'Volver a los patrones' : 'Volver al diario';
}

function _pageTitle(kind, name) {
  if (kind === 'tipo5') { const t = t5(name); return t ? t.name : String(name); }
  return String(name);
}

// ---- Drawing -------------------------------------------------------------------------

// Each card lays out its whole excerpt: a few at first, more on demand.
const _FIRST_SYMBOL_CARDS = 6;
const _MORE_SYMBOL_CARDS = 24;
const _KIND_LABEL = { sym: 'Símbolo', person: 'Personaje', tipo5: 'Elemento' };

// The dictionary's entry for a name: the term itself, or a term one of
// whose parts it is ("pareja" in "Novio / Novia / Pareja"); base and note apart.
function _dictionaryFor(name) {
  const key = String(name).toLowerCase();
  const same = (e) => e && String(e.termino).toLowerCase() === key;
  const part = (e) => e && nameParts(e.termino).some((p) => p.toLowerCase() === key);
  const find = (list) => list.find(same) || list.find(part);
  // A note is the one the dictionary shows for the term (of two, the later).
  return { base: find(referenceBase), note: findRef(name) || reference.find(part) };
}

// What a name means, read from one place by every view that shows it (this
// page, the faro's banner over the list): the person's own interpretation
// (their note in the dictionary), what a symbol evokes to them (the note
// kept with it in the library) and the glossary's universal text.
function meaningsOf(kind, name) {
  if (kind === 'tipo5') return { note: null, evoc: '', base: null };
  const { base, note } = _dictionaryFor(name);
  const sym = kind === 'sym' ? findSym(name) : null;
  return { note: note || null, evoc: sym && sym.evoc ? String(sym.evoc) : '', base: base || null };
}

function _meaningHTML(s) {
  const parts = [];
  if (s.kind === 'tipo5') {
    const t = t5(s.key);
    parts.push('<div class="sp-text"><div class="sp-text-label">Cualidad pura</div><p>' + esc(t.pura) + '</p></div>',
      '<div class="sp-text"><div class="sp-text-label">Bloqueo kármico</div><p>' + esc(t.bloqueo) + '</p></div>',
      '<div class="sp-text"><div class="sp-text-label">Propósito</div><p>' + esc(t.proposito) + '</p></div>');
    return parts.join('');
  }
  // The person's own words first, the universal text after them.
  const { note, evoc, base } = meaningsOf(s.kind, s.name);
  if (note) parts.push('<div class="sp-text mine"><div class="sp-text-label">Tu interpretación · ' + esc(note.termino) + '</div><p data-stored>' + esc(note.texto) + '</p></div>');
  if (evoc) parts.push('<div class="sp-text mine"><div class="sp-text-label">Lo que te evoca</div><p data-stored>' + esc(evoc) + '</p></div>');
  if (base) parts.push('<div class="sp-text"><div class="sp-text-label">En el diccionario · ' + esc(base.termino) + '</div><p>' + esc(base.texto) + '</p></div>');
  if (!parts.length) {
    parts.push('<p class="sp-none">' + (s.kind === 'person'
      ? 'El diccionario no habla de este personaje, y aún no le has dado palabras tuyas.'
      : 'El diccionario no recoge este símbolo, y aún no le has dado palabras tuyas.') + '</p>');
  }
  parts.push('<button type="button" class="sp-link" data-action="writeSymbolMeaning" ' + argsAttr(note ? note.termino : s.name) + '>' +
    (note ? 'Editar tu interpretación en el diccionario' : 'Escribir lo que significa para ti') + ' →</button>');
  return parts.join('');
}

function writeSymbolMeaning(term) {
  go('diccionario');
  editRef(term);
}

function _withHTML(title, list, kind) {
  if (!list.length) return '';
  return '<div class="sp-with"><h4 class="sp-sub">' + esc(title) + '</h4><ul class="sp-with-list">' +
    list.slice(0, 8).map((g) => '<li><button type="button" class="sp-with-btn' + (kind === 'person' ? ' person' : '') + '" data-action="openSymbolPage" ' +
      argsAttr(kind, g.name) + '><span class="sp-with-name">' + esc(g.name) + '</span><span class="sp-with-count">' + g.count + '</span></button></li>').join('') +
    '</ul></div>';
}

function _shareHTML(label, part, whole, none) {
  return '<div class="sp-stat"><div class="sp-stat-label">' + esc(label) + '</div>' +
    (whole > 0
      ? '<div class="sp-stat-value">' + pct(part, whole) + '</div><div class="sp-stat-sub">' + esc(part + ' de ' + whole) + '</div>'
      : '<div class="sp-stat-none">' + esc(none) + '</div>') + '</div>';
}

function renderSymbolPage() {
  const view = document.getElementById('diary-symbol-view');
  if (!symbolPage) {
    setHTML(view, '');
    return;
  }
  const { kind } = symbolPage;
  const s = symbolStats(kind, symbolPage.name);
  const element = kind === 'tipo5' ? t5(s.key) : null;
  const title = element ? element.name : s.name;
  const head = '<button type="button" class="sp-back" data-action="closeSymbolPage">← ' + esc(_backLabel()) + '</button>' +
    '<div class="sp-eyebrow' + (kind === 'person' ? ' person' : '') + '">' +
    (element ? '<span class="sp-dot" style="background:var(' + element.cvar + ')"></span>' : '') +
    esc(_KIND_LABEL[kind] + (element ? ' · ' + element.element : '')) + '</div>' +
    '<h2 class="sp-title" tabindex="-1">' + esc(title) + '</h2>';

  if (s.count === 0) {
    setHTML(view, head + '<p class="sp-empty">' + esc(kind === 'person'
      ? 'Aún no aparece en tus sueños. Cuando lo añadas a uno, aquí verás su rastro.'
      : 'Aún no aparece en tus sueños. Cuando lo marques en uno, aquí verás su rastro.') + '</p>' +
      '<section class="sp-section"><h3 class="sp-head">Lo que significa</h3>' + _meaningHTML(s) + '</section>');
    return;
  }

  const stats = '<div class="sp-stats">' +
    '<div class="sp-stat"><div class="sp-stat-label">Sueños</div><div class="sp-stat-value">' + s.count + '</div></div>' +
    '<div class="sp-stat"><div class="sp-stat-label">Primera vez</div><div class="sp-stat-date">' + esc(longDate(s.first)) + '</div></div>' +
    '<div class="sp-stat"><div class="sp-stat-label">Última vez</div><div class="sp-stat-date">' + esc(longDate(s.last)) + '</div></div>' +
    _shareHTML('Entre tus pesadillas', s.nightmares.with, s.nightmares.all, 'Aún no has marcado pesadillas') +
    _shareHTML('Entre tus sueños lúcidos', s.lucid.with, s.lucid.all, 'Aún no hay sueños lúcidos') +
    '</div>';

  const timeline = '<section class="sp-section"><h3 class="sp-head">Mes a mes</h3>' +
    chartHTML(chartSVG({ labels: s.months.map((m) => monthShort(m.month)), titles: s.months.map((m) => monthLabel(m.month)),
      bars: s.months.map((m) => m.count) }),
    'Sueños con «' + title + '» por mes', ['Mes', 'Sueños'], s.months.map((m) => [monthLabel(m.month), m.count])) + '</section>';

  const withHTML = _withHTML('Símbolos', s.withSyms, 'sym') + _withHTML('Personajes', s.withPersons, 'person');
  const together = '<section class="sp-section"><h3 class="sp-head">Con qué aparece</h3>' +
    (withHTML ? '<div class="sp-with-cols">' + withHTML + '</div>' : '<p class="sp-none">Siempre llega solo: ningún otro símbolo ni personaje lo acompaña.</p>') +
    '</section>';

  const meaning = '<section class="sp-section"><h3 class="sp-head">Lo que significa</h3>' + _meaningHTML(s) + '</section>';

  const shown = Math.min(symbolPage.shown, s.count);
  const cards = '<section class="sp-section"><h3 class="sp-head">' + esc(plural(s.count, 'sueño', 'sueños')) + '</h3>' +
    '<div class="dreams-grid sp-cards">' + _symbolCards(s, 0, shown) + '</div>' +
    (shown < s.count ? '<button type="button" class="btn sp-more" data-action="moreSymbolCards">' + _moreLabel(s.count - shown) + '</button>' : '') +
    '</section>';

  setHTML(view, head + stats + timeline + together + meaning + cards);
}

const _moreLabel = (left) => 'Mostrar más · ' + (left === 1 ? 'queda 1' : 'quedan ' + left);

// The dreams, newest first, from |from| to |to|.
function _symbolCards(s, from, to) {
  const order = sortedDreams();
  const mine = new Set(s.dreams);
  const out = [];
  let seen = 0;
  for (const d of order) {
    if (!mine.has(d)) continue;
    if (seen >= from && seen < to) out.push(entryHTML(d));
    if (++seen >= to) break;
  }
  return out.join('');
}

function moreSymbolCards() {
  if (!symbolPage) return;
  const s = symbolStats(symbolPage.kind, symbolPage.name);
  const from = Math.min(symbolPage.shown, s.count);
  symbolPage.shown = from + _MORE_SYMBOL_CARDS;
  const grid = document.querySelector('#diary-symbol-view .sp-cards');
  const button = document.querySelector('#diary-symbol-view .sp-more');
  grid.insertAdjacentHTML('beforeend', _symbolCards(s, from, symbolPage.shown));
  // The keyboard goes on at the first card added.
  const next = grid.children[from];
  const left = s.count - Math.min(symbolPage.shown, s.count);
  if (left > 0) button.textContent = _moreLabel(left);
  else button.remove();
  if (next) next.focus();
  // The region's markup changed outside setHTML: the next redraw writes it whole.
  document.getElementById('diary-symbol-view').__html = null;
}

// ---- Ways in ---------------------------------------------------------------------------

// A tag on a card opens its page; the card around it does not also open.
// (The card is a link holding these buttons, so that each stays reachable.)
(() => {
  const tagOf = (ev) => {
    const tag = ev.target instanceof Element ? ev.target.closest('.card.entry [data-tag]') : null;
    // Only the card's own tags: nothing inside stored text is one.
    return tag && !Actions.inContent(tag) ? tag : null;
  };
  document.addEventListener('click', (ev) => {
    const tag = tagOf(ev);
    if (!tag) return;
    ev.stopPropagation();
    ev.preventDefault();
    openSymbolPage(tag.dataset.tag, tag.dataset.name);
  }, true);
  document.addEventListener('keydown', (ev) => {
    if (tagOf(ev)) ev.stopPropagation();
  }, true);
})();

const _PAGE_ICON = '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" aria-hidden="true"><path d="M5 19V13M10 19V8M15 19v-4M20 19V5"/></svg>';

// Beside each row of the faros, a button to its page (the row itself still
// narrows the list).
function addSymbolPageLinks(box, mode) {
  const rows = box.querySelectorAll(':scope > .beacon');
  let pages;
  if (mode === 'elem') {
    const stats = diaryStats();
    pages = TIPOS5.filter((t) => stats.elements[t.key] > 0).map((t) => ['tipo5', t.key, t.name]);
  } else {
    const names = diaryNames();
    pages = (mode === 'person' ? names.persons : names.syms).map((g) => [mode === 'person' ? 'person' : 'sym', g.name, g.name]);
  }
  if (pages.length !== rows.length) return;
  rows.forEach((row, i) => {
    const [kind, name, label] = pages[i];
    row.insertAdjacentHTML('afterend', '<button type="button" class="beacon-page" title="Su página" aria-label="' +
      esc('Página de «' + label + '»') + '" data-action="openSymbolPage" ' + argsAttr(kind, name) + '>' + _PAGE_ICON + '</button>');
  });
}

// In a dictionary entry: the names of the term found in the diary, each
// leading to its page.
let _tagIndex = { names: null, map: new Map() };

function _diaryTag(name) {
  const names = diaryNames();
  // Counted over part of the diary, the number would not be true.
  if (names.partial) return undefined;
  if (_tagIndex.names !== names) {
    const map = new Map();
    for (const g of names.persons) map.set(g.name.toLowerCase(), { kind: 'person', name: g.name, count: g.count });
    for (const g of names.syms) map.set(g.name.toLowerCase(), { kind: 'sym', name: g.name, count: g.count });
    _tagIndex = { names, map };
  }
  return _tagIndex.map.get(String(name).toLowerCase());
}

function symbolLinksHTML(termino) {
  const seen = new Set();
  const links = [];
  for (const part of [termino, ...nameParts(termino)]) {
    const tag = _diaryTag(part);
    if (!tag || seen.has(tag.name.toLowerCase())) continue;
    seen.add(tag.name.toLowerCase());
    links.push('<button type="button" class="dict-page" data-action="openSymbolPage" ' + argsAttr(tag.kind, tag.name) + '>' +
      'En tus sueños: «' + esc(tag.name) + '» · ' + esc(plural(tag.count, 'vez', 'veces')) + ' →</button>');
  }
  return links.length ? '<div class="dict-pages">' + links.join('') + '</div>' : '';
}
