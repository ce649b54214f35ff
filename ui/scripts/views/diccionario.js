// The dream dictionary: the base glossary merged with the user's own notes.

let referenceBase = [];

const _termKey = (t) => String(t ?? '').toLowerCase();
const _dictCollator = new Intl.Collator('es');

// Terms the glossary once spelt wrongly, lower-cased, and their mended form.
// Notes were saved under the old spelling (the panel takes the term from the
// entry), so they still belong to the mended entry.
const DICT_ALIASES = new Map([
  ['apocalípsis', 'apocalipsis'],
  ['arco íris', 'arco iris'],
  ['cadaver / muerto (distinto de difunto)', 'cadáver / muerto'],
  ['frio', 'frío'],
  ['musicá', 'música'],
]);

// Who a note belongs to: its term lower-cased, an old spelling read as the new.
function _refKey(t) {
  const key = _termKey(t);
  return DICT_ALIASES.get(key) || key;
}

// Reads the glossary shipped with the page. Its failure leaves the base
// empty and the start goes on.
async function loadBaseDict() {
  try {
    const res = await fetch('content/diccionario.json');
    if (!res.ok) throw new Error(String(res.status));
    const data = await res.json();
    // Either a list of entries, or an object of lists, one per letter.
    const lists = Array.isArray(data) ? [data] : Object.keys(data).map((k) => data[k]).filter(Array.isArray);
    const out = [];
    for (const list of lists) {
      for (const e of list) {
        const term = String((e.termino !== undefined && e.termino !== null && e.termino !== '' ? e.termino : e.title) ?? '').trim();
        const text = String((e.texto !== undefined && e.texto !== null ? e.texto : e.content) ?? '').trim();
        if (term && text) out.push({ termino: term, texto: text });
      }
    }
    referenceBase = out;
    console.log('Diccionario base:', out.length, 'términos');
  } catch (e) {
    console.warn('Diccionario base no cargado:', e && e.message);
    referenceBase = [];
  }
}

// The user's note for a term (any letter case, or an old spelling), looked
// for in the notes only. Of two notes for one term the later is the one the
// list shows, so it is the one opened and edited.
function findRef(t) {
  const key = _refKey(t);
  for (let i = reference.length - 1; i >= 0; i--) {
    const r = reference[i];
    if (r && _refKey(r.termino) === key) return r;
  }
  return undefined;
}

// Notes take the place of the base entries of the same term (keeping their
// own spelling, unless it is one the glossary has mended), the rest follow;
// all in Spanish order, stable. Kept until the notes change.
let _merged = { base: null, notes: null, version: -1, list: [] };

function mergedReference() {
  const m = _merged;
  if (m.base === referenceBase && m.notes === reference && m.version === referenceVersion) return m.list;
  const notes = new Map();
  for (const r of reference) if (r) notes.set(_refKey(r.termino), r);
  const baseKeys = new Set();
  const list = referenceBase.map((b) => {
    const key = _refKey(b.termino);
    baseKeys.add(key);
    const note = notes.get(key);
    if (!note) return b;
    // The person's meaning first, the universal one kept beside it. A note
    // under an old spelling shows under the mended term; it stays stored as
    // it was written.
    return { termino: _termKey(note.termino) === key ? note.termino : b.termino, texto: note.texto, base: b.texto };
  });
  for (const r of reference) if (r && !baseKeys.has(_refKey(r.termino))) list.push(r);
  const keys = new Map(list.map((e) => [e, String(e.termino)]));
  list.sort((a, b) => _dictCollator.compare(keys.get(a), keys.get(b)));
  _merged = { base: referenceBase, notes: reference, version: referenceVersion, list };
  return list;
}

