// The diary screen: what the views derive from the dreams, and the list
// with its search and filters (the cards, Today and the faros beside it).

// ---- What the views derive from the dreams ------------------------------------
//
// Each dream's searchable text and the fields the filters read are kept
// ready, and mended only for the dreams that change; the counts of the
// beacons, the sidebar and the calendar are made once per change of the
// diary. A keystroke in the search box then reads prepared strings instead
// of taking every body apart again.

// A dream's own list when it already reads so (no copy is held for each
// of a large diary's dreams); the lists on a dream are replaced, never
// changed in place.
const _lowerAll = (list) => (list.every((s) => typeof s === 'string' && s === s.toLowerCase()) ? list :
  list.map((s) => String(s).toLowerCase()));

// Text as searches compare it: lower case, accents gone and ñ read as n
// ("Avión" and "avion", "sueño" and "sueno" meet), since a keyboard without
// them is the usual way to type a search. The accented letters of Spanish
// and its neighbours are mapped directly; only text with rarer ones pays
// for a full decomposition.
const _ASCII = /^[\x00-\x7f]*$/;
const _PLAIN_LETTER = {
  à: 'a', á: 'a', â: 'a', ã: 'a', ä: 'a', å: 'a', ç: 'c', è: 'e', é: 'e', ê: 'e', ë: 'e', ì: 'i', í: 'i', î: 'i', ï: 'i',
  ñ: 'n', ò: 'o', ó: 'o', ô: 'o', õ: 'o', ö: 'o', ù: 'u', ú: 'u', û: 'u', ü: 'u', ý: 'y', ÿ: 'y',
};
function foldForSearch(s) {
  const t = String(s ?? '').toLowerCase();
  if (_ASCII.test(t)) return t;
  const quick = t.replace(/[à-åç-ïñ-öù-ýÿ]/g, (c) => _PLAIN_LETTER[c] || c);
  if (!/[\u0300-\u036f\u0100-\u024f\u1e00-\u1eff]/.test(quick)) return quick;
  return quick.normalize('NFD').replace(/[\u0300-\u036f]/g, '').normalize('NFC');
}

// The folded text as the diary's search holds it, at one byte a character.
// The engine keeps a whole string at two bytes a character as soon as one
// character needs more than one (a dash, an emoji, a word in Japanese), and
// most written dreams have one: their search texts took as much memory as
// the dreams themselves. Such a character is written here as "Z" and four
// letters from A to P, which folded text (lower case) never holds, and a
// search is written the same way: a match stays a match, and nothing else
// matches. Going through the URI coding is what has the engine make the
// narrow string.
const _WIDE_CHAR = /[^\x00-\xff]/g;
const _wideCode = (c) => {
  const n = c.charCodeAt(0);
  return String.fromCharCode(90, 65 + (n >> 12), 65 + ((n >> 8) & 15), 65 + ((n >> 4) & 15), 65 + (n & 15));
};
const _narrowKey = (folded) => (_ASCII.test(folded) ? folded :
  decodeURIComponent(encodeURIComponent(folded.replace(_WIDE_CHAR, _wideCode))));

// Made ahead while the page is idle, so the first search in a large diary
// does not wait. The filters read the dream itself: a copy of every field of
// every dream would be kept for as long as the diary is open.
dreamFactKind('diary', (d) => {
  const r = readDream(d);
  return {
    search: _narrowKey(foldForSearch(r.title + ' ' + bodyText(dreamBody(r)) + ' ' + r.syms.join(' ') + ' ' + r.personajes.join(' '))),
    syms: _lowerAll(r.syms),
    persons: _lowerAll(r.personajes),
  };
}, { ahead: true });

function dreamFacts(d) {
  return dreamFact(d, 'diary');
}

// Counts over the whole diary of the active profile (kept by the storage,
// mended per changed dream); the names on the dreams are counted here and
// mended the same way, so a save in a large diary does not count them all
// again.
function diaryStats() {
  const c = diaryCounts();
  return {
    // nights: the distinct dates that hold at least one dream
    length: c.length, nights: c.nights, flags: c.flags, elements: c.elements, night: c.night,
    get syms() { return diaryNames().syms; },
    get persons() { return diaryNames().persons; },
  };
}

