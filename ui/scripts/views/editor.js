// The dream editor on the Today screen: the draft, the form, saving and
// deleting. The form's text lives in its fields; everything else the save
// needs is in the draft below.

let editing = null;
let draftSyms = [];
let draftPeople = [];
let draftOnirico = {};
let draftClar = 0;
let draftImp = 0;
let draftTipo5 = null;
let draftTipo5Mix = [];
let draftPolo = null;
let draftNat = {};

const _byId = (id) => document.getElementById(id);

// How each element looks in the editor: glyph, colour, glow and tint.
const T5_LOOK = {
  paz: { glyph: '◈', color: 'var(--paz)', glow: 'rgba(134,200,212,.35)', tint: 'rgba(134,200,212,.07)' },
  expansion: { glyph: '◉', color: 'var(--exp)', glow: 'rgba(220,180,105,.35)', tint: 'rgba(220,180,105,.07)' },
  poder: { glyph: '♥', color: 'var(--pod)', glow: 'rgba(224,146,143,.35)', tint: 'rgba(224,146,143,.07)' },
  ira: { glyph: '↑', color: 'var(--ira)', glow: 'rgba(143,207,156,.35)', tint: 'rgba(143,207,156,.07)' },
  luzclara: { glyph: '✦', color: 'var(--luz)', glow: 'rgba(230,225,242,.35)', tint: 'rgba(230,225,242,.07)' },
};

// A body goes into the editor, and into storage, only as formatting: no
// scripts, handlers, frames, forms or anything that would act on its own,
// nothing that loads from elsewhere, nothing that could cover the window or
// stand in for one of the page's own controls. No data attributes either:
// the page's controls name the functions they call in them (actions.js), and
// a body is text, never a control. Pasted formatting keeps its weight, slant,
// decoration, alignment and size.
const BODY_SANITIZER = {
  USE_PROFILES: { html: true },
  ALLOW_DATA_ATTR: false,
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'option', 'iframe', 'frame',
    'object', 'embed', 'link', 'meta', 'base', 'audio', 'video', 'source', 'track', 'dialog', 'template',
    'label', 'fieldset', 'output', 'picture', 'svg', 'math'],
  FORBID_ATTR: ['id', 'name', 'contenteditable', 'autofocus', 'tabindex', 'srcset', 'action', 'formaction',
    'for', 'form', 'target', 'background', 'bgcolor', 'color', 'face', 'poster', 'ping', 'popover'],
};
const _SAFE_STYLE = new Set(['font-weight', 'font-style', 'text-decoration', 'text-decoration-line', 'text-align', 'font-size']);

if (window.DOMPurify) {
  DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName !== 'style') return;
    const kept = [];
    for (const decl of String(data.attrValue).split(';')) {
      const at = decl.indexOf(':');
      if (at < 0) continue;
      const prop = decl.slice(0, at).trim().toLowerCase();
      const value = decl.slice(at + 1).trim();
      if (_SAFE_STYLE.has(prop) && /^[-\w\s.,%#]+$/.test(value)) kept.push(prop + ': ' + value);
    }
    if (kept.length) data.attrValue = kept.join('; ');
    else data.keepAttr = false;
  });
  // Images only from the body itself (pasted pictures), never fetched.
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeName === 'IMG' && !/^data:image\/(png|jpe?g|gif|webp);/i.test(node.getAttribute('src') || '')) node.remove();
  });
}

function sanitizeBody(html) {
  return DOMPurify.sanitize(String(html || ''), BODY_SANITIZER);
}

// Without the sanitizer (it failed to load), an opened body is shown as
// text; saved untouched, the stored markup is kept as it was.
let _bodyAsText = null;

function _fillBody(body) {
  const box = _byId('f-body');
  _bodyAsText = null;
  if (window.DOMPurify) {
    box.innerHTML = sanitizeBody(body);
  } else {
    box.textContent = bodyText(body || '');
    _bodyAsText = { body, shown: box.innerHTML };
  }
}

// Pasted or dropped markup is cleaned before it reaches the text.
function _insertTransfer(ev, data) {
  if (!data) return;
  const html = data.getData('text/html');
  const text = data.getData('text/plain');
  if (!html && !text) return;
  ev.preventDefault();
  if (html && window.DOMPurify) document.execCommand('insertHTML', false, sanitizeBody(html));
  else document.execCommand('insertText', false, text || bodyText(html));
}
_byId('f-body').addEventListener('paste', (ev) => _insertTransfer(ev, ev.clipboardData));
_byId('f-body').addEventListener('drop', (ev) => {
  if (ev.dataTransfer && ev.dataTransfer.getData('text/html')) {
    const range = document.caretRangeFromPoint && document.caretRangeFromPoint(ev.clientX, ev.clientY);
    if (range) { const sel = getSelection(); sel.removeAllRanges(); sel.addRange(range); }
    _insertTransfer(ev, ev.dataTransfer);
  }
});

function _emptyDraft() {
  draftSyms = [];
  draftPeople = [];
  draftOnirico = Object.fromEntries(TIPOS_ONIRICOS.map((o) => [o.key, false]));
  draftClar = 0;
  draftImp = 0;
  draftTipo5 = null;
  draftTipo5Mix = [];
  draftPolo = null;
  draftNat = Object.fromEntries(NATURALEZAS.map((n) => [n.key, false]));
}
_emptyDraft();

