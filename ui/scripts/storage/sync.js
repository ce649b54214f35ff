// One diary on all of a person's computers, through a folder that Syncthing
// (or any tool) carries. Velune never speaks to the network: each computer
// writes its revisions into its own folder there and reads everyone's, and
// the diary is the merge of all of them (storage/sync-merge.js). The folder's
// format is described in docs/sync.md.
//
// Each item of the profile (a dream, a symbol, a person, a note, the
// settings) carries what this computer knows of its revisions in a field of
// its own, `sync`, stored with it, so a save writes only what changed and a
// sync knows what changed here since: { revs, h }, where |revs| are the
// item's revisions that still count (a field whose value is the one the item
// shows is named in `same` instead of copied) and |h| the hash of each field
// as last synced. Deleted items keep theirs under "dj_<profile>_syncgone";
// this computer's count of revisions and what it has read of the others
// under "dj_<profile>_sync".

const SYNC_FORMAT = 'velune-sync';
const SYNC_VERSION = 1;
// A save is followed by a sync once the person pauses.
const SYNC_AFTER_SAVE_MS = 1000;
// Another computer's file is read a moment after it arrives, so that a
// burst of them is read in one go.
const SYNC_AFTER_CHANGE_MS = 300;
// More of this computer's small files than this, and one whole one
// (a snapshot) replaces them.
const SYNC_LOG_LIMIT = 32;

const syncBridge = () => (window.__VELUNE__ && window.__VELUNE__.sync) || null;

// ---- Items and their keys --------------------------------------------------

const SYNC_KINDS = {
  d: { collection: 'dreams', name: 'id' },
  s: { collection: 'symbols', name: 'name' },
  p: { collection: 'people', name: 'name' },
  r: { collection: 'reference', name: 'termino' },
};

function _syncKeyOf(kind, obj) {
  if (kind === 'c') return 'c';
  const v = obj && obj[SYNC_KINDS[kind].name];
  if (typeof v !== 'string' || !v) return null;
  // Dreams by id; the libraries by name, letter case aside.
  return kind + ':' + (kind === 'd' ? v : v.toLowerCase());
}

function _syncList(kind) {
  if (kind === 'd') return dreams;
  if (kind === 's') return symbols;
  if (kind === 'p') return people;
  return reference;
}

// The fields an item syncs: all it holds but its id and what sync keeps.
function _syncFields(kind, obj) {
  const out = {};
  for (const k of Object.keys(obj)) {
    if (k === 'sync' || (kind === 'd' && k === 'id')) continue;
    out[k] = obj[k];
  }
  return out;
}

// Every item of the active profile: [key, kind, object]. A library entry
// whose name another entry already took (in another letter case) is left
// out: the first one stands for that name.
function* _syncItems(kinds = ['d', 's', 'p', 'r', 'c']) {
  for (const kind of kinds) {
    if (kind === 'c') { yield ['c', 'c', cfg]; continue; }
    const taken = new Set();
    for (const obj of _syncList(kind)) {
      const key = _syncKeyOf(kind, obj);
      if (!key || taken.has(key)) continue;
      taken.add(key);
      yield [key, kind, obj];
    }
  }
}

// ---- What an item knows of its revisions --------------------------------------

// Its revisions with every value, those it shows taken from it.
function _syncRevsOf(key, obj) {
  const meta = obj && obj.sync;
  if (!meta || !Array.isArray(meta.revs)) return [];
  return meta.revs.map((r) => {
    if (r.del) return { id: r.id, item: key, parents: r.parents || [], clock: r.clock, del: true };
    const set = { ...(r.set || {}) };
    for (const f of r.same || []) set[f] = obj[f];
    return { id: r.id, item: key, parents: r.parents || [], clock: r.clock, set };
  });
}

// Keeps |revs| on the item, naming instead of copying the values it shows,
// with the hash of each field it holds now.
function _syncKeep(kind, obj, revs) {
  const fields = _syncFields(kind, obj);
  const shown = new Map(Object.entries(fields).map(([f, v]) => [f, syncMerge.canonical(v)]));
  const kept = revs.map((r) => {
    const out = { id: r.id, parents: r.parents, clock: r.clock };
    if (r.del) { out.del = true; return out; }
    const set = {};
    const same = [];
    for (const [f, v] of Object.entries(r.set)) {
      if (shown.has(f) && shown.get(f) === syncMerge.canonical(v)) same.push(f);
      else set[f] = v;
    }
    if (Object.keys(set).length) out.set = set;
    if (same.length) out.same = same;
    return out;
  });
  const h = {};
  for (const [f, text] of shown) h[f] = _syncHashText(text);
  obj.sync = { revs: kept, h };
}

