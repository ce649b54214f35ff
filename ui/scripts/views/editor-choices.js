// The editor's choices: the rows of the classification, lucidity, clarity
// and impact, the five elements, natures and kinds, symbols and people.
//
// Nothing moves under the pointer while the person chooses: a choice never
// changes the size of what holds it, so the next control, and the save bar,
// stay where they were.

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

// ---- Lucidity, clarity and impact -----------------------------------------------

function _segHTML(labels, current, setter) {
  return labels.map((label, i) =>
    '<button type="button" class="seg-btn" aria-pressed="' + (i === current) + '" data-action="' + setter + '" ' + argsAttr(i) + '>' +
    esc(label) + '</button>').join('');
}

function renderSeg() {
  setHTML(editorEl('luc-row'), _segHTML(LUC, draftLuc, 'setLuc'));
  setHTML(editorEl('clar-row'), _segHTML(CLAR, draftClar, 'setClar'));
  setHTML(editorEl('imp-row'), _segHTML(IMP, draftImp, 'setImp'));
  _rove(editorEl('luc-row'));
  _rove(editorEl('clar-row'));
  _rove(editorEl('imp-row'));
}

function setLuc(i) { draftLuc = i; renderSeg(); formChanged(); }
function setClar(i) { draftClar = i; renderSeg(); formChanged(); }
function setImp(i) { draftImp = i; renderSeg(); formChanged(); }

// ---- The five elements ---------------------------------------------------------

function setTipo5(key) {
  const at = draftTipo5Mix.indexOf(key);
  if (at >= 0) draftTipo5Mix.splice(at, 1);
  else draftTipo5Mix.push(key);
  if (draftTipo5Mix.length !== 1) draftPolo = null;
  draftTipo5 = draftTipo5Mix[0] || null;
  renderTipo5();
  formChanged();
}

function setPolo(polo) {
  draftPolo = draftPolo === polo ? null : polo;
  renderTipo5();
  formChanged();
}

// What one element says, as its card: with no polarity chosen, both its
// quality and its block.
function _t5CardHTML(t, polo) {
  const look = T5_LOOK[t.key];
  let quality;
  if (polo === 'pura') quality = '<div>' + esc(t.pura) + '</div>';
  else if (polo === 'bloqueo') quality = '<div>' + esc(t.bloqueo) + '</div>';
  else quality = '<div>' + esc(t.pura) + '</div><div class="t5-block">↔ ' + esc(t.bloqueo) + '</div>';
  return '<div class="t5-card" style="border-left-color:' + look.color + ';background:' + look.tint + '">' +
    '<div class="t5-card-head" style="color:' + look.color + '">' + esc(t.element + ' · chakra ' + t.chakra) + '</div>' +
    quality + '<div class="t5-purpose" style="color:' + look.color + '">' + esc(t.proposito) + '</div></div>';
}

// The reading under the elements keeps the room of its tallest one-element
// card, drawn unseen beneath it: choosing, changing or dropping an element
// never pushes the rows below. A mix that needs more scrolls inside it.
const _T5_RESERVE = '<div class="t5-reserve-polo"><div class="polo-row"><span class="polo-btn">✦ Cualidad pura</span>' +
  '<span class="polo-btn">↔ Bloqueo kármico</span></div></div>' +
  '<div class="t5-stack">' + TIPOS5.map((t) => _t5CardHTML(t, null)).join('') + '</div>';

