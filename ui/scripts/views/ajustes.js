// The settings screen: the profiles, the person's own libraries of symbols
// and people, the counts, and notes for the symbols from a file or pasted.

// ---- The profile section of the settings screen ------------------------------------

const _profileName = (name) => (name === 'default' ? 'Principal' : name);

async function renderProfilesUI() {
  const list = await getProfileList();
  const box = document.getElementById('profiles-ui');
  if (box) {
    const buttons = list.map((name) => {
      const active = name === activeProfile;
      return '<button type="button" class="prof-btn' + (active ? ' active' : '') + '"' +
        ' data-action="switchProfile" ' + argsAttr(name) + '><span class="prof-dot"></span>' +
        '<span class="prof-name">' + esc(_profileName(name)) + '</span>' +
        (active ? '<span class="prof-tag">· activo</span>' : '') + '</button>';
    }).join('');
    const count = diaryCounts().length;
    const html =
      '<div class="prof-list">' + buttons + '</div>' +
      '<div class="add-row">' +
        '<input id="new-profile-input" class="field" type="text" placeholder="Nombre del nuevo perfil…"' +
        ' data-enter="createProfileFromInput">' +
        '<button type="button" class="btn" data-action="createProfileFromInput">Crear</button>' +
      '</div>' +
      (activeProfile !== 'default'
        ? '<button type="button" class="btn btn-danger prof-delete" data-action="deleteActiveProfile">Borrar perfil «' +
          esc(activeProfile) + '»</button>'
        : '') +
      '<p class="prof-foot">Perfil activo: <strong>' + esc(_profileName(activeProfile)) + '</strong> · ' +
        plural(count, 'sueño', 'sueños') + '</p>';
    // Unchanged, the section is left as it is: a name being typed stays.
    if (box.dataset.html !== html) {
      box.innerHTML = html;
      box.dataset.html = html;
    }
  }
  await renderTopbarProfile();
}

function createProfileFromInput() {
  return createProfile(document.getElementById('new-profile-input').value);
}

// The profile in force when the button is pressed, not when it was drawn.
function deleteActiveProfile() {
  return deleteProfile(activeProfile);
}

// ---- The settings screen ------------------------------------------------------------

function renderAjustes() {
  renderLib();
  renderPeopleLib();
  renderStats();
  renderBackupStatus();
  renderLockCard();
  renderSyncCard();
  return renderProfilesUI();
}

const _esOrder = new Intl.Collator('es');
const _symbolTag = (source) => (source === 'default' ? 'base' : source === 'dict' ? 'nota' : 'tuyo');
const _personTag = (source) => (source === 'default' ? 'base' : 'tuyo');

function _libRowsHTML(list, tagOf, remove) {
  return list.slice().sort((a, b) => _esOrder.compare(String(a.name), String(b.name))).map((e) =>
    '<div class="libitem"><span class="lib-name">' + esc(e.name) + '</span>' +
    '<span class="lib-tag">' + tagOf(e.source) + '</span>' +
    '<button type="button" class="lib-x" aria-label="Borrar" title="Borrar" data-action="' + remove + '" ' + argsAttr(e.name) + '>✕</button>' +
    '</div>').join('');
}

function renderLib() {
  setHTML(document.getElementById('lib-list'), _libRowsHTML(symbols, _symbolTag, 'removeLib'));
}

function renderPeopleLib() {
  setHTML(document.getElementById('people-list'), _libRowsHTML(people, _personTag, 'removePeopleLib'));
}

const _sameLower = (a, b) => String(a ?? '').toLowerCase() === String(b ?? '').toLowerCase();

async function removeLib(name) {
  await whenLoaded();
  symbols = symbols.filter((s) => !_sameLower(s.name, name));
  await saveSymbols();
  renderLib();
}

async function removePeopleLib(name) {
  await whenLoaded();
  people = people.filter((p) => !_sameLower(p.name, name));
  await savePeople();
  renderPeopleLib();
}

async function addLibFromInput() {
  await whenLoaded();
  const field = document.getElementById('lib-add');
  const name = field.value.trim();
  if (!name) return;
  if (!findSym(name)) {
    upsertSymbol(name, '', 'custom');
    await saveSymbols();
  }
  field.value = '';
  renderLib();
}

async function addPeopleLib() {
  await whenLoaded();
  const field = document.getElementById('people-add');
  const name = field.value.trim();
  if (!name) return;
  if (!findPerson(name)) {
    people.push({ name, source: 'custom' });
    await savePeople();
  }
  field.value = '';
  renderPeopleLib();
}