function _syncHashText(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

// The fields changed here since the item was last synced; all of them for
// an item never synced; null when nothing changed.
function _syncChanged(kind, obj, forced) {
  const fields = _syncFields(kind, obj);
  const h = obj.sync && obj.sync.h;
  if (!h) return Object.keys(fields).length ? fields : null;
  const out = {};
  let any = false;
  for (const [f, v] of Object.entries(fields)) {
    if (h[f] !== syncMerge.fieldHash(v) || (forced && forced.has(f))) { out[f] = v; any = true; }
  }
  return any ? out : null;
}

// Whether a dream shows one value of a field written apart on two
// computers, the other still kept: the card and the editor say so.
function dreamInConflict(d) {
  const revs = d && d.sync && d.sync.revs;
  if (!Array.isArray(revs) || revs.length < 2) return false;
  return Object.keys(syncMerge.stateOf(_syncRevsOf('d:' + d.id, d)).conflicts).length > 0;
}

// Keeps the set of dreams in conflict up to date for |d|, just changed.
function _syncNoteConflict(d) {
  const set = _sync.conflicted;
  if (!set) return;
  if (dreamInConflict(d)) set.add(d);
  else set.delete(d);
}

// The dreams in conflict: looked for once, then followed as they change.
function _syncConflicted() {
  if (!_sync.conflicted) _sync.conflicted = new Set(dreams.filter(dreamInConflict));
  for (const d of _sync.conflicted) if (!dreamInConflict(d) || !dreams.includes(d)) _sync.conflicted.delete(d);
  return _sync.conflicted;
}

// ---- The engine's own state -------------------------------------------------------

const _sync = {
  gen: 0,
  profile: null,
  folder: null,
  device: null,
  state: null,       // as stored under dj_<profile>_sync
  gone: null,        // key → revisions, of the items deleted
  dirty: new Set(),  // dreams changed here since the last sync
  rescan: true,      // every item is to be looked at
  forced: new Map(), // key → fields to write even if unchanged (a choice made)
  running: null,
  next: null,        // the sync asked for while one runs
  timer: null,
  saving: false,
  lastResult: null,
  failure: null,
  listeners: [],
  holdsBack: [],     // predicates: an item not to be changed under the person
  conflicted: null,  // the dreams in conflict, once looked for (a set of dream objects)
  sealedElsewhere: false,
};

const _syncStateKey = (profile) => profileKey('sync', profile);
const _syncGoneKey = (profile) => profileKey('syncgone', profile);

// n: this computer's revisions so far; files: its files so far (each file
// takes the next number); upTo: for each other computer, the number up to
// which all its files have been read; read: the files read, by name.
function _syncFreshState(folder, device) {
  return { v: 1, folder, device, n: 0, files: 0, label: '', read: {}, upTo: {}, devices: {}, lastSync: null,
    own: { snapshot: null, logs: [] }, sealedWith: null, held: {} };
}

async function _syncLoadState(profile, folder, device) {
  let state = null;
  let gone = {};
  try {
    const text = await readKey(_syncStateKey(profile));
    if (text) state = JSON.parse(text);
    const g = await readKey(_syncGoneKey(profile));
    if (g) gone = JSON.parse(g) || {};
  } catch (e) {
    console.warn('Estado de la sincronización no leído:', e);
  }
  if (!state || typeof state !== 'object' || state.v !== 1) state = _syncFreshState(folder, device);
  // Another folder, or this computer under another name: everything there
  // is read again (merging what is already known changes nothing).
  if (state.folder !== folder || state.device !== device) {
    const same = state.device === device;
    state = { ..._syncFreshState(folder, device), n: same ? state.n || 0 : 0, files: same ? state.files || 0 : 0, label: state.label || '' };
  }
  for (const k of ['read', 'upTo', 'devices', 'held']) if (!state[k] || typeof state[k] !== 'object') state[k] = {};
  if (!Number.isSafeInteger(state.files)) state.files = 0;
  if (!state.own || !Array.isArray(state.own.logs)) state.own = { snapshot: null, logs: [] };
  return { state, gone: gone && typeof gone === 'object' ? gone : {} };
}

function _syncSaveState(profile) {
  return storage.set(_syncStateKey(profile), JSON.stringify(_sync.state));
}

function _syncSaveGone(profile) {
  return storage.set(_syncGoneKey(profile), JSON.stringify(_sync.gone));
}

// ---- Starting and stopping -------------------------------------------------------

// Reads the active profile's folder and starts syncing it, or stops.
async function syncResume({ rereadAll = false } = {}) {
  const gen = ++_sync.gen;
  pageClock.clearTimeout(_sync.timer);
  _sync.timer = null;
  _sync.folder = null;
  _sync.profile = activeProfile;
  _sync.state = null;
  _sync.gone = null;
  _sync.dirty = new Set();
  _sync.rescan = true;
  _sync.conflicted = null;
  _sync.sealedElsewhere = false;
  const bridge = syncBridge();
  if (!bridge || !bridgeFs()) { _syncTell(); return false; }
  let got;
  try {
    got = await bridge.folder(activeProfile);
  } catch (e) {
    console.warn('Carpeta de sincronización no leída:', e);
    return false;
  }
  if (gen !== _sync.gen) return false;
  _sync.device = got.device;
  if (!got.folder) { _syncTell(); return false; }
  await whenLoadedOrLocked();
  if (gen !== _sync.gen) return false;
  if (isProfileLocked()) { _syncTell(); return false; }
  const { state, gone } = await _syncLoadState(activeProfile, got.folder, got.device);
  if (gen !== _sync.gen) return false;
  if (rereadAll) { state.read = {}; state.upTo = {}; }
  _sync.folder = got.folder;
  _sync.state = state;
  _sync.gone = gone;
  _syncWatch(gen);
  _syncTell();
  syncSoon(0);
  return true;
}

function _syncStop() {
  _sync.gen++;
  pageClock.clearTimeout(_sync.timer);
  _sync.timer = null;
  _sync.folder = null;
  _sync.state = null;
  _sync.gone = null;
  _syncTell();
}

// Waits for the host to say the folder changed; each change brings a sync.
async function _syncWatch(gen) {
  let count = 0;
  while (gen === _sync.gen) {
    let now;
    try {
      now = await syncBridge().changes(count);
    } catch (e) {
      await new Promise((r) => pageClock.setTimeout(r, 5000));
      continue;
    }
    if (gen !== _sync.gen) return;
    if (now > count) {
      count = now;
      syncSoon(SYNC_AFTER_CHANGE_MS);
    }
  }
}

// A sync in |ms|, unless one is due sooner.
function syncSoon(ms = SYNC_AFTER_SAVE_MS) {
  if (!_sync.folder) return;
  const due = pageClock.now() + ms;
  if (_sync.timer !== null && _sync.timerDue <= due) return;
  pageClock.clearTimeout(_sync.timer);
  _sync.timerDue = due;
  _sync.timer = pageClock.setTimeout(() => {
    _sync.timer = null;
    syncNow().catch((e) => console.warn('Sincronización:', e));
  }, ms);
}

// Syncs now: resolves { sent, received, conflicts } once this computer's
// changes are in its folder and everything the others wrote is in the
// diary; null when there is nothing to sync with.
function syncNow() {
  if (!_sync.folder || isProfileLocked()) return Promise.resolve(null);
  // Asked while one runs: one more after it, for everyone who asked.
  if (_sync.running) {
    if (!_sync.next) _sync.next = _sync.running.catch(() => {}).then(() => { _sync.next = null; return syncNow(); });
    return _sync.next;
  }
  _sync.running = (async () => {
    try {
      const result = await _syncCycle();
      _sync.lastResult = result;
      _sync.failure = null;
      return result;
    } catch (e) {
      _sync.failure = e;
      console.warn('Sincronización falló:', e);
      throw e;
    } finally {
      _sync.running = null;
      _syncTell();
    }
  })();
  return _sync.running;
}

// ---- One sync ----------------------------------------------------------------------

const _syncPad = (n) => String(n).padStart(12, '0');
const _syncFileName = /^(log|snapshot)-(\d{12})\.vsync$/;

async function _syncCycle() {
  const s = _sync;
  const gen = s.gen;
  if (!s.folder) return null;
  const profile = s.profile;
  await whenWhole();
  if (gen !== s.gen || profile !== activeProfile || !s.folder) return null;
  if (isProfileLocked() || !profileReadable() || profileLoading) return null;
  const fs = bridgeFs();
  const own = s.folder + '/' + s.device;
  const result = { sent: 0, received: 0, conflicts: 0 };
  const protection = _syncProtection(profile);

  // What this computer holds in its folder, and what it may have lost.
  await fs.mkdir(own, {});
  const ownEntries = await _syncListFiles(own);
  for (const e of ownEntries) {
    const m = _syncFileName.exec(e.name);
    if (m && Number(m[2]) > s.state.files) s.state.files = Number(m[2]);
  }
  // Files of its own it does not know (a diary started afresh here): read
  // first, so that no number of its revisions is used twice.
  const recovered = s.state.own.snapshot === null && !s.state.own.logs.length && ownEntries.some((e) => _syncFileName.test(e.name))
    ? await _syncReadOwn(fs, own, ownEntries, protection) : { revs: [] };
  if (recovered.adopt) {
    await _syncAdopt(profile, recovered.adopt);
    return null;
  }
  const ownNames = new Set(ownEntries.map((e) => e.name));
  if (!ownNames.has('device.vsync')) s.state.deviceWritten = null;
  const lost = (s.state.own.snapshot && !ownNames.has(s.state.own.snapshot)) || s.state.own.logs.some((n) => !ownNames.has(n));
  const resealed = (protection ? protection.record.keyId : null) !== s.state.sealedWith;

  // 1. What changed here goes out first, before anything comes in, and
  //    each item keeps it only once it is in the folder: a file that never
  //    got there leaves the change to be found again.
  const out = _syncLocalRevisions();
  // New revisions always go in a log: a snapshot holds none of its own that
  // no log held, so a computer that read the logs need not read it.
  const wholeAnew = lost || resealed;
  try {
    if (out.revs.length) await _syncWriteLog(fs, own, out.revs, protection);
  } catch (e) {
    out.undo();
    throw e;
  }
  if (gen !== s.gen) return null;
  for (const apply of out.apply) apply();
  result.sent = out.revs.length;
  if (out.revs.length) {
    await _syncSaveCollections(out.kinds, out.changedDreams, out.removedDreams);
  }

  // 2. What the others wrote comes in.
  const got = await _syncReadOthers(fs, own, ownEntries, protection);
  if (gen !== s.gen) return null;
  if (got.adopt) {
    await _syncAdopt(profile, got.adopt);
    return null;
  }
  const applied = _syncApply([...recovered.revs, ...got.revs]);
  result.received = applied.count;
  if (applied.count || applied.heldChanged) {
    await _syncSaveCollections(applied.kinds, applied.changedDreams, applied.removedDreams);
    if (applied.goneChanged) await _syncSaveGone(profile);
    if (applied.count) profileChanged('synced', profile, { kinds: [...applied.kinds] });
  }
  if (gen !== s.gen) return null;

  // 3. Copies made by Syncthing are passed on here and then removed; a
  //    snapshot replaces this computer's files when they are many, when
  //    some went missing, or when the passphrase changed.
  const relay = got.conflictCopies.flatMap((c) => c.revs);
  if (relay.length) await _syncWriteLog(fs, own, relay, protection);
  if (wholeAnew || s.state.own.logs.length >= SYNC_LOG_LIMIT) await _syncWriteSnapshot(fs, own, protection);
  for (const c of got.conflictCopies) {
    await fs.remove(c.path, {}).catch((e) => console.warn('Copia en conflicto no borrada:', e));
  }
  if (!s.state.deviceWritten || s.state.deviceWritten !== (s.state.label || '') + '|' + (s.state.sealedWith || '')) {
    await _syncWriteDevice(fs, own, protection);
  }
  for (const [dev, files] of Object.entries(got.read)) s.state.read[dev] = files;
  for (const [dev, at] of Object.entries(got.upTo)) s.state.upTo[dev] = at;
  s.state.lastSync = pageClock.now();
  await _syncSaveState(profile);
  result.conflicts = _syncConflicted().size;
  return result;
}

// The key and record the files are sealed with: null without a passphrase.
function _syncProtection(profile) {
  const key = heldKey(profile);
  const record = lockRecords.get(profile);
  return key && record && !record.damaged ? { key, record } : null;
}

async function _syncListFiles(dir) {
  let entries;
  try {
    entries = await bridgeFs().readDir(dir, {});
  } catch (e) {
    if (e && e.code === 'ENOENT') return [];
    throw e;
  }
  return entries.filter((e) => e.isFile && /\.vsync$/.test(e.name));
}

// ---- Out: what changed here ----------------------------------------------------------

// The revisions of what changed here, and how each item is to keep it once
// they are written (not before: a file that never reached the folder must
// leave the change to be found again).
function _syncLocalRevisions() {
  const s = _sync;
  const revs = [];
  const apply = [];
  const kinds = new Set();
  const changedDreams = [];
  const removedDreams = []; // removed here already stored by the diary's own save
  const seenKeys = new Set();
  const next = () => ++s.state.n;
  const consider = (key, kind, obj) => {
    seenKeys.add(key);
    const forced = s.forced.get(key);
    const set = _syncChanged(kind, obj, forced);
    if (!set) return;
    const before = _syncRevsOf(key, obj);
    const rev = syncMerge.revision(s.device, next(), key, before, set);
    const after = syncMerge.compact(syncMerge.union(before, [rev]));
    revs.push(rev);
    kinds.add(kind);
    if (kind === 'd') changedDreams.push(obj);
    apply.push(() => {
      _syncKeep(kind, obj, after);
      s.forced.delete(key);
      if (kind === 'd') _syncNoteConflict(obj);
    });
  };
  // What is looked at is taken now: a change made while this sync runs is
  // looked at by the next one.
  const takenDirty = s.dirty;
  const takenRescan = s.rescan;
  const takenRemoved = s.state.removed || {};
  s.dirty = new Set();
  s.rescan = false;
  s.state.removed = {};
  const dreamsToLook = takenRescan ? dreams : [...takenDirty].filter((d) => dreams.includes(d));
  for (const d of dreamsToLook) {
    const key = _syncKeyOf('d', d);
    if (key) consider(key, 'd', d);
  }
  for (const [key, kind, obj] of _syncItems(['s', 'p', 'r', 'c'])) consider(key, kind, obj);
  // Removed here: a deletion that has seen everything the item knew.
  const removed = [];
  for (const [k, list] of Object.entries(takenRemoved)) removed.push([k, 'd', null, list]);
  for (const kind of ['s', 'p', 'r']) {
    const before = s.libraries && s.libraries[kind];
    if (!before) continue;
    for (const [key, obj] of before) if (!seenKeys.has(key) && obj.sync) removed.push([key, kind, obj]);
  }
  for (const [key, kind, obj, kept] of removed) {
    if (seenKeys.has(key)) continue;
    const before = kept || _syncRevsOf(key, obj);
    const rev = syncMerge.revision(s.device, next(), key, before, null);
    const after = syncMerge.compact(syncMerge.union(before, [rev]));
    revs.push(rev);
    apply.push(() => { s.gone[key] = after; });
  }
  if (removed.length) apply.push(() => _syncSaveGone(s.profile).catch((e) => console.warn('Borrados no guardados:', e)));
  apply.push(() => _syncRememberLibraries());
  // The file did not reach the folder: all of it is looked at again.
  const undo = () => {
    for (const d of takenDirty) s.dirty.add(d);
    if (takenRescan) s.rescan = true;
    s.state.removed = { ...takenRemoved, ...s.state.removed };
  };
  return { revs, apply, undo, kinds, changedDreams, removedDreams };
}

// The libraries as last synced, to tell an entry removed here.
function _syncRememberLibraries() {
  _sync.libraries = {};
  for (const kind of ['s', 'p', 'r']) {
    const m = new Map();
    for (const [key, , obj] of _syncItems([kind])) m.set(key, obj);
    _sync.libraries[kind] = m;
  }
}

function _syncHeldBack(key) {
  return _sync.holdsBack.some((fn) => { try { return fn(key); } catch (e) { return false; } });
}

// An item the person is changing is not changed under them: what arrives
// for it waits.
function syncHoldBack(predicate) {
  _sync.holdsBack.push(predicate);
}

// Stores what sync changed, without a sync following it for that alone.
async function _syncSaveCollections(kinds, changedDreams, removedDreams) {
  _sync.saving = true;
  try {
    if (kinds.has('d')) await saveDreams(removedDreams.length ? { changed: changedDreams, removed: removedDreams } : changedDreams);
    if (kinds.has('s')) await saveSymbols();
    if (kinds.has('p')) await savePeople();
    if (kinds.has('r')) await saveReference();
    if (kinds.has('c')) await saveCfg();
  } finally {
    _sync.saving = false;
  }
  if (_sync.dirty.size || _sync.rescan) syncSoon(SYNC_AFTER_SAVE_MS);
}

// ---- The files --------------------------------------------------------------------

// One file of this computer's, as a list of texts (never joined here).
function _syncDocPieces(kind, revs, extra = {}) {
  const head = { format: SYNC_FORMAT, version: SYNC_VERSION, kind, device: _sync.device, ...extra };
  const pieces = [JSON.stringify(head).slice(0, -1) + ',"revisions":['];
  revs.forEach((r, i) => pieces.push((i ? ',' : '') + JSON.stringify(r)));
  pieces.push(']}');
  return pieces;
}

async function _syncWriteText(fs, path, pieces, protection) {
  const text = protection
    ? await diaryCrypto.sealBackup(pieces, { record: protection.record, key: protection.key, profile: _sync.profile })
    : pieces;
  await fs.writeTextFile(path, text, {});
}

async function _syncWriteLog(fs, own, revs, protection) {
  const s = _sync;
  const n = ++s.state.files;
  // The counts are kept before the file names them: no number is ever used twice.
  await _syncSaveState(s.profile);
  const name = 'log-' + _syncPad(n) + '.vsync';
  await _syncWriteText(fs, own + '/' + name, _syncDocPieces('log', revs), protection);
  s.state.own.logs.push(name);
}

// Everything this computer knows, in one file; then its older files go.
// Its number covers every file of this computer's before it: it holds all
// they held (and what it read of the others, up to |upTo|).
async function _syncWriteSnapshot(fs, own, protection) {
  const s = _sync;
  const revs = [];
  for (const [key, , obj] of _syncItems()) for (const r of _syncRevsOf(key, obj)) revs.push(r);
  for (const list of Object.values(s.gone)) for (const r of list) revs.push(r);
  for (const list of Object.values(s.state.held)) for (const r of list) revs.push(r);
  const n = ++s.state.files;
  await _syncSaveState(s.profile);
  const name = 'snapshot-' + _syncPad(n) + '.vsync';
  await _syncWriteText(fs, own + '/' + name, _syncDocPieces('snapshot', revs, { upTo: s.state.upTo }), protection);
  const keep = new Set([name]);
  for (const e of await _syncListFiles(own)) {
    // A conflict copy goes only once it has been read.
    if (keep.has(e.name) || e.name === 'device.vsync' || syncIsConflictCopy(e.name)) continue;
    await fs.remove(own + '/' + e.name, {}).catch((err) => console.warn('Archivo antiguo no borrado:', err));
  }
  s.state.own = { snapshot: name, logs: [] };
  const sealedWith = protection ? protection.record.keyId : null;
  if (s.state.sealedWith !== sealedWith) {
    s.state.sealedWith = sealedWith;
    s.state.deviceWritten = null;
  }
}

async function _syncWriteDevice(fs, own, protection) {
  const s = _sync;
  const head = { format: SYNC_FORMAT, version: SYNC_VERSION, kind: 'device', device: s.device, label: syncLabel() };
  await _syncWriteText(fs, own + '/device.vsync', [JSON.stringify(head)], protection);
  s.state.deviceWritten = (s.state.label || '') + '|' + (s.state.sealedWith || '');
}

// The text of a file as a document of the format; { adopt: record } when it
// is sealed and this profile has no passphrase; null when it cannot be read.
async function _syncReadDoc(fs, path, protection) {
  let text = await fs.readTextFile(path, {});
  if (diaryCrypto.isEnvelopeText(text)) {
    const envelope = diaryCrypto.envelopeOf(JSON.parse(text));
    if (!protection) {
      if (profileProtected(_sync.profile)) return null;
      return { adopt: envelope.record };
    }
    if (envelope.record.keyId !== protection.record.keyId) {
      _sync.sealedElsewhere = true;
      return null;
    }
    text = await diaryCrypto.openBackup(envelope, protection.key);
  }
  const doc = JSON.parse(text);
  if (!doc || doc.format !== SYNC_FORMAT || doc.version !== SYNC_VERSION) return null;
  return doc;
}

const _syncStamp = (e) => e.size + ':' + Math.round(e.mtimeMs);

// Every file of this computer's own that it does not know (a diary started
// afresh here, its folder still there): their revisions, and the count of
// its revisions taken past every one of them.
async function _syncReadOwn(fs, own, ownEntries, protection) {
  const s = _sync;
  const revs = [];
  for (const e of ownEntries) {
    if (!_syncFileName.test(e.name)) continue;
    const doc = await _syncReadDoc(fs, own + '/' + e.name, protection).catch((err) => { console.warn('Archivo propio no leído:', err); return null; });
    if (doc && doc.adopt) return { adopt: doc.adopt, revs };
    if (!doc) continue;
    for (const r of _syncCleanRevs(doc.revisions)) {
      revs.push(r);
      const dot = syncMerge.dotOf(r.id);
      if (dot[0] === s.device && dot[1] > s.state.n) s.state.n = dot[1];
    }
  }
  return { revs };
}

const _syncSeqOf = (name) => {
  const m = _syncFileName.exec(name);
  return m ? [m[1], Number(m[2])] : null;
};

// Reads what the others wrote and this computer has not read yet. For each
// computer: its logs in order, from the number up to which all its files
// have been read; its snapshot only when logs it covers are missing (its
// files were compacted, or this computer is new), since it holds nothing of
// its own that its logs did not; what a snapshot says its writer had read
// of the others need not be read again. Syncthing's copies are read and
// handed back to be passed on and removed.
async function _syncReadOthers(fs, own, ownEntries, protection) {
  const s = _sync;
  const revs = [];
  const read = {};
  const upTo = {};
  const conflictCopies = [];
  const none = { revs, read, upTo, conflictCopies };
  let top;
  try {
    top = await fs.readDir(s.folder, {});
  } catch (e) {
    // The folder itself is gone or unreachable: nothing comes in, and
    // nothing here is deleted for it.
    console.warn('Carpeta de sincronización no disponible:', e);
    return none;
  }
  const devices = top.filter((e) => e.isDirectory && /^[a-z2-7]{26}$/.test(e.name)).map((e) => e.name);
  const listings = new Map();
  for (const dev of devices) listings.set(dev, dev === s.device ? ownEntries : await _syncListFiles(s.folder + '/' + dev).catch(() => []));
  const adopted = {};
  const size = (dev) => listings.get(dev).reduce((t, e) => t + e.size, 0);
  // The largest first: its snapshot may spare reading the others'.
  const order = devices.filter((d) => d !== s.device).sort((a, b) => size(b) - size(a));
  const readFile = async (path) => {
    try {
      return await _syncReadDoc(fs, path, protection);
    } catch (err) {
      // Still arriving, or damaged: tried again at the next sync.
      console.warn('Archivo de sincronización no leído:', path, err);
      return null;
    }
  };
  // Syncthing's copies in this computer's own folder.
  for (const e of ownEntries.filter((f) => syncIsConflictCopy(f.name))) {
    const doc = await readFile(own + '/' + e.name);
    if (doc && doc.adopt) return { ...none, adopt: doc.adopt };
    if (doc) conflictCopies.push({ path: own + '/' + e.name, revs: _syncCleanRevs(doc.revisions) });
  }
  for (const dev of order) {
    const dir = s.folder + '/' + dev;
    const files = listings.get(dev);
    const before = s.state.read[dev] || {};
    const mark = {};
    let at = Math.max(s.state.upTo[dev] || 0, adopted[dev] || 0);
    const logs = new Map();
    let snap = null;
    for (const e of files) {
      const seq = _syncSeqOf(e.name);
      if (!seq) continue;
      if (seq[0] === 'log') logs.set(seq[1], e);
      else if (!snap || seq[1] > snap.seq) snap = { seq: seq[1], e };
    }
    if (snap && snap.seq > at) {
      let missing = false;
      for (let k = at + 1; k < snap.seq && !missing; k++) missing = !logs.has(k);
      if (missing) {
        const doc = await readFile(dir + '/' + snap.e.name);
        if (doc && doc.adopt) return { ...none, adopt: doc.adopt };
        if (doc) {
          for (const r of _syncCleanRevs(doc.revisions)) revs.push(r);
          at = snap.seq;
          if (doc.upTo && typeof doc.upTo === 'object') {
            for (const [other, k] of Object.entries(doc.upTo)) {
              if (other !== dev && Number.isSafeInteger(k)) adopted[other] = Math.max(adopted[other] || 0, k);
            }
          }
        }
      }
    }
    const done = new Set();
    for (const seq of [...logs.keys()].filter((k) => k > at).sort((a, b) => a - b)) {
      const e = logs.get(seq);
      if (before[e.name] === _syncStamp(e)) { mark[e.name] = before[e.name]; done.add(seq); continue; }
      const doc = await readFile(dir + '/' + e.name);
      if (doc && doc.adopt) return { ...none, adopt: doc.adopt };
      if (!doc) continue;
      for (const r of _syncCleanRevs(doc.revisions)) revs.push(r);
      mark[e.name] = _syncStamp(e);
      done.add(seq);
    }
    // Up to where nothing is missing; a snapshot whose logs were all read
    // adds nothing.
    for (;;) {
      if (done.has(at + 1) || (snap && snap.seq === at + 1)) at++;
      else break;
    }
    upTo[dev] = at;
    for (const e of files) {
      if (syncIsConflictCopy(e.name)) {
        const doc = await readFile(dir + '/' + e.name);
        if (doc && doc.adopt) return { ...none, adopt: doc.adopt };
        if (!doc) continue;
        const list = _syncCleanRevs(doc.revisions);
        conflictCopies.push({ path: dir + '/' + e.name, revs: list });
        for (const r of list) revs.push(r);
      } else if (e.name === 'device.vsync') {
        if (before[e.name] === _syncStamp(e)) { mark[e.name] = before[e.name]; continue; }
        const doc = await readFile(dir + '/' + e.name);
        if (doc && doc.adopt) return { ...none, adopt: doc.adopt };
        if (doc && typeof doc.label === 'string') s.state.devices[dev] = { label: doc.label.slice(0, 80), at: pageClock.now() };
        if (doc) mark[e.name] = _syncStamp(e);
      }
    }
    if (!s.state.devices[dev]) s.state.devices[dev] = { label: '', at: pageClock.now() };
    s.state.devices[dev].at = pageClock.now();
    read[dev] = mark;
  }
  return none;
}

const syncIsConflictCopy = (name) => /\.sync-conflict-[A-Za-z0-9-]+\.vsync$/.test(name);

function _syncCleanRevs(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const raw of list) {
    const r = syncMerge.cleanRevision(raw);
    if (r) out.push(r);
  }
  return out;
}

