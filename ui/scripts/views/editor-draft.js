// The draft on disk, from the editor.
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
function formChanged() {
  if (stateIsNews) showMode();
  scheduleDraft();
}

function scheduleDraft() {
  if (!_draftReady || _draftTimer) return;
  _draftTimer = pageClock.setTimeout(_persistDraft, Math.max(250, _lastDraftWrite + 1000 - pageClock.now()));
}

function _persistDraft() {
  pageClock.clearTimeout(_draftTimer);
  _draftTimer = null;
  if (!_draftReady || _formProfile === null) return;
  const profile = _formProfile;
  if (worthKeeping()) {
    const rec = draftRecord();
    const text = JSON.stringify({ ...rec, at: 0 });
    if (_draftOnDisk && text === _draftText) return;
    _draftText = text;
    _draftOnDisk = true;
    _lastDraftWrite = pageClock.now();
    writeDraft(profile, rec).then((ok) => { if (!ok && _draftText === text) _draftText = null; });
  } else if (_draftOnDisk) {
    // Never while a save is on its way to the disk: until it is there, the
    // draft is the only copy.
    if (saveState === 'saving') {
      scheduleDraft();
      return;
    }
    _draftOnDisk = false;
    _draftText = null;
    dropDraft(profile);
  }
}

for (const id of ['f-title', 'f-body', 'f-date']) editorEl(id).addEventListener('input', formChanged);

// Whatever is pending goes to the database when the page is put away (the
// window closed or hidden); the program waits for it before it closes.
function _keepAtClose() {
  if (!_draftReady || _formProfile === null || !worthKeeping()) return;
  const rec = draftRecord();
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
  scheduleDraft();
});

// A new dream's draft that matches a stored dream was saved just before the
// program stopped, and is not offered again.
function _alreadyStored(rec) {
  if (rec.editing !== null && rec.editing !== undefined) return false;
  const title = editorEl('f-title').value.trim();
  const body = bodyToStore();
  const date = editorEl('f-date').value;
  return dreams.some((d) => d.title === title && d.date === date && dreamBody(d) === body &&
    JSON.stringify(stringsOf(d.syms)) === JSON.stringify(draftSyms));
}

const _RESTORED = {
  fresh: 'Hemos recuperado el sueño que estabas escribiendo. Aún no está guardado.',
  edit: 'Hemos recuperado los cambios que no habías guardado en este sueño.',
  lost: 'Hemos recuperado lo que estabas escribiendo. El sueño que editabas ya no está en el diario: se guardará como uno nuevo.',
};

function showRestored(text) {
  editorEl('ed-restored').hidden = !text;
  editorEl('ed-restored-text').textContent = text || '';
}

// Reads the profile's draft back into the form, with a line saying so.
async function _restoreDraft(profile) {
  const rec = await readDraft(profile);
  if (activeProfile !== profile || _formProfile !== profile || _draftReady) return;
  _draftReady = true;
  if (rec) {
    _draftOnDisk = true;
    if (worthKeeping() || saveState === 'saving') {
      // Written on before the draft was read: both are kept, one in the form.
      showOffer('Tenías un borrador sin guardar', 'Recuperarlo', () => _bringBack(rec, profile), true);
    } else {
      const intoItsDream = applyRecord(rec);
      if (!worthKeeping() || _alreadyStored(rec)) {
        resetForm();
      } else {
        showRestored(rec.editing === null || rec.editing === undefined ? _RESTORED.fresh : intoItsDream ? _RESTORED.edit : _RESTORED.lost);
        markUnsaved();
      }
    }
  }
  scheduleDraft();
  if (document.activeElement === document.body && editorEl('hoy').classList.contains('active')) focusTitle();
}

// A record taken out of the form (discarded, or set aside by opening
// another dream) comes back; what the form holds then is set aside in turn.
function _bringBack(rec, profile) {
  if (profile !== activeProfile) return;
  setAside('Borrador sin guardar apartado');
  applyRecord(rec);
  markUnsaved();
  formChanged();
  focusTitle();
}

// Takes what the form holds out of it, offering it back for a while.
function setAside(text) {
  if (!worthKeeping()) return false;
  const rec = draftRecord();
  const profile = _formProfile;
  showOffer(text, 'Deshacer', () => _bringBack(rec, profile));
  return true;
}

// Another profile: the form's draft stays with the profile it was written
// in, and the new profile's own draft, if any, comes back.
listenToDreams((touched) => {
  if (touched === null && _formProfile !== null && activeProfile !== _formProfile) _profileChanged();
});

function _profileChanged() {
  const old = _formProfile;
  pageClock.clearTimeout(_draftTimer);
  _draftTimer = null;
  if (_draftReady) _keepDraftOf(old, worthKeeping() ? draftRecord() : null, _draftOnDisk);
  _formProfile = activeProfile;
  _draftReady = false;
  _draftOnDisk = false;
  _draftText = null;
  hideOffer();
  resetForm();
  if (saveState === 'unsaved') markNeutral();
  const profile = activeProfile;
  whenLoaded().then(() => { if (_formProfile === profile) _restoreDraft(profile); });
}

// The profile locks: what the form holds goes into its draft, sealed, and
// leaves the page; it comes back once the profile is opened again.
async function editorLocking(profile) {
  if (_formProfile !== profile) return;
  pageClock.clearTimeout(_draftTimer);
  _draftTimer = null;
  if (_draftReady && worthKeeping()) await writeDraft(profile, draftRecord());
  _draftReady = false;
  _draftOnDisk = false;
  _draftText = null;
  hideOffer();
  // The add fields keep their text across dreams, not across a lock.
  editorEl('f-sym').value = '';
  editorEl('f-person').value = '';
  resetForm();
  if (saveState === 'unsaved') markNeutral();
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
