// A profile kept under a passphrase: its key record, the one data key held
// while it is open, and locking it again: by hand, after a while without
// use, and whenever another profile is chosen.

const LOCK_IDLE_CHOICES = [1, 5, 15, 30, 60];
const LOCK_IDLE_DEFAULT = 15;

const lockRecordKey = (profile) => profileKey('lock', profile);

const lockRecords = new Map(); // profile → its key record, or null when it has none
let _heldKey = null;            // { profile, key }: the data key of the open profile
let _lockWork = Promise.resolve();

// Passphrase operations run one at a time, in the order asked.
function _serially(fn) {
  const p = _lockWork.then(fn);
  _lockWork = p.catch(() => {});
  return p;
}

// The key record of |profile|: null when it has none, { damaged: true } when
// one is stored but cannot be read. A failed read throws, so a protected
// profile never passes for an open one.
async function readLockRecord(profile) {
  if (lockRecords.has(profile)) return lockRecords.get(profile);
  const text = await readKey(lockRecordKey(profile));
  let record = null;
  if (text) {
    try {
      record = diaryCrypto.checkRecord(JSON.parse(text));
    } catch (e) {
      record = { damaged: true };
    }
  }
  lockRecords.set(profile, record);
  return record;
}

async function _writeLockRecord(profile, record) {
  if (record) await storage.set(lockRecordKey(profile), JSON.stringify(record));
  else await storage.delete(lockRecordKey(profile));
  lockRecords.set(profile, record);
}

function _hold(profile, key) {
  if (_heldKey && _heldKey.profile !== profile) storage.useKey(_heldKey.profile, null);
  _heldKey = key ? { profile, key } : null;
  storage.useKey(profile, key);
}

function forgetLockRecord(profile) {
  lockRecords.delete(profile);
  if (_heldKey && _heldKey.profile === profile) _hold(profile, null);
}

// Whether |profile| is kept under a passphrase, as far as this run has read.
function profileProtected(profile = activeProfile) {
  return !!lockRecords.get(profile);
}

// The open data key of |profile|, or null.
function heldKey(profile = activeProfile) {
  return _heldKey && _heldKey.profile === profile ? _heldKey.key : null;
}

function isProfileLocked() {
  return profileProtected(activeProfile) && !heldKey(activeProfile);
}

// The minutes without use after which the open profile locks itself.
function lockIdleMinutes(profile = activeProfile) {
  const r = lockRecords.get(profile);
  const m = r && !r.damaged ? Number(r.idleMinutes) : NaN;
  return Number.isFinite(m) && m > 0 ? m : LOCK_IDLE_DEFAULT;
}

// ---- Unlocking and locking -------------------------------------------------

// Opens the active profile with its passphrase or its recovery key.
// Resolves true once it is open; false for a wrong passphrase (nothing
// changes), for a profile without a passphrase, or when another profile was
// chosen meanwhile.
function unlockProfile(secret) {
  return _serially(async () => {
    const profile = activeProfile;
    // After failures each try waits its turn, without holding the window.
    const wait = unlockWaitMs(profile);
    if (wait > 0) await new Promise((r) => pageClock.setTimeout(r, wait));
    if (activeProfile !== profile) return false;
    let record;
    try {
      record = await readLockRecord(profile);
    } catch (e) {
      console.warn('Clave del perfil no leída:', e);
      return false;
    }
    if (!record || record.damaged) return false;
    let key = null;
    try {
      key = await diaryCrypto.unlock(record, secret);
    } catch (e) {
      console.warn('No se pudo abrir el perfil:', lockReason(e));
      return false;
    }
    if (!key) _unlockFailed(profile);
    if (!key || activeProfile !== profile) return false;
    _unlockWorked(profile);
    if (heldKey(profile)) return true;
    // A passphrase set on another computer: what this one holds, plain
    // until now, is sealed under its key before it is read.
    if (_adoptedRecords.has(profile)) {
      try {
        await storage.moveProfile(profile, key, JSON.stringify(record));
      } catch (e) {
        console.warn('No se pudo proteger el perfil con su contraseña:', lockReason(e));
        return false;
      }
      _adoptedRecords.delete(profile);
    }
    _hold(profile, key);
    _noteActivity();
    _armIdleLock();
    await profileUnlocked(profile);
    profileChanged('lock', profile);
    return true;
  });
}