function dictEntryHTML(entry) {
  const mine = Boolean(findRef(entry.termino));
  const both = mine && entry.base !== undefined;
  const text = both
    ? '<div class="dict-meaning mine"><div class="dict-label">Tu interpretación</div><p class="dict-text" data-stored>' + esc(entry.texto) + '</p></div>' +
      '<div class="dict-meaning"><div class="dict-label">Significado universal</div><p class="dict-text">' + esc(entry.base) + '</p></div>'
    : '<p class="dict-text" data-stored>' + esc(entry.texto) + '</p>';
  return '<details class="dict-entry"><summary>' +
    '<span class="dict-term">' + esc(entry.termino) + '</span>' +
    (mine ? '<span class="dict-mine">tuyo</span>' : '') +
    '<span class="dict-arrow" aria-hidden="true">›</span></summary>' +
    '<div class="dict-body">' + text +
    '<button type="button" class="dict-edit" data-action="editRef" ' + argsAttr(entry.termino) + '>' +
    (mine ? 'Editar mi interpretación' : 'Añadir mi interpretación') + '</button>' +
    symbolLinksHTML(entry.termino) + '</div></details>';
}

// The letter of a term's group: its first character, upper-cased.
function _groupLetter(term) {
  const first = [...String(term)][0];
  return first === undefined ? '#' : first.toUpperCase();
}

