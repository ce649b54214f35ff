// What the person sees of a profile's passphrase: the card in Ajustes (set,
// change or remove it, the time before it locks itself), the recovery key
// shown once, the lock screen, and the lock button of the top bar.

const _PASS_MIN = 8;
let _lockForm = null;     // the card's open form: 'protect', 'change', 'remove' or null
let _lockBusy = false;
let _lockNote = { text: '', kind: '' };
let _unlockMode = 'passphrase'; // or 'recovery'
let _afterRecovery = null;      // the recovery key just used, until a new passphrase is chosen

const _who = (profile) => '«' + (profile === 'default' ? 'Principal' : profile) + '»';
const _val = (id) => { const el = document.getElementById(id); return el ? el.value : ''; };
const _clearFields = (...ids) => ids.forEach((id) => { const el = document.getElementById(id); if (el) el.value = ''; });

const _IDLE_LABELS = { 1: '1 minuto', 5: '5 minutos', 15: '15 minutos', 30: '30 minutos', 60: '1 hora' };

const _passField = (id, label, autocomplete, extra = '') =>
  '<label class="field-label" for="' + id + '">' + label + '</label>' +
  '<input id="' + id + '" class="field" type="password" autocomplete="' + autocomplete + '" spellcheck="false"' + extra + '>';

// A new passphrase typed twice: the reason it cannot be used, or ''.
function _newPassProblem(pass, again) {
  if (!pass) return 'Escribe una contraseña.';
  if ([...pass].length < _PASS_MIN) return 'La contraseña necesita al menos ' + _PASS_MIN + ' caracteres.';
  if (pass !== again) return 'Las dos contraseñas no coinciden.';
  return '';
}

// ---- The card in Ajustes ------------------------------------------------------

