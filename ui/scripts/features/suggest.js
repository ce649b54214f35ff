// Symbols noticed while writing. The names of the person's own symbols and
// people, and the dictionary's terms, found in the title and the body of the
// dream being written are offered under the tags ("¿Añadir mar?"); one click
// or Enter tags the dream with them.
//
// Matching ignores case and accents (ñ stays a letter of its own), takes
// whole words only, and knows the simple Spanish forms of a word: plurals
// (perros, luces, peces, mares) and the feminine of a word in -o or -or
// (perra, señora).

// ---- Words -------------------------------------------------------------------

const _FOLD_N = '\uE000';

// Lower case without accents; ñ kept apart so that "año" never reads "ano".
function foldText(s) {
  return String(s ?? '').normalize('NFC').toLowerCase().replace(/ñ/g, _FOLD_N)
    .normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/\uE000/g, 'ñ');
}

const _WORD = /[\p{L}\p{N}]+/gu;

function foldedWords(s) {
  return foldText(s).match(_WORD) || [];
}

// The plurals of a singular word: casa → casas, luz → luces, mar → mares.
function _plurals(w) {
  if (w.endsWith('z')) return [w.slice(0, -1) + 'ces'];
  if (/[aeiou]$/.test(w)) return [w + 's'];
  if (/[lnrdjysx]$/.test(w)) return [w + 'es'];
  return [w + 's', w + 'es'];
}

// The singulars a plural may come from; too short to be sure of, none.
// (mes gives no "me", luces gives luz, clases gives clase and a harmless "clas".)
function _singulars(w) {
  const out = [];
  if (w.length > 4 && w.endsWith('ces')) out.push(w.slice(0, -3) + 'z');
  if (/[lnrdjysx]es$/.test(w)) out.push(w.slice(0, -2));
  if (w.endsWith('s')) out.push(w.slice(0, -1));
  return out.filter((s) => s.length >= 3);
}

// Every form a folded word is recognised in.
function wordForms(w) {
  const forms = new Set([w]);
  for (const base of [w, ..._singulars(w)]) {
    const genders = [base];
    if (base.length >= 3 && base.endsWith('o')) genders.push(base.slice(0, -1) + 'a');
    else if (base.length >= 4 && base.endsWith('or')) genders.push(base + 'a');
    for (const g of genders) {
      forms.add(g);
      for (const p of _plurals(g)) forms.add(p);
    }
  }
  return forms;
}

// The parts a name is known by: "Novio / Novia / Pareja" has three,
// "niño/a" two (niño, niña), and what is in brackets is a remark, not a name.
function nameParts(name) {
  const raw = String(name ?? '').replace(/\([^)]*\)/g, ' ').split('/').map((p) => p.trim());
  const out = [];
  raw.forEach((p, i) => {
    if (!p) return;
    if (i > 0 && p.length <= 2) {
      // A short ending after the slash is the other gender of the word before.
      const prev = raw[i - 1];
      if (/^\p{L}+$/u.test(p) && /[aeiouáéíóú]s?$/i.test(prev)) out.push(prev.replace(/[aeiouáéíóú](s?)$/i, p));
      return;
    }
    out.push(p);
  });
  return out;
}

// ---- The matcher -----------------------------------------------------------------
//
// A candidate: { name, kind: 'sym' | 'person', rank (0 the person's own, 1 the
// dictionary's), key (the folded name) }. The index maps every form of the
// first word of each part to the parts that start with it.

// Function words that happen to be dictionary terms ("Este", the east): the
// dictionary does not offer them; a person's own symbol of that name still is.
const _COMMON_WORDS = new Set(['este', 'esta', 'estos', 'estas', 'ese', 'esa', 'esos', 'esas', 'eso', 'esto',
  'como', 'cuando', 'donde', 'para', 'pero', 'todo', 'toda', 'nada', 'algo', 'otro', 'otra', 'vez', 'veces']);

function buildSuggestionIndex(candidates) {
  const index = new Map();
  const seen = new Set();
  // A name known both ways is the person's own.
  const ordered = [...candidates].sort((a, b) => (a.rank || 0) - (b.rank || 0));
  for (const c of ordered) {
    const name = String(c.name ?? '').trim();
    if (!name) continue;
    const key = foldText(name);
    if (seen.has(key)) continue;
    const parts = (c.parts || nameParts(name)).map(foldedWords).filter((words) => words.length &&
      !(words.length === 1 && (words[0].length < 2 || (c.rank > 0 && _COMMON_WORDS.has(words[0])))));
    if (!parts.length) continue;
    seen.add(key);
    const cand = { name, kind: c.kind === 'person' ? 'person' : 'sym', rank: c.rank || 0, key };
    for (const words of parts) {
      const forms = words.map(wordForms);
      for (const first of forms[0]) {
        let list = index.get(first);
        if (!list) index.set(first, (list = []));
        list.push({ cand, forms, words });
      }
    }
  }
  return index;
}

