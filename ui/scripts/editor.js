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
// stand in for one of the page's own controls. Pasted formatting keeps its
// weight, slant, decoration, alignment and size.
const BODY_SANITIZER = {
  USE_PROFILES: { html: true },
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

function _renderClassification() {
  renderSeg();
  renderTipo5();
  renderNature();
  renderOnirico();
  renderPalette();
  renderPersonPalette();
}

// The night field draws today's date faintly while it is empty.
function _syncNightLook() {
  const f = _byId('f-date');
  f.classList.toggle('is-empty', !f.value);
}
_byId('f-date').addEventListener('input', _syncNightLook);
_byId('f-date').addEventListener('change', _syncNightLook);
_syncNightLook();

// ---- Formatting --------------------------------------------------------------

function execCmd(command, value) {
  const body = _byId('f-body');
  body.focus();
  document.execCommand(command, false, value === undefined ? null : value);
  body.focus();
}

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
    else b.removeAttribute('title');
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

function setDelBtn(show) {
  for (const id of ['del-btn', 'del-btn-narrow']) {
    const b = _byId(id);
    if (b) b.hidden = !show;
  }
}

// ---- Clarity and impact --------------------------------------------------------

function _segHTML(labels, current, setter) {
  return labels.map((label, i) =>
    '<button type="button" class="seg-btn" aria-pressed="' + (i === current) + '" onclick="' + setter + '(' + i + ')">' +
    esc(label) + '</button>').join('');
}

function renderSeg() {
  setHTML(_byId('clar-row'), _segHTML(CLAR, draftClar, 'setClar'));
  setHTML(_byId('imp-row'), _segHTML(IMP, draftImp, 'setImp'));
}

function setClar(i) { draftClar = i; renderSeg(); }
function setImp(i) { draftImp = i; renderSeg(); }

// ---- The five elements ---------------------------------------------------------

function setTipo5(key) {
  const at = draftTipo5Mix.indexOf(key);
  if (at >= 0) draftTipo5Mix.splice(at, 1);
  else draftTipo5Mix.push(key);
  if (draftTipo5Mix.length !== 1) draftPolo = null;
  draftTipo5 = draftTipo5Mix[0] || null;
  renderTipo5();
}

function setPolo(polo) {
  draftPolo = draftPolo === polo ? null : polo;
  renderTipo5();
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
      ' title="' + esc(t.element + ' · chakra ' + t.chakra) + '" onclick="setTipo5(\'' + t.key + '\')">' +
      '<span class="t5-glyph"' + glyphStyle + '>' + look.glyph + '</span><span class="t5-name">' + esc(t.name) + '</span></button>';
  }).join(''));

  const chosen = draftTipo5Mix.map(t5).filter(Boolean);
  const polo = _byId('t5-polo');
  const info = _byId('t5-info');
  if (chosen.length === 0) {
    setHTML(polo, '');
    setHTML(info, '');
  } else if (chosen.length === 1) {
    const t = chosen[0];
    const look = T5_LOOK[t.key];
    setHTML(polo, '<div class="polo-row">' +
      '<button type="button" class="polo-btn pura" aria-pressed="' + (draftPolo === 'pura') + '" onclick="setPolo(\'pura\')">✦ Cualidad pura</button>' +
      '<button type="button" class="polo-btn bloqueo" aria-pressed="' + (draftPolo === 'bloqueo') + '" onclick="setPolo(\'bloqueo\')">↔ Bloqueo kármico</button>' +
      '</div>');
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
}

function toggleOnirico(key) {
  draftOnirico[key] = !draftOnirico[key];
  renderOnirico();
}

function renderNature() {
  setHTML(_byId('nat-row'), NATURALEZAS.map((n) =>
    '<button type="button" class="chip-btn' + (n.cls ? ' ' + n.cls : '') + '" aria-pressed="' + Boolean(draftNat[n.key]) + '"' +
    ' onclick="toggleNat(\'' + n.key + '\')">' + n.icon + '<span>' + esc(n.label) + '</span></button>').join(''));
}

function renderOnirico() {
  setHTML(_byId('onirico-row'), TIPOS_ONIRICOS.map((o) => {
    const on = Boolean(draftOnirico[o.key]);
    const style = on ? ' style="color:' + o.fg + ';background:' + o.bg + ';border-color:' + o.bd + '"' : '';
    return '<button type="button" class="chip-btn" aria-pressed="' + on + '"' + style +
      ' onclick="toggleOnirico(\'' + o.key + '\')">' + o.icon + '<span>' + esc(o.label) + '</span></button>';
  }).join(''));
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
    ' onclick="toggleDraftSym(\'' + esc(qesc(s.name)) + '\')">' + esc(s.name) +
    (s.evoc ? '<span class="chip-star" aria-hidden="true">✦</span>' : '') + '</button>').join(''));
}

