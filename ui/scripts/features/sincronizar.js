// Syncing the diary with the person's other computers, as they see it: the
// card "Sincronizar con otros equipos" in Ajustes (the folder, what Syncthing
// says, the state in words), the mark "Editado en dos equipos" on a dream
// and the choice between its versions.

const _syncthingBridge = () => (window.__VELUNE__ && window.__VELUNE__.syncthing) || null;

let _syncthingSeen = null;   // what Syncthing last said, for the active folder
let _syncthingAsking = null;
let _syncCardNote = '';      // the answer to the last thing done in the card

const _MIN = 60000;

// "hace un momento", "hace 2 min", "hace 3 h", "hace 2 días".
function _syncAgo(iso) {
  const ms = Math.max(0, pageClock.now() - Date.parse(iso));
  if (ms < _MIN) return 'hace un momento';
  if (ms < 60 * _MIN) return 'hace ' + Math.floor(ms / _MIN) + ' min';
  if (ms < 24 * 60 * _MIN) return 'hace ' + Math.floor(ms / (60 * _MIN)) + ' h';
  const days = Math.floor(ms / (24 * 60 * _MIN));
  return 'hace ' + days + (days === 1 ? ' día' : ' días');
}

function _syncNames(devices) {
  const names = devices.map((d) => '«' + d.label + '»');
  if (names.length <= 1) return names.join('');
  return names.slice(0, -1).join(', ') + ' y ' + names[names.length - 1];
}

const _count = (n, one, many) => n + ' ' + (n === 1 ? one : many);

// The state in one sentence, and what waits, in another.
function syncStatusText(status = syncStatus()) {
  if (!status.folder) return '';
  if (status.failure) return 'No se ha podido sincronizar: ' + status.failure + '.';
  const dreamsNow = diaryCounts().length;
  let first;
  if (!status.lastSync) first = 'Aún no se ha sincronizado.';
  else if (!status.devices.length) first = 'Ningún otro equipo ha escrito aún en esta carpeta · ' + _count(dreamsNow, 'sueño', 'sueños');
  else first = 'Sincronizado con ' + _syncNames(status.devices) + ' ' + _syncAgo(status.lastSync) + ' · ' + _count(dreamsNow, 'sueño', 'sueños');
  const more = [];
  if (status.pending) more.push(_count(status.pending, 'cambio esperando', 'cambios esperando'));
  if (status.conflicts) more.push(_count(status.conflicts, 'sueño por resolver', 'sueños por resolver'));
  if (status.sealedElsewhere) more.push('otro equipo cifra sus archivos con otra contraseña: ábrelo con la misma');
  return first + (more.length ? ' · ' + more.join(' · ') : '');
}

// ---- The card ------------------------------------------------------------------

