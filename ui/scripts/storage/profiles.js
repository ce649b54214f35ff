// Profiles: the list, switching, creating, deleting, and wiping all data.
// Built on the diary's loading and saving.

// The database came back empty while the page held the diary: write back
// all of the active profile, and the profile list and choice.
storage.onReset(() => writeBackAtOnce(async () => {
  if (profileLoading || !diaryWhole() || !profileReadable()) return;
  // A summary made before this cannot tell what is written now.
  dreamWriteFailures++;
  resetDreamStore(activeProfile);
  const list = await getProfileList().catch(() => null);
  await saveDreams();
  await Promise.all([saveSymbols(), savePeople(), saveReference(), saveCfg(),
    storage.set('dj_active_profile', activeProfile).catch(() => {}),
    list && list.length > 1 ? saveProfileList(list) : null]);
}));


// ---- Profiles --------------------------------------------------------------

async function getProfileList() {
  let text = null;
  try { text = await readKey('dj_profiles'); } catch (e) { return ['default']; }
  let list;
  try { list = JSON.parse(text); } catch (e) { list = null; }
  return Array.isArray(list) ? list.filter((n) => typeof n === 'string') : ['default'];
}

async function saveProfileList(list) {
  try {
    await storage.set('dj_profiles', JSON.stringify(list));
    return true;
  } catch (e) {
    return false;
  }
}

// Resolves true when the profile is loaded and shown; false when a later
// switch took over meanwhile.
async function switchProfile(name) {
  profileChanged('leaving');
  // A backup still waiting belongs to the profile being left: it is taken
  // now, while its data is still the one in memory.
  const leaving = activeProfile;
  const sealed = profileProtected(leaving) && !!heldKey(leaving);
  const flushed = flushBackup();
  // A profile under a passphrase locks as it is left: what it still writes
  // finishes first, and then nothing of it stays readable in memory.
  if (sealed) {
    await Promise.resolve(flushed).catch(() => {});
    await Promise.resolve(dreamWrites).catch(() => {});
  }
  const gen = beginLoading();
  let locked = false;
  installProfile(name, emptyProfile());
  if (sealed) {
    wipePackedBodies();
    profileChanged('forget', leaving);
  }
  try {
    storage.set('dj_active_profile', name).catch(() => { /* the switch still holds for this run */ });
    try {
      // The profile being left locks: its key goes.
      dropHeldKey();
      if (await heldLocked(name, gen, 'switch')) {
        locked = true;
        return gen === loadGen;
      }
      await loadProfile(name, gen);
    } catch (e) {
      console.warn('Perfil no cargado:', e);
    }
  } finally {
    if (!locked) endLoading(gen);
  }
  if (gen !== loadGen) return false;
  profileChanged('switched', name);
  return true;
}

async function createProfile(name) {
  const n = String(name ?? '').trim();
  if (!n) return;
  await whenLoaded();
  const list = await getProfileList();
  if (!list.includes(n)) {
    list.push(n);
    await saveProfileList(list);
  }
  await switchProfile(n);
}

// "«Ana»", "«Ana» y «Luz»", "«Principal», «Ana» y «Luz»".
function quotedNames(names) {
  const q = names.map((n) => '«' + profileShownName(n) + '»');
  return q.length < 2 ? q.join('') : q.slice(0, -1).join(', ') + ' y ' + q[q.length - 1];
}

// What deleting |name| takes away, said before it goes: everything the
// profile keeps on this computer, and not its copies in Documents.
function _deleteProfileQuestion(name) {
  const counted = name === activeProfile && profileReadable(name) && diaryWhole() && !isProfileLocked();
  const n = counted ? dreams.length : null;
  const what = [n === null ? 'todos sus sueños' : n === 1 ? 'su único sueño' : n > 1 ? 'sus ' + n.toLocaleString('es-ES') + ' sueños' : null,
    'sus símbolos y personajes', 'sus notas del diccionario', 'sus ajustes', 'sus intenciones de la noche', 'el sueño que quedara a medio escribir',
    profileProtected(name) ? 'su contraseña' : null].filter(Boolean);
  return '¿Eliminar por completo el perfil ' + quotedNames([name]) + '?\n\n' +
    'Se borrarán de este equipo ' + what.slice(0, -1).join(', ') + ' y ' + what[what.length - 1] + '. No se puede deshacer.' +
    (bridgeFs() ? '\n\nSus copias de seguridad de la carpeta Documentos/Velune no se borran: quedan ahí hasta que tú las borres.' : '');
}

