// The dream editor on the Today screen: the draft, the form, saving and
// deleting (its text, its choices and its copy on disk in editor-*.js). The form's text lives in its fields; everything else the save
// needs is in the draft below.

let editing = null;
let draftSyms = [];
let draftPeople = [];
let draftOnirico = {};
let draftClar = 0;
let draftImp = 0;
let draftLuc = 0;
let draftTipo5 = null;
let draftTipo5Mix = [];
let draftPolo = null;
let draftNat = {};

const editorEl = (id) => document.getElementById(id);

// How each element looks in the editor: glyph, colour, glow and tint.
const T5_LOOK = {
  paz: { glyph: '◈', color: 'var(--paz)', glow: 'rgba(134,200,212,.35)', tint: 'rgba(134,200,212,.07)' },
  expansion: { glyph: '◉', color: 'var(--exp)', glow: 'rgba(220,180,105,.35)', tint: 'rgba(220,180,105,.07)' },
  poder: { glyph: '♥', color: 'var(--pod)', glow: 'rgba(224,146,143,.35)', tint: 'rgba(224,146,143,.07)' },
  ira: { glyph: '↑', color: 'var(--ira)', glow: 'rgba(143,207,156,.35)', tint: 'rgba(143,207,156,.07)' },
  luzclara: { glyph: '✦', color: 'var(--luz)', glow: 'rgba(230,225,242,.35)', tint: 'rgba(230,225,242,.07)' },
};

function _emptyDraft() {
  draftSyms = [];
  draftPeople = [];
  draftOnirico = Object.fromEntries(TIPOS_ONIRICOS.map((o) => [o.key, false]));
  draftClar = 0;
  draftImp = 0;
  draftLuc = 0;
  draftTipo5 = null;
  draftTipo5Mix = [];
  draftPolo = null;
  draftNat = Object.fromEntries(NATURALEZAS.map((n) => [n.key, false]));
}
_emptyDraft();

function renderClassification() {
  _syncNightAhead();
  renderSeg();
  renderTipo5();
  renderNature();
  renderOnirico();
  renderPalette();
  renderPersonPalette();
  _freshNight();
  _applySavedMark();
}

// ---- The night ------------------------------------------------------------------
//
// A new dream starts on today's date. While the person has not chosen the
// night themselves, it follows the calendar: a form left open overnight
// still saves on the morning's date.

// The date the editor put in the field itself, or null once the person
// chose one (or it came with a dream or a draft).
let _autoNight = null;

// The night field draws today's date faintly while it is empty.
function _syncNightLook() {
  const f = editorEl('f-date');
  f.classList.toggle('is-empty', !f.value);
}

function _setNight(value, auto) {
  editorEl('f-date').value = value;
  _autoNight = auto ? value : null;
  _syncNightLook();
  _syncNightAhead();
}

function _freshNight() {
  const field = editorEl('f-date');
  if (editing === null && _autoNight !== null && field.value === _autoNight && _autoNight !== todayISO()) _setNight(todayISO(), true);
}

for (const type of ['input', 'change']) {
  editorEl('f-date').addEventListener(type, () => {
    if (editorEl('f-date').value !== _autoNight) _autoNight = null;
    _syncNightLook();
    _syncNightAhead();
  });
}
_syncNightLook();

// A night after today is not offered, and one typed in is asked about
// first: the question shows under the field as soon as it is there, and
// the save waits for a second press. A stored dream keeps its own night
// without asking. Today is the person's calendar day by the page's clock.

// The night a save was held back for; pressed again, it is saved.
let _aheadAsked = null;

function _nightAhead() {
  const night = editorEl('f-date').value;
  if (!night || night <= todayISO()) return null;
  const d = editing !== null ? dreams.find((x) => x.id === editing) : null;
  return d && d.date === night ? null : night;
}

function _syncNightAhead() {
  const field = editorEl('f-date');
  field.max = todayISO();
  const night = _nightAhead();
  if (night !== _aheadAsked) _aheadAsked = null;
  editorEl('f-date-ahead').textContent = night ? '¿Una noche que aún no ha llegado?' : '';
}

// Whether the save may go on: a night not yet come is saved only when the
// person presses again after being asked.
function _nightAgreed() {
  _syncNightAhead();
  const night = _nightAhead();
  if (!night || _aheadAsked === night) return true;
  _aheadAsked = night;
  const label = _nightLabel(night);
  _setState('¿' + (label ? 'El ' + label : 'Esa noche') + '? Aún no ha llegado: pulsa otra vez «Guardar sueño» para guardarlo en esa noche.');
  // Any change of the form brings the bar's usual line back.
  stateIsNews = true;
  return false;
}