function renderSyncCard() {
  const box = document.getElementById('sync-ui');
  if (!box) return;
  if (!syncBridge()) {
    setHTML(box, '<p class="sync-note">En un navegador no se sincroniza: abre Velune en tu equipo.</p>');
    return;
  }
  const status = syncStatus();
  if (isProfileLocked()) {
    setHTML(box, '<p class="sync-note">Abre el perfil para ver su sincronización.</p>');
    return;
  }
  const parts = [];
  if (!status.folder) {
    parts.push('<p>Tu diario en todos tus equipos, sin cuenta ni nube: Velune escribe en una carpeta que <strong>Syncthing</strong> (u otro programa) lleva de un equipo a otro, y lee lo que escriben los demás. Nunca se pierde un texto: si un sueño cambia en dos equipos a la vez, se guardan los dos y eliges tú.</p>');
    parts.push('<div class="lock-btns"><button type="button" class="btn btn-primary" data-action="chooseSyncFolder">Elegir carpeta…</button></div>');
  } else {
    parts.push('<p class="sync-folder"><span class="set-label">Carpeta</span> <code data-stored>' + esc(status.folder) + '</code></p>');
    parts.push('<p id="sync-state" class="sync-state" role="status">' + esc(syncStatusText(status)) + '</p>');
    if (status.conflicts) {
      parts.push('<div class="lock-btns"><button type="button" class="btn" data-action="showSyncConflicts">Resolver ' +
        esc(_count(status.conflicts, 'sueño', 'sueños')) + '…</button></div>');
    }
    if (!profileProtected()) {
      parts.push('<p class="sync-warning">Sin contraseña, los archivos de esta carpeta los puede leer quien tenga la carpeta. Ponle una contraseña al perfil y se guardarán cifrados.</p>');
    } else {
      parts.push('<p class="sync-note">Con la contraseña del perfil, cada archivo de la carpeta va cifrado: otro equipo lo abre con la misma contraseña o con la clave de recuperación.</p>');
    }
    parts.push('<div class="sync-name"><label class="field-label" for="sync-label">Este equipo se llama</label>' +
      '<div class="add-row"><input id="sync-label" class="field" type="text" maxlength="80" value="' + esc(status.label || '') + '" data-enter="saveSyncLabelFromInput">' +
      '<button type="button" class="btn" data-action="saveSyncLabelFromInput">Guardar</button></div></div>');
    parts.push('<div class="lock-btns"><button type="button" class="btn" data-action="syncNowFromCard">Sincronizar ahora</button>' +
      '<button type="button" class="btn" data-action="chooseSyncFolder">Cambiar carpeta…</button>' +
      '<button type="button" class="btn btn-ghost" data-action="stopSyncing">Dejar de sincronizar</button></div>');
    parts.push(_syncthingHTML());
  }
  parts.push('<p id="sync-card-note" class="lock-note" role="status">' + esc(_syncCardNote) + '</p>');
  setHTML(box, parts.join(''));
  if (status.folder && !_syncthingSeen && !_syncthingAsking) refreshSyncthing();
}

function _syncthingHTML() {
  const st = _syncthingSeen;
  if (!st) return '<div class="sync-st"><h3 class="carry-head">Syncthing</h3><p class="sync-note">Preguntando a Syncthing…</p></div>';
  if (!st.available) {
    return '<div class="sync-st"><h3 class="carry-head">Syncthing</h3>' +
      '<p class="sync-note">Syncthing no está en este equipo. Para instalarlo: <code>sudo apt install syncthing</code>, y ábrelo una vez.</p>' +
      '<p class="sync-note">Mientras tanto, Velune sincroniza cualquier carpeta que otro programa lleve de un equipo a otro.</p></div>';
  }
  if (!st.running) {
    return '<div class="sync-st"><h3 class="carry-head">Syncthing</h3>' +
      '<p class="sync-note">Syncthing está instalado pero no responde: ábrelo (<code>syncthing</code>) y vuelve aquí.</p>' +
      '<div class="lock-btns"><button type="button" class="btn btn-ghost" data-action="refreshSyncthing">Volver a preguntar</button></div></div>';
  }
  const parts = ['<div class="sync-st"><h3 class="carry-head">Syncthing</h3>'];
  parts.push('<p class="sync-note">El ID de este equipo en Syncthing, para pegarlo en el otro:</p><p class="sync-id" tabindex="0">' + esc(st.device) + '</p>');
  if (!st.folder) {
    parts.push('<p class="sync-note">Syncthing aún no lleva esta carpeta.</p>' +
      '<div class="lock-btns"><button type="button" class="btn" data-action="addSyncFolderToSyncthing">Añadir la carpeta a Syncthing</button></div>');
  } else {
    const shared = st.devices.filter((d) => d.shared);
    const connected = shared.filter((d) => d.connected);
    const state = st.folder.inSync ? 'al día' : st.folder.needItems ? 'faltan ' + _count(st.folder.needItems, 'archivo', 'archivos') : 'sincronizando';
    parts.push('<p class="sync-note">' + (shared.length
      ? 'Compartida con ' + _syncNames(shared.map((d) => ({ label: d.name || d.id.slice(0, 7) }))) + ' · ' +
        _count(connected.length, 'conectado', 'conectados') + ' · ' + esc(state)
      : 'La carpeta está en Syncthing, aún sin compartir con otro equipo.') + '</p>');
    parts.push('<label class="field-label" for="sync-share-id">ID de Syncthing del otro equipo</label>' +
      '<div class="add-row"><input id="sync-share-id" class="field" type="text" placeholder="XXXXXXX-XXXXXXX-…" data-enter="shareSyncFolderFromInput">' +
      '<button type="button" class="btn" data-action="shareSyncFolderFromInput">Compartir</button></div>');
  }
  parts.push('</div>');
  return parts.join('');
}