// Each field's names grouped by their lower-cased form, in the order first
// met in the list, each with its first spelling, the dream it was first met
// in and how many times it appears; and what was counted of each dream.
const _NAME_FIELDS = ['syms', 'personajes'];
// |shape| moves on whenever a name is met for the first time or is gone, not
// when only its count changes.
const _nameBook = { list: null, version: -1, length: 0, groups: null, counted: new WeakMap(), view: null, shape: 0 };

const _NO_NAMES = Object.freeze([]);
const _namesOf = (d, field) => {
  const list = d && Array.isArray(d[field]) ? d[field] : _NO_NAMES;
  return list.every((n) => typeof n === 'string') ? list : list.map((n) => String(n));
};

// True when |name| is new to |groups|.
function _countName(groups, d, name) {
  const key = name.toLowerCase();
  const g = groups.get(key);
  if (g) {
    g.count++;
    return false;
  }
  groups.set(key, { name, count: 1, first: d });
  return true;
}

// A count of the whole list, made a slice at a time: { list, version,
// length, at (the dreams counted so far), groups, counted }.
const _freshNameCount = () => ({ list: dreams, version: dreamsVersion, length: dreams.length, at: 0,
  groups: _NAME_FIELDS.map(() => new Map()), counted: new WeakMap() });
const _nameCountCurrent = (c) => Boolean(c) && c.list === dreams && c.version === dreamsVersion && c.length === dreams.length;

function _countNamesUpTo(c, until) {
  for (; c.at < until; c.at++) {
    const d = c.list[c.at];
    const names = _NAME_FIELDS.map((f) => _namesOf(d, f));
    names.forEach((list, i) => { for (const n of list) _countName(c.groups[i], d, n); });
    c.counted.set(d, names);
  }
}

// The count begun while the page was idle, if it is still of this list.
let _nameCount = null;

function _countAllNames() {
  const c = _nameCountCurrent(_nameCount) ? _nameCount : _freshNameCount();
  _nameCount = null;
  _countNamesUpTo(c, c.list.length);
  const b = _nameBook;
  b.groups = c.groups;
  b.counted = c.counted;
  b.shape++;
  Object.assign(b, { list: dreams, version: dreamsVersion, length: dreams.length, view: null });
}

// Once the whole diary is in (or replaced), its names are counted while the
// page is idle, a slice at a time: counted at once, 100,000 dreams held the
// page for a tenth of a second. Whatever asks for them sooner finishes the
// count there and then.
function _countNamesLater() {
  if (_nameCountCurrent(_nameCount) || !diaryWhole()) return;
  _nameCount = _freshNameCount();
  idleTask((more) => {
    const c = _nameCount;
    if (!c || _nameBook.groups) return true; // finished, or no longer needed
    if (!_nameCountCurrent(c)) {
      _nameCount = null;
      _countNamesLater();
      return true;
    }
    while (c.at < c.list.length && more()) _countNamesUpTo(c, Math.min(c.list.length, c.at + 500));
    if (c.at < c.list.length) return false;
    _countAllNames();
    return true;
  });
}

// Takes back what was counted of |d|; false when the order first met would
// change (the dream first met with a name that others hold too).
function _uncountNames(b, d) {
  const names = b.counted.get(d);
  if (!names) return true;
  b.counted.delete(d);
  for (let i = 0; i < names.length; i++) {
    for (const n of names[i]) {
      const key = n.toLowerCase();
      const g = b.groups[i].get(key);
      if (!g) return false;
      if (g.first === d && g.count > 1) return false;
      if (--g.count === 0) {
        b.groups[i].delete(key);
        b.shape++;
      }
    }
  }
  return true;
}

// Counts |d| again; a name not held by any other dream is new to the order
// only when |d| is the last of the list, where it is met last.
function _recountNames(b, d, last) {
  const names = _NAME_FIELDS.map((f) => _namesOf(d, f));
  for (let i = 0; i < names.length; i++) {
    for (const n of names[i]) {
      if (!last && !b.groups[i].has(n.toLowerCase())) return false;
      if (_countName(b.groups[i], d, n)) b.shape++;
    }
  }
  b.counted.set(d, names);
  return true;
}