function renderClassification() {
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
  const f = _byId('f-date');
  f.classList.toggle('is-empty', !f.value);
}

function _setNight(value, auto) {
  _byId('f-date').value = value;
  _autoNight = auto ? value : null;
  _syncNightLook();
}

function _freshNight() {
  const field = _byId('f-date');
  if (editing === null && _autoNight !== null && field.value === _autoNight && _autoNight !== todayISO()) _setNight(todayISO(), true);
}

for (const type of ['input', 'change']) {
  _byId('f-date').addEventListener(type, () => {
    if (_byId('f-date').value !== _autoNight) _autoNight = null;
    _syncNightLook();
  });
}
_syncNightLook();

// ---- Formatting --------------------------------------------------------------

function execCmd(command, value) {
  const body = _byId('f-body');
  body.focus();
  document.execCommand(command, false, value === undefined ? null : value);
  body.focus();
}

// The size selector applies its choice and shows "Tamaño" again.
function fmtSize(select) {
  if (select.value) execCmd('fontSize', select.value);
  select.value = '';
}

// The formatting bar is one stop of the Tab key; the arrows, Home and End
// move between its controls, and it remembers the last one used.
(() => {
  const bar = document.querySelector('#hoy-editor-wrap .fmt-bar');
  const items = () => [...bar.querySelectorAll('button, select')];
  const rove = (current) => items().forEach((el) => { el.tabIndex = el === current ? 0 : -1; });
  rove(items()[0]);
  // A click on a button leaves the selection in the text where it was.
  bar.addEventListener('mousedown', (ev) => { if (ev.target.closest('button')) ev.preventDefault(); });
  bar.addEventListener('focusin', (ev) => { if (items().includes(ev.target)) rove(ev.target); });
  bar.addEventListener('keydown', (ev) => {
    const list = items();
    const at = list.indexOf(document.activeElement);
    if (at < 0 || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: list.length - 1 }[ev.key];
    if (to === undefined) return;
    ev.preventDefault();
    list[(to + list.length) % list.length].focus();
  });
})();

// ---- Save and delete buttons -------------------------------------------------

// neutral · unsaved · saving · saved. Saved lasts 2000 ms unless typing ends it.
// A save that takes a while (a very large diary) says so after a moment;
// a quick one never flashes the word.
let _saveState = 'neutral';
let _savedTimer = null;
let _slowSave = false;

// Where nothing can be kept on disk, "saved" says for how long.
const _savedLabel = () => (storage.backend === 'memory' ? '✓ Guardado hasta cerrar' : '✓ Guardado');

function _paintSaveButtons() {
  const label = _saveState === 'saved' ? _savedLabel()
    : _saveState === 'saving' && _slowSave ? 'Guardando…' : 'Guardar sueño';
  for (const id of ['save-btn-main', 'save-btn-narrow']) {
    const b = _byId(id);
    if (!b) continue;
    b.textContent = label;
    b.classList.toggle('unsaved', _saveState === 'unsaved');
    b.classList.toggle('saved', _saveState === 'saved');
    b.classList.toggle('saving', _saveState === 'saving');
    b.disabled = _saveState === 'saved' || _saveState === 'saving';
    if (_saveState === 'saved' && storage.backend === 'memory') b.title = 'Este dispositivo no deja guardar el diario: se conserva hasta que cierres Velune.';
    else b.title = 'Guardar sueño (Ctrl+S)';
  }
}

function markUnsaved() {
  if (_saveState === 'saving') return;
  _saveState = 'unsaved';
  _paintSaveButtons();
}

function markSaved() {
  _saveState = 'saved';
  _paintSaveButtons();
  clearTimeout(_savedTimer);
  _savedTimer = setTimeout(() => {
    if (_saveState === 'saved') {
      _saveState = 'neutral';
      _paintSaveButtons();
    }
  }, 2000);
}

// A blank form has nothing waiting to be saved.
function _markNeutral() {
  if (_saveState !== 'unsaved') return;
  _saveState = 'neutral';
  _paintSaveButtons();
}

function setDelBtn(show) {
  for (const id of ['del-btn', 'del-btn-narrow']) {
    const b = _byId(id);
    if (b) b.hidden = !show;
  }
}

// ---- Rows of choices -----------------------------------------------------------
//
// Each row of the classification is one stop of the Tab key, as the
// formatting bar is: the arrows, Home and End move inside it, and Tab goes
// on to the next row. The stop is the choice last visited, or the first one
// pressed.

function _rove(row) {
  if (!row) return;
  const items = [...row.querySelectorAll('button')];
  if (!items.length) return;
  let current = items.indexOf(document.activeElement);
  if (current < 0) {
    const pressed = items.findIndex((b) => b.getAttribute('aria-pressed') === 'true');
    current = row.__rove !== undefined ? Math.min(row.__rove, items.length - 1) : Math.max(pressed, 0);
  }
  row.__rove = current;
  items.forEach((b, i) => {
    const stop = i === current ? '0' : '-1';
    if (b.getAttribute('tabindex') !== stop) b.setAttribute('tabindex', stop);
  });
}