// ---- In: merging what arrived -------------------------------------------------------

// Cleans an item that came from another computer as records from a file
// are cleaned; null when it is not one, or too large to take in.
function _syncCleanItem(kind, key, values) {
  // A body held packed is read as its text first.
  const fields = {};
  for (const [k, v] of Object.entries(values)) fields[k] = v && typeof v === 'object' && typeof v.toJSON === 'function' ? v.toJSON() : v;
  if (recordBoundsProblem(fields)) return null;
  if (kind === 'd') return cleanDream({ ...fields, id: key.slice(2) }, null);
  if (kind === 's') return cleanSymbol(fields);
  if (kind === 'p') return cleanPerson(fields);
  if (kind === 'r') return cleanRef(fields);
  return cleanCfg(fields);
}

function _syncApply(incoming) {
  const s = _sync;
  const byKey = new Map();
  for (const r of incoming) {
    if (!byKey.has(r.item)) byKey.set(r.item, []);
    byKey.get(r.item).push(r);
  }
  // What waited for the person comes in with it.
  let heldChanged = false;
  for (const [key, list] of Object.entries(s.state.held)) {
    if (_syncHeldBack(key)) continue;
    byKey.set(key, syncMerge.union(byKey.get(key) || [], list));
    delete s.state.held[key];
    heldChanged = true;
  }
  // Only when something arrived is the profile looked through.
  const index = new Map();
  if (byKey.size) for (const [key, kind, obj] of _syncItems()) index.set(key, [kind, obj]);
  const kinds = new Set();
  const changedDreams = [];
  const removedDreams = [];
  let count = 0;
  let goneChanged = false;
  for (const [key, arriving] of byKey) {
    const kind = key === 'c' ? 'c' : key[0];
    if (!(kind in SYNC_KINDS) && kind !== 'c') continue;
    const here = index.get(key);
    const obj = here ? here[1] : null;
    // Changed here and not yet written, or open in front of the person.
    if (obj && (_syncHeldBack(key) || _syncChanged(kind, obj, null))) {
      s.state.held[key] = syncMerge.union(s.state.held[key] || [], arriving);
      heldChanged = true;
      continue;
    }
    const before = obj ? _syncRevsOf(key, obj) : s.gone[key] || [];
    const merged = syncMerge.compact(syncMerge.union(before, arriving));
    const known = new Set(before.map((r) => r.id));
    if (merged.length === before.length && merged.every((r) => known.has(r.id))) continue;
    const state = syncMerge.stateOf(merged);
    if (state.alive) {
      const clean = _syncCleanItem(kind, key, state.fields);
      if (!clean) continue;
      if (obj) {
        const target = obj;
        for (const [f, v] of Object.entries(clean)) {
          if (f === 'sync' || (kind === 'd' && f === 'id')) continue;
          if (syncMerge.canonical(target[f]) !== syncMerge.canonical(v)) target[f] = v;
        }
        _syncKeep(kind, target, merged);
        if (kind === 'd') { changedDreams.push(target); _syncNoteConflict(target); }
      } else {
        const fresh = kind === 'c' ? cfg : clean;
        if (kind === 'c') Object.assign(cfg, clean);
        else _syncList(kind).push(fresh);
        _syncKeep(kind, fresh, merged);
        if (kind === 'd') { packDreamBody(fresh); changedDreams.push(fresh); _syncNoteConflict(fresh); }
        if (s.gone[key]) { delete s.gone[key]; goneChanged = true; }
      }
    } else {
      s.gone[key] = merged;
      goneChanged = true;
      if (obj && kind !== 'c') {
        const list = _syncList(kind);
        const at = list.indexOf(obj);
        if (at >= 0) list.splice(at, 1);
        if (kind === 'd') removedDreams.push(obj);
      }
    }
    kinds.add(kind);
    count++;
  }
  if (count) _syncRememberLibraries();
  return { count, kinds, changedDreams, removedDreams, goneChanged, heldChanged };
}