function _sayInCard(text) {
  _syncCardNote = text;
  const el = document.getElementById('sync-card-note');
  if (el) el.textContent = text;
}

async function refreshSyncthing() {
  const bridge = _syncthingBridge();
  const folder = syncStatus().folder;
  if (!bridge || !folder) return null;
  _syncthingAsking = (async () => {
    try {
      _syncthingSeen = await bridge.status(folder);
    } catch (e) {
      console.warn('Syncthing:', e);
      _syncthingSeen = { available: false, running: false, devices: [] };
    }
  })();
  await _syncthingAsking;
  _syncthingAsking = null;
  renderSyncCard();
  return _syncthingSeen;
}

// The folder dialog, then the folder the person chose.
async function chooseSyncFolder() {
  const dialog = window.__VELUNE__ && window.__VELUNE__.dialog;
  if (!dialog) return false;
  let folder;
  try {
    folder = await dialog.pickFolder({ title: 'Carpeta para sincronizar este perfil' });
  } catch (e) {
    console.warn('Error al abrir el diálogo de carpetas:', e);
    _sayInCard('No se pudo abrir el diálogo para elegir la carpeta.');
    return false;
  }
  if (!folder) return false;
  return startSyncingIn(folder);
}

async function startSyncingIn(folder) {
  try {
    await setSyncFolder(folder);
  } catch (e) {
    console.warn('Carpeta de sincronización:', e);
    _sayInCard('No se ha podido usar esa carpeta: ' + plainReason(e, { folder: 'la carpeta' }) + '.');
    return false;
  }
  _syncthingSeen = null;
  _sayInCard(profileProtected() ? 'Sincronizando: los archivos van cifrados con la contraseña del perfil.'
    : 'Sincronizando. Sin contraseña, los archivos los puede leer quien tenga la carpeta.');
  renderSyncCard();
  syncNow().catch(() => {});
  return true;
}

async function stopSyncing() {
  if (!(await askQuestion('¿Dejar de sincronizar este perfil? Tu diario se queda como está en este equipo, y la carpeta con sus archivos, donde está.',
    { accept: 'Dejar de sincronizar' }))) return false;
  await setSyncFolder(null);
  _syncthingSeen = null;
  _sayInCard('Este perfil ya no se sincroniza.');
  renderSyncCard();
  return true;
}

async function syncNowFromCard() {
  _sayInCard('Sincronizando…');
  try {
    const r = await syncNow();
    _sayInCard(r ? (r.sent || r.received ? 'Enviados ' + r.sent + ', recibidos ' + r.received + '.' : 'Nada nuevo.') : '');
  } catch (e) {
    _sayInCard('No se ha podido sincronizar: ' + plainReason(e, { folder: 'la carpeta' }) + '.');
  }
  renderSyncCard();
}

async function saveSyncLabelFromInput() {
  const field = document.getElementById('sync-label');
  if (!field) return false;
  const ok = await setSyncLabel(field.value);
  _sayInCard(ok ? 'Los otros equipos verán este como «' + syncLabel() + '».' : '');
  return ok;
}

async function addSyncFolderToSyncthing() {
  const bridge = _syncthingBridge();
  const status = syncStatus();
  if (!bridge || !status.folder) return false;
  try {
    const id = 'velune-' + (await syncFolderIdOf(activeProfile));
    await bridge.addFolder(status.folder, id, 'Velune · ' + profileShownName(activeProfile));
    _sayInCard('Syncthing ya lleva la carpeta. Compártela con el otro equipo pegando aquí su ID.');
  } catch (e) {
    console.warn('Syncthing:', e);
    _sayInCard('Syncthing no ha podido añadir la carpeta.');
  }
  await refreshSyncthing();
  return true;
}