listenToDreams((touched, removed) => {
  const b = _nameBook;
  if (!b.groups || !touched || b.list !== dreams || b.version !== dreamsVersion - 1) {
    b.groups = null;
    _countNamesLater();
    return;
  }
  const gone = new Set(removed);
  const end = dreams[dreams.length - 1];
  let ok = true;
  for (const d of removed) ok = ok && _uncountNames(b, d);
  for (const d of touched) ok = ok && _uncountNames(b, d);
  for (const d of touched) ok = ok && (gone.has(d) || _recountNames(b, d, touched.length === 1 && d === end));
  if (!ok) {
    b.groups = null;
    _countNamesLater();
    return;
  }
  Object.assign(b, { version: dreamsVersion, length: dreams.length, view: null });
});

onDiaryWhole(() => { if (!_nameBook.groups) _countNamesLater(); });

// The names on the dreams, most frequent first, ties in the order first met:
// { syms, persons } of { name, count }. |partial|: the rest of the diary is
// still being read, so the names are only those of the dreams read so far.
function _currentNameBook() {
  const b = _nameBook;
  if (!b.groups || b.list !== dreams || b.version !== dreamsVersion || b.length !== dreams.length) _countAllNames();
  return b;
}

function diaryNames() {
  const b = _currentNameBook();
  if (!b.view) {
    const sorted = (groups) => [...groups.values()].map((g) => ({ name: g.name, count: g.count })).sort((x, y) => y.count - x.count);
    b.view = { partial: !diaryWhole(), syms: sorted(b.groups[0]), persons: sorted(b.groups[1]) };
  }
  return b.view;
}

// A number that changes whenever the set of names on the dreams changes
// (a name first met, or gone), and only then: what is made from the names
// alone, not their counts, is made again only when it changes.
function diaryNamesShape() {
  return _currentNameBook().shape;
}

// ---- The diary list --------------------------------------------------------------

// "list", or the views beside it: "patrones" (the patterns) and "simbolo"
// (the page of one symbol, person or element).
let diaryMode = 'list';
const DIARY_MODES = ['list', 'patrones', 'simbolo'];

const filter = {
  sym: null, person: null, tipo5: null, day: null,
  bloqueados: false, lucidos: false, karmicos: false, luminosos: false,
  astral: false, recurrentes: false, intensos: false, pesadillas: false,
};

const VALUE_KEYS = ['sym', 'person', 'tipo5', 'day'];
const _TOGGLES = [
  ['bloqueados', 'Bloqueados'], ['lucidos', 'Lúcidos'], ['karmicos', 'Kármicos'], ['luminosos', 'Luminosos'],
  ['astral', 'Viaje astral'], ['recurrentes', 'Recurrentes'], ['pesadillas', 'Pesadillas'], ['intensos', 'Intensos'],
];

function _anyFilter() {
  return Object.keys(filter).some((k) => Boolean(filter[k]));
}

// A rating as every view reads it (readDream): a number, or 0.
const _passRating = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// Whether a dream passes every active filter.
function _passes(d) {
  const f = dreamFacts(d);
  const r = d || {};
  if (filter.sym !== null && filter.sym !== undefined && !f.syms.includes(String(filter.sym).toLowerCase())) return false;
  if (filter.person !== null && filter.person !== undefined && !f.persons.includes(String(filter.person).toLowerCase())) return false;
  if (filter.tipo5 && (r.tipo5 || null) !== filter.tipo5) return false;
  if (filter.day && r.date !== filter.day) return false;
  if (filter.bloqueados && r.polo !== 'bloqueo') return false;
  if (filter.lucidos && !(_passRating(r.lucidez) >= 2)) return false;
  if (filter.karmicos && !r.karmico) return false;
  if (filter.luminosos && !r.luminoso) return false;
  if (filter.astral && !r.astral) return false;
  if (filter.recurrentes && !r.recurrente) return false;
  if (filter.intensos && !(_passRating(r.impacto) >= 2)) return false;
  if (filter.pesadillas && !r.pesadilla) return false;
  return true;
}

// The list is found as it is drawn: the sorted diary is walked in order
// only as far as the cards on screen need, a screenful at a time, and the
// rest as the list is scrolled (or tabbed) towards its end. Each screenful
// is a block of its own that the engine lays out and paints only while it
// is near the view, so a list of thousands stays light, and a keystroke
// never waits for matches nobody can see yet.
const _FIRST_CARDS = 12;
const _MORE_CARDS = 12;
let _diaryShown = { source: [], at: 0, test: null, pending: [], drawn: 0, blocks: [], live: new Set() };

