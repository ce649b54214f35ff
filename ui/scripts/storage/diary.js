// The active profile in memory and on disk: loading it, saving each
// collection (only what changed), and telling the views what changed.

// Every save, stored or not, is followed by these (the silent backup).
const _afterSave = [];

function afterEverySave(fn) {
  _afterSave.push(fn);
}

function _saved() {
  for (const fn of _afterSave) {
    try { fn(); } catch (e) { console.error('Tras guardar:', e); }
  }
}

// ---- The dreams as stored ----------------------------------------------------
//
// What is on disk for the active profile: for each dream object, its place
// (seq) and the text last written. A save compares the list with this and
// writes only what was added, changed or removed.

const _dreamStore = {
  profile: null,
  entries: new Map(), // dream object → { seq, text, dirty }
  bySeq: new Map(),   // seq → dream object
  maxSeq: 0,
  pendingDeletes: new Set(),
  foreign: new Set(), // places of records this run could not read
  list: null,         // the list as of the last save, and its length
  length: 0,
};

function _resetDreamStore(profile) {
  _dreamStore.profile = profile;
  _dreamStore.entries = new Map();
  _dreamStore.bySeq = new Map();
  _dreamStore.maxSeq = 0;
  _dreamStore.pendingDeletes = new Set();
  _dreamStore.foreign = new Set();
  _dreamStore.list = null;
  _dreamStore.length = 0;
}

// The compact JSON of a dream as last stored (or as it is now, when new).
function dreamText(d) {
  const e = _dreamStore.entries.get(d);
  return e && !e.dirty ? e.text : JSON.stringify(d);
}

// Views keep what they derive from the dreams (order, searchable text,
// counts) and hear of every change: the dream objects added or edited and
// those removed, or null when the whole list was replaced.
let dreamsVersion = 0;
const _dreamListeners = [];

function listenToDreams(fn) {
  _dreamListeners.push(fn);
}

function _dreamsChanged(touched, removed) {
  dreamsVersion++;
  for (const fn of _dreamListeners) {
    try { fn(touched, removed); } catch (e) { console.error('Vista de los sueños:', e); }
  }
}

// The common saves of the editor, planned without walking the diary: the
// list is the one last saved, the new dreams are appended at its end and
// the removed ones are named. Anything else is planned in full.
function _planQuick(changed, gone) {
  const st = _dreamStore;
  if (st.list !== dreams || st.pendingDeletes.size) return null;
  const fresh = changed.filter((d) => !st.entries.has(d));
  if (dreams.length !== st.length + fresh.length - gone.length) return null;
  for (let i = 0; i < fresh.length; i++) if (dreams[dreams.length - fresh.length + i] !== fresh[i]) return null;
  for (const d of gone) if (!st.entries.has(d) || dreams.includes(d)) return null;
  const puts = [];
  const deletes = [];
  const touched = [];
  for (const d of gone) {
    const e = st.entries.get(d);
    deletes.push(e.seq);
    st.entries.delete(d);
    st.bySeq.delete(e.seq);
  }
  for (const d of changed) {
    if (gone.includes(d)) continue;
    const text = JSON.stringify(d);
    let e = st.entries.get(d);
    if (!e) {
      e = { seq: ++st.maxSeq, text, dirty: false };
      st.entries.set(d, e);
      st.bySeq.set(e.seq, d);
    } else if (!e.dirty && text === e.text) continue;
    e.text = text;
    e.dirty = false;
    puts.push([e.seq, text]);
    touched.push(d);
  }
  st.length = dreams.length;
  return { puts, deletes, touched, removed: gone, renumbered: false };
}