function renderLockCard() {
  const box = document.getElementById('lock-ui');
  if (!box) return;
  // The note lives beside the form, so saying something never redraws (and
  // empties) the fields being typed in.
  if (!document.getElementById('lock-body')) {
    box.innerHTML = '<div id="lock-body"></div><p id="lock-note" class="lock-note" role="status"></p>';
  }
  const profile = activeProfile;
  let html;
  if (!profileProtected(profile)) {
    if (!diaryCrypto.available()) {
      html = '<p>Proteger un perfil con contraseña solo es posible en la aplicación de escritorio de Velune.</p>';
    } else {
      html = '<p>Con una contraseña, todo lo de este perfil —sueños, símbolos, personajes, notas y ajustes— se guarda cifrado en este equipo y en sus copias de la carpeta Documentos/Velune. Para leerlo hará falta la contraseña.</p>' +
        '<p class="lock-warn"><strong>Sin la contraseña o la clave de recuperación nadie podrá leer este diario, tampoco nosotros.</strong> No hay otra forma de recuperarlo.</p>';
      if (_lockForm === 'protect') {
        html += '<div class="lock-form">' +
          _passField('lock-new', 'Contraseña nueva', 'new-password') +
          _passField('lock-repeat', 'Repítela', 'new-password', ' data-enter="submitProtect"') +
          '<p class="lock-hint">Al menos ' + _PASS_MIN + ' caracteres; mejor una frase que solo tú recuerdes.</p>' +
          '<div class="lock-btns"><button type="button" class="btn btn-primary" data-action="submitProtect" data-busy="Cifrando tu diario…">Cifrar este perfil</button>' +
          '<button type="button" class="btn btn-ghost" data-action="closeLockForm">Cancelar</button></div></div>';
      } else {
        html += '<div class="lock-btns"><button type="button" class="btn" data-action="openLockForm" data-arg="protect">Poner contraseña…</button></div>';
      }
    }
  } else {
    _lookForPlainCopies(profile);
    const idle = lockIdleMinutes(profile);
    const choices = LOCK_IDLE_CHOICES.includes(idle) ? LOCK_IDLE_CHOICES : [...LOCK_IDLE_CHOICES, idle].sort((a, b) => a - b);
    html = '<p>Este perfil está cifrado: sin tu contraseña o tu clave de recuperación nadie puede leerlo, tampoco nosotros.</p>' +
      _plainCopiesHTML(profile) +
      '<div class="set-row"><label class="set-label" for="lock-idle">Bloquear tras un rato sin usarlo</label>' +
      '<select id="lock-idle" class="field lock-idle" data-change="setLockIdleFromSelect" data-pass="value">' +
      choices.map((m) => '<option value="' + m + '"' + (m === idle ? ' selected' : '') + '>' + esc(_IDLE_LABELS[m] || m + ' minutos') + '</option>').join('') +
      '</select></div>';
    if (_lockForm === 'change') {
      html += '<div class="lock-form">' +
        _passField('lock-current', 'Contraseña actual o clave de recuperación', 'current-password') +
        _passField('lock-new', 'Contraseña nueva', 'new-password') +
        _passField('lock-repeat', 'Repítela', 'new-password', ' data-enter="submitChangePassphrase"') +
        '<fieldset class="lock-choice"><legend class="field-label">Qué cambia</legend>' +
        '<label class="lock-option"><input type="radio" name="lock-rekey" id="lock-rekey-yes" value="yes" checked> ' +
        '<span><strong>La contraseña y la clave del diario</strong> (recomendado). Todo el perfil se vuelve a cifrar con una clave nueva y recibirás una clave de recuperación nueva: la contraseña antigua y la clave de recuperación antigua ya no abren el diario de ahora, solo las copias de antes.</span></label>' +
        '<label class="lock-option"><input type="radio" name="lock-rekey" id="lock-rekey-no" value="no"> ' +
        '<span><strong>Solo la contraseña</strong>. Es más rápido y tu clave de recuperación sigue valiendo, pero la clave del diario no cambia: quien sepa la contraseña antigua y tenga una copia anterior podrá abrir también el diario de ahora.</span></label>' +
        '</fieldset>' +
        '<div class="lock-btns"><button type="button" class="btn btn-primary" data-action="submitChangePassphrase" data-busy="Cambiando…">Cambiar contraseña</button>' +
        '<button type="button" class="btn btn-ghost" data-action="closeLockForm">Cancelar</button></div></div>';
    } else if (_lockForm === 'remove') {
      html += '<div class="lock-form">' +
        '<p class="lock-warn">Tu diario volverá a guardarse sin cifrar en este equipo y en las copias nuevas de Documentos/Velune.</p>' +
        _passField('lock-current', 'Contraseña actual o clave de recuperación', 'current-password', ' data-enter="submitRemovePassphrase"') +
        '<div class="lock-btns"><button type="button" class="btn btn-danger" data-action="submitRemovePassphrase" data-busy="Quitando…">Quitar la contraseña</button>' +
        '<button type="button" class="btn btn-ghost" data-action="closeLockForm">Cancelar</button></div></div>';
    } else {
      html += '<div class="lock-btns">' +
        '<button type="button" class="btn" data-action="lockProfile">Bloquear ahora</button>' +
        '<button type="button" class="btn btn-ghost" data-action="openLockForm" data-arg="change">Cambiar contraseña…</button>' +
        '<button type="button" class="btn btn-ghost" data-action="openLockForm" data-arg="remove">Quitar contraseña…</button></div>';
    }
  }
  setHTML(document.getElementById('lock-body'), html);
  const note = document.getElementById('lock-note');
  // A note of another profile's passphrase is not this one's.
  const own = !_lockNote.profile || _lockNote.profile === activeProfile;
  note.textContent = own ? _lockNote.text : '';
  note.dataset.kind = own ? _lockNote.kind : '';
}

function _say(text, kind = '') {
  _lockNote = { text, kind, profile: activeProfile };
  renderLockCard();
}

function openLockForm(which) {
  _lockForm = which;
  _lockNote = { text: '', kind: '' };
  renderLockCard();
  const first = document.querySelector('#lock-body input');
  if (first) first.focus();
}

function closeLockForm() {
  if (_lockBusy) return;
  _lockForm = null;
  renderLockCard();
}

// While a passphrase operation runs, the card's buttons wait and the main
// one says what is happening; the fields keep what was typed.
function _setBusy(busy, scope = '#lock-body') {
  _lockBusy = busy;
  for (const b of document.querySelectorAll(scope + ' button')) {
    b.disabled = busy;
    if (b.dataset.busy) {
      if (busy) { b.dataset.label = b.textContent; b.textContent = b.dataset.busy; } else if (b.dataset.label) b.textContent = b.dataset.label;
    }
  }
}

async function _busyWith(work) {
  _setBusy(true);
  try {
    return await work();
  } finally {
    _setBusy(false);
  }
}