// Walks the list on from where it stopped, for at most |ms|, until |count|
// dreams are found; true once they are, or the list is done. A rare word in
// a very large diary is then looked for over several frames, not one.
function _scan(count, ms) {
  const shown = _diaryShown;
  const until = performance.now() + ms;
  let n = 0;
  while (shown.pending.length < count && shown.at < shown.source.length) {
    const d = shown.source[shown.at++];
    if (!shown.test || shown.test(d)) shown.pending.push(d);
    if ((++n & 255) === 0 && performance.now() > until) break;
  }
  return shown.pending.length >= count || shown.at >= shown.source.length;
}

// Draws the next |count| dreams found as a block of cards.
function _flushBlock(count) {
  const next = _diaryShown.pending.splice(0, count);
  if (!next.length) return false;
  const box = document.getElementById('diario-list');
  box.insertAdjacentHTML('beforeend', '<div class="dreams-grid cards-block">' + next.map(entryHTML).join('') + '</div>');
  _diaryShown.live.add(_diaryShown.blocks.length);
  _diaryShown.blocks.push({ items: next, el: box.lastElementChild });
  _diaryShown.drawn += next.length;
  _scheduleTrim();
  return true;
}

function _drawMoreCards(count = _MORE_CARDS) {
  _scan(count, Infinity);
  return _flushBlock(count);
}

// Blocks far from the view give their cards back and keep only their
// height; scrolled near again, they are drawn again. The page then holds a
// few hundred cards however long the list the user scrolls through.
let _trimPending = false;

function _scheduleTrim() {
  if (_trimPending) return;
  _trimPending = true;
  requestAnimationFrame(() => {
    _trimPending = false;
    _trimBlocks();
  });
}