// ---- Save and delete buttons -------------------------------------------------

// neutral · unsaved · saving · saved. Saved lasts 2000 ms unless typing ends it.
// A save that takes a while (a very large diary) says so after a moment;
// a quick one never flashes the word.
let saveState = 'neutral';
let _savedTimer = null;
let _slowSave = false;

// Where nothing can be kept on disk, "saved" says for how long.
const _savedLabel = () => (storage.backend === 'memory' ? '✓ Guardado hasta cerrar' : '✓ Guardado');

function _paintSaveButtons() {
  const label = saveState === 'saved' ? _savedLabel()
    : saveState === 'saving' && _slowSave ? 'Guardando…' : 'Guardar sueño';
  for (const id of ['save-btn-main', 'save-btn-narrow']) {
    const b = editorEl(id);
    if (!b) continue;
    b.textContent = label;
    b.classList.toggle('unsaved', saveState === 'unsaved');
    b.classList.toggle('saved', saveState === 'saved');
    b.classList.toggle('saving', saveState === 'saving');
    b.disabled = saveState === 'saved' || saveState === 'saving';
    if (saveState === 'saved' && storage.backend === 'memory') b.title = 'Este dispositivo no deja guardar el diario: se conserva hasta que cierres Velune.';
    else b.title = 'Guardar sueño (Ctrl+S)';
  }
}

function markUnsaved() {
  if (saveState === 'saving') return;
  saveState = 'unsaved';
  _paintSaveButtons();
}

function markSaved() {
  saveState = 'saved';
  _paintSaveButtons();
  pageClock.clearTimeout(_savedTimer);
  _savedTimer = pageClock.setTimeout(() => {
    if (saveState === 'saved') {
      saveState = 'neutral';
      _paintSaveButtons();
    }
  }, 2000);
}

// A blank form has nothing waiting to be saved.
function markNeutral() {
  if (saveState !== 'unsaved') return;
  saveState = 'neutral';
  _paintSaveButtons();
}

function setDelBtn(show) {
  for (const id of ['del-btn', 'del-btn-narrow']) {
    const b = editorEl(id);
    if (b) b.hidden = !show;
  }
}

// ---- What the editor holds ------------------------------------------------------------
//
// The line at the top says which stored dream is open; the bar at the
// bottom, always in reach, says the same and what the last action did,
// and offers to undo a deletion or a discarded draft.

const _dayMonth = new Intl.DateTimeFormat('es-ES', { day: 'numeric', month: 'long' });
const _dayMonthYear = new Intl.DateTimeFormat('es-ES', { day: 'numeric', month: 'long', year: 'numeric' });

// "2024-12-12" → "12 de diciembre" (with the year when it is not this one).
function _nightLabel(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(iso || ''));
  if (!m) return '';
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (Number.isNaN(date.getTime())) return '';
  return (date.getFullYear() === new Date().getFullYear() ? _dayMonth : _dayMonthYear).format(date);
}

function _editLabel(d) {
  const night = _nightLabel(d.date);
  return (d.title ? 'Editando «' + d.title + '»' : 'Editando un sueño sin título') + (night ? ' · ' + night : '');
}

const _openDreamRecord = () => (editing !== null ? dreams.find((d) => d.id === editing) || null : null);

function showMode() {
  const d = _openDreamRecord();
  const label = d ? _editLabel(d) : '';
  editorEl('ed-mode').hidden = !d;
  editorEl('ed-mode-text').textContent = label;
  editorEl('hoy-editor-wrap').classList.toggle('is-editing', Boolean(d));
  _setState(d ? label : 'Sueño nuevo');
}

// The bar's line: what the editor holds, or what was just done, with an
// optional way on ("Ver en el diario").
let stateIsNews = false;

function _setState(text, showId) {
  editorEl('ed-state').textContent = text;
  const link = editorEl('ed-state-link');
  link.hidden = !showId;
  if (showId) link.setAttribute('data-args', JSON.stringify([showId]));
  stateIsNews = Boolean(showId);
}

// An offer to take something back, for a while (or until answered, with
// |stays|); it waits while the pointer or the keyboard is on it.
const OFFER_MS = 12000;
let _offer = null;