// The candidates found in |texts| (each matched on its own, so that no name
// runs from the title into the body), the person's own first, then in the
// order they appear; none whose key is in |exclude|. Where words name one
// candidate as written, another that only shares a form with them is not
// offered for them ("novia" is Novia, not Novio).
function findSuggestions(index, texts, exclude = new Set(), limit = 8) {
  const found = new Map();
  let at = 0;
  for (const text of texts) {
    const words = foldedWords(text);
    for (let i = 0; i < words.length; i++, at++) {
      const entries = index.get(words[i]);
      if (!entries) continue;
      const hits = [];
      for (const e of entries) {
        let whole = i + e.forms.length <= words.length;
        for (let k = 1; whole && k < e.forms.length; k++) whole = e.forms[k].has(words[i + k]);
        if (whole) hits.push({ e, exact: e.words.every((w, k) => w === words[i + k]) });
      }
      const exact = hits.some((h) => h.exact);
      for (const { e, exact: isExact } of hits) {
        if ((exact && !isExact) || found.has(e.cand.key) || exclude.has(e.cand.key)) continue;
        found.set(e.cand.key, { cand: e.cand, at });
      }
    }
  }
  return [...found.values()].sort((a, b) => a.cand.rank - b.cand.rank || a.at - b.at)
    .slice(0, limit).map((f) => f.cand);
}

// ---- What is offered ---------------------------------------------------------------

// The person's people, their symbols and the names on their dreams, then
// the dictionary's terms (each part of a term on its own). Remade only when
// one of them changed.
let _suggestIndex = { sig: null, index: new Map() };

// The names on the dreams count by which they are, not how often: a save
// that adds no new name keeps the index (remaking it took 8 ms of each save
// at 100,000 dreams).
function _suggestSignature() {
  const names = diaryNamesShape();
  return [symbols, symbols.length, people, people.length, names,
    referenceBase,
    reference, reference.length, referenceVersion];
}

function suggestionIndex() {
  const sig = _suggestSignature();
  const old = _suggestIndex.sig;
  if (old && old.length === sig.length && old.every((v, i) => v === sig[i])) return _suggestIndex.index;
  const names = diaryNames();
  const candidates = [];
  for (const p of people) candidates.push({ name: p && p.name, kind: 'person', rank: 0 });
  for (const s of symbols) candidates.push({ name: s && s.name, kind: 'sym', rank: 0 });
  if (names) {
    for (const g of names.persons) candidates.push({ name: g.name, kind: 'person', rank: 0 });
    for (const g of names.syms) candidates.push({ name: g.name, kind: 'sym', rank: 0 });
  }
  const terms = mergedReference();
  for (const t of terms) {
    for (const part of nameParts(t && t.termino)) {
      candidates.push({ name: part.toLocaleLowerCase('es'), kind: 'sym', rank: 1, parts: [part] });
    }
  }
  _suggestIndex = { sig, index: buildSuggestionIndex(candidates) };
  return _suggestIndex.index;
}

// ---- Which dream the form holds ------------------------------------------------------
//
// A suggestion turned down is not offered again for that dream: an opened
// dream is known by its id, a new one by a number that moves on each time
// the form starts a new dream (after a save, a delete, or opening another).

const _dismissed = new Map(); // dream → folded names turned down
let _formDream = { editing: null, fresh: 0, saved: false };

const _formEmpty = () => !document.getElementById('f-title').value && !document.getElementById('f-body').innerHTML.trim();

function _currentDream() {
  if (editing !== _formDream.editing) {
    if (editing === null) _formDream.fresh++;
    _formDream.editing = editing;
    _formDream.saved = false;
  } else if (editing === null && _formDream.saved && _formEmpty()) {
    // The new dream was saved and the form emptied for the next one.
    _formDream.fresh++;
    _formDream.saved = false;
  }
  return editing !== null ? 'dream:' + editing : 'new:' + _formDream.fresh;
}

// A new dream saved from the form keeps what was turned down, under its id
// (the form may stay on it, when the person typed on while it was saved).
listenToDreams((touched) => {
  if (editing !== null || !touched || touched.length !== 1) return;
  const saved = touched[0];
  if (!saved || saved.title !== document.getElementById('f-title').value.trim()) return;
  const was = _currentDream();
  if (_dismissed.has(was)) _dismissed.set('dream:' + saved.id, _dismissed.get(was));
  _formDream.saved = true;
});

// ---- On the page ------------------------------------------------------------------------

const SUGGEST_LIMIT = 8;

// Made once, at the end of the symbols section, under the tags, in a room
// of its own that keeps its size whatever is offered: the save bar below
// never moves while the person writes. What does not fit waits until a
// suggestion is taken or turned down.
const _suggestBox = (() => {
  const slot = document.createElement('div');
  slot.className = 'sug-slot';
  const hint = document.createElement('p');
  hint.className = 'sug-hint';
  hint.textContent = 'Los nombres que aparezcan en el texto se ofrecerán aquí.';
  const box = document.createElement('div');
  box.id = 'sym-suggest';
  box.setAttribute('role', 'group');
  box.setAttribute('aria-label', 'Nombres que aparecen en el texto');
  box.hidden = true;
  slot.append(box, hint);
  const palette = document.getElementById('sym-palette');
  if (palette) palette.parentElement.appendChild(slot);
  return box;
})();