// ---- A passphrase made on another computer ---------------------------------------

async function _syncAdopt(profile, record) {
  if (_sync.adopting) return;
  _sync.adopting = true;
  try {
    await adoptSyncedProtection(profile, record);
  } finally {
    _sync.adopting = false;
  }
  _syncTell();
}

// ---- What changes here, as it is saved ----------------------------------------------

// Sync's own saves are marked too (and found unchanged next time): a change
// the person makes meanwhile must not be missed.
listenToDreams((touched, removed) => {
  if (!_sync.folder) return;
  if (touched === null) _sync.rescan = true;
  else for (const d of touched) _sync.dirty.add(d);
  // A dream deleted here: what it knew is kept at once, so that its
  // deletion goes out even if Velune closes before the next sync.
  let any = false;
  for (const d of removed || []) {
    const key = _syncKeyOf('d', d);
    if (!key || !d.sync || dreams.includes(d)) continue;
    (_sync.state.removed ||= {})[key] = _syncRevsOf(key, d);
    any = true;
  }
  if (any) _syncSaveState(_sync.profile).catch((e) => console.warn('Borrado no anotado:', e));
});

afterEverySave(() => {
  if (!_sync.folder || _sync.saving) return;
  syncSoon(SYNC_AFTER_SAVE_MS);
});