function showOffer(text, label, run, stays = false) {
  hideOffer();
  _offer = { run, timer: null, stays };
  editorEl('ed-offer-text').textContent = text;
  editorEl('ed-offer-btn').textContent = label;
  editorEl('ed-offer').hidden = false;
  editorEl('ed-state-box').hidden = true;
  _armOffer();
}

function _armOffer() {
  if (!_offer || _offer.stays) return;
  pageClock.clearTimeout(_offer.timer);
  _offer.timer = pageClock.setTimeout(hideOffer, OFFER_MS);
}

function hideOffer() {
  if (!_offer) return;
  pageClock.clearTimeout(_offer.timer);
  _offer = null;
  const box = editorEl('ed-offer');
  const hadFocus = box.contains(document.activeElement);
  box.hidden = true;
  editorEl('ed-state-box').hidden = false;
  if (hadFocus) focusTitle();
}

function runOffer() {
  const o = _offer;
  hideOffer();
  if (o) o.run();
}

(() => {
  const box = editorEl('ed-offer');
  const hold = () => { if (_offer) pageClock.clearTimeout(_offer.timer); };
  const release = () => { if (!box.matches(':hover') && !box.contains(document.activeElement)) _armOffer(); };
  box.addEventListener('mouseenter', hold);
  box.addEventListener('focusin', hold);
  box.addEventListener('mouseleave', release);
  box.addEventListener('focusout', () => setTimeout(release, 0));
})();

function focusTitle(preventScroll = false) {
  editorEl('f-title').focus({ preventScroll });
}

// ---- The form as a record ----------------------------------------------------------

// Everything the form holds, to tell whether it changed.
function _formState() {
  return JSON.stringify([editing, editorEl('f-title').value, editorEl('f-body').innerHTML, editorEl('f-date').value,
    draftSyms, draftPeople, draftOnirico, draftClar, draftImp, draftLuc, draftTipo5Mix, draftPolo, draftNat]);
}

// The form as it was when opened, emptied or saved; null once it can no
// longer be told apart (after a save that did not reach the disk).
let _baseline = null;

function _hasContent() {
  const body = editorEl('f-body');
  return Boolean(editorEl('f-title').value.trim() || body.textContent.trim() || body.querySelector('img') ||
    draftSyms.length || draftPeople.length || draftTipo5Mix.length || draftPolo || draftClar || draftImp || draftLuc ||
    Object.values(draftNat).some(Boolean) || Object.values(draftOnirico).some(Boolean));
}

// Whether the form holds something that is in no stored dream yet.
function worthKeeping() {
  if (_baseline !== null && _formState() === _baseline) return false;
  return editing !== null || _hasContent();
}

function draftRecord() {
  return {
    v: 1, editing, title: editorEl('f-title').value, date: editorEl('f-date').value, body: editorEl('f-body').innerHTML,
    syms: [...draftSyms], personajes: [...draftPeople], onirico: { ...draftOnirico }, nat: { ...draftNat },
    claridad: draftClar, impacto: draftImp, lucidez: draftLuc, tipo5mix: [...draftTipo5Mix], polo: draftPolo, at: Date.now(),
  };
}

const stringsOf = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
const _rating = (v) => (Number.isInteger(v) && v >= 0 && v <= 3 ? v : 0);

// Puts a record made by draftRecord back into the form: into the stored
// dream it edits when that is still in the diary, else into a new one.
// Returns whether it went into the dream it was made for.
function applyRecord(rec) {
  const id = typeof rec.editing === 'string' && dreams.some((d) => d.id === rec.editing) ? rec.editing : null;
  if (id !== null) _openDream(id);
  else resetForm();
  editorEl('f-title').value = typeof rec.title === 'string' ? rec.title : '';
  if (typeof rec.date === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(rec.date)) _setNight(rec.date, false);
  fillBody(typeof rec.body === 'string' ? rec.body : '');
  draftSyms = stringsOf(rec.syms);
  draftPeople = stringsOf(rec.personajes);
  draftOnirico = Object.fromEntries(TIPOS_ONIRICOS.map((o) => [o.key, Boolean(rec.onirico && rec.onirico[o.key] === true)]));
  draftNat = Object.fromEntries(NATURALEZAS.map((n) => [n.key, Boolean(rec.nat && rec.nat[n.key] === true)]));
  draftClar = _rating(rec.claridad);
  draftImp = _rating(rec.impacto);
  draftLuc = _rating(rec.lucidez);
  draftTipo5Mix = [...new Set(stringsOf(rec.tipo5mix).filter((k) => t5(k)))];
  draftTipo5 = draftTipo5Mix[0] || null;
  draftPolo = draftTipo5Mix.length === 1 && (rec.polo === 'pura' || rec.polo === 'bloqueo') ? rec.polo : null;
  renderClassification();
  showMode();
  return id !== null || rec.editing === null || rec.editing === undefined;
}