async function submitProtect() {
  if (_lockBusy) return;
  const pass = _val('lock-new');
  const problem = _newPassProblem(pass, _val('lock-repeat'));
  if (problem) { _say(problem, 'error'); return; }
  _lockNote = { text: '', kind: '' };
  const ok = await _busyWith(() => setProfilePassphrase(null, pass));
  if (ok) {
    _lockForm = null;
    _say('Este perfil ya está cifrado.', 'ok');
  } else {
    _say('No se ha podido cifrar el perfil; no ha cambiado nada.', 'error');
  }
  renderLockState();
}

async function submitChangePassphrase() {
  if (_lockBusy) return;
  const current = _val('lock-current');
  const pass = _val('lock-new');
  if (!current) { _say('Escribe tu contraseña actual o tu clave de recuperación.', 'error'); return; }
  const problem = _newPassProblem(pass, _val('lock-repeat'));
  if (problem) { _say(problem, 'error'); return; }
  _lockNote = { text: '', kind: '' };
  const rekey = !document.getElementById('lock-rekey-no')?.checked;
  const ok = await _busyWith(() => setProfilePassphrase(current, pass, { newKey: rekey }));
  if (ok) {
    _lockForm = null;
    _say(rekey ? 'Contraseña cambiada y diario cifrado de nuevo con una clave nueva. Guarda tu clave de recuperación nueva: la anterior ya no lo abre.'
      : 'Contraseña cambiada. Tu clave de recuperación sigue siendo la misma.', 'ok');
  } else {
    _clearFields('lock-current');
    _say('La contraseña actual no es correcta; no ha cambiado nada.', 'error');
  }
}

async function submitRemovePassphrase() {
  if (_lockBusy) return;
  const current = _val('lock-current');
  if (!current) { _say('Escribe tu contraseña actual o tu clave de recuperación.', 'error'); return; }
  _lockNote = { text: '', kind: '' };
  const ok = await _busyWith(() => setProfilePassphrase(current, null));
  if (ok) {
    _lockForm = null;
    _say('Contraseña quitada: este perfil ya no está cifrado.', 'ok');
  } else {
    _clearFields('lock-current');
    _say('La contraseña no es correcta; el perfil sigue cifrado.', 'error');
  }
  renderLockState();
}

async function setLockIdleFromSelect(value) {
  const ok = await setLockIdleMinutes(Number(value));
  if (!ok) _say('No se ha podido guardar el tiempo de bloqueo.', 'error');
}

// ---- Copies written before the passphrase -------------------------------------
//
// The backups of Documents/Velune written while the profile had no
// passphrase are still readable by anyone who opens the folder, and so are
// the files of a Markdown export made then (Velune/markdown/<profile>/).
// The backups are found by their content (a copy of this profile that is
// not an encrypted file), the Markdown files by the names the export gives
// them; all are offered for deletion together. Nothing is deleted without
// the person's word, an encrypted copy is never touched, and in the
// Markdown folder only the export's own files are: no other file, no
// folder, no link.

const _plainCopies = new Map(); // profile → { names, scanning }

// The profile's files in the backup folder: its copy, its dated copies and
// its safety copies.
function _profileFileNames(entries, profile) {
  const stem = backupStem(profile);
  return entries.filter((e) => e && e.isFile && (e.name === stem + '.json' ||
    (e.name.startsWith(stem + '-') && /^(\d{4}-\d\d-\d\d|preimport-[0-9TZ-]+)\.json$/.test(e.name.slice(stem.length + 1)))))
    .map((e) => e.name);
}

const _markdownFolderOf = (profile) => 'markdown/' + safeProfileDir(profile);
const _isMarkdownCopy = (name) => name.startsWith('markdown/');

// The plain copies of |profile|, as paths inside Documents/Velune: its
// unencrypted backups ("Ana.json"), then the files of its Markdown export
// ("markdown/Ana/2024-05-01-el-rio.md").
async function scanPlainBackups(profile = activeProfile) {
  const fs = window.__VELUNE__ && window.__VELUNE__.fs;
  if (!fs || typeof fs.readDir !== 'function' || typeof fs.readTextFile !== 'function') return [];
  const base = { baseDir: fs.BaseDirectory.Document };
  let entries;
  try {
    entries = await fs.readDir('Velune', base);
  } catch (e) {
    return [];
  }
  const plain = [];
  for (const name of _profileFileNames(entries, profile)) {
    let text;
    try {
      text = await fs.readTextFile('Velune/' + name, base);
    } catch (e) {
      continue;
    }
    if (!diaryCrypto.isEnvelopeText(text)) plain.push(name);
    text = null;
  }
  const folder = _markdownFolderOf(profile);
  let exported = [];
  try {
    exported = await fs.readDir('Velune/' + folder, base);
  } catch (e) {
    // No export was ever made here.
  }
  for (const e of exported) {
    if (e && e.isFile === true && e.isSymlink !== true && typeof e.name === 'string' && MARKDOWN_FILE.test(e.name)) plain.push(folder + '/' + e.name);
  }
  return plain;
}