listenToProfile((what, profile) => {
  switch (what) {
    case 'switched':
    case 'unlocked':
      syncResume();
      break;
    case 'restored':
      // Everything there is read again: the restored diary meets what the
      // other computers hold.
      syncResume({ rereadAll: true });
      break;
    case 'leaving':
    case 'locked':
    case 'forget':
      if (profile === _sync.profile) _syncStop();
      break;
    case 'lock':
      // A passphrase set, changed or removed here: the files are written
      // again under it.
      if (profile === _sync.profile && _sync.folder) syncSoon(0);
      break;
  }
  return undefined;
});

whenLoadedOrLocked().then(() => syncResume()).catch((e) => console.warn('Sincronización no iniciada:', e));

// ---- What the page and the person ask ------------------------------------------------

// Syncs the active profile through |path| from now on (an absolute folder,
// which the host allows for the sync files only), or through none (null).
// Resolves the folder as the host keeps it.
async function setSyncFolder(path) {
  const bridge = syncBridge();
  if (!bridge) throw new Error('Este equipo no puede sincronizar una carpeta.');
  await whenLoadedOrLocked();
  const kept = await bridge.setFolder(activeProfile, path === null || path === undefined ? null : String(path));
  await syncResume();
  return kept;
}

// This computer stops syncing |profile| (deleted, or wiped with the rest):
// the folder and its files stay where they are.
async function syncForgetProfile(profile) {
  const bridge = syncBridge();
  if (!bridge) return;
  try {
    await bridge.setFolder(profile, null);
  } catch (e) {
    console.warn('Sincronización no desactivada:', e);
  }
  if (profile === _sync.profile) _syncStop();
}