// ---- Opening, saving, deleting ------------------------------------------------------

let _listening = false;

// Fills the form with a stored dream; nothing else moves.
function _openDream(id) {
  const d = dreams.find((x) => x.id === id);
  if (!d) return null;
  editing = id;
  setDelBtn(true);
  const r = readDream(d);
  _setNight(d.date || '', false);
  editorEl('f-title').value = d.title || '';
  fillBody(dreamBody(d));
  draftSyms = [...r.syms];
  draftPeople = [...r.personajes];
  draftOnirico = Object.fromEntries(TIPOS_ONIRICOS.map((o) => [o.key, r[o.key]]));
  draftNat = Object.fromEntries(NATURALEZAS.map((n) => [n.key, r[n.key]]));
  draftClar = r.claridad;
  draftImp = r.impacto;
  draftLuc = r.lucidez;
  draftTipo5 = r.tipo5;
  draftTipo5Mix = [...r.tipo5mix];
  draftPolo = r.polo;
  editorEl('f-sym').value = '';
  editorEl('f-person').value = '';
  renderClassification();
  _baseline = _formState();
  showRestored(null);
  showMode();
  return d;
}

function openEditor(id) {
  if (!dreams.some((x) => x.id === id)) return;
  // What the form held unsaved is offered back for a while.
  setAside('Borrador sin guardar apartado');
  _openDream(id);
  if (!_listening) {
    _listening = true;
    editorEl('f-title').addEventListener('input', markUnsaved);
    editorEl('f-body').addEventListener('input', markUnsaved);
  }
  markSaved();
  scheduleDraft();
  _bringEditorIntoView();
}

// Today shown, its editor scrolled into view and the title ready to type.
function _bringEditorIntoView() {
  if (!editorEl('hoy').classList.contains('active')) go('hoy');
  focusTitle(true);
  const screen = editorEl('hoy');
  const wrap = editorEl('hoy-editor-wrap');
  const top = wrap.getBoundingClientRect().top - screen.getBoundingClientRect().top + screen.scrollTop;
  screen.scrollTo({ top: Math.max(0, top - 12), behavior: 'smooth' });
}

// An empty new form on today's night; the add fields keep their text.
function resetForm() {
  editing = null;
  setDelBtn(false);
  editorEl('f-title').value = '';
  editorEl('f-body').innerHTML = '';
  bodyAsText = null;
  _setNight(todayISO(), true);
  _emptyDraft();
  renderClassification();
  _baseline = _formState();
  showRestored(null);
  showMode();
}

// Empties the form for the next dream, and lets the draft on disk follow.
function _clearForm() {
  resetForm();
  scheduleDraft();
}

// "Nuevo sueño" (and Escape): leaves the open dream for a blank form. Its
// unsaved changes, if any, can be taken back for a while.
function newEntry() {
  // A new dream is already blank: Escape while writing it does nothing.
  if (editing === null) return;
  setAside('Cambios sin guardar descartados');
  _clearForm();
  if (saveState !== 'saving') {
    pageClock.clearTimeout(_savedTimer);
    saveState = 'neutral';
    _paintSaveButtons();
  }
  focusTitle();
}

// A night of the calendar with no dream yet: the form is a new dream of
// that night. One being written keeps its words and takes the night; an
// open dream is left as "Nuevo sueño" leaves it.
function newEntryOnNight(date) {
  if (editing !== null) newEntry();
  _setNight(date, false);
  formChanged();
  _bringEditorIntoView();
}

// "Descartar" on a recovered draft: the form goes back to the stored dream,
// or to a blank one; the draft can be taken back for a while.
function discardDraft() {
  const kept = setAside('Borrador descartado');
  const id = editing;
  if (kept) {
    if (id !== null && dreams.some((d) => d.id === id)) {
      _openDream(id);
      markSaved();
    } else {
      resetForm();
      markNeutral();
    }
  }
  showRestored(null);
  scheduleDraft();
  focusTitle();
}

function _redrawAfterChange() {
  renderHoy();
  renderSidebar();
}