// A profile locked: the libraries and the notes being pasted leave Ajustes.
function forgetSettingsLists() {
  emptyRegion(document.getElementById('lib-list'));
  emptyRegion(document.getElementById('people-list'));
  for (const id of ['lib-add', 'people-add', 'dictpaste']) document.getElementById(id).value = '';
  sayOnLine('dict-stat', '');
  renderStats();
}

function renderStats() {
  document.getElementById('data-stat').textContent =
    plural(diaryCounts().length, 'sueño', 'sueños') + ' · ' + plural(symbols.length, 'símbolo', 'símbolos') + ' · ' +
    plural(people.length, 'personaje', 'personajes');
}

// ---- Notes for the symbols, from a file or pasted ----------------------------------

// "name, note": everything before the first comma, and everything after it.
function parseCSVline(line) {
  const at = String(line).indexOf(',');
  if (at < 0) return null;
  return { name: line.slice(0, at), note: line.slice(at + 1) };
}

const _lines = (text) => String(text).split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));

// A value of a file as text: text stays, a number becomes its text, and
// anything else (nested values, true, null) is not a name or a note.
const _asText = (v) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

function _firstText(entry, fields) {
  for (const f of fields) {
    const v = Object.prototype.hasOwnProperty.call(entry, f) ? _asText(entry[f]) : '';
    if (v) return v;
  }
  return '';
}

function _pairsFromJSON(value) {
  if (Array.isArray(value)) {
    return value.filter((e) => e !== null && typeof e === 'object' && !Array.isArray(e)).map((e) => ({
      name: _firstText(e, ['simbolo', 'name', 'symbol']),
      note: _firstText(e, ['evocacion', 'evoc', 'nota', 'significado']),
    }));
  }
  if (value !== null && typeof value === 'object') {
    return Object.keys(value).map((k) => ({ name: k, note: _asText(value[k]) }));
  }
  return [];
}

// Gives the symbols their notes; returns how many pairs it took (updates and
// repeated names included). The library is looked up through a map, so a
// file of many thousand lines is merged in one pass.
function addDictEntries(pairs) {
  const byName = new Map();
  for (let i = symbols.length - 1; i >= 0; i--) byName.set(String(symbols[i].name ?? '').toLowerCase(), symbols[i]);
  let count = 0;
  for (const p of pairs) {
    if (!p) continue;
    const name = _asText(p.name).trim();
    const note = _asText(p.note).trim();
    if (!name || !note) continue;
    const key = name.toLowerCase();
    const existing = byName.get(key);
    if (existing) existing.evoc = note;
    else {
      const entry = { name, evoc: note, source: 'dict' };
      symbols.push(entry);
      byName.set(key, entry);
    }
    count++;
  }
  return count;
}

// Notes files are small; anything this large is not one.
const NOTES_LIMIT = 20 * 1024 * 1024;

function _tellNotes(text) {
  sayOnLine('dict-stat', text);
}

// The count line, or, when the library could not be stored, that it was not.
async function _storeNotes(count) {
  const stored = await saveSymbols();
  renderAjustes();
  _tellNotes(stored ? plural(count, 'nota añadida', 'notas añadidas') + '.'
    : 'No se han podido guardar las notas en este dispositivo: inténtalo de nuevo en un momento.');
  return stored;
}

async function importDict(ev) {
  const input = ev && ev.target;
  const file = input && input.files && input.files[0];
  if (!file) return;
  try {
    await whenLoaded();
    if (file.size > NOTES_LIMIT) {
      _tellNotes('Este archivo no se ha leído: ocupa más de 20 MB, y un archivo de notas es mucho más pequeño.');
      return;
    }
    let text;
    try {
      text = await file.text();
    } catch (e) {
      _tellNotes('Este archivo no se ha podido leer: ' + String((e && e.message) || e) + '.');
      return;
    }
    let value;
    let json = true;
    try { value = JSON.parse(text); } catch (e) { json = false; }
    if (json && (value === null || typeof value !== 'object')) {
      _tellNotes('Este archivo no se ha leído: es JSON, pero no una lista ni un objeto de notas.');
      return;
    }
    const pairs = json ? _pairsFromJSON(value) : _lines(text).map(parseCSVline);
    await _storeNotes(addDictEntries(pairs));
  } finally {
    if (input) input.value = '';
  }
}

// The notes file is chosen through a hidden file field behind a button.
function chooseDictFile() {
  document.getElementById('dict-file').click();
}

async function importDictPaste() {
  await whenLoaded();
  const field = document.getElementById('dictpaste');
  const count = addDictEntries(_lines(field.value).map(parseCSVline));
  // What could not be stored stays in the field, to try again.
  if (await _storeNotes(count)) field.value = '';
}