function renderPersonPalette() {
  const box = _byId('person-palette');
  box.classList.add('people');
  setHTML(box, _paletteEntries(people, draftPeople, 'f-person').map((p) =>
    '<button type="button" class="chip-btn" aria-pressed="' + _hasTag(draftPeople, p.name) + '"' +
    ' onclick="toggleDraftPerson(\'' + esc(qesc(p.name)) + '\')">' + esc(p.name) + '</button>').join(''));
}

function _toggleTag(tags, name) {
  const at = tags.findIndex((t) => _lower(t) === _lower(name));
  if (at >= 0) tags.splice(at, 1);
  else tags.push(name);
}

function toggleDraftSym(name) {
  _toggleTag(draftSyms, name);
  renderPalette();
}

function toggleDraftPerson(name) {
  _toggleTag(draftPeople, name);
  renderPersonPalette();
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

// ---- Opening, saving, deleting ------------------------------------------------------

let _listening = false;

function openEditor(id) {
  editing = id;
  setDelBtn(true);
  const d = dreams.find((x) => x.id === id);
  if (!d) return;
  const r = readDream(d);
  _byId('f-date').value = d.date || '';
  _syncNightLook();
  _byId('f-title').value = d.title || '';
  _fillBody(d.body);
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
  _renderClassification();
  if (!_listening) {
    _listening = true;
    _byId('f-title').addEventListener('input', markUnsaved);
    _byId('f-body').addEventListener('input', markUnsaved);
  }
  markSaved();
  if (!_byId('hoy').classList.contains('active')) go('hoy');
  const screen = _byId('hoy');
  const wrap = _byId('hoy-editor-wrap');
  const top = wrap.getBoundingClientRect().top - screen.getBoundingClientRect().top + screen.scrollTop;
  screen.scrollTo({ top: Math.max(0, top - 12), behavior: 'smooth' });
}

// Empties the form for the next dream; the night and the add fields stay.
function _clearForm() {
  editing = null;
  setDelBtn(false);
  _byId('f-title').value = '';
  _byId('f-body').innerHTML = '';
  _bodyAsText = null;
  _emptyDraft();
  _renderClassification();
}

function _redrawAfterChange() {
  _call('renderHoy');
  _call('renderSidebar');
}

// Told once, calmly, when a dream could not be written to disk; the form
// keeps it so nothing typed is lost.
function _tellNotStored(deleting) {
  alert(deleting
    ? 'No se ha podido borrar el sueño de este dispositivo. Sigue en tu diario; inténtalo de nuevo en un momento.'
    : 'No se ha podido guardar el sueño en este dispositivo. Sigue aquí, en el editor: inténtalo de nuevo en un momento.');
}

// Everything the form holds, to tell whether it changed while a save ran.
function _formState() {
  return JSON.stringify([editing, _byId('f-title').value, _byId('f-body').innerHTML, _byId('f-date').value,
    draftSyms, draftPeople, draftOnirico, draftClar, draftImp, draftTipo5Mix, draftPolo, draftNat]);
}

// The body to store: cleaned markup, or the stored one when it was shown
// as text and left untouched.
function _bodyToStore() {
  const box = _byId('f-body');
  if (_bodyAsText && editing !== null && box.innerHTML === _bodyAsText.shown) return String(_bodyAsText.body || '').trim();
  const html = box.innerHTML.trim();
  return window.DOMPurify && html ? sanitizeBody(html).trim() : html;
}

async function saveEntry() {
  if (_saveState === 'saving') return;
  const previous = _saveState;
  _saveState = 'saving';
  _slowSave = false;
  await whenLoaded();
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
  // profile's diary (say, opened before a profile switch) is kept as a new
  // dream rather than thrown away.
  let dream = editing !== null ? dreams.find((d) => d.id === editing) : null;
  if (dream) Object.assign(dream, fields);
  else {
    dream = { id: uid(), created: Date.now(), ...fields };
    dreams.push(dream);
  }
  const before = _formState();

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
    markSaved();
    _clearForm();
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
    const at = dreams.findIndex((d) => d.id === id);
    const removed = at >= 0 ? dreams.splice(at, 1)[0] : null;
    if (removed && !(await saveDreams({ changed: [], removed: [removed] }))) {
      dreams.splice(Math.min(at, dreams.length), 0, removed);
      _tellNotStored(true);
      return;
    }
    // Another dream opened meanwhile stays open.
    if (editing === id) _clearForm();
    _redrawAfterChange();
  } finally {
    _deleting = false;
  }
}
