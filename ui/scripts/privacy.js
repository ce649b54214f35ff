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
  const profile = activeProfile;
  const note = _lockNote.text ? '<p id="lock-note" class="lock-note" data-kind="' + esc(_lockNote.kind) + '" role="status">' + esc(_lockNote.text) + '</p>'
    : '<p id="lock-note" class="lock-note" role="status"></p>';
  const busy = _lockBusy ? ' disabled' : '';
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
          '<div class="lock-btns"><button type="button" class="btn btn-primary" data-action="submitProtect"' + busy + '>' +
          (_lockBusy ? 'Cifrando tu diario…' : 'Cifrar este perfil') + '</button>' +
          '<button type="button" class="btn btn-ghost" data-action="closeLockForm"' + busy + '>Cancelar</button></div></div>';
      } else {
        html += '<div class="lock-btns"><button type="button" class="btn" data-action="openLockForm" data-arg="protect">Poner contraseña…</button></div>';
      }
    }
  } else {
    const idle = lockIdleMinutes(profile);
    const choices = LOCK_IDLE_CHOICES.includes(idle) ? LOCK_IDLE_CHOICES : [...LOCK_IDLE_CHOICES, idle].sort((a, b) => a - b);
    html = '<p>Este perfil está cifrado: sin tu contraseña o tu clave de recuperación nadie puede leerlo, tampoco nosotros.</p>' +
      '<div class="set-row"><label class="set-label" for="lock-idle">Bloquear tras un rato sin usarlo</label>' +
      '<select id="lock-idle" class="field lock-idle" data-change="setLockIdleFromSelect" data-pass="value">' +
      choices.map((m) => '<option value="' + m + '"' + (m === idle ? ' selected' : '') + '>' + esc(_IDLE_LABELS[m] || m + ' minutos') + '</option>').join('') +
      '</select></div>';
    if (_lockForm === 'change') {
      html += '<div class="lock-form">' +
        _passField('lock-current', 'Contraseña actual o clave de recuperación', 'current-password') +
        _passField('lock-new', 'Contraseña nueva', 'new-password') +
        _passField('lock-repeat', 'Repítela', 'new-password', ' data-enter="submitChangePassphrase"') +
        '<div class="lock-btns"><button type="button" class="btn btn-primary" data-action="submitChangePassphrase"' + busy + '>' +
        (_lockBusy ? 'Cambiando…' : 'Cambiar contraseña') + '</button>' +
        '<button type="button" class="btn btn-ghost" data-action="closeLockForm"' + busy + '>Cancelar</button></div></div>';
    } else if (_lockForm === 'remove') {
      html += '<div class="lock-form">' +
        '<p class="lock-warn">Tu diario volverá a guardarse sin cifrar en este equipo y en las copias nuevas de Documentos/Velune.</p>' +
        _passField('lock-current', 'Contraseña actual o clave de recuperación', 'current-password', ' data-enter="submitRemovePassphrase"') +
        '<div class="lock-btns"><button type="button" class="btn btn-danger" data-action="submitRemovePassphrase"' + busy + '>' +
        (_lockBusy ? 'Quitando…' : 'Quitar la contraseña') + '</button>' +
        '<button type="button" class="btn btn-ghost" data-action="closeLockForm"' + busy + '>Cancelar</button></div></div>';
    } else {
      html += '<div class="lock-btns">' +
        '<button type="button" class="btn" data-action="lockProfile">Bloquear ahora</button>' +
        '<button type="button" class="btn btn-ghost" data-action="openLockForm" data-arg="change">Cambiar contraseña…</button>' +
        '<button type="button" class="btn btn-ghost" data-action="openLockForm" data-arg="remove">Quitar contraseña…</button></div>';
    }
  }
  setHTML(box, html + note);
}

function _say(text, kind = '') {
  _lockNote = { text, kind };
  renderLockCard();
}

function openLockForm(which) {
  _lockForm = which;
  _lockNote = { text: '', kind: '' };
  renderLockCard();
  const first = document.querySelector('#lock-ui input');
  if (first) first.focus();
}

function closeLockForm() {
  if (_lockBusy) return;
  _lockForm = null;
  renderLockCard();
}