// This computer's name as the others see it.
function syncLabel() {
  const mine = _sync.state && _sync.state.label;
  return mine || ('equipo ' + String(_sync.device || '').slice(0, 4).toUpperCase()).trim();
}

async function setSyncLabel(label) {
  if (!_sync.state) return false;
  _sync.state.label = String(label || '').trim().slice(0, 80);
  await _syncSaveState(_sync.profile);
  syncSoon(0);
  return true;
}

// { folder, lastSync, devices, pending, conflicts }: the folder, the time of
// the last sync (this computer's clock, for the person only), the other
// computers seen there, the changes waiting to be written, and the dreams
// to resolve.
function syncStatus() {
  const s = _sync;
  const st = s.state;
  const devices = st ? Object.entries(st.devices).filter(([dev]) => dev !== s.device)
    .map(([device, d]) => ({ device, label: d.label || ('equipo ' + device.slice(0, 4).toUpperCase()), seen: d.at })) : [];
  // Changes made here not yet in the folder, and those arrived that wait
  // for the person to close a dream.
  let pending = 0;
  if (st) {
    for (const d of s.dirty) if (dreams.includes(d) && _syncChanged('d', d, null)) pending++;
    pending += Object.keys(st.removed || {}).length + Object.keys(st.held).length;
  }
  return {
    folder: s.folder,
    device: s.device,
    label: st ? syncLabel() : null,
    lastSync: st && st.lastSync ? new Date(st.lastSync).toISOString() : null,
    devices,
    pending,
    conflicts: s.folder ? _syncConflicted().size : 0,
    failure: s.failure ? String(s.failure.message || s.failure) : null,
    sealedElsewhere: s.sealedElsewhere,
    running: !!s.running,
  };
}