// Told once, calmly, when a dream could not be written to disk; the form
// keeps it so nothing typed is lost.
function _tellNotStored(deleting) {
  alert(deleting
    ? 'No se ha podido borrar el sueño de este dispositivo. Sigue en tu diario; inténtalo de nuevo en un momento.'
    : 'No se ha podido guardar el sueño en este dispositivo. Sigue aquí, en el editor: inténtalo de nuevo en un momento.');
}

// The body to store: cleaned markup, or the stored one when it was shown
// as text and left untouched.
function bodyToStore() {
  const box = editorEl('f-body');
  if (bodyAsText && editing !== null && box.innerHTML === bodyAsText.shown) return String(bodyAsText.body || '').trim();
  const html = box.innerHTML.trim();
  return window.DOMPurify && html ? sanitizeBody(html).trim() : html;
}

// The dream just saved or brought back is marked in "Sueños recientes" for
// a moment.
let _justSaved = null;

function _markSavedCard(id) {
  _justSaved = { id, until: pageClock.now() + 6000 };
  _applySavedMark();
  pageClock.setTimeout(_applySavedMark, 6100);
}

function _applySavedMark() {
  const list = editorEl('hoy-list');
  if (!list) return;
  const id = _justSaved && pageClock.now() < _justSaved.until ? _justSaved.id : null;
  if (id === null) _justSaved = null;
  for (const card of list.querySelectorAll('.card.entry')) card.classList.toggle('just-saved', id !== null && card.dataset.id === id);
}

// "Ver en el diario": the diary narrowed to the dream's night, its card
// marked and brought into view.
function showInDiary(id) {
  const d = dreams.find((x) => x.id === id);
  if (!d) return;
  for (const k of Object.keys(filter)) filter[k] = VALUE_KEYS.includes(k) ? null : false;
  if (d.date) filterByDay(d.date);
  else {
    editorEl('search').value = '';
    go('diario');
  }
  const until = performance.now() + 3000;
  const find = () => {
    const card = diaryCardOf(id);
    if (!card) {
      if (performance.now() < until) requestAnimationFrame(find);
      return;
    }
    card.classList.add('just-saved');
    pageClock.setTimeout(() => card.classList.remove('just-saved'), 6000);
    card.scrollIntoView({ block: 'nearest' });
    card.focus({ preventScroll: true });
  };
  requestAnimationFrame(find);
}

async function saveEntry() {
  if (saveState === 'saving') return;
  const previous = saveState;
  saveState = 'saving';
  _slowSave = false;
  await whenLoaded();
  _freshNight();
  const body = bodyToStore();
  const title = editorEl('f-title').value.trim();
  if (!body && !title) {
    saveState = previous;
    return;
  }
  if (!_nightAgreed()) {
    saveState = previous;
    return;
  }
  const fields = {
    date: editorEl('f-date').value || todayISO(),
    title,
    body,
    syms: [...draftSyms],
    personajes: [...draftPeople],
    claridad: draftClar,
    impacto: draftImp,
    lucidez: draftLuc,
    tipo5: draftTipo5,
    tipo5mix: [...draftTipo5Mix],
    polo: draftPolo,
  };
  for (const n of NATURALEZAS) fields[n.key] = Boolean(draftNat[n.key]);
  for (const o of TIPOS_ONIRICOS) fields[o.key] = Boolean(draftOnirico[o.key]);

  // An opened dream is updated in place, keeping its id, creation time and
  // any field this version does not write. One that is no longer in this
  // profile's diary is kept as a new dream rather than thrown away.
  let dream = editing !== null ? dreams.find((d) => d.id === editing) : null;
  const created = !dream;
  if (dream) Object.assign(dream, fields);
  else {
    dream = { id: uid(), created: Date.now(), ...fields };
    dreams.push(dream);
  }
  const before = _formState();
  _baseline = before;

  _paintSaveButtons();
  const slow = pageClock.setTimeout(() => { _slowSave = true; _paintSaveButtons(); }, 250);
  // What the save writes is decided at once; the card and the counts show
  // while the disk finishes (the dream is in the diary either way).
  const saving = saveDreams([dream]);
  _redrawAfterChange();
  const stored = await saving;
  pageClock.clearTimeout(slow);
  _slowSave = false;

  // What was typed, or opened, while the save ran stays in the form; only
  // a form that still shows exactly what was saved is emptied.
  const untouched = _formState() === before;
  const keepOpen = () => {
    if (editing === null) {
      editing = dream.id;
      setDelBtn(true);
    }
    // The form is ahead of the disk: its draft stays.
    _baseline = null;
    showMode();
    scheduleDraft();
  };
  if (!stored) {
    // The dream stays in memory under its id (and so in the next backup);
    // saving again updates it.
    keepOpen();
    saveState = 'unsaved';
    _paintSaveButtons();
    _tellNotStored(false);
    return;
  }
  vibrate(30);
  if (untouched) {
    const focusWasHere = document.activeElement === document.body || editorEl('hoy-editor-wrap').contains(document.activeElement);
    markSaved();
    _clearForm();
    _setState(created ? '✓ Guardado como sueño nuevo' + (_nightLabel(dream.date) ? ' · ' + _nightLabel(dream.date) : '')
      : '✓ Cambios guardados en «' + (dream.title || 'Sin título') + '»', dream.id);
    _markSavedCard(dream.id);
    if (focusWasHere) focusTitle();
  } else {
    keepOpen();
    saveState = 'unsaved';
    _paintSaveButtons();
  }
}