async function _busyWith(work) {
  _lockBusy = true;
  renderLockCard();
  try {
    return await work();
  } finally {
    _lockBusy = false;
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
  const ok = await _busyWith(() => setProfilePassphrase(current, pass));
  if (ok) {
    _lockForm = null;
    _say('Contraseña cambiada. Tu clave de recuperación sigue siendo la misma.', 'ok');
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

// ---- The recovery key, shown once ----------------------------------------------

let _recoveryShown = null; // { profile, text } while the window is open

function showRecoveryKey(profile, text) {
  _recoveryShown = { profile, text };
  const modal = document.getElementById('recovery-modal');
  if (!modal) return;
  setHTML(document.getElementById('recovery-card'),
    '<h2 id="recovery-title">Tu clave de recuperación</h2>' +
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
      path = await b.dialog.save({ defaultPath: name, filters: [{ name: 'Texto', extensions: ['txt'] }] });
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
  const url = URL.createObjectURL(new Blob([content], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.target = '_self';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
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
  document.documentElement.classList.toggle('locked', locked);
  const screen = document.getElementById('lock-screen');
  if (screen) screen.hidden = !locked && !_afterRecovery;
  const btn = document.getElementById('lock-btn');
  if (btn) btn.hidden = !(profileProtected() && !locked);
  if (locked || _afterRecovery) _renderLockScreen();
  renderLockCard();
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
  const busy = _lockBusy ? ' disabled' : '';
  let html;
  if (_afterRecovery) {
    html = icon + '<h1 id="lock-title">Pon una contraseña nueva</h1>' +
      '<p>Has abierto ' + esc(_who(profile)) + ' con tu clave de recuperación. Elige ahora una contraseña nueva; la clave de recuperación sigue valiendo.</p>' +
      _passField('lock-new', 'Contraseña nueva', 'new-password') +
      _passField('lock-repeat', 'Repítela', 'new-password', ' data-enter="submitNewAfterRecovery"') +
      '<p id="lock-error" class="lock-error" role="alert"></p>' +
      '<div class="lock-btns"><button type="button" class="btn btn-primary" data-action="submitNewAfterRecovery"' + busy + '>' +
      (_lockBusy ? 'Guardando…' : 'Guardar contraseña') + '</button>' +
      '<button type="button" class="btn btn-ghost" data-action="skipNewAfterRecovery"' + busy + '>Ahora no</button></div>';
  } else {
    const recovery = _unlockMode === 'recovery';
    html = icon + '<h1 id="lock-title">' + esc(_who(profile)) + ' está bloqueado</h1>' +
      '<p>' + (recovery ? 'Escribe tu clave de recuperación: nueve grupos de cuatro letras y números.' : 'Escribe tu contraseña para abrir tu diario.') + '</p>' +
      '<label class="field-label" for="lock-secret">' + (recovery ? 'Clave de recuperación' : 'Contraseña') + '</label>' +
      (recovery
        ? '<input id="lock-secret" class="field recovery-field" type="text" autocomplete="off" spellcheck="false" placeholder="XXXX-XXXX-XXXX-…" data-enter="submitUnlock">'
        : '<input id="lock-secret" class="field" type="password" autocomplete="current-password" spellcheck="false" data-enter="submitUnlock">') +
      '<p id="lock-error" class="lock-error" role="alert"></p>' +
      '<div class="lock-btns"><button type="button" class="btn btn-primary" data-action="submitUnlock"' + busy + '>' + (_lockBusy ? 'Abriendo…' : 'Abrir') + '</button></div>' +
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

async function submitUnlock() {
  if (_lockBusy) return;
  const secret = _val('lock-secret');
  const recovery = _unlockMode === 'recovery';
  if (!secret) { _lockError(recovery ? 'Escribe tu clave de recuperación.' : 'Escribe tu contraseña.'); return; }
  if (recovery && !(await diaryCrypto.parseRecoveryKey(secret))) {
    _lockError('Esa clave no está completa o tiene algún carácter equivocado: revísala.');
    return;
  }
  _lockBusy = true;
  _renderLockScreen();
  let ok = false;
  try {
    ok = await unlockProfile(secret);
  } finally {
    _lockBusy = false;
  }
  if (ok && recovery) _afterRecovery = secret;
  renderLockState();
  if (!ok) {
    _clearFields('lock-secret');
    _lockError(recovery ? 'Esa clave de recuperación no abre este diario.' : 'Esa contraseña no abre este diario. Inténtalo de nuevo.');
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
  _lockBusy = true;
  _renderLockScreen();
  let ok = false;
  try {
    ok = await setProfilePassphrase(_afterRecovery, pass);
  } finally {
    _lockBusy = false;
  }
  if (!ok) {
    _renderLockScreen();
    _lockError('No se ha podido guardar la contraseña nueva. Inténtalo de nuevo.');
    return;
  }
  _afterRecovery = null;
  _lockNote = { text: 'Contraseña nueva guardada.', kind: 'ok' };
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

// The profile loaded at start may be under a passphrase.
startup.then(async () => {
  try { await readLockRecord(activeProfile); } catch (e) { /* said by the storage */ }
  renderLockState();
});