// The same folder ID on every computer for one profile: Syncthing joins
// the folders by it.
async function syncFolderIdOf(profile) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(profile)));
  return [...digest.slice(0, 6)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function shareSyncFolderFromInput() {
  const bridge = _syncthingBridge();
  const status = syncStatus();
  const field = document.getElementById('sync-share-id');
  if (!bridge || !status.folder || !field) return false;
  try {
    await bridge.share(status.folder, field.value, 'Otro equipo');
    field.value = '';
    _sayInCard('Compartida. En el otro equipo, acepta la carpeta en Syncthing o elígela aquí, en Velune.');
  } catch (e) {
    _sayInCard(e && e.code === 'BAD_REQUEST' ? 'Eso no parece un ID de Syncthing: son 8 grupos de 7 letras y números.'
      : 'Syncthing no ha podido compartir la carpeta.');
    return false;
  }
  await refreshSyncthing();
  return true;
}

// ---- A dream edited on two computers ------------------------------------------

function showSyncConflicts() {
  const first = dreamConflicts()[0];
  if (first) openSyncConflict(first.id);
}

function openSyncConflict(id) {
  const c = dreamConflicts().find((x) => x.id === id);
  const modal = document.getElementById('sync-modal');
  if (!c || !modal) return false;
  const versions = c.versions.map((v, i) => {
    const text = bodyText(String(v.body ?? ''));
    return '<div class="sync-version"><p class="sync-version-from">En «' + esc(v.label) + '»</p>' +
      '<h3 class="sync-version-title" data-stored>' + esc(v.title || 'Sin título') + '</h3>' +
      '<p class="sync-version-body" data-stored>' + esc(excerptOf(text)) + '</p>' +
      '<button type="button" class="btn" data-action="chooseSyncVersion" ' + argsAttr(id, i) + '>Quedarme con esta</button></div>';
  }).join('');
  setHTML(document.getElementById('sync-card'),
    '<h2 id="sync-modal-title">Editado en dos equipos</h2>' +
    '<p>Este sueño cambió en dos equipos a la vez. Las dos versiones están guardadas: elige una, o quédate con las dos, una tras otra.</p>' +
    versions +
    '<div class="lock-btns"><button type="button" class="btn" data-action="chooseSyncVersion" ' + argsAttr(id, 'both') + '>Unir los dos textos</button>' +
    '<button type="button" class="btn btn-ghost" data-action="closeSyncConflict">Decidir más tarde</button></div>');
  modal.classList.add('open');
  return true;
}

function closeSyncConflict() {
  const modal = document.getElementById('sync-modal');
  if (modal) modal.classList.remove('open');
  setHTML(document.getElementById('sync-card'), '');
}

async function chooseSyncVersion(id, choice) {
  const ok = await resolveDreamConflict(id, choice);
  closeSyncConflict();
  if (ok) {
    if (editing === id) openEditor(id);
    renderHoy();
    renderSidebar();
    renderSyncCard();
  }
  return ok;
}

// The note above the editor for a dream in conflict.
function renderSyncConflictNote() {
  const note = document.getElementById('sync-conflict-note');
  if (!note) return;
  const d = editing !== null ? dreams.find((x) => x.id === editing) : null;
  const on = !!d && dreamInConflict(d);
  note.hidden = !on;
  setHTML(note, on ? '<span class="ed-note-text">Editado en dos equipos: hay otra versión guardada.</span>' +
    '<button type="button" class="ed-link" data-action="openSyncConflict" ' + argsAttr(d.id) + '>Elegir versión</button>' : '');
}

(() => {
  const open = openEditor;
  openEditor = function (id) {
    const out = open(id);
    renderSyncConflictNote();
    return out;
  };
})();

(() => {
  const draw = renderHoy;
  renderHoy = function (...args) {
    const out = draw.apply(this, args);
    renderSyncConflictNote();
    return out;
  };
})();

// What arrives for the dream open in the editor waits until it is closed.
syncHoldBack((key) => editing !== null && key === 'd:' + editing);

onSyncStatus(() => {
  if (document.getElementById('ajustes')?.classList.contains('active')) renderSyncCard();
});

// What came from another computer is drawn where it shows.
listenToProfile((what, profile) => {
  if (what !== 'synced' || profile !== activeProfile) return undefined;
  renderHoy();
  renderSidebar();
  if (document.getElementById('diario')?.classList.contains('active')) renderDiario();
  if (document.getElementById('ajustes')?.classList.contains('active')) renderAjustes();
  return undefined;
});