let _deleting = false;

async function deleteEntry() {
  if (editing === null || _deleting) return;
  _deleting = true;
  try {
    await whenLoaded();
    const id = editing;
    const profile = activeProfile;
    const at = dreams.findIndex((d) => d.id === id);
    const removed = at >= 0 ? dreams.splice(at, 1)[0] : null;
    if (removed && !(await saveDreams({ changed: [], removed: [removed] }))) {
      dreams.splice(Math.min(at, dreams.length), 0, removed);
      _tellNotStored(true);
      return;
    }
    // Another dream opened meanwhile stays open.
    if (editing === id) {
      _clearForm();
      if (saveState === 'unsaved') markNeutral();
    }
    _redrawAfterChange();
    if (removed) {
      showOffer('Sueño borrado', 'Deshacer', () => _undoDelete(removed, at, profile));
      editorEl('ed-offer-btn').focus({ preventScroll: true });
    }
  } finally {
    _deleting = false;
  }
}

// Puts a deleted dream back where it was in the diary, the same record
// with its id and tags, and stores it (the backup follows).
async function _undoDelete(dream, at, profile) {
  await whenLoaded();
  if (profile !== activeProfile || dreams.some((d) => d.id === dream.id)) return;
  dreams.splice(Math.min(at, dreams.length), 0, dream);
  const stored = await saveDreams([dream]);
  if (editing === null && !worthKeeping()) {
    _openDream(dream.id);
    markSaved();
    focusTitle();
  }
  _redrawAfterChange();
  _markSavedCard(dream.id);
  if (!stored) _tellNotStored(false);
}

// ---- The keyboard -----------------------------------------------------------------

// Ctrl+S and Ctrl+Enter save from anywhere in the editor.
editorEl('hoy-editor-wrap').addEventListener('keydown', (ev) => {
  if (ev.isComposing || ev.altKey || !(ev.ctrlKey || ev.metaKey)) return;
  if (ev.key !== 's' && ev.key !== 'S' && ev.key !== 'Enter') return;
  ev.preventDefault();
  // The saved state ignores a second press, unless something was written since.
  if (saveState === 'saving' || (saveState === 'saved' && !worthKeeping())) return;
  saveEntry();
});

// Writing starts in the title whenever Today opens on a new dream.
(() => {
  const hoy = editorEl('hoy');
  let shown = hoy.classList.contains('active');
  new MutationObserver(() => {
    const now = hoy.classList.contains('active');
    if (now && !shown && editing === null) focusTitle();
    shown = now;
  }).observe(hoy, { attributes: true, attributeFilter: ['class'] });
})();

editorEl('hoy-editor-wrap').addEventListener('focusin', _freshNight);

// A control reached by the keyboard is never left under the bar. (Done here
// rather than with scroll padding, which WebKit's WebDriver mis-scrolls by.)
editorEl('hoy-editor-wrap').addEventListener('focusin', (ev) => {
  const bar = editorEl('ed-bar');
  const el = ev.target;
  if (bar.contains(el) || !el.matches(':focus-visible')) return;
  requestAnimationFrame(() => {
    const b = bar.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    const over = r.bottom + 14 - b.top;
    if (over > 0 && r.top < b.bottom && r.height < b.top / 2) editorEl('hoy').scrollTop += over;
  });
});
showMode();
_paintSaveButtons();
// A new dream starts on today's night (the date helpers load after this file).
document.addEventListener('DOMContentLoaded', () => {
  if (editing !== null || editorEl('f-date').value) return;
  _setNight(todayISO(), true);
  _baseline = _formState();
});