// Decides what a save of the dreams must write, and takes note of it at
// once, before anything is awaited. |changed|: dream objects known to have
// been edited in place or added; without it every dream's text is compared.
function _planDreamSave(changed) {
  const st = _dreamStore;
  const live = new Set(dreams);
  const deletes = [...st.pendingDeletes];
  const removed = [];
  st.pendingDeletes.clear();
  for (const [obj, e] of st.entries) {
    if (!live.has(obj)) {
      deletes.push(e.seq);
      removed.push(obj);
      st.entries.delete(obj);
      st.bySeq.delete(e.seq);
    }
  }
  // Each dream keeps its place while the places still ascend in list order;
  // one added between two stored ones takes a place between theirs.
  const seqs = new Array(dreams.length);
  const nextKnown = new Array(dreams.length);
  for (let i = dreams.length - 1, next = Infinity; i >= 0; i--) {
    nextKnown[i] = next;
    const e = st.entries.get(dreams[i]);
    if (e) next = e.seq;
  }
  let fits = true;
  let top = st.maxSeq;
  for (let i = 0, prev = -Infinity; i < dreams.length && fits; i++) {
    const e = st.entries.get(dreams[i]);
    if (e) {
      fits = e.seq > prev;
      seqs[i] = e.seq;
    } else if (nextKnown[i] === Infinity) {
      seqs[i] = ++top;
    } else {
      const hi = nextKnown[i];
      const lo = prev === -Infinity ? hi - 1 : prev;
      const mid = (lo + hi) / 2;
      fits = mid > lo && mid < hi && !st.foreign.has(mid);
      seqs[i] = mid;
    }
    prev = seqs[i];
  }
  if (!fits) {
    // The order changed in place, or there is no room left between two
    // places: number the whole list afresh above every place in use, so
    // no record of another run is ever overwritten.
    for (const [, e] of st.entries) deletes.push(e.seq);
    st.entries.clear();
    st.bySeq.clear();
    top = st.maxSeq;
    for (let i = 0; i < dreams.length; i++) seqs[i] = ++top;
  }
  st.maxSeq = Math.max(st.maxSeq, top);

  const edited = changed ? new Set(changed) : null;
  const puts = [];
  const touched = [];
  dreams.forEach((d, i) => {
    const e = st.entries.get(d);
    if (e) {
      if (e.dirty || !edited || edited.has(d)) {
        const text = JSON.stringify(d);
        if (e.dirty || text !== e.text) { e.text = text; puts.push([e.seq, text]); touched.push(d); }
        e.dirty = false;
      }
      return;
    }
    const text = JSON.stringify(d);
    st.entries.set(d, { seq: seqs[i], text, dirty: false });
    st.bySeq.set(seqs[i], d);
    puts.push([seqs[i], text]);
    touched.push(d);
  });
  st.list = dreams;
  st.length = dreams.length;
  return { puts, deletes, touched, removed, renumbered: !fits };
}

// |hint|, from the editor: the dreams it added or edited (a list), or
// { changed, removed }; any other change of the list is found by itself.
async function saveDreams(hint) {
  const profile = activeProfile;
  if (_profileLoading) return _refuseWhileLoading('dreams');
  if (!profileReadable()) return _refuseUnread('dreams');
  const changed = Array.isArray(hint) ? hint : hint && hint.changed ? hint.changed : hint ? [] : undefined;
  const gone = hint && !Array.isArray(hint) && hint.removed ? hint.removed : [];
  const plan = (changed && _planQuick(changed, gone)) || _planDreamSave(changed);
  _dreamsChanged(plan.renumbered ? null : plan.touched, plan.removed);
  const list = dreams;
  const entries = _dreamStore.entries;
  try {
    if (plan.puts.length || plan.deletes.length || storage.backend !== 'indexeddb') {
      await storage.writeDreams(profile, plan.puts, plan.deletes, () => '[' + list.map(dreamText).join(',') + ']');
    }
    return true;
  } catch (e) {
    console.warn('No se pudo guardar dreams:', e);
    // Still in memory under its id: the next save writes it again.
    if (_dreamStore.entries === entries) {
      for (const [seq] of plan.puts) {
        const obj = _dreamStore.bySeq.get(seq);
        const entry = obj && entries.get(obj);
        if (entry) entry.dirty = true;
      }
      for (const seq of plan.deletes) _dreamStore.pendingDeletes.add(seq);
    }
    return false;
  } finally {
    _saved();
  }
}

// ---- Loading ----------------------------------------------------------------
//
// Writers wait for the profile's data to be loaded: until then the
// collections are empty or half-read, and storing them would replace the
// diary on disk. Every operation that changes a collection starts with
// `await whenLoaded()`.

let _profileLoading = true;
let _loadGen = 0;
let _loadedResolve = null;
let _loaded = new Promise((r) => { _loadedResolve = r; });

function whenLoaded() {
  return _loaded;
}

function _beginLoading() {
  if (!_profileLoading) {
    _profileLoading = true;
    _loaded = new Promise((r) => { _loadedResolve = r; });
  }
  return ++_loadGen;
}

function _endLoading(gen) {
  if (gen !== _loadGen) return;
  _profileLoading = false;
  _loadedResolve();
}

function _refuseWhileLoading(collection) {
  console.warn('Guardado de ' + collection + ' rechazado: el perfil aún se está cargando.');
  _saved();
  return Promise.resolve(false);
}

// Values that could not be read are moved aside under a key of their own,
// untouched, and the user is told once. A key whose value could neither be
// read nor moved aside is never written by this run.
const _unreadable = new Set();

function _tellUser(message) {
  if (!_tellUser.said) _tellUser.said = new Set();
  if (_tellUser.said.has(message)) return;
  _tellUser.said.add(message);
  setTimeout(() => alert(message), 0);
}