function _taggedKeys() {
  const keys = new Set();
  for (const t of draftSyms) keys.add(foldText(t));
  for (const t of draftPeople) keys.add(foldText(t));
  return keys;
}

// What the form offers now.
function currentSuggestions() {
  const title = document.getElementById('f-title').value;
  const body = bodyText(document.getElementById('f-body').innerHTML);
  // Seen every time: an emptied form is where the next dream begins.
  const dream = _currentDream();
  // Nothing written, nothing to offer: no index is made for it.
  if (!title.trim() && !body.trim()) return [];
  const exclude = _taggedKeys();
  const dismissed = _dismissed.get(dream);
  if (dismissed) for (const k of dismissed) exclude.add(k);
  return findSuggestions(suggestionIndex(), [title, body], exclude, SUGGEST_LIMIT);
}

function renderSuggestions() {
  const list = currentSuggestions();
  const hadFocus = _suggestBox.contains(document.activeElement);
  _suggestBox.hidden = list.length === 0;
  const before = _suggestBox.__html;
  setHTML(_suggestBox, list.map((c) => {
    const as = c.kind === 'person' ? 'como personaje' : 'como símbolo';
    return '<span class="sug' + (c.kind === 'person' ? ' person' : '') + '">' +
      '<button type="button" class="sug-add" title="' + esc('Añadir ' + as) + '" data-action="addSuggestion" ' +
      argsAttr(c.kind, c.name) + '>¿Añadir <em>' + esc(c.name) + '</em>?</button>' +
      '<span class="sug-x" role="button" tabindex="0" title="No sugerirlo en este sueño" aria-label="' +
      esc('No sugerir «' + c.name + '» en este sueño') + '" data-action="dismissSuggestion" ' + argsAttr(c.name) +
      '>✕</span></span>';
  }).join(''));
  if (_suggestBox.__html !== before) _fitSuggestions();
  // The last suggestion taken or turned down: the keyboard goes back to the text.
  if (hadFocus && !_suggestBox.contains(document.activeElement)) document.getElementById('f-body').focus({ preventScroll: true });
}

// Only the suggestions that fit in their room stay, in their order. The
// room is measured where it is drawn: on a screen not shown it has no size
// yet, and they are fitted once it has.
let _fittedWidth = 0;

function _fitSuggestions() {
  const room = _suggestBox.clientHeight;
  _fittedWidth = _suggestBox.clientWidth;
  if (!room) return;
  for (const sug of [..._suggestBox.children]) {
    if (sug.offsetTop + sug.offsetHeight > room + 1) sug.remove();
  }
}

// Another width (the window resized, or Today shown again) fits another
// number of them.
new ResizeObserver(() => {
  if (!_suggestBox.clientHeight || _suggestBox.clientWidth === _fittedWidth) return;
  _suggestBox.__html = null;
  renderSuggestions();
}).observe(_suggestBox);

// Tags the dream being written, by the editor's own rules for its add
// fields: a name new to the library joins it (and is stored); the draft is
// tagged unless it already is.
async function addSuggestion(kind, name) {
  await whenLoaded();
  const tags = kind === 'person' ? draftPeople : draftSyms;
  if (kind === 'person') {
    if (!findPerson(name)) {
      people.push({ name, source: 'custom' });
      savePeople();
    }
  } else if (!findSym(name)) {
    upsertSymbol(name, '', 'custom');
    saveSymbols();
  }
  if (tags.some((t) => String(t).toLowerCase() === String(name).toLowerCase())) renderSuggestions();
  else if (kind === 'person') toggleDraftPerson(name);
  else toggleDraftSym(name);
}

// A profile locked: nothing offered, no index of its names, nothing
// remembered of what was turned down.
function forgetSuggestions() {
  _suggestIndex = { sig: null, index: new Map() };
  _dismissed.clear();
  _formDream = { editing: null, fresh: _formDream.fresh + 1, saved: false };
  emptyRegion(_suggestBox);
  _suggestBox.hidden = true;
}

function dismissSuggestion(name) {
  const dream = _currentDream();
  if (!_dismissed.has(dream)) _dismissed.set(dream, new Set());
  _dismissed.get(dream).add(foldText(name));
  renderSuggestions();
}

// Typing in the title or the body, and every redraw of the palettes (a tag
// added or taken off, a dream opened, the form emptied) bring the
// suggestions up to date.
(() => {
  for (const id of ['f-title', 'f-body']) document.getElementById(id).addEventListener('input', renderSuggestions);
  for (const name of ['renderPalette', 'renderPersonPalette']) {
    const draw = window[name];
    if (typeof draw !== 'function') continue;
    window[name] = function (...args) {
      const out = draw.apply(this, args);
      renderSuggestions();
      return out;
    };
  }
})();