function renderTipo5() {
  setHTML(editorEl('t5-row'), TIPOS5.map((t) => {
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
  _rove(editorEl('t5-row'));
  setHTML(editorEl('t5-reserve'), _T5_RESERVE);

  const chosen = draftTipo5Mix.map(t5).filter(Boolean);
  const polo = editorEl('t5-polo');
  const info = editorEl('t5-info');
  editorEl('t5-hint').hidden = chosen.length > 0;
  if (chosen.length === 0) {
    setHTML(polo, '');
    setHTML(info, '');
  } else if (chosen.length === 1) {
    const t = chosen[0];
    setHTML(polo, '<div class="polo-row" role="toolbar" aria-label="Polaridad" data-rove>' +
      '<button type="button" class="polo-btn pura" aria-pressed="' + (draftPolo === 'pura') + '" data-action="setPolo" ' + argsAttr('pura') + '>✦ Cualidad pura</button>' +
      '<button type="button" class="polo-btn bloqueo" aria-pressed="' + (draftPolo === 'bloqueo') + '" data-action="setPolo" ' + argsAttr('bloqueo') + '>↔ Bloqueo kármico</button>' +
      '</div>');
    _rove(polo.firstElementChild);
    setHTML(info, _t5CardHTML(t, draftPolo));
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
  // A reading longer than its room is reached by the keyboard too.
  const shown = polo.parentElement;
  if (shown.scrollHeight > shown.clientHeight + 1) {
    shown.tabIndex = 0;
    shown.setAttribute('role', 'region');
    shown.setAttribute('aria-label', 'Lo que dicen los elementos elegidos');
  } else {
    shown.removeAttribute('tabindex');
    shown.removeAttribute('role');
    shown.removeAttribute('aria-label');
  }
}

// ---- Natures and experience kinds ---------------------------------------------

function toggleNat(key) {
  draftNat[key] = !draftNat[key];
  renderNature();
  formChanged();
}

function toggleOnirico(key) {
  draftOnirico[key] = !draftOnirico[key];
  renderOnirico();
  formChanged();
}

function renderNature() {
  setHTML(editorEl('nat-row'), NATURALEZAS.map((n) =>
    '<button type="button" class="chip-btn' + (n.cls ? ' ' + n.cls : '') + '" aria-pressed="' + Boolean(draftNat[n.key]) + '"' +
    ' data-action="toggleNat" ' + argsAttr(n.key) + '>' + n.icon + '<span>' + esc(n.label) + '</span></button>').join(''));
  _rove(editorEl('nat-row'));
}

function renderOnirico() {
  setHTML(editorEl('onirico-row'), TIPOS_ONIRICOS.map((o) => {
    const on = Boolean(draftOnirico[o.key]);
    const style = on ? ' style="color:' + o.fg + ';background:' + o.bg + ';border-color:' + o.bd + '"' : '';
    return '<button type="button" class="chip-btn" aria-pressed="' + on + '"' + style +
      ' data-action="toggleOnirico" ' + argsAttr(o.key) + '>' + o.icon + '<span>' + esc(o.label) + '</span></button>';
  }).join(''));
  _rove(editorEl('onirico-row'));
}

// ---- Symbols and people ----------------------------------------------------------

const _lower = (s) => String(s ?? '').toLowerCase();
const _hasTag = (tags, name) => tags.some((t) => _lower(t) === _lower(name));

// Library entries matching the add field, and the tagged ones, in library
// order: a chip stays in its place when it is tagged or untagged. One
// untagged while the field is being used stays shown until its text
// changes (or another dream comes into the form), so the chips after it do
// not slide under the pointer.
const _paletteKept = new Map();

function _paletteEntries(library, tags, fieldId) {
  const q = _lower(editorEl(fieldId).value).trim();
  let kept = _paletteKept.get(fieldId);
  if (!kept || kept.q !== q || kept.tags !== tags) {
    kept = { q, tags, names: new Set() };
    _paletteKept.set(fieldId, kept);
  }
  const shown = library.filter((e) => !q || _lower(e.name).includes(q) || _hasTag(tags, e.name) || kept.names.has(_lower(e.name)));
  for (const e of shown) kept.names.add(_lower(e.name));
  return shown;
}

function renderPalette() {
  setHTML(editorEl('sym-palette'), _paletteEntries(symbols, draftSyms, 'f-sym').map((s) =>
    '<button type="button" class="chip-btn" aria-pressed="' + _hasTag(draftSyms, s.name) + '"' +
    ' data-action="toggleDraftSym" ' + argsAttr(s.name) + '>' + esc(s.name) +
    (s.evoc ? '<span class="chip-star" aria-hidden="true">✦</span>' : '') + '</button>').join(''));
  _rove(editorEl('sym-palette'));
}

function renderPersonPalette() {
  const box = editorEl('person-palette');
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
  formChanged();
}

function toggleDraftPerson(name) {
  _toggleTag(draftPeople, name);
  renderPersonPalette();
  formChanged();
}

// The add field under a palette: a name new to the library joins it (and is
// stored); the draft is tagged with the name as typed unless already there.
function _addFromField(fieldId, find, addToLibrary, tags, render) {
  const field = editorEl(fieldId);
  const name = field.value.trim();
  if (!name) return;
  if (!find(name)) addToLibrary(name);
  if (!_hasTag(tags, name)) tags.push(name);
  field.value = '';
  render();
  formChanged();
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