// Looks once per profile and run, then draws the offer in the card.
async function _lookForPlainCopies(profile) {
  if (_plainCopies.has(profile)) return;
  _plainCopies.set(profile, { names: [], scanning: true });
  const turn = _plainBackupTurn;
  let names = await scanPlainBackups(profile);
  // A backup written meanwhile may have sealed the main file after it was read.
  if (turn !== _plainBackupTurn) names = await _withoutSealedMain(profile, names);
  _plainCopies.set(profile, { names, scanning: false });
  if (profile === activeProfile) renderLockCard();
}

// The backups after the passphrase write the main file sealed: from then on
// it is no plain copy, and the offer stops counting it. (It is the only file
// a backup replaces; the day's copy is written only where there is none.)
let _plainBackupTurn = 0;

async function notePlainCopiesAfterBackup(profile) {
  _plainBackupTurn++;
  const found = _plainCopies.get(profile);
  if (!found || found.scanning || !found.names.includes(backupStem(profile) + '.json')) return;
  const names = await _withoutSealedMain(profile, found.names);
  if (_plainCopies.get(profile) !== found || names.length === found.names.length) return;
  _plainCopies.set(profile, { names, scanning: false });
  if (profile === activeProfile) renderLockCard();
}

// |names| without the profile's main file when that is sealed now (or gone).
async function _withoutSealedMain(profile, names) {
  const main = backupStem(profile) + '.json';
  if (!names.includes(main)) return names;
  return (await _stillPlain(main)) ? names : names.filter((n) => n !== main);
}

async function _stillPlain(name) {
  const fs = window.__VELUNE__ && window.__VELUNE__.fs;
  try {
    return !diaryCrypto.isEnvelopeText(await fs.readTextFile('Velune/' + name, { baseDir: fs.BaseDirectory.Document }));
  } catch (e) {
    return false;
  }
}

// "1 copia de este perfil sin cifrar y 3 sueños exportados como Markdown"
// and the pronoun that stands for them ("la", "lo", "las", "los").
function _plainCopiesWords(names) {
  const md = names.filter(_isMarkdownCopy).length;
  const json = names.length - md;
  const parts = [];
  if (json) parts.push(json === 1 ? '1 copia de este perfil sin cifrar' : json.toLocaleString('es-ES') + ' copias de este perfil sin cifrar');
  if (md) parts.push(md === 1 ? '1 sueño exportado como Markdown' : md.toLocaleString('es-ES') + ' sueños exportados como Markdown');
  const them = names.length === 1 ? (json ? 'la' : 'lo') : md ? 'los' : 'las';
  return { json, md, text: parts.join(' y '), them };
}

function _plainCopiesHTML(profile) {
  const found = _plainCopies.get(profile);
  if (!found || found.scanning || !found.names.length) return '';
  const n = found.names.length;
  const w = _plainCopiesWords(found.names);
  const button = !w.md
    ? (n === 1 ? 'Borrar esa copia sin cifrar…' : 'Borrar las ' + n + ' copias sin cifrar…')
    : n === 1 ? 'Borrar ese archivo sin cifrar…' : 'Borrar los ' + n.toLocaleString('es-ES') + ' archivos sin cifrar…';
  return '<div class="lock-plain" id="lock-plain"><p>' +
    'En Documentos/Velune ' + (n === 1 ? 'queda ' : 'quedan ') + esc(w.text) +
    ', de antes de la contraseña: cualquiera que abra esa carpeta puede leer' + w.them + '.</p>' +
    '<button type="button" class="btn btn-danger" data-action="deletePlainBackups">' + esc(button) + '</button></div>';
}

// The question before deleting |names|: every one of them, by name; past a
// few dozen Markdown files, the first of them, how many more, and the
// folder they all lie in.
const _PLAIN_LISTED = 30;