async function _moveAside(key, text) {
  try {
    await storage.moveAside(key, text);
  } catch (e) {
    console.warn('No se pudo apartar ' + key + ':', e);
    _unreadable.add(key);
  }
  _tellUser(UNREADABLE_NOTICE);
}

async function _copyAside(key, text) {
  try {
    await storage.set(storage.asideKey(key), text);
  } catch (e) {
    _unreadable.add(key);
  }
  _tellUser(UNREADABLE_NOTICE);
}

// Reads one text collection of |profile|: the parsed, checked value, or
// null when nothing readable is stored there.
async function _readCollection(profile, collection) {
  const key = profileKey(collection, profile);
  // A read that fails throws: the caller then holds nothing of the
  // profile it could write back.
  const text = await _read(key);
  if (text === null || text === '') return null;
  let value;
  try { value = JSON.parse(text); } catch (e) { value = undefined; }
  const fits = collection === 'cfg' ? _isRecord(value) : _isList(value);
  if (!fits) {
    await _moveAside(key, text);
    return null;
  }
  if (collection === 'cfg') return cleanCfg(value);
  const { list, dropped } = cleanList(collection, value);
  // Entries that are not records of the kind: the list is used without
  // them, and the text as it was is kept aside.
  if (dropped) await _copyAside(key, text);
  return list;
}

async function _readDreams(profile, gen) {
  const got = await storage.loadDreams(profile);
  if (gen !== _loadGen) return;
  const ids = new Set();
  const out = [];
  let bad = 0;
  if ('whole' in got) {
    if (got.whole === null || got.whole === '') return;
    let list;
    try { list = JSON.parse(got.whole); } catch (e) { list = undefined; }
    if (!Array.isArray(list)) { await _moveAside(profileKey('dreams', profile), got.whole); return; }
    for (const raw of list) {
      const d = cleanDream(raw, ids);
      if (d) out.push(d); else bad++;
    }
    if (gen !== _loadGen) return;
    _resetDreamStore(profile);
    dreams = out;
    for (const d of out) _dreamStore.entries.set(d, { seq: ++_dreamStore.maxSeq, text: JSON.stringify(d), dirty: false });
    _dreamStore.list = dreams;
    _dreamStore.length = dreams.length;
  } else {
    _resetDreamStore(profile);
    const st = _dreamStore;
    got.texts.forEach((text, i) => {
      const seq = got.seqs[i];
      st.maxSeq = Math.max(st.maxSeq, seq);
      let raw;
      try { raw = JSON.parse(text); } catch (e) { raw = undefined; }
      const info = {};
      const d = cleanDream(raw, ids, info);
      // An unreadable record stays in the database as it is; nothing of
      // this run writes its place.
      if (!d) { bad++; st.foreign.add(seq); return; }
      out.push(d);
      // A mended record is written back, mended, with the next save.
      st.entries.set(d, { seq, text, dirty: info.changed });
      st.bySeq.set(seq, d);
    });
    dreams = out;
    st.list = dreams;
    st.length = dreams.length;
  }
  _dreamsChanged(null, null);
  if (bad) _tellUser(UNREADABLE_NOTICE);
}

async function _loadProfile(profile, gen, how = 'switch') {
  // Everything is read before anything is written: a profile whose data
  // could not be read is never stored over, nor backed up.
  let syms;
  let ppl;
  let ref;
  let storedCfg;
  try {
    await _readDreams(profile, gen);
    if (gen !== _loadGen) return;
    syms = await _readCollection(profile, 'symbols');
    ppl = await _readCollection(profile, 'people');
    ref = await _readCollection(profile, 'reference');
    storedCfg = await _readCollection(profile, 'cfg');
  } catch (e) {
    if (gen === _loadGen) _profileUnread(profile, e, how);
    return;
  }
  if (gen !== _loadGen) return;
  _readFailure = null;
  try { localStorage.setItem(LAST_PROFILE_KEY, profile); } catch (e) { /* only a message's detail */ }
  _call('renderBackupStatus');

  const lib = async (collection, value, defaults) => {
    if (value) return value;
    const fresh = defaults();
    // Nothing there: the defaults are stored, unless what is there could
    // not be read and is still in place.
    if (!_unreadable.has(profileKey(collection, profile))) await _saveText(profile, collection, fresh);
    return fresh;
  };
  symbols = await lib('symbols', syms, () => DEFAULT_SYMS.map((s) => ({ name: s, evoc: '', source: 'default' })));
  if (gen !== _loadGen) return;
  people = await lib('people', ppl, () => DEFAULT_PEOPLE.map((p) => ({ name: p, source: 'default' })));
  if (gen !== _loadGen) return;
  if (ref) reference = ref;
  if (storedCfg) Object.assign(cfg, storedCfg);
  // A diary that opens empty is checked against its backup file before
  // any backup replaces that file.
  _call('noteLoadedProfile', profile, dreams.length);
}