let _locking = null;

// Locks the active profile at once: the screen is covered now, and the key
// and everything read with it are dropped as soon as the writes already
// under way have finished (they hold nothing more than what was saved).
function lockProfile() {
  const profile = activeProfile;
  if (!profileProtected(profile) || !heldKey(profile)) return Promise.resolve(false);
  if (_locking) return _locking;
  profileChanged('lockScreen', profile);
  _locking = (async () => {
    try {
      await profileLocking(profile);
    } catch (e) {
      console.warn('Al bloquear:', e);
    }
    if (_heldKey && _heldKey.profile === profile) _hold(profile, null);
    pageClock.clearTimeout(_idleTimer);
    dropOwnIntenciones();
    try {
      await profileLocked(profile);
    } catch (e) {
      console.warn('Al bloquear:', e);
    }
    profileChanged('lockScreen', profile);
    return true;
  })().finally(() => { _locking = null; });
  return _locking;
}

// Drops the key of a profile being left, without covering the screen.
function dropHeldKey() {
  if (_heldKey) _hold(_heldKey.profile, null);
  pageClock.clearTimeout(_idleTimer);
}

// ---- Setting, changing and removing the passphrase ---------------------------

// |current|: null when the profile has no passphrase, else its passphrase
// or recovery key. |next|: the new passphrase, or null to remove it.
// A change gives the diary a new data key and seals it again under it
// (a new recovery key is shown), unless |newKey| is false: then only the
// passphrase's wrap of the same key changes. Resolves true once the change
// is stored.
function setProfilePassphrase(current, next, { newKey = true } = {}) {
  return _serially(async () => {
    await whenLoadedOrLocked();
    const profile = activeProfile;
    let record;
    try {
      record = await readLockRecord(profile);
    } catch (e) {
      console.warn('Clave del perfil no leída:', e);
      return false;
    }
    if (record && record.damaged) return false;
    const none = current === null || current === undefined || current === '';
    if (!record) {
      if (!none || typeof next !== 'string' || next === '' || !diaryCrypto.available()) return false;
      return _protect(profile, next);
    }
    if (none) return false;
    // The diary is rewritten without the passphrase only while it is open.
    if (next === null || next === undefined) return heldKey(profile) ? _unprotect(profile, record, current) : false;
    if (typeof next !== 'string' || next === '') return false;
    if (newKey) return heldKey(profile) ? _rekey(profile, record, current, next) : false;
    let changed;
    try {
      changed = await diaryCrypto.changePassphrase(record, current, next);
    } catch (e) {
      console.warn('No se pudo cambiar la contraseña:', lockReason(e));
      return false;
    }
    if (!changed) return false;
    try {
      await _writeLockRecord(profile, changed);
    } catch (e) {
      console.warn('No se pudo guardar la contraseña nueva:', e);
      return false;
    }
    return true;
  });
}

async function _protect(profile, passphrase) {
  let made;
  try {
    made = await diaryCrypto.createProtection(passphrase, null);
  } catch (e) {
    console.warn('No se pudo crear la clave:', lockReason(e));
    return false;
  }
  made.record.idleMinutes = LOCK_IDLE_DEFAULT;
  try {
    // The storage seals the profile's data under the new key and only then
    // stores the record; until it resolves nothing of the profile changed.
    // What the person wrote so far outside the diary (the night intentions,
    // a draft kept at an earlier close) is sealed with it.
    await adoptClosingDraft(profile);
    const texts = (await intencionesToSeal(profile)) || [];
    await protectProfileData(profile, made.record, made.key, texts);
    lockRecords.set(profile, made.record);
  } catch (e) {
    console.warn('No se pudo proteger el perfil:', lockReason(e));
    lockRecords.delete(profile);
    return false;
  }
  _hold(profile, made.key);
  await intencionesSealed(profile).catch((e) => console.warn('Intenciones:', e));
  _noteActivity();
  _armIdleLock();
  profileChanged('lock', profile);
  // The copy in Documents is written again, sealed.
  autoBackup();
  profileChanged('recoveryKey', profile, { text: made.recoveryKey });
  made.recoveryKey = null;
  return true;
}