function _plainCopiesQuestion(profile, names) {
  const w = _plainCopiesWords(names);
  const ask = !w.md
    ? (names.length === 1 ? '¿Borrar la copia sin cifrar de ' : '¿Borrar las ' + names.length + ' copias sin cifrar de ')
    : '¿Borrar ' + (names.length === 1 ? 'el archivo sin cifrar' : 'los ' + names.length.toLocaleString('es-ES') + ' archivos sin cifrar') +
      ' (' + w.text.replace(' de este perfil', '') + ') de ';
  const json = names.filter((n) => !_isMarkdownCopy(n));
  const md = names.filter(_isMarkdownCopy);
  const listed = md.length > _PLAIN_LISTED ? md.slice(0, _PLAIN_LISTED - 5) : md;
  const lines = [...json, ...listed];
  if (listed.length < md.length) {
    lines.push('… y ' + (md.length - listed.length).toLocaleString('es-ES') + ' archivos más como esos, todos en Documentos/Velune/' +
      _markdownFolderOf(profile) + '/');
  }
  return ask + _who(profile) + ' de Documentos/Velune?\n\n' + lines.join('\n') +
    '\n\nLas copias cifradas se quedan' + (w.md ? ', y en la carpeta de Markdown no se borra ningún otro archivo' : '') +
    '. Las que hayas guardado en otras carpetas no se pueden borrar desde aquí.';
}

// Deletes the plain copies found, after asking. Resolves the number deleted,
// or null when the person said no.
async function deletePlainBackups() {
  const profile = activeProfile;
  const fs = window.__VELUNE__ && window.__VELUNE__.fs;
  if (!fs || typeof fs.remove !== 'function' || !profileProtected(profile)) return null;
  const names = await scanPlainBackups(profile);
  if (!names.length) {
    _plainCopies.set(profile, { names, scanning: false });
    _say('No queda ninguna copia sin cifrar de este perfil en Documentos/Velune.', 'ok');
    return 0;
  }
  const n = names.length;
  _plainCopies.set(profile, { names, scanning: false });
  renderLockCard();
  if (!(await askQuestion(_plainCopiesQuestion(profile, names), { accept: 'Borrar', danger: true }))) return null;
  if (activeProfile !== profile) return null;
  const base = { baseDir: fs.BaseDirectory.Document };
  const main = backupStem(profile) + '.json';
  let removed = 0;
  const failed = [];
  for (const name of names) {
    // While the question was open a backup may have sealed the main file:
    // that one is no longer a plain copy, and it stays.
    if (name === main && !(await _stillPlain(name))) continue;
    try {
      await fs.remove('Velune/' + name, base);
      removed++;
    } catch (e) {
      console.warn('Copia sin cifrar no borrada:', e);
      failed.push(name);
    }
  }
  _plainCopies.set(profile, { names: failed, scanning: false });
  const what = _plainCopiesWords(names).md ? 'archivos sin cifrar' : 'copias sin cifrar';
  if (!removed && !failed.length) {
    _say('No queda ninguna copia sin cifrar de este perfil en Documentos/Velune.', 'ok');
    return 0;
  }
  _say(failed.length
    ? 'Se han borrado ' + removed + ' de ' + n + ' ' + what + '; no se han podido borrar: ' + failed.join(', ') + '.'
    : removed === 1 ? (what === 'copias sin cifrar' ? 'Se ha borrado la copia sin cifrar.' : 'Se ha borrado el archivo sin cifrar.')
      : 'Se han borrado ' + (what === 'copias sin cifrar' ? 'las ' : 'los ') + removed + ' ' + what + '.', failed.length ? 'error' : 'ok');
  return removed;
}

// ---- The recovery key, shown once ----------------------------------------------

let _recoveryShown = null; // { profile, text } while the window is open

function showRecoveryKey(profile, text, replacing = false) {
  _recoveryShown = { profile, text };
  const modal = document.getElementById('recovery-modal');
  if (!modal) return;
  setHTML(document.getElementById('recovery-card'),
    '<h2 id="recovery-title">' + (replacing ? 'Tu clave de recuperación nueva' : 'Tu clave de recuperación') + '</h2>' +
    (replacing ? '<p>El diario tiene ahora una clave nueva: la clave de recuperación anterior ya no lo abre (solo abre las copias de antes).</p>' : '') +
    '<p>Es la única forma de abrir ' + esc(_who(profile)) + ' si olvidas la contraseña. Anótala o guárdala en un archivo y tenla lejos de este equipo: <strong>no volveremos a mostrarla.</strong></p>' +
    '<p id="recovery-key" class="recovery-key" tabindex="0">' + esc(text) + '</p>' +
    '<p id="recovery-note" class="lock-note" role="status"></p>' +
    '<div class="lock-btns"><button type="button" class="btn" data-action="saveRecoveryKeyFile">Guardar en un archivo…</button>' +
    '<button type="button" class="btn btn-primary" data-action="closeRecoveryKey">Ya la he guardado</button></div>');
  modal.classList.add('open');
  document.getElementById('recovery-key').focus();
}