async function load() {
  const gen = _beginLoading();
  try {
    let name = null;
    try {
      name = await _read('dj_active_profile');
    } catch (e) {
      console.warn('Perfil activo no leído:', e);
      if (gen === _loadGen) _profileUnread(activeProfile, e, 'load');
      return;
    }
    if (gen !== _loadGen) return;
    if (name) activeProfile = name;
    await _loadProfile(activeProfile, gen, 'load');
  } finally {
    _endLoading(gen);
  }
}

// ---- A profile whose data could not be read --------------------------------
//
// When the database cannot be opened, or a read of the profile fails, the
// page holds nothing it may store: every save and every backup of that
// profile is refused (the editor keeps what was typed), the person is told
// once where the last good copy is, and the read is tried again, a little
// later each time, until it works or another profile is chosen.

let _readFailure = null; // { profile, reason, how, tries }

function profileReadable(profile = activeProfile) {
  return !_readFailure || _readFailure.profile !== profile;
}

function profileReadFailure() {
  return _readFailure;
}

function _refuseUnread(collection) {
  console.warn('Guardado de ' + collection + ' rechazado: los datos de este perfil no se han podido leer.');
  return Promise.resolve(false);
}

const _RETRY_DELAYS = [2000, 5000, 10000, 30000, 60000];
let _retryTimer = null;

// The profile last loaded on this computer, kept outside the database so
// that a message can name its file when the database cannot be read.
const LAST_PROFILE_KEY = 'velune_last_profile';

function _lastLoadedProfile(fallback) {
  try { return localStorage.getItem(LAST_PROFILE_KEY) || fallback; } catch (e) { return fallback; }
}

function _profileUnread(profile, error, how) {
  console.warn('No se pudo leer el perfil ' + profile + ':', error);
  const again = _readFailure && _readFailure.profile === profile;
  const tries = again ? _readFailure.tries + 1 : 0;
  _readFailure = { profile, reason: String((error && error.message) || error || 'error de lectura'), how, tries, since: Date.now() };
  if (!again) {
    // Before the profile's name is read, the file named is that of the
    // profile last loaded here.
    const shown = how === 'load' ? _lastLoadedProfile(profile) : profile;
    setTimeout(() => {
      Promise.resolve(_call('unreadProfileMessage', shown))
        .catch(() => null)
        .then((text) => alert(text || 'No hemos podido leer tu diario en este equipo, así que no guardaremos nada encima hasta conseguirlo.'));
    }, 0);
  }
  _call('renderBackupStatus');
  const failure = _readFailure;
  clearTimeout(_retryTimer);
  _retryTimer = setTimeout(() => _retryRead(failure), _RETRY_DELAYS[Math.min(tries, _RETRY_DELAYS.length - 1)]);
}

async function _retryRead(failure) {
  if (_readFailure !== failure || activeProfile !== failure.profile) return;
  if (storage.backend === 'unavailable' && !(await storage.retryOpen())) {
    if (_readFailure === failure) _profileUnread(failure.profile, storage.failure, failure.how);
    return;
  }
  if (_readFailure !== failure || activeProfile !== failure.profile) return;
  if (failure.how === 'load') {
    await load();
  } else {
    const gen = _beginLoading();
    try {
      await _loadProfile(failure.profile, gen, failure.how);
    } finally {
      _endLoading(gen);
    }
  }
  if (!_readFailure && activeProfile === failure.profile) {
    _call('renderHoy');
    _call('renderSidebar');
  }
}

// ---- Saving the other collections ----------------------------------------------

// Writes one text collection of |profile|. Resolves true once it is on
// disk, false when it could not be stored (the change then lives in memory
// and in the next backup). The backup is scheduled either way.
async function _saveText(profile, collection, value) {
  const key = profileKey(collection, profile);
  try {
    if (_unreadable.has(key)) throw new Error('lo guardado no se pudo leer; no se escribe encima');
    await storage.set(key, JSON.stringify(value));
    return true;
  } catch (e) {
    console.warn('No se pudo guardar ' + collection + ':', e);
    return false;
  } finally {
    _saved();
  }
}

function _save(collection, value) {
  if (_profileLoading) return _refuseWhileLoading(collection);
  if (!profileReadable()) return _refuseUnread(collection);
  return _saveText(activeProfile, collection, value);
}

function saveSymbols() { return _save('symbols', symbols); }
function savePeople() { return _save('people', people); }
// Moves with every save of the notes; the dictionary keeps its merged list by it.
let referenceVersion = 0;
function saveReference() { referenceVersion++; return _save('reference', reference); }
function saveCfg() { return _save('cfg', cfg); }