function _trimBlocks() {
  const screen = document.getElementById('diario');
  if (!screen.classList.contains('active')) return;
  const { blocks, live } = _diaryShown;
  if (blocks.length < 12) return;
  const scroller = [screen.querySelector('.col-main'), screen].find((e) => e.scrollHeight > e.clientHeight + 1) || screen;
  const view = scroller.getBoundingClientRect();
  const top = view.top - 4 * view.height;
  const bottom = view.bottom + 4 * view.height;
  // The blocks keep the list's order, so the ones near the view are found
  // by halving instead of measuring every block.
  const firstWhere = (from, test) => {
    let lo = from;
    let hi = blocks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (test(blocks[mid].el.getBoundingClientRect())) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const from = firstWhere(0, (r) => r.bottom > top);
  const to = firstWhere(from, (r) => r.top >= bottom);
  for (const i of [...live]) {
    if (i >= from && i < to) continue;
    const b = blocks[i];
    if (b.el.contains(document.activeElement)) continue;
    b.el.style.height = b.el.getBoundingClientRect().height + 'px';
    b.el.textContent = '';
    live.delete(i);
  }
  for (let i = from; i < to; i++) {
    if (live.has(i)) continue;
    const b = blocks[i];
    b.el.innerHTML = b.items.map(entryHTML).join('');
    b.el.style.height = '';
    live.add(i);
  }
}

const _moreToDraw = () => _diaryShown.at < _diaryShown.source.length || _diaryShown.pending.length > 0;

// More cards while the end of the list is within two screens of the view:
// what the next screens need is drawn while the page is idle, a block at a
// time, so scrolling rarely waits for a block to be made.
let _fillPending = false;

function _fillDiaryView() {
  if (_fillPending) return;
  _fillPending = true;
  idleCall(_fillStep);
}

function _fillStep() {
  _fillPending = false;
  const screen = document.getElementById('diario');
  if (!screen.classList.contains('active') || !_moreToDraw()) return;
  const box = document.getElementById('diario-list');
  const scroller = [screen.querySelector('.col-main'), screen].find((e) => e.scrollHeight > e.clientHeight + 1) || screen;
  const ahead = box.getBoundingClientRect().bottom - scroller.getBoundingClientRect().bottom;
  if (ahead > 2 * scroller.clientHeight) return;
  if (_scan(_MORE_CARDS, 8)) _flushBlock(_MORE_CARDS);
  _fillDiaryView();
}

// The diary's current narrowing, by its filters and search text: the test
// a dream passes to be shown (null when nothing narrows the diary). The
// list and the patterns count by the same one.
function diaryNarrowing() {
  const q = foldForSearch(document.getElementById('search').value.trim());
  const key = q && _narrowKey(q);
  const filtered = _anyFilter();
  const test = filtered || q ? (d) => (!filtered || _passes(d)) && (!q || dreamFacts(d).search.includes(key)) : null;
  return { q, filtered, test };
}

function renderDiario() {
  renderFilterChips();
  renderEvocBanner();
  // Nothing is found, counted or said to be missing in a diary half read.
  const box = document.getElementById('diario-list');
  box.setAttribute('aria-busy', String(!diaryWhole()));
  if (!diaryWhole()) {
    _diaryShown = { source: [], at: 0, test: null, pending: [], drawn: 0, blocks: [], live: new Set() };
    box.innerHTML = readingHTML();
    if (diaryMode !== 'list') renderDiaryView(diaryMode);
    setTimeout(() => renderDiarioFaros(), 0);
    return;
  }
  // The patterns or a symbol's page in place of the list; the list lets go of its cards.
  if (diaryMode !== 'list' && renderDiaryView(diaryMode)) {
    _diaryShown = { source: [], at: 0, test: null, pending: [], drawn: 0, blocks: [], live: new Set() };
    document.getElementById('diario-list').innerHTML = '';
    setTimeout(() => renderDiarioFaros(), 0);
    return;
  }
  const { q, filtered, test } = diaryNarrowing();
  _diaryShown = { source: sortedDreams(), at: 0, test, pending: [], drawn: 0, blocks: [], live: new Set() };
  document.getElementById('diario-list').innerHTML = '';
  _drawFirstCards(_diaryShown, q || filtered ? 'Ningún sueño con esos filtros todavía.' : 'El diario está en blanco. Empieza por una noche.');
  setTimeout(() => renderDiarioFaros(), 0);
}

// The first screenful, found within a frame's time or over the next few;
// a newer list drawn meanwhile takes over.
function _drawFirstCards(shown, emptyMessage) {
  if (_diaryShown !== shown) return;
  if (!_scan(_FIRST_CARDS, 12)) {
    setTimeout(() => _drawFirstCards(shown, emptyMessage), 0);
    return;
  }
  if (_flushBlock(_FIRST_CARDS)) _fillDiaryView();
  else document.getElementById('diario-list').innerHTML = emptyHTML(emptyMessage);
}

// The card of a dream in the diary list, drawing further blocks of the
// list until it is found; null when the list does not hold it.
function diaryCardOf(id) {
  for (;;) {
    for (const b of _diaryShown.blocks) {
      const at = b.items.findIndex((d) => d.id === id);
      if (at >= 0) return b.el.children[at] || null;
    }
    if (!_moreToDraw() || !_drawMoreCards()) return null;
  }
}

function setDiaryMode(mode) {
  diaryMode = DIARY_MODES.includes(mode) ? mode : 'list';
  document.getElementById('diary-list-view').hidden = diaryMode !== 'list';
  showDiaryView(diaryMode);
  renderDiario();
}

function toggleFilter(key) {
  filter[key] = !filter[key];
  renderDiario();
}

function clearFilter(key) {
  // The chip goes away with its button; keep the keyboard in the diary.
  const fromChip = document.activeElement?.classList.contains('fchip-x');
  filter[key] = VALUE_KEYS.includes(key) ? null : false;
  renderDiario();
  if (fromChip) document.getElementById('search').focus();
}

// The one way the other views lead into the diary: one value filter, the
// toggles as they are, an empty search box.
function _narrowTo(key, value) {
  for (const k of VALUE_KEYS) filter[k] = null;
  filter[key] = value;
  document.getElementById('search').value = '';
  diaryMode = 'list';
  go('diario');
}

function filterBySym(name) { _narrowTo('sym', name); }
function filterByPerson(name) { _narrowTo('person', name); }
function filterByTipo5(key) { _narrowTo('tipo5', key); }
function filterByDay(date) { _narrowTo('day', date); }

function _valueChip(cls, style, text, key) {
  return '<span class="fchip act' + cls + '"' + style + '><span class="fchip-text">' + esc(text) + '</span>' +
    '<button type="button" class="fchip-x" aria-label="Quitar el filtro ' + esc(text) + '" title="Quitar" data-action="clearFilter" ' + argsAttr(key) + '>✕</button></span>';
}

function renderFilterChips() {
  const chips = [];
  if (filter.sym !== null && filter.sym !== undefined) chips.push(_valueChip(' s', '', 'faro: ' + filter.sym, 'sym'));
  if (filter.person !== null && filter.person !== undefined) chips.push(_valueChip(' p', '', filter.person, 'person'));
  const el = filter.tipo5 ? t5(filter.tipo5) : null;
  if (el) {
    chips.push(_valueChip(' e', ' style="color:var(' + el.cvar + ');background:var(' + el.cvar + '-bg);border-color:var(' + el.cvar + '-bd)"', el.name, 'tipo5'));
  }
  if (filter.day) chips.push(_valueChip(' d', '', fmtDate(filter.day), 'day'));
  for (const [key, label] of _TOGGLES) {
    chips.push('<button type="button" class="fchip" aria-pressed="' + Boolean(filter[key]) + '" data-action="toggleFilter" ' + argsAttr(key) + '>' +
      esc(label) + '</button>');
  }
  setHTML(document.getElementById('filters'), chips.join(''));
}

// The faro's banner says what the symbol means to the person, as its page
// does: their interpretation and what it evokes to them, from the same place.
function renderEvocBanner() {
  const box = document.getElementById('evoc-banner');
  const name = filter.sym;
  if (name === null || name === undefined) {
    box.innerHTML = '';
    box.hidden = true;
    return;
  }
  const { note, evoc } = meaningsOf('sym', name);
  const own = [note ? String(note.texto) : '', evoc].filter(Boolean);
  box.hidden = false;
  box.innerHTML =
    '<div class="evoc-label">' + esc(own.length ? name + ' · una dirección' : name) + '</div>' +
    (own.length ? own.map((t) => '<p class="evoc-note" data-stored>' + esc(t) + '</p>').join('')
      : '<p class="evoc-none">Sin nota. Quizá este faro aún no necesita palabras.</p>') +
    (note
      ? '<button type="button" class="evoc-link" data-action="openRef" ' + argsAttr(note.termino) + '>Ver en el diccionario completo →</button>'
      : '');
}

// Once the rest of the diary is in, what waited for it is drawn.
onDiaryWhole(() => {
  renderSidebar();
  const screen = document.querySelector('.screen.active');
  if (screen && screen.id === 'diario') renderDiario();
  else if (screen && screen.id === 'hoy') renderHoy();
});

(() => {
  const screen = document.getElementById('diario');
  screen.addEventListener('scroll', () => { _fillDiaryView(); _scheduleTrim(); }, { capture: true, passive: true });
  window.addEventListener('resize', _fillDiaryView);
  // Tabbing through the cards draws the next ones before focus runs out.
  document.getElementById('diario-list').addEventListener('focusin', (ev) => {
    const block = ev.target.parentElement;
    if (block !== ev.currentTarget.lastElementChild) return;
    const at = Array.prototype.indexOf.call(block.children, ev.target);
    if (at >= block.children.length - 4) _drawMoreCards();
  });
})();

// ---- A profile locked --------------------------------------------------------------

// Empties a region and its kept markup, so that it is written whole next time.
function emptyRegion(el) {
  if (!el) return;
  el.innerHTML = '';
  el.__html = null;
}

// The diary's views let go of everything they drew or keep from the dreams:
// the cards, the filters and the search (a filter holds a name), the faros,
// the searchable texts and the counts by name. All is made again from the
// diary once it is open.
function forgetDiaryViews() {
  for (const k of Object.keys(filter)) filter[k] = VALUE_KEYS.includes(k) ? null : false;
  diaryMode = 'list';
  document.getElementById('search').value = '';
  _diaryShown = { source: [], at: 0, test: null, pending: [], drawn: 0, blocks: [], live: new Set() };
  forgetFaros();
  _nameCount = null;
  Object.assign(_nameBook, { list: null, version: -1, length: 0, groups: null, counted: new WeakMap(), view: null });
  _nameBook.shape++;
  for (const id of ['hoy-list', 'diario-list', 'filters', 'evoc-banner', 'diario-beacons', 'diary-patterns-view', 'diary-symbol-view']) {
    emptyRegion(document.getElementById(id));
  }
  document.getElementById('evoc-banner').hidden = true;
  document.getElementById('diary-list-view').hidden = false;
  showDiaryView('list');
}