async function saveRecoveryKeyFile() {
  const shown = _recoveryShown;
  if (!shown) return false;
  const note = document.getElementById('recovery-note');
  const say = (t) => { if (note) note.textContent = t; };
  const stem = shown.profile === 'default' ? 'principal' : backupStem(shown.profile);
  const name = 'velune-clave-de-recuperacion-' + stem + '.txt';
  const content = 'Clave de recuperación de Velune\n' +
    'Perfil: ' + (shown.profile === 'default' ? 'Principal' : shown.profile) + '\n' +
    'Creada: ' + todayISO() + '\n\n' + shown.text + '\n\n' +
    'Con esta clave puedes abrir este perfil si olvidas su contraseña, también desde una copia en otro ordenador. ' +
    'Guárdala lejos del equipo donde escribes tu diario.\n';
  const b = window.__VELUNE__;
  if (b && b.dialog && b.fs) {
    let path;
    try {
      // Not in Documents, beside the backups it opens: the home folder,
      // from where a memory stick or another disk is one click away.
      path = await b.dialog.save({ defaultPath: name, folder: 'home', filters: [{ name: 'Texto', extensions: ['txt'] }] });
    } catch (e) {
      console.warn('Error al guardar con el diálogo nativo:', e);
      say('No se pudo abrir el diálogo para guardar la clave.');
      return false;
    }
    if (path === null || path === undefined) return false;
    try {
      await b.fs.writeTextFile(path, content);
    } catch (e) {
      console.warn('Clave de recuperación no guardada:', String((e && e.message) || e));
      say('No se pudo guardar la clave en ' + path + '.');
      return false;
    }
    say('Guardada en ' + path + '.');
    return true;
  }
  offerDownload(name, [content], 'text/plain');
  say('Descargada como ' + name + '.');
  return true;
}

function closeRecoveryKey() {
  _recoveryShown = null;
  const modal = document.getElementById('recovery-modal');
  if (!modal) return;
  modal.classList.remove('open');
  setHTML(document.getElementById('recovery-card'), '');
}

// ---- The lock screen -------------------------------------------------------------

function renderLockState() {
  const locked = isProfileLocked();
  // The card after a recovery stands in place of the diary as the lock
  // screen does: drawn over it, the diary's cards took its clicks and keys.
  document.documentElement.classList.toggle('locked', locked || Boolean(_afterRecovery));
  const screen = document.getElementById('lock-screen');
  const appearing = Boolean(screen && screen.hidden && (locked || _afterRecovery));
  if (screen) screen.hidden = !locked && !_afterRecovery;
  const btn = document.getElementById('lock-btn');
  if (btn) btn.hidden = !(profileProtected() && !locked);
  if (locked || _afterRecovery) _renderLockScreen();
  renderLockCard();
  // Whoever meets the lock screen, at start or on a switch, types at once.
  if (appearing) {
    const field = document.getElementById(_afterRecovery ? 'lock-new' : 'lock-secret');
    if (field) field.focus();
  }
}

function showLockScreen() {
  _unlockMode = 'passphrase';
  renderLockState();
  const field = document.getElementById('lock-secret');
  if (field) field.focus();
}