(() => {
  const panel = document.querySelector('#hoy-editor-wrap .ed-panel');
  panel.addEventListener('focusin', (ev) => {
    const row = ev.target.closest('[data-rove]');
    if (row) _rove(row);
  });
  panel.addEventListener('keydown', (ev) => {
    const row = ev.target.closest('[data-rove]');
    if (!row || ev.target.tagName !== 'BUTTON' || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    const items = [...row.querySelectorAll('button')];
    const at = items.indexOf(ev.target);
    const to = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[ev.key];
    if (at < 0 || to === undefined) return;
    ev.preventDefault();
    items[(to + items.length) % items.length].focus();
  });
})();

// ---- Clarity and impact --------------------------------------------------------

function _segHTML(labels, current, setter) {
  return labels.map((label, i) =>
    '<button type="button" class="seg-btn" aria-pressed="' + (i === current) + '" data-action="' + setter + '" ' + argsAttr(i) + '>' +
    esc(label) + '</button>').join('');
}

function renderSeg() {
  setHTML(_byId('clar-row'), _segHTML(CLAR, draftClar, 'setClar'));
  setHTML(_byId('imp-row'), _segHTML(IMP, draftImp, 'setImp'));
  _rove(_byId('clar-row'));
  _rove(_byId('imp-row'));
}

function setClar(i) { draftClar = i; renderSeg(); _changed(); }
function setImp(i) { draftImp = i; renderSeg(); _changed(); }

// ---- The five elements ---------------------------------------------------------

function setTipo5(key) {
  const at = draftTipo5Mix.indexOf(key);
  if (at >= 0) draftTipo5Mix.splice(at, 1);
  else draftTipo5Mix.push(key);
  if (draftTipo5Mix.length !== 1) draftPolo = null;
  draftTipo5 = draftTipo5Mix[0] || null;
  renderTipo5();
  _changed();
}

function setPolo(polo) {
  draftPolo = draftPolo === polo ? null : polo;
  renderTipo5();
  _changed();
}

function renderTipo5() {
  setHTML(_byId('t5-row'), TIPOS5.map((t) => {
    const look = T5_LOOK[t.key];
    const on = draftTipo5Mix.includes(t.key);
    const style = on
      ? 'background:' + look.tint + ';border-color:' + look.color + ';color:' + look.color +
        ';box-shadow:0 0 12px ' + look.glow + ',inset 0 0 10px ' + look.glow
      : '';
    const glyphStyle = on ? ' style="text-shadow:0 0 8px ' + look.color + '"' : '';
    return '<button type="button" class="t5-btn" aria-pressed="' + on + '" style="' + style + '"' +
      ' title="' + esc(t.element + ' · chakra ' + t.chakra) + '" data-action="setTipo5" ' + argsAttr(t.key) + '>' +
      '<span class="t5-glyph"' + glyphStyle + '>' + look.glyph + '</span><span class="t5-name">' + esc(t.name) + '</span></button>';
  }).join(''));
  _rove(_byId('t5-row'));

  const chosen = draftTipo5Mix.map(t5).filter(Boolean);
  const polo = _byId('t5-polo');
  const info = _byId('t5-info');
  if (chosen.length === 0) {
    setHTML(polo, '');
    setHTML(info, '');
  } else if (chosen.length === 1) {
    const t = chosen[0];
    const look = T5_LOOK[t.key];
    setHTML(polo, '<div class="polo-row" role="toolbar" aria-label="Polaridad" data-rove>' +
      '<button type="button" class="polo-btn pura" aria-pressed="' + (draftPolo === 'pura') + '" data-action="setPolo" ' + argsAttr('pura') + '>✦ Cualidad pura</button>' +
      '<button type="button" class="polo-btn bloqueo" aria-pressed="' + (draftPolo === 'bloqueo') + '" data-action="setPolo" ' + argsAttr('bloqueo') + '>↔ Bloqueo kármico</button>' +
      '</div>');
    _rove(polo.firstElementChild);
    let quality;
    if (draftPolo === 'pura') quality = '<div>' + esc(t.pura) + '</div>';
    else if (draftPolo === 'bloqueo') quality = '<div>' + esc(t.bloqueo) + '</div>';
    else quality = '<div>' + esc(t.pura) + '</div><div class="t5-block">↔ ' + esc(t.bloqueo) + '</div>';
    setHTML(info, '<div class="t5-card" style="border-left-color:' + look.color + ';background:' + look.tint + '">' +
      '<div class="t5-card-head" style="color:' + look.color + '">' + esc(t.element + ' · chakra ' + t.chakra) + '</div>' +
      quality + '<div class="t5-purpose" style="color:' + look.color + '">' + esc(t.proposito) + '</div></div>');
  } else {
    setHTML(polo, '<div class="t5-mix">✦ Mezcla de ' + chosen.length +
      ' elementos — cada sueño puede llevar varias energías a la vez.</div>');
    setHTML(info, chosen.map((t) => {
      const look = T5_LOOK[t.key];
      return '<div class="t5-card" style="border-left-color:' + look.color + ';background:' + look.tint + '">' +
        '<div class="t5-card-head" style="color:' + look.color + '">' +
        esc(look.glyph + ' ' + t.name + ' · ' + t.element + ' · chakra ' + t.chakra) + '</div>' +
        '<div>' + esc(t.pura) + '</div><div class="t5-block">↔ ' + esc(t.bloqueo) + '</div></div>';
    }).join(''));
  }
}

// ---- Natures and experience kinds ---------------------------------------------

function toggleNat(key) {
  draftNat[key] = !draftNat[key];
  renderNature();
  _changed();
}

function toggleOnirico(key) {
  draftOnirico[key] = !draftOnirico[key];
  renderOnirico();
  _changed();
}

function renderNature() {
  setHTML(_byId('nat-row'), NATURALEZAS.map((n) =>
    '<button type="button" class="chip-btn' + (n.cls ? ' ' + n.cls : '') + '" aria-pressed="' + Boolean(draftNat[n.key]) + '"' +
    ' data-action="toggleNat" ' + argsAttr(n.key) + '>' + n.icon + '<span>' + esc(n.label) + '</span></button>').join(''));
  _rove(_byId('nat-row'));
}

function renderOnirico() {
  setHTML(_byId('onirico-row'), TIPOS_ONIRICOS.map((o) => {
    const on = Boolean(draftOnirico[o.key]);
    const style = on ? ' style="color:' + o.fg + ';background:' + o.bg + ';border-color:' + o.bd + '"' : '';
    return '<button type="button" class="chip-btn" aria-pressed="' + on + '"' + style +
      ' data-action="toggleOnirico" ' + argsAttr(o.key) + '>' + o.icon + '<span>' + esc(o.label) + '</span></button>';
  }).join(''));
  _rove(_byId('onirico-row'));
}

// ---- Symbols and people ----------------------------------------------------------

const _lower = (s) => String(s ?? '').toLowerCase();
const _hasTag = (tags, name) => tags.some((t) => _lower(t) === _lower(name));

// Library entries matching the add field, tagged ones first, library order kept.
function _paletteEntries(library, tags, fieldId) {
  const q = _lower(_byId(fieldId).value).trim();
  const shown = library.filter((e) => !q || _lower(e.name).includes(q) || _hasTag(tags, e.name));
  return [...shown.filter((e) => _hasTag(tags, e.name)), ...shown.filter((e) => !_hasTag(tags, e.name))];
}

function renderPalette() {
  setHTML(_byId('sym-palette'), _paletteEntries(symbols, draftSyms, 'f-sym').map((s) =>
    '<button type="button" class="chip-btn" aria-pressed="' + _hasTag(draftSyms, s.name) + '"' +
    ' data-action="toggleDraftSym" ' + argsAttr(s.name) + '>' + esc(s.name) +
    (s.evoc ? '<span class="chip-star" aria-hidden="true">✦</span>' : '') + '</button>').join(''));
  _rove(_byId('sym-palette'));
}

function renderPersonPalette() {
  const box = _byId('person-palette');
  box.classList.add('people');
  setHTML(box, _paletteEntries(people, draftPeople, 'f-person').map((p) =>
    '<button type="button" class="chip-btn" aria-pressed="' + _hasTag(draftPeople, p.name) + '"' +
    ' data-action="toggleDraftPerson" ' + argsAttr(p.name) + '>' + esc(p.name) + '</button>').join(''));
  _rove(box);
}

function _toggleTag(tags, name) {
  const at = tags.findIndex((t) => _lower(t) === _lower(name));
  if (at >= 0) tags.splice(at, 1);
  else tags.push(name);
}

function toggleDraftSym(name) {
  _toggleTag(draftSyms, name);
  renderPalette();
  _changed();
}

function toggleDraftPerson(name) {
  _toggleTag(draftPeople, name);
  renderPersonPalette();
  _changed();
}

// The add field under a palette: a name new to the library joins it (and is
// stored); the draft is tagged with the name as typed unless already there.
function _addFromField(fieldId, find, addToLibrary, tags, render) {
  const field = _byId(fieldId);
  const name = field.value.trim();
  if (!name) return;
  if (!find(name)) addToLibrary(name);
  if (!_hasTag(tags, name)) tags.push(name);
  field.value = '';
  render();
  _changed();
}

async function addSymFromInput() {
  await whenLoaded();
  _addFromField('f-sym', findSym, (name) => {
    upsertSymbol(name, '', 'custom');
    saveSymbols();
  }, draftSyms, renderPalette);
}

async function addPersonFromInput() {
  await whenLoaded();
  _addFromField('f-person', findPerson, (name) => {
    people.push({ name, source: 'custom' });
    savePeople();
  }, draftPeople, renderPersonPalette);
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

function _showMode() {
  const d = _openDreamRecord();
  const label = d ? _editLabel(d) : '';
  _byId('ed-mode').hidden = !d;
  _byId('ed-mode-text').textContent = label;
  _byId('hoy-editor-wrap').classList.toggle('is-editing', Boolean(d));
  _setState(d ? label : 'Sueño nuevo');
}

// The bar's line: what the editor holds, or what was just done, with an
// optional way on ("Ver en el diario").
let _stateIsNews = false;

function _setState(text, showId) {
  _byId('ed-state').textContent = text;
  const link = _byId('ed-state-link');
  link.hidden = !showId;
  if (showId) link.setAttribute('data-args', JSON.stringify([showId]));
  _stateIsNews = Boolean(showId);
}

// An offer to take something back, for a while (or until answered, with
// |stays|); it waits while the pointer or the keyboard is on it.
const OFFER_MS = 12000;
let _offer = null;

function _showOffer(text, label, run, stays = false) {
  _hideOffer();
  _offer = { run, timer: null, stays };
  _byId('ed-offer-text').textContent = text;
  _byId('ed-offer-btn').textContent = label;
  _byId('ed-offer').hidden = false;
  _byId('ed-state-box').hidden = true;
  _armOffer();
}

function _armOffer() {
  if (!_offer || _offer.stays) return;
  clearTimeout(_offer.timer);
  _offer.timer = setTimeout(_hideOffer, OFFER_MS);
}

function _hideOffer() {
  if (!_offer) return;
  clearTimeout(_offer.timer);
  _offer = null;
  const box = _byId('ed-offer');
  const hadFocus = box.contains(document.activeElement);
  box.hidden = true;
  _byId('ed-state-box').hidden = false;
  if (hadFocus) _focusTitle();
}

function runOffer() {
  const o = _offer;
  _hideOffer();
  if (o) o.run();
}

(() => {
  const box = _byId('ed-offer');
  const hold = () => { if (_offer) clearTimeout(_offer.timer); };
  const release = () => { if (!box.matches(':hover') && !box.contains(document.activeElement)) _armOffer(); };
  box.addEventListener('mouseenter', hold);
  box.addEventListener('focusin', hold);
  box.addEventListener('mouseleave', release);
  box.addEventListener('focusout', () => setTimeout(release, 0));
})();

function _focusTitle(preventScroll = false) {
  _byId('f-title').focus({ preventScroll });
}

// ---- The form as a record ----------------------------------------------------------

// Everything the form holds, to tell whether it changed.
function _formState() {
  return JSON.stringify([editing, _byId('f-title').value, _byId('f-body').innerHTML, _byId('f-date').value,
    draftSyms, draftPeople, draftOnirico, draftClar, draftImp, draftTipo5Mix, draftPolo, draftNat]);
}

// The form as it was when opened, emptied or saved; null once it can no
// longer be told apart (after a save that did not reach the disk).
let _baseline = null;

function _hasContent() {
  const body = _byId('f-body');
  return Boolean(_byId('f-title').value.trim() || body.textContent.trim() || body.querySelector('img') ||
    draftSyms.length || draftPeople.length || draftTipo5Mix.length || draftPolo || draftClar || draftImp ||
    Object.values(draftNat).some(Boolean) || Object.values(draftOnirico).some(Boolean));
}

// Whether the form holds something that is in no stored dream yet.
function _worthKeeping() {
  if (_baseline !== null && _formState() === _baseline) return false;
  return editing !== null || _hasContent();
}

function _draftRecord() {
  return {
    v: 1, editing, title: _byId('f-title').value, date: _byId('f-date').value, body: _byId('f-body').innerHTML,
    syms: [...draftSyms], personajes: [...draftPeople], onirico: { ...draftOnirico }, nat: { ...draftNat },
    claridad: draftClar, impacto: draftImp, tipo5mix: [...draftTipo5Mix], polo: draftPolo, at: Date.now(),
  };
}

const _strings = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
const _rating = (v) => (Number.isInteger(v) && v >= 0 && v <= 3 ? v : 0);

// Puts a record made by _draftRecord back into the form: into the stored
// dream it edits when that is still in the diary, else into a new one.
// Returns whether it went into the dream it was made for.
function _applyRecord(rec) {
  const id = typeof rec.editing === 'string' && dreams.some((d) => d.id === rec.editing) ? rec.editing : null;
  if (id !== null) _openDream(id);
  else _resetForm();
  _byId('f-title').value = typeof rec.title === 'string' ? rec.title : '';
  if (typeof rec.date === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(rec.date)) _setNight(rec.date, false);
  _fillBody(typeof rec.body === 'string' ? rec.body : '');
  draftSyms = _strings(rec.syms);
  draftPeople = _strings(rec.personajes);
  draftOnirico = Object.fromEntries(TIPOS_ONIRICOS.map((o) => [o.key, Boolean(rec.onirico && rec.onirico[o.key] === true)]));
  draftNat = Object.fromEntries(NATURALEZAS.map((n) => [n.key, Boolean(rec.nat && rec.nat[n.key] === true)]));
  draftClar = _rating(rec.claridad);
  draftImp = _rating(rec.impacto);
  draftTipo5Mix = [...new Set(_strings(rec.tipo5mix).filter((k) => t5(k)))];
  draftTipo5 = draftTipo5Mix[0] || null;
  draftPolo = draftTipo5Mix.length === 1 && (rec.polo === 'pura' || rec.polo === 'bloqueo') ? rec.polo : null;
  renderClassification();
  _showMode();
  return id !== null || rec.editing === null || rec.editing === undefined;
}

// ---- The draft on disk ------------------------------------------------------------------
//
// What the form holds that no stored dream has yet is written under the
// profile's draft key at most about once a second while the person works,
// and dropped once it is saved or discarded. The profile it belongs to is
// the one the form was filled in.

let _formProfile = null;
let _draftReady = false;   // the stored draft was read (and offered back)
let _draftOnDisk = false;
let _draftText = null;     // the last record written, to skip repeats
let _draftTimer = null;
let _lastDraftWrite = 0;

// Something in the form changed at the person's hand.
function _changed() {
  if (_stateIsNews) _showMode();
  _scheduleDraft();
}

function _scheduleDraft() {
  if (!_draftReady || _draftTimer) return;
  _draftTimer = setTimeout(_persistDraft, Math.max(250, _lastDraftWrite + 1000 - Date.now()));
}

function _persistDraft() {
  clearTimeout(_draftTimer);
  _draftTimer = null;
  if (!_draftReady || _formProfile === null) return;
  const profile = _formProfile;
  if (_worthKeeping()) {
    const rec = _draftRecord();
    const text = JSON.stringify({ ...rec, at: 0 });
    if (_draftOnDisk && text === _draftText) return;
    _draftText = text;
    _draftOnDisk = true;
    _lastDraftWrite = Date.now();
    writeDraft(profile, rec).then((ok) => { if (!ok && _draftText === text) _draftText = null; });
  } else if (_draftOnDisk) {
    // Never while a save is on its way to the disk: until it is there, the
    // draft is the only copy.
    if (_saveState === 'saving') {
      _scheduleDraft();
      return;
    }
    _draftOnDisk = false;
    _draftText = null;
    dropDraft(profile);
  }
}

for (const id of ['f-title', 'f-body', 'f-date']) _byId(id).addEventListener('input', _changed);

// Whatever is pending goes to the database when the page is put away (the
// window closed or hidden); the program waits for it before it closes.
function _keepAtClose() {
  if (!_draftReady || _formProfile === null || !_worthKeeping()) return;
  const rec = _draftRecord();
  if (_draftOnDisk && _draftTimer === null && JSON.stringify({ ...rec, at: 0 }) === _draftText) return;
  _persistDraft();
}
window.addEventListener('pagehide', _keepAtClose);
// Asked by the program before it closes the window, which waits (a short
// while at most) for the draft to be on disk.
window.__veluneBeforeClose = async () => {
  _keepAtClose();
  await draftSettled();
  return true;
};
document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') _keepAtClose(); });
// The database came back empty under the page: the draft is written again.
storage.onReset(() => {
  _draftOnDisk = false;
  _draftText = null;
  _scheduleDraft();
});

// A new dream's draft that matches a stored dream was saved just before the
// program stopped, and is not offered again.
function _alreadyStored(rec) {
  if (rec.editing !== null && rec.editing !== undefined) return false;
  const title = _byId('f-title').value.trim();
  const body = _bodyToStore();
  const date = _byId('f-date').value;
  return dreams.some((d) => d.title === title && d.date === date && dreamBody(d) === body &&
    JSON.stringify(_strings(d.syms)) === JSON.stringify(draftSyms));
}

const _RESTORED = {
  fresh: 'Hemos recuperado el sueño que estabas escribiendo. Aún no está guardado.',
  edit: 'Hemos recuperado los cambios que no habías guardado en este sueño.',
  lost: 'Hemos recuperado lo que estabas escribiendo. El sueño que editabas ya no está en el diario: se guardará como uno nuevo.',
};

function _showRestored(text) {
  _byId('ed-restored').hidden = !text;
  _byId('ed-restored-text').textContent = text || '';
}

// Reads the profile's draft back into the form, with a line saying so.
async function _restoreDraft(profile) {
  const rec = await readDraft(profile);
  if (activeProfile !== profile || _formProfile !== profile || _draftReady) return;
  _draftReady = true;
  if (rec) {
    _draftOnDisk = true;
    if (_worthKeeping() || _saveState === 'saving') {
      // Written on before the draft was read: both are kept, one in the form.
      _showOffer('Tenías un borrador sin guardar', 'Recuperarlo', () => _bringBack(rec, profile), true);
    } else {
      const intoItsDream = _applyRecord(rec);
      if (!_worthKeeping() || _alreadyStored(rec)) {
        _resetForm();
      } else {
        _showRestored(rec.editing === null || rec.editing === undefined ? _RESTORED.fresh : intoItsDream ? _RESTORED.edit : _RESTORED.lost);
        markUnsaved();
      }
    }
  }
  _scheduleDraft();
  if (document.activeElement === document.body && _byId('hoy').classList.contains('active')) _focusTitle();
}

// A record taken out of the form (discarded, or set aside by opening
// another dream) comes back; what the form holds then is set aside in turn.
function _bringBack(rec, profile) {
  if (profile !== activeProfile) return;
  _setAside('Borrador sin guardar apartado');
  _applyRecord(rec);
  markUnsaved();
  _changed();
  _focusTitle();
}

// Takes what the form holds out of it, offering it back for a while.
function _setAside(text) {
  if (!_worthKeeping()) return false;
  const rec = _draftRecord();
  const profile = _formProfile;
  _showOffer(text, 'Deshacer', () => _bringBack(rec, profile));
  return true;
}

// Another profile: the form's draft stays with the profile it was written
// in, and the new profile's own draft, if any, comes back.
listenToDreams((touched) => {
  if (touched === null && _formProfile !== null && activeProfile !== _formProfile) _profileChanged();
});

function _profileChanged() {
  const old = _formProfile;
  clearTimeout(_draftTimer);
  _draftTimer = null;
  if (_draftReady) _keepDraftOf(old, _worthKeeping() ? _draftRecord() : null, _draftOnDisk);
  _formProfile = activeProfile;
  _draftReady = false;
  _draftOnDisk = false;
  _draftText = null;
  _hideOffer();
  _resetForm();
  if (_saveState === 'unsaved') _markNeutral();
  const profile = activeProfile;
  whenLoaded().then(() => { if (_formProfile === profile) _restoreDraft(profile); });
}

// The profile locks: what the form holds goes into its draft, sealed, and
// leaves the page; it comes back once the profile is opened again.
async function editorLocking(profile) {
  if (_formProfile !== profile) return;
  clearTimeout(_draftTimer);
  _draftTimer = null;
  if (_draftReady && _worthKeeping()) await writeDraft(profile, _draftRecord());
  _draftReady = false;
  _draftOnDisk = false;
  _draftText = null;
  _hideOffer();
  // The add fields keep their text across dreams, not across a lock.
  _byId('f-sym').value = '';
  _byId('f-person').value = '';
  _resetForm();
  if (_saveState === 'unsaved') _markNeutral();
}

function editorUnlocked(profile) {
  if (_formProfile === null || _formProfile === profile) {
    _formProfile = profile;
    if (!_draftReady) _restoreDraft(profile);
  }
}

async function _keepDraftOf(profile, rec, onDisk) {
  // A profile deleted a moment ago takes its draft with it.
  let exists = profile === 'default';
  if (!exists) {
    try {
      exists = (await getProfileList()).includes(profile) || Boolean(await storage.get(profileKey('symbols', profile)));
    } catch (e) {
      exists = true;
    }
  }
  if (!exists) return dropDraft(profile);
  if (rec) return writeDraft(profile, rec);
  if (onDisk) return dropDraft(profile);
  return true;
}

// The first load: the form belongs to the profile that loaded.
whenLoaded().then(() => {
  if (_formProfile !== null) return;
  _formProfile = activeProfile;
  _restoreDraft(activeProfile);
});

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
  _byId('f-title').value = d.title || '';
  _fillBody(dreamBody(d));
  draftSyms = [...r.syms];
  draftPeople = [...r.personajes];
  draftOnirico = Object.fromEntries(TIPOS_ONIRICOS.map((o) => [o.key, r[o.key]]));
  draftNat = Object.fromEntries(NATURALEZAS.map((n) => [n.key, r[n.key]]));
  draftClar = r.claridad;
  draftImp = r.impacto;
  draftTipo5 = r.tipo5;
  draftTipo5Mix = [...r.tipo5mix];
  draftPolo = r.polo;
  _byId('f-sym').value = '';
  _byId('f-person').value = '';
  renderClassification();
  _baseline = _formState();
  _showRestored(null);
  _showMode();
  return d;
}

function openEditor(id) {
  if (!dreams.some((x) => x.id === id)) return;
  // What the form held unsaved is offered back for a while.
  _setAside('Borrador sin guardar apartado');
  _openDream(id);
  if (!_listening) {
    _listening = true;
    _byId('f-title').addEventListener('input', markUnsaved);
    _byId('f-body').addEventListener('input', markUnsaved);
  }
  markSaved();
  _scheduleDraft();
  if (!_byId('hoy').classList.contains('active')) go('hoy');
  _focusTitle(true);
  const screen = _byId('hoy');
  const wrap = _byId('hoy-editor-wrap');
  const top = wrap.getBoundingClientRect().top - screen.getBoundingClientRect().top + screen.scrollTop;
  screen.scrollTo({ top: Math.max(0, top - 12), behavior: 'smooth' });
}

// An empty new form on today's night; the add fields keep their text.
function _resetForm() {
  editing = null;
  setDelBtn(false);
  _byId('f-title').value = '';
  _byId('f-body').innerHTML = '';
  _bodyAsText = null;
  _setNight(todayISO(), true);
  _emptyDraft();
  renderClassification();
  _baseline = _formState();
  _showRestored(null);
  _showMode();
}

// Empties the form for the next dream, and lets the draft on disk follow.
function _clearForm() {
  _resetForm();
  _scheduleDraft();
}

// "Nuevo sueño" (and Escape): leaves the open dream for a blank form. Its
// unsaved changes, if any, can be taken back for a while.
function newEntry() {
  // A new dream is already blank: Escape while writing it does nothing.
  if (editing === null) return;
  _setAside('Cambios sin guardar descartados');
  _clearForm();
  if (_saveState !== 'saving') {
    clearTimeout(_savedTimer);
    _saveState = 'neutral';
    _paintSaveButtons();
  }
  _focusTitle();
}

// "Descartar" on a recovered draft: the form goes back to the stored dream,
// or to a blank one; the draft can be taken back for a while.
function discardDraft() {
  const kept = _setAside('Borrador descartado');
  const id = editing;
  if (kept) {
    if (id !== null && dreams.some((d) => d.id === id)) {
      _openDream(id);
      markSaved();
    } else {
      _resetForm();
      _markNeutral();
    }
  }
  _showRestored(null);
  _scheduleDraft();
  _focusTitle();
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
function _bodyToStore() {
  const box = _byId('f-body');
  if (_bodyAsText && editing !== null && box.innerHTML === _bodyAsText.shown) return String(_bodyAsText.body || '').trim();
  const html = box.innerHTML.trim();
  return window.DOMPurify && html ? sanitizeBody(html).trim() : html;
}

// The dream just saved or brought back is marked in "Sueños recientes" for
// a moment.
let _justSaved = null;

function _markSavedCard(id) {
  _justSaved = { id, until: Date.now() + 6000 };
  _applySavedMark();
  setTimeout(_applySavedMark, 6100);
}

function _applySavedMark() {
  const list = _byId('hoy-list');
  if (!list) return;
  const id = _justSaved && Date.now() < _justSaved.until ? _justSaved.id : null;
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
    _byId('search').value = '';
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
    setTimeout(() => card.classList.remove('just-saved'), 6000);
    card.scrollIntoView({ block: 'nearest' });
    card.focus({ preventScroll: true });
  };
  requestAnimationFrame(find);
}

async function saveEntry() {
  if (_saveState === 'saving') return;
  const previous = _saveState;
  _saveState = 'saving';
  _slowSave = false;
  await whenLoaded();
  _freshNight();
  const body = _bodyToStore();
  const title = _byId('f-title').value.trim();
  if (!body && !title) {
    _saveState = previous;
    return;
  }
  const fields = {
    date: _byId('f-date').value || todayISO(),
    title,
    body,
    syms: [...draftSyms],
    personajes: [...draftPeople],
    claridad: draftClar,
    impacto: draftImp,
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
  const slow = setTimeout(() => { _slowSave = true; _paintSaveButtons(); }, 250);
  // What the save writes is decided at once; the card and the counts show
  // while the disk finishes (the dream is in the diary either way).
  const saving = saveDreams([dream]);
  _redrawAfterChange();
  const stored = await saving;
  clearTimeout(slow);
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
    _showMode();
    _scheduleDraft();
  };
  if (!stored) {
    // The dream stays in memory under its id (and so in the next backup);
    // saving again updates it.
    keepOpen();
    _saveState = 'unsaved';
    _paintSaveButtons();
    _tellNotStored(false);
    return;
  }
  vibrate(30);
  if (untouched) {
    const focusWasHere = document.activeElement === document.body || _byId('hoy-editor-wrap').contains(document.activeElement);
    markSaved();
    _clearForm();
    _setState(created ? '✓ Guardado como sueño nuevo' + (_nightLabel(dream.date) ? ' · ' + _nightLabel(dream.date) : '')
      : '✓ Cambios guardados en «' + (dream.title || 'Sin título') + '»', dream.id);
    _markSavedCard(dream.id);
    if (focusWasHere) _focusTitle();
  } else {
    keepOpen();
    _saveState = 'unsaved';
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
      if (_saveState === 'unsaved') _markNeutral();
    }
    _redrawAfterChange();
    if (removed) {
      _showOffer('Sueño borrado', 'Deshacer', () => _undoDelete(removed, at, profile));
      _byId('ed-offer-btn').focus({ preventScroll: true });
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
  if (editing === null && !_worthKeeping()) {
    _openDream(dream.id);
    markSaved();
    _focusTitle();
  }
  _redrawAfterChange();
  _markSavedCard(dream.id);
  if (!stored) _tellNotStored(false);
}

// ---- The keyboard -----------------------------------------------------------------

// Ctrl+S and Ctrl+Enter save from anywhere in the editor.
_byId('hoy-editor-wrap').addEventListener('keydown', (ev) => {
  if (ev.isComposing || ev.altKey || !(ev.ctrlKey || ev.metaKey)) return;
  if (ev.key !== 's' && ev.key !== 'S' && ev.key !== 'Enter') return;
  ev.preventDefault();
  // The saved state ignores a second press, unless something was written since.
  if (_saveState === 'saving' || (_saveState === 'saved' && !_worthKeeping())) return;
  saveEntry();
});

// Writing starts in the title whenever Today opens on a new dream.
(() => {
  const hoy = _byId('hoy');
  let shown = hoy.classList.contains('active');
  new MutationObserver(() => {
    const now = hoy.classList.contains('active');
    if (now && !shown && editing === null) _focusTitle();
    shown = now;
  }).observe(hoy, { attributes: true, attributeFilter: ['class'] });
})();

_byId('hoy-editor-wrap').addEventListener('focusin', _freshNight);

// A control reached by the keyboard is never left under the bar. (Done here
// rather than with scroll padding, which WebKit's WebDriver mis-scrolls by.)
_byId('hoy-editor-wrap').addEventListener('focusin', (ev) => {
  const bar = _byId('ed-bar');
  const el = ev.target;
  if (bar.contains(el) || !el.matches(':focus-visible')) return;
  requestAnimationFrame(() => {
    const b = bar.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    const over = r.bottom + 14 - b.top;
    if (over > 0 && r.top < b.bottom && r.height < b.top / 2) _byId('hoy').scrollTop += over;
  });
});
_showMode();
_paintSaveButtons();
// A new dream starts on today's night (the date helpers load after this file).
document.addEventListener('DOMContentLoaded', () => {
  if (editing !== null || _byId('f-date').value) return;
  _setNight(todayISO(), true);
  _baseline = _formState();
});