// A new passphrase and a new data key: everything of the profile is sealed
// again, so an old passphrase with an old copy opens nothing of today's
// diary.
async function _rekey(profile, record, current, next) {
  let key;
  try {
    key = await diaryCrypto.unlock(record, current);
  } catch (e) {
    console.warn('No se pudo abrir el perfil:', lockReason(e));
    return false;
  }
  if (!key) return false;
  let made;
  try {
    made = await diaryCrypto.createProtection(next, null);
  } catch (e) {
    console.warn('No se pudo crear la clave:', lockReason(e));
    return false;
  }
  made.record.idleMinutes = lockIdleMinutes(profile);
  try {
    await protectProfileData(profile, made.record, made.key);
    lockRecords.set(profile, made.record);
  } catch (e) {
    console.warn('No se pudo cambiar la clave del perfil:', lockReason(e));
    lockRecords.delete(profile);
    return false;
  }
  _hold(profile, made.key);
  _noteActivity();
  _armIdleLock();
  profileChanged('lock', profile);
  autoBackup();
  profileChanged('recoveryKey', profile, { text: made.recoveryKey, replacing: true });
  made.recoveryKey = null;
  return true;
}

async function _unprotect(profile, record, current) {
  let key;
  try {
    key = await diaryCrypto.unlock(record, current);
  } catch (e) {
    console.warn('No se pudo abrir el perfil:', lockReason(e));
    return false;
  }
  if (!key) return false;
  try {
    await unprotectProfileData(profile, key);
    lockRecords.set(profile, null);
  } catch (e) {
    console.warn('No se pudo quitar la contraseña:', lockReason(e));
    lockRecords.delete(profile);
    return false;
  }
  await unsealIntencionesFor(profile).catch((e) => console.warn('Intenciones:', e));
  if (_heldKey && _heldKey.profile === profile) _hold(profile, null);
  pageClock.clearTimeout(_idleTimer);
  profileChanged('lock', profile);
  autoBackup();
  return true;
}

// A restore of an encrypted copy into a profile without a passphrase: the
// profile takes the copy's key record (the same passphrase and recovery
// key), and is moved under it. |replace| (storage.moveProfile's) stores the
// copy's data in that same move, so that either both happen or neither.
function adoptProtection(profile, record, key, replace = null) {
  return _serially(async () => {
    const rec = { ...diaryCrypto.checkRecord({ ...record }), idleMinutes: LOCK_IDLE_DEFAULT };
    await storage.moveProfile(profile, key, JSON.stringify(rec), replace);
    lockRecords.set(profile, rec);
    _hold(profile, key);
    _noteActivity();
    _armIdleLock();
    profileChanged('lock', profile);
  });
}

// The key record of a profile whose sync folder holds files sealed on
// another computer: the profile takes it and stays locked until its
// passphrase (or recovery key) opens it here. Until then the record is kept
// in memory only; nothing of the profile is read or written meanwhile.
const _adoptedRecords = new Map();

function adoptSyncedProtection(profile, record) {
  return _serially(async () => {
    if (lockRecords.get(profile)) return false;
    const rec = { ...diaryCrypto.checkRecord({ ...record }), idleMinutes: LOCK_IDLE_DEFAULT };
    if (activeProfile === profile) {
      profileChanged('lockScreen', profile);
      try {
        await profileLocking(profile);
      } catch (e) {
        console.warn('Al bloquear:', e);
      }
    }
    lockRecords.set(profile, rec);
    _adoptedRecords.set(profile, rec);
    if (activeProfile === profile) {
      profileLocked(profile);
      profileChanged('lock', profile);
      profileChanged('lockScreen', profile);
    }
    return true;
  });
}