// The dreams written apart on two computers: [{ id, versions }], each
// version the whole dream as one computer wrote it.
function dreamConflicts() {
  const out = [];
  for (const d of _syncConflicted()) {
    const state = syncMerge.stateOf(_syncRevsOf('d:' + d.id, d));
    const labels = (_sync.state && _sync.state.devices) || {};
    out.push({
      id: d.id,
      versions: syncMerge.versionsOf(state).map((v) => ({
        device: v.device,
        label: v.device === _sync.device ? syncLabel() : (labels[v.device] && labels[v.device].label) || ('equipo ' + v.device.slice(0, 4).toUpperCase()),
        ...v.fields,
        id: d.id,
      })),
    });
  }
  return out;
}

// The person's choice for a dream in conflict: the version at |choice| (its
// index in dreamConflicts()' versions), or 'both' for the texts one after
// the other. Written as a change made here, having seen every version.
async function resolveDreamConflict(id, choice) {
  await whenLoaded();
  const d = dreams.find((x) => x.id === id);
  if (!d || !dreamInConflict(d)) return false;
  const state = syncMerge.stateOf(_syncRevsOf('d:' + id, d));
  const versions = syncMerge.versionsOf(state);
  const fields = Object.keys(state.conflicts);
  let chosen;
  if (choice === 'both') {
    chosen = {};
    for (const f of fields) {
      const values = state.conflicts[f].map((c) => c.value);
      chosen[f] = f === 'body'
        ? values.map((v) => String(v ?? '')).filter((v, i, all) => all.indexOf(v) === i).join('<hr>')
        : values[0];
    }
  } else {
    const v = versions[Number(choice)];
    if (!v) return false;
    chosen = {};
    for (const f of fields) chosen[f] = v.fields[f];
  }
  Object.assign(d, chosen);
  _sync.forced.set('d:' + id, new Set(fields));
  _sync.dirty.add(d);
  await saveDreams([d]);
  return true;
}

function onSyncStatus(fn) {
  _sync.listeners.push(fn);
}

function _syncTell() {
  for (const fn of _sync.listeners) {
    try { fn(); } catch (e) { console.error('Estado de la sincronización:', e); }
  }
}