function renderDictSearch() {
  const box = document.getElementById('dict-results');
  const q = document.getElementById('dict-search').value.toLowerCase().trim();
  const list = mergedReference();
  if (!q) {
    const groups = new Map();
    for (const e of list) {
      const letter = _groupLetter(e.termino);
      if (!groups.has(letter)) groups.set(letter, []);
      groups.get(letter).push(e);
    }
    const letters = [...groups.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    _dictGroups = groups;
    // A group's entries are drawn when it is first opened: a closed group
    // needs nothing but its summary.
    box.innerHTML = letters.map((letter) =>
      '<details class="dict-group" data-letter="' + esc(letter) + '"><summary>' +
      '<span class="dict-letter">' + esc(letter) + '</span>' +
      '<span class="dict-count">' + esc(plural(groups.get(letter).length, 'término', 'términos')) + '</span>' +
      '<span class="dict-arrow" aria-hidden="true">›</span></summary><div class="dict-group-body"></div></details>').join('');
    return;
  }
  // Accents, ñ and case aside: the term that is the word first, then terms
  // that hold it, then entries that only mention it; within each, those
  // spelt as typed before those that match only once folded ("araña" finds
  // "Araña" before "arana", "arana" the other way round).
  const f = foldForSearch(q);
  const tiers = [[], [], [], [], [], []];
  for (const e of list) {
    const folded = _foldedEntry(e);
    const tier = folded.names.includes(f) ? 0 : folded.term.includes(f) ? 2 : folded.text.includes(f) ? 4 : -1;
    if (tier < 0) continue;
    const exact = tier === 0 ? folded.exactNames.includes(q) : tier === 2 ? folded.exactTerm.includes(q) : folded.exactText.includes(q);
    tiers[tier + (exact ? 0 : 1)].push(e);
  }
  const found = tiers.flat().slice(0, 30);
  box.innerHTML = found.length ? found.map(dictEntryHTML).join('')
    : '<p class="dict-none">Sin coincidencias para «' + esc(q) + '»</p>';
}

// Each entry's term and text as searches compare them, folded and only
// lower-cased, made again only when the entry's words change (a note is
// edited in place). An entry with the person's meaning is found by the
// universal one as well, since both are shown.
let _dictFolded = new WeakMap();

// "Fama / Famosos": either name is the term itself.
const _termNames = (term) => [term.trim(), ...term.split('/').map((n) => n.trim())];

function _foldedEntry(e) {
  const term = String(e.termino);
  const text = e.base === undefined ? String(e.texto) : String(e.texto) + '\n' + String(e.base);
  let f = _dictFolded.get(e);
  if (!f || f.termSource !== term || f.textSource !== text) {
    const folded = foldForSearch(term);
    const lower = term.toLowerCase();
    f = { termSource: term, textSource: text, term: folded, text: foldForSearch(text), names: _termNames(folded),
      exactTerm: lower, exactText: text.toLowerCase(), exactNames: _termNames(lower) };
    _dictFolded.set(e, f);
  }
  return f;
}

let _dictGroups = new Map();

function _fillDictGroup(details) {
  const body = details.querySelector('.dict-group-body');
  if (!details.open || body.childElementCount) return;
  body.innerHTML = (_dictGroups.get(details.dataset.letter) || []).map(dictEntryHTML).join('');
}

// A toggle event does not bubble, so the list catches its groups' on the way
// down.
document.getElementById('dict-results').addEventListener('toggle', (ev) => {
  const el = ev.target;
  if (el instanceof HTMLDetailsElement && el.classList.contains('dict-group')) _fillDictGroup(el);
}, true);

// The panel opens on an empty field of the person's own, with the universal
// meaning beside it to read, not to edit: what is written is theirs alone.
function editRef(termino) {
  const note = findRef(termino);
  document.getElementById('ref-new-term').value = termino;
  const field = document.getElementById('ref-new-texto');
  field.value = note ? note.texto : '';
  showUniversalMeaning();
  pageClock.clearTimeout(_refStatTimer);
  document.getElementById('ref-save-stat').textContent = note ? 'Editando tu versión…' : 'Añadiendo tu interpretación…';
  field.focus({ preventScroll: true });
  field.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

// The glossary's text for the term in the panel, shown above its field.
function showUniversalMeaning() {
  const key = _refKey(document.getElementById('ref-new-term').value.trim());
  const base = key ? referenceBase.find((b) => _refKey(b.termino) === key) : null;
  const box = document.getElementById('ref-universal');
  document.getElementById('ref-universal-text').textContent = base ? base.texto : '';
  box.hidden = !base;
}

document.getElementById('ref-new-term').addEventListener('input', showUniversalMeaning);

let _refStatTimer = null;

async function saveRefEntry() {
  const termField = document.getElementById('ref-new-term');
  const textField = document.getElementById('ref-new-texto');
  const stat = document.getElementById('ref-save-stat');
  // A line written now is not cleared by the timer of an earlier save.
  pageClock.clearTimeout(_refStatTimer);
  await whenLoaded();
  const term = termField.value.trim();
  const text = textField.value.trim();
  if (!term || !text) {
    stat.textContent = 'Escribe el término y su significado.';
    return;
  }
  const note = findRef(term);
  if (note) note.texto = text;
  else reference.push({ termino: term, texto: text });
  const stored = await saveReference();
  if (stored) {
    stat.textContent = '«' + term + '» ' + (note ? 'actualizado.' : 'añadido.');
    termField.value = '';
    textField.value = '';
    showUniversalMeaning();
  } else {
    // Kept in memory (and in the next backup), but not on this device yet:
    // said plainly, with the fields as they were.
    stat.textContent = 'No se ha podido guardar «' + term + '» en este dispositivo. Tu texto sigue aquí; inténtalo de nuevo.';
  }
  renderDictSearch();
  pageClock.clearTimeout(_refStatTimer);
  _refStatTimer = pageClock.setTimeout(() => { stat.textContent = ''; }, 3000);
}

// ---- The reference modal ---------------------------------------------------------

let _refReturnFocus = null;

// A profile locked: its notes leave the screen, the fields and the lists
// kept to search and draw them.
function forgetDictionaryNotes() {
  _merged = { base: null, notes: null, version: -1, list: [] };
  _dictFolded = new WeakMap();
  _dictGroups = new Map();
  emptyRegion(document.getElementById('dict-results'));
  for (const id of ['dict-search', 'ref-new-term', 'ref-new-texto']) document.getElementById(id).value = '';
  showUniversalMeaning();
  pageClock.clearTimeout(_refStatTimer);
  document.getElementById('ref-save-stat').textContent = '';
  if (document.getElementById('ref-modal').classList.contains('open')) closeRef();
  emptyRegion(document.getElementById('ref-card'));
}

function openRef(t) {
  const note = findRef(t);
  if (!note) return;
  _refReturnFocus = document.activeElement;
  document.getElementById('ref-card').innerHTML =
    '<button type="button" class="modal-close" aria-label="Cerrar" data-action="closeRef">✕</button>' +
    '<h2 class="ref-term" id="ref-term">' + esc(note.termino) + '</h2>' +
    '<p class="ref-text" data-stored>' + esc(note.texto) + '</p>';
  document.getElementById('ref-modal').classList.add('open');
  document.body.style.overflow = 'hidden';
  document.querySelector('#ref-card .modal-close').focus();
}

function closeRef() {
  document.getElementById('ref-modal').classList.remove('open');
  document.body.style.overflow = '';
  if (_refReturnFocus && _refReturnFocus.isConnected) _refReturnFocus.focus();
  _refReturnFocus = null;
}