// The minutes without use before the profile locks itself.
async function setLockIdleMinutes(minutes) {
  const m = Number(minutes);
  if (!(m > 0)) return false;
  return _serially(async () => {
    const profile = activeProfile;
    const record = lockRecords.get(profile);
    if (!record || record.damaged || !heldKey(profile)) return false;
    try {
      await _writeLockRecord(profile, { ...record, idleMinutes: m });
    } catch (e) {
      console.warn('No se pudo guardar el tiempo de bloqueo:', e);
      return false;
    }
    _armIdleLock();
    return true;
  });
}

// ---- Failed tries ---------------------------------------------------------------
//
// After three wrong passphrases in a row each further try waits, twice as
// long each time up to a minute; the count is kept across restarts (it names
// only the profile) and cleared by a try that opens it.

const _UNLOCK_FREE = 3;
const _UNLOCK_MAX_WAIT = 60000;
const _UNLOCK_KEY = 'velune_unlock_failures';

function _unlockFailures() {
  try {
    const v = JSON.parse(localStorage.getItem(_UNLOCK_KEY) || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch (e) {
    return {};
  }
}

function _unlockFailed(profile) {
  const all = _unlockFailures();
  const n = (Number(all[profile] && all[profile].n) || 0) + 1;
  all[profile] = { n, at: pageClock.now() };
  try { localStorage.setItem(_UNLOCK_KEY, JSON.stringify(all)); } catch (e) { /* this run still counts */ }
  _unlockMemory.set(profile, all[profile]);
}

function _unlockWorked(profile) {
  _unlockMemory.delete(profile);
  const all = _unlockFailures();
  if (!(profile in all)) return;
  delete all[profile];
  try { localStorage.setItem(_UNLOCK_KEY, JSON.stringify(all)); } catch (e) { /* cleared next time */ }
}

const _unlockMemory = new Map();

// How long the next try at |profile| must still wait, in milliseconds.
function unlockWaitMs(profile = activeProfile) {
  const stored = _unlockFailures()[profile];
  const mine = _unlockMemory.get(profile);
  const f = mine && (!stored || mine.n > stored.n) ? mine : stored;
  const n = f ? Number(f.n) || 0 : 0;
  if (n < _UNLOCK_FREE) return 0;
  const wait = Math.min(_UNLOCK_MAX_WAIT, 1000 * 2 ** (n - _UNLOCK_FREE));
  return Math.max(0, Number(f.at) + wait - pageClock.now());
}

// Error texts for the console: the bridge's never quote the passphrase, and
// nothing else here holds one.
const lockReason = (e) => String((e && e.message) || e || 'error');

// ---- Locking after a while without use ----------------------------------------
//
// Any key, click, touch, wheel or pointer movement counts as use. One timer
// waits for the deadline; when it fires early because of use since, it
// waits again for the new deadline.

let _lastActivity = pageClock.now();
let _idleTimer = null;

function _noteActivity() {
  _lastActivity = pageClock.now();
}

function _armIdleLock() {
  pageClock.clearTimeout(_idleTimer);
  if (!heldKey(activeProfile)) return;
  const wait = _lastActivity + lockIdleMinutes() * 60000 - pageClock.now();
  _idleTimer = pageClock.setTimeout(_idleCheck, Math.max(0, wait));
}

function _idleCheck() {
  if (!heldKey(activeProfile)) return;
  if (pageClock.now() - _lastActivity >= lockIdleMinutes() * 60000) lockProfile();
  else _armIdleLock();
}

for (const type of ['keydown', 'pointerdown', 'pointermove', 'wheel', 'touchstart']) {
  document.addEventListener(type, _noteActivity, { capture: true, passive: true });
}
// A window that slept, or was hidden while its timers were held back, is
// checked the moment it comes back.
document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') _idleCheck(); });
window.addEventListener('focus', () => _idleCheck());