function _renderLockScreen() {
  const box = document.getElementById('lock-box');
  if (!box) return;
  const profile = activeProfile;
  const icon = '<svg class="lock-icon" viewBox="0 0 24 24" width="40" height="40" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="4.5" y="10.5" width="15" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/></svg>';
  let html;
  if (_afterRecovery) {
    html = icon + '<h1 id="lock-title">Pon una contraseña nueva</h1>' +
      '<p>Has abierto ' + esc(_who(profile)) + ' con tu clave de recuperación. Elige ahora una contraseña nueva; la clave de recuperación sigue valiendo.</p>' +
      _passField('lock-new', 'Contraseña nueva', 'new-password') +
      _passField('lock-repeat', 'Repítela', 'new-password', ' data-enter="submitNewAfterRecovery"') +
      '<p id="lock-error" class="lock-error" role="alert"></p>' +
      '<div class="lock-btns"><button type="button" class="btn btn-primary" data-action="submitNewAfterRecovery" data-busy="Guardando…">Guardar contraseña</button>' +
      '<button type="button" class="btn btn-ghost" data-action="skipNewAfterRecovery">Ahora no</button></div>';
  } else {
    const recovery = _unlockMode === 'recovery';
    html = icon + '<h1 id="lock-title">' + esc(_who(profile)) + ' está bloqueado</h1>' +
      '<p>' + (recovery ? 'Escribe tu clave de recuperación: nueve grupos de cuatro letras y números.' : 'Escribe tu contraseña para abrir tu diario.') + '</p>' +
      '<label class="field-label" for="lock-secret">' + (recovery ? 'Clave de recuperación' : 'Contraseña') + '</label>' +
      (recovery
        ? '<input id="lock-secret" class="field recovery-field" type="text" autocomplete="off" spellcheck="false" placeholder="XXXX-XXXX-XXXX-…" data-enter="submitUnlock">'
        : '<input id="lock-secret" class="field" type="password" autocomplete="current-password" spellcheck="false" data-enter="submitUnlock">') +
      '<p id="lock-error" class="lock-error" role="alert"></p>' +
      '<div class="lock-btns"><button type="button" class="btn btn-primary" data-action="submitUnlock" data-busy="Abriendo…">Abrir</button></div>' +
      '<button type="button" class="lock-switch" data-action="toggleUnlockWithRecovery">' +
      (recovery ? 'Usar la contraseña' : '¿Has olvidado la contraseña? Usa tu clave de recuperación') + '</button>';
  }
  setHTML(box, html);
}

function _lockError(text) {
  const el = document.getElementById('lock-error');
  if (el) el.textContent = text;
}

function toggleUnlockWithRecovery() {
  _unlockMode = _unlockMode === 'recovery' ? 'passphrase' : 'recovery';
  _renderLockScreen();
  const field = document.getElementById('lock-secret');
  if (field) field.focus();
}

let _unlockWaitTimer = null;

// After several wrong tries: how long until the next, said and counted down.
function _showUnlockWait() {
  pageClock.clearTimeout(_unlockWaitTimer);
  const left = unlockWaitMs();
  const button = document.querySelector('#lock-box .btn-primary');
  if (left <= 0) {
    if (button) button.disabled = false;
    return false;
  }
  if (button) button.disabled = true;
  const s = Math.ceil(left / 1000);
  _lockError('Demasiados intentos fallidos: podrás volver a intentarlo en ' + (s === 1 ? '1 segundo' : s + ' segundos') + '.');
  _unlockWaitTimer = pageClock.setTimeout(() => { if (!_showUnlockWait()) _lockError(''); }, Math.min(left, 1000));
  return true;
}

async function submitUnlock() {
  if (_lockBusy) return;
  if (_showUnlockWait()) return;
  const secret = _val('lock-secret');
  const recovery = _unlockMode === 'recovery';
  if (!secret) { _lockError(recovery ? 'Escribe tu clave de recuperación.' : 'Escribe tu contraseña.'); return; }
  if (recovery && !(await diaryCrypto.parseRecoveryKey(secret))) {
    _lockError('Esa clave no está completa o tiene algún carácter equivocado: revísala.');
    return;
  }
  _setBusy(true, '#lock-box');
  let ok = false;
  try {
    ok = await unlockProfile(secret);
  } finally {
    _setBusy(false, '#lock-box');
  }
  if (ok && recovery) _afterRecovery = secret;
  renderLockState();
  if (!ok) {
    _clearFields('lock-secret');
    _lockError(recovery ? 'Esa clave de recuperación no abre este diario.' : 'Esa contraseña no abre este diario. Inténtalo de nuevo.');
    if (unlockWaitMs() > 0) pageClock.setTimeout(_showUnlockWait, 1200);
    const field = document.getElementById('lock-secret');
    if (field) field.focus();
  } else if (_afterRecovery) {
    const field = document.getElementById('lock-new');
    if (field) field.focus();
  }
}