async function deleteProfile(name) {
  if (name === 'default') {
    alert('No puedes eliminar el perfil Principal.');
    return;
  }
  if (!(await askQuestion(_deleteProfileQuestion(name), { accept: 'Eliminar perfil', danger: true }))) return;
  // A name of blanks alone (a restored one) can still be typed.
  const typed = await askText('Para confirmar, escribe el nombre del perfil exacto que deseas destruir (' + quotedNames([name]) + '):',
    { accept: 'Eliminar perfil', danger: true, required: name.trim() !== '' });
  if (typed !== name) {
    alert('Acción cancelada. El nombre introducido no coincide.');
    return;
  }
  await whenLoaded();
  await saveProfileList((await getProfileList()).filter((p) => p !== name));
  await syncForgetProfile(name);
  try {
    await storage.deleteProfileData(name, [...COLLECTIONS.filter((c) => c !== 'dreams'), 'intenciones'].map((c) => profileKey(c, name)));
  } catch (e) { /* a leftover key is harmless */ }
  forgetLockRecord(name);
  await switchProfile('default');
}

// The copies in Documents/Velune are not touched, and every message says so:
// nothing claims that everything is gone while copies remain.
async function wipeData() {
  const list = await getProfileList();
  const profiles = list.includes('default') ? list : ['default', ...list];
  const whose = profiles.length === 1 ? 'tu perfil ' + quotedNames(profiles) : 'tus ' + profiles.length + ' perfiles (' + quotedNames(profiles) + ')';
  if (!(await askQuestion('⚠️ ¡ATENCIÓN! Estás a punto de borrar de este dispositivo TODOS tus datos: ' + whose +
      ', con todos sus sueños, símbolos, personajes, notas, ajustes, contraseñas e intenciones de la noche, y el tema y el tamaño de letra elegidos. ' +
      'Esta acción es permanente y no se puede deshacer.' +
      (bridgeFs() ? '\n\nLas copias de seguridad de la carpeta Documentos/Velune no se borran: quedan ahí hasta que tú las borres.' : '') +
      '\n\n¿Borrar todo?', { accept: 'Borrar todo', danger: true }))) return;
  if ((await askText('Para confirmar la destrucción absoluta de los datos, escribe la palabra BORRAR (en mayúsculas):',
    { accept: 'Borrar todo', danger: true })) !== 'BORRAR') {
    alert('Acción cancelada. La palabra de confirmación no coincide.');
    return;
  }
  // Nothing comes back from the other computers at the next start.
  for (const p of await getProfileList()) await syncForgetProfile(p);
  try {
    await storage.clear();
  } catch (e) {
    console.warn('Borrado incompleto:', e);
    alert('No se han podido borrar todos los datos de este dispositivo. Inténtalo de nuevo.');
    return;
  }
  // The next start is a fresh one by the person's own choice: its empty
  // diary may be backed up over the old copies' main file.
  try { localStorage.setItem('velune_wiped', '1'); } catch (e) { /* asked again at start */ }
  alert(bridgeFs()
    ? 'Tus sueños, símbolos y ajustes han sido eliminados de Velune. Las copias de seguridad siguen en la carpeta Documentos/Velune: bórralas tú si ya no las quieres.'
    : 'Todos tus datos han sido eliminados de este dispositivo.');
  location.reload();
}

// What storage had to say while it opened, once the page can show it.
storage.ready.then(() => {
  for (const n of storage.notices) tellUser(n);
});
// The database is there but cannot be opened: said as soon as the page's
// scripts are all in, not after the rest of the start.
// (This file runs among the deferred scripts, before DOMContentLoaded.)
Promise.all([storage.ready, new Promise((r) => document.addEventListener('DOMContentLoaded', r, { once: true }))])
  .then(() => {
    if (storage.backend === 'unavailable' && profileReadable()) profileUnread(activeProfile, storage.failure, 'load');
  });
storage.onBlocked(() => tellUser('Velune está esperando a que otra ventana deje libre tu diario; en cuanto lo haga, seguirá sola.'));