async function submitNewAfterRecovery() {
  if (_lockBusy || !_afterRecovery) return;
  const pass = _val('lock-new');
  const problem = _newPassProblem(pass, _val('lock-repeat'));
  if (problem) { _lockError(problem); return; }
  _setBusy(true, '#lock-box');
  let ok = false;
  try {
    // The recovery key just used keeps working, as the card says.
    ok = await setProfilePassphrase(_afterRecovery, pass, { newKey: false });
  } finally {
    _setBusy(false, '#lock-box');
  }
  if (!ok) {
    _lockError('No se ha podido guardar la contraseña nueva. Inténtalo de nuevo.');
    return;
  }
  _afterRecovery = null;
  _lockNote = { text: 'Contraseña nueva guardada.', kind: 'ok', profile: activeProfile };
  renderLockState();
}

function skipNewAfterRecovery() {
  _afterRecovery = null;
  renderLockState();
}

// A profile switch lands on a locked profile, or leaves one: the screen
// follows, and a recovery in progress belongs to the profile left.
function lockScreenForProfile() {
  _afterRecovery = null;
  _lockForm = null;
  _lockNote = { text: '', kind: '' };
  _unlockMode = 'passphrase';
  renderLockState();
}

// The profile loaded at start may be under a passphrase. Once the start is done.
async function showLockAtStart() {
  try { await readLockRecord(activeProfile); } catch (e) { /* said by the storage */ }
  renderLockState();
}

// ---- Opening an encrypted backup ---------------------------------------------------
//
// A restore of an encrypted file asks for its passphrase or recovery key,
// again after a wrong one, until one opens it or the person cancels.

let _secretAsk = null; // { envelope, resolve, busy }

// Resolves { key }, the file's data key, or null when the person cancels.
function unlockBackupFile(envelope) {
  if (_secretAsk) _secretAsk.resolve(null);
  return new Promise((resolve) => {
    _secretAsk = { envelope, resolve, busy: false };
    const modal = document.getElementById('secret-modal');
    setHTML(document.getElementById('secret-card'),
      '<h2 id="secret-title">Copia cifrada</h2>' +
      '<p>Esta copia de ' + esc(_who(envelope.profile)) + ' está cifrada. Escribe su contraseña o su clave de recuperación para abrirla.</p>' +
      '<label class="field-label" for="secret-input">Contraseña o clave de recuperación</label>' +
      '<input id="secret-input" class="field" type="password" autocomplete="off" spellcheck="false" data-enter="submitBackupSecret">' +
      '<label class="lock-show"><input type="checkbox" id="secret-show" data-change="toggleSecretShown"> Mostrar lo que escribo</label>' +
      '<p id="secret-error" class="lock-error" role="alert"></p>' +
      '<div class="lock-btns"><button type="button" id="secret-open" class="btn btn-primary" data-action="submitBackupSecret">Abrir</button>' +
      '<button type="button" class="btn btn-ghost" data-action="cancelBackupSecret">Cancelar</button></div>');
    modal.classList.add('open');
    document.getElementById('secret-input').focus();
  });
}

function toggleSecretShown() {
  const field = document.getElementById('secret-input');
  const show = document.getElementById('secret-show');
  if (field && show) field.type = show.checked ? 'text' : 'password';
}

function _closeSecret(result) {
  const ask = _secretAsk;
  _secretAsk = null;
  const modal = document.getElementById('secret-modal');
  if (modal) modal.classList.remove('open');
  setHTML(document.getElementById('secret-card'), '');
  if (ask) ask.resolve(result);
}

function cancelBackupSecret() {
  if (_secretAsk && !_secretAsk.busy) _closeSecret(null);
}

async function submitBackupSecret() {
  const ask = _secretAsk;
  if (!ask || ask.busy) return;
  const secret = _val('secret-input');
  const error = (t) => { const el = document.getElementById('secret-error'); if (el) el.textContent = t; };
  if (!secret) { error('Escribe la contraseña o la clave de recuperación.'); return; }
  ask.busy = true;
  const button = document.getElementById('secret-open');
  if (button) { button.disabled = true; button.textContent = 'Abriendo…'; }
  let key = null;
  try {
    key = await diaryCrypto.unlock(ask.envelope.record, secret);
  } catch (e) {
    console.warn('No se pudo abrir la copia:', lockReason(e));
  }
  if (_secretAsk !== ask) return;
  ask.busy = false;
  if (button) { button.disabled = false; button.textContent = 'Abrir'; }
  if (!key) {
    _clearFields('secret-input');
    error('Esa contraseña o clave no abre esta copia. Inténtalo de nuevo.');
    document.getElementById('secret-input').focus();
    return;
  }
  _closeSecret({ key });
}
