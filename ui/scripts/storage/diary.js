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
// (seq) and a hash of the text last written (the text itself is not kept).
// A save compares the list with this and writes only what was added,
// changed or removed, together with the profile's summary.

const dreamStore = {
  profile: null,
  entries: new Map(), // dream object → { seq, hash, dirty }
  bySeq: new Map(),   // seq → dream object
  maxSeq: 0,
  pendingDeletes: new Set(),
  foreign: new Set(), // places of records this run could not read
  dirty: 0,           // entries whose record on disk is not (yet) their text
  list: null,         // the list as of the last save, and its length
  length: 0,
};
let dreamWriteFailures = 0;

function resetDreamStore(profile) {
  dreamStore.profile = profile;
  dreamStore.entries = new Map();
  dreamStore.bySeq = new Map();
  dreamStore.maxSeq = 0;
  dreamStore.pendingDeletes = new Set();
  dreamStore.foreign = new Set();
  dreamStore.dirty = 0;
  dreamStore.list = null;
  dreamStore.length = 0;
  _reading = null;
  unreadTally = null;
}

// Puts |data| in memory as profile |name|'s, the one way a profile's
// collections come in (loading, a switch, a lock, a restore): each
// collection it holds replaces the one there, those it lacks stay. With
// |dreams| the dream store starts anew: |places| ([seq, hash] of each
// dream's record) tell what is on disk, |foreign| the places this run
// cannot read, and the views hear the whole list was replaced. An empty
// diary also lets go of the old counts at once.
function installProfile(name, data) {
  activeProfile = name;
  if ('symbols' in data) symbols = data.symbols;
  if ('people' in data) people = data.people;
  if ('reference' in data) reference = data.reference;
  if ('cfg' in data) cfg = data.cfg;
  if (!('dreams' in data)) return;
  dreams = data.dreams;
  resetDreamStore(name);
  const st = dreamStore;
  if (data.foreign) st.foreign = data.foreign;
  if (data.places) {
    data.places.forEach(([seq, hash], i) => {
      st.entries.set(dreams[i], { seq, hash, dirty: false });
      st.bySeq.set(seq, dreams[i]);
      if (seq > st.maxSeq) st.maxSeq = seq;
    });
    if (data.maxSeq > st.maxSeq) st.maxSeq = data.maxSeq;
    st.list = dreams;
    st.length = dreams.length;
  }
  dreamsChanged(null, null);
  if (!dreams.length) installTally(emptyTally());
}

// What a profile holds before it is read, and once it is locked.
function emptyProfile() {
  return { dreams: [], symbols: [], people: [], reference: [], cfg: defaultCfg() };
}

function _setDirty(e, dirty) {
  if (e.dirty === dirty) return;
  e.dirty = dirty;
  dreamStore.dirty += dirty ? 1 : -1;
}

function _dropEntry(obj) {
  const st = dreamStore;
  const e = st.entries.get(obj);
  if (!e) return null;
  _setDirty(e, false);
  st.entries.delete(obj);
  st.bySeq.delete(e.seq);
  return e;
}

// The compact JSON of a dream.
function dreamText(d) {
  return JSON.stringify(d);
}

// The common saves of the editor, planned without walking the diary: the
// list is the one last saved, the new dreams are appended at its end and
// the removed ones are named. Anything else is planned in full.
function _planQuick(changed, gone, prepared) {
  const st = dreamStore;
  if (st.list !== dreams || st.pendingDeletes.size || st.dirty) return null;
  const fresh = changed.filter((d) => !st.entries.has(d));
  if (dreams.length !== st.length + fresh.length - gone.length) return null;
  for (let i = 0; i < fresh.length; i++) if (dreams[dreams.length - fresh.length + i] !== fresh[i]) return null;
  for (const d of gone) if (!st.entries.has(d) || dreams.includes(d)) return null;
  const puts = [];
  const deletes = [];
  const touched = [];
  for (const d of gone) deletes.push(_dropEntry(d).seq);
  for (const d of changed) {
    if (gone.includes(d)) continue;
    // A caller with many new dreams may have written their texts out
    // beforehand, a slice at a time.
    const ready = prepared && prepared.get(d);
    const text = ready ? ready.text : JSON.stringify(d);
    const hash = ready ? ready.hash : textHash(text);
    let e = st.entries.get(d);
    if (!e) {
      e = { seq: ++st.maxSeq, hash, dirty: false };
      st.entries.set(d, e);
      st.bySeq.set(e.seq, d);
    } else if (hash === e.hash) continue;
    e.hash = hash;
    puts.push([e.seq, text]);
    touched.push(d);
  }
  st.length = dreams.length;
  return { puts, deletes, touched, removed: gone, renumbered: false };
}

// Decides what a save of the dreams must write, and takes note of it at
// once, before anything is awaited. |changed|: dream objects known to have
// been edited in place or added; without it every dream's text is compared.
// |partial|: the rest of the diary is still being read, so places between
// those in memory may be taken by records not read yet: a new dream then
// always goes after every place on disk, and nothing is renumbered.
function _planDreamSave(changed, partial) {
  const st = dreamStore;
  const live = new Set(dreams);
  const deletes = [...st.pendingDeletes];
  const removed = [];
  st.pendingDeletes.clear();
  // Dreams the read has taken in but not yet put in the list are on disk
  // and stay there: they are not missing from the list, only not in it yet.
  const unlisted = partial && _reading ? new Set(_reading.rest) : null;
  for (const [obj] of st.entries) {
    if (!live.has(obj) && !(unlisted && unlisted.has(obj))) {
      deletes.push(_dropEntry(obj).seq);
      removed.push(obj);
    }
  }
  // Each dream keeps its place while the places still ascend in list order;
  // one added between two stored ones takes a place between theirs.
  const seqs = new Array(dreams.length);
  let fits = true;
  let top = st.maxSeq;
  if (partial) {
    for (let i = 0; i < dreams.length; i++) {
      const e = st.entries.get(dreams[i]);
      seqs[i] = e ? e.seq : ++top;
    }
  } else {
    const nextKnown = new Array(dreams.length);
    for (let i = dreams.length - 1, next = Infinity; i >= 0; i--) {
      nextKnown[i] = next;
      const e = st.entries.get(dreams[i]);
      if (e) next = e.seq;
    }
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
  }
  if (!fits) {
    // The order changed in place, or there is no room left between two
    // places: number the whole list afresh above every place in use, so
    // no record of another run is ever overwritten.
    for (const [, e] of st.entries) deletes.push(e.seq);
    st.entries.clear();
    st.bySeq.clear();
    st.dirty = 0;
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
        const hash = textHash(text);
        if (e.dirty || hash !== e.hash) { e.hash = hash; puts.push([e.seq, text]); touched.push(d); }
        _setDirty(e, false);
      }
      return;
    }
    const text = JSON.stringify(d);
    st.entries.set(d, { seq: seqs[i], hash: textHash(text), dirty: false });
    st.bySeq.set(seqs[i], d);
    puts.push([seqs[i], text]);
    touched.push(d);
  });
  st.list = dreams;
  st.length = dreams.length;
  return { puts, deletes, touched, removed, renumbered: !fits };
}

// The summary of the active profile as it stands in memory, which is what
// is on disk once the writes planned so far are stored; null when that
// cannot be told (a write not yet stored again, the rest not yet read), or
// when the diary is small enough to be read whole.
function currentSummary() {
  const st = dreamStore;
  if (_reading || st.dirty || st.pendingDeletes.size || storage.backend !== 'indexeddb') return null;
  if (st.entries.size + st.foreign.size <= storage.READ_WHOLE) return null;
  // No place is above maxSeq; it is the last one unless that dream is gone.
  let last = st.maxSeq;
  if (!st.bySeq.has(last) && !st.foreign.has(last)) {
    last = 0;
    for (const e of st.entries.values()) if (e.seq > last) last = e.seq;
    for (const seq of st.foreign) if (seq > last) last = seq;
  }
  const sorted = sortedView();
  for (let i = 0; i < sorted.length && i <= 200; i++) if (!st.entries.has(sorted[i])) return null;
  return summaryText({
    records: st.entries.size + st.foreign.size, last, sorted, plain: orderPlain(), tally: memoryTally(),
    seqOf: (d) => st.entries.get(d).seq, hashOf: (d) => st.entries.get(d).hash,
  });
}

// Writes of the dreams go one at a time, in the order planned, so that the
// summary each carries tells what is on disk once it is stored: a summary
// made before an earlier write failed is not written.
let dreamWrites = Promise.resolve();
let _writingBack = 0;

function inTurn(job) {
  // Writes made while the database is opened again run at once: the write
  // in turn is the one waiting for them.
  if (_writingBack) return job();
  const p = dreamWrites.then(job);
  dreamWrites = p.catch(() => {});
  return p;
}

async function writeBackAtOnce(fn) {
  _writingBack++;
  try {
    return await fn();
  } finally {
    _writingBack--;
  }
}

function summaryIfNoFailure(summary) {
  const failures = dreamWriteFailures;
  return () => (dreamWriteFailures === failures ? summary : null);
}

// |hint|, from the editor: the dreams it added or edited (a list), or
// { changed, removed }; any other change of the list is found by itself.
async function saveDreams(hint) {
  const profile = activeProfile;
  if (profileLoading) return _refuseWhileLoading('dreams');
  if (!profileReadable()) return _refuseUnread('dreams');
  const changed = Array.isArray(hint) ? hint : hint && hint.changed ? hint.changed : hint ? [] : undefined;
  const gone = hint && !Array.isArray(hint) && hint.removed ? hint.removed : [];
  const prepared = hint && !Array.isArray(hint) && hint.prepared instanceof Map ? hint.prepared : null;
  const plan = (changed && _planQuick(changed, gone, prepared)) || _planDreamSave(changed, _reading !== null);
  dreamsChanged(plan.renumbered ? null : plan.touched, plan.removed);
  const summary = summaryIfNoFailure(currentSummary());
  const list = dreams;
  const entries = dreamStore.entries;
  try {
    if (plan.puts.length || plan.deletes.length || storage.backend !== 'indexeddb') {
      await inTurn(() => storage.writeDreams(profile, plan.puts, plan.deletes, () => '[' + list.map(dreamText).join(',') + ']', summary));
    }
    return true;
  } catch (e) {
    console.warn('No se pudo guardar dreams:', e);
    dreamWriteFailures++;
    // Still in memory under its id: the next save writes it again.
    if (dreamStore.entries === entries) {
      for (const [seq] of plan.puts) {
        const obj = dreamStore.bySeq.get(seq);
        const entry = obj && entries.get(obj);
        if (entry) _setDirty(entry, true);
      }
      for (const seq of plan.deletes) dreamStore.pendingDeletes.add(seq);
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

let profileLoading = true;
let loadGen = 0;
let _loadedResolve = null;
let _loaded = new Promise((r) => { _loadedResolve = r; });

function whenLoaded() {
  return _loaded;
}

function beginLoading() {
  if (!profileLoading) {
    profileLoading = true;
    _loaded = new Promise((r) => { _loadedResolve = r; });
  }
  _wholeChanged();
  return ++loadGen;
}

function endLoading(gen) {
  if (gen !== loadGen) return;
  profileLoading = false;
  _loadedResolve();
  // The rest of a large diary is read once what is shown first is drawn.
  const r = _reading;
  if (r && r.gen === gen && !r.started) {
    r.started = true;
    let begun = false;
    const begin = () => { if (!begun) { begun = true; _continueReading(r); } };
    requestAnimationFrame(() => setTimeout(begin, 0));
    pageClock.setTimeout(begin, 100);
  }
  _wholeChanged();
}

// ---- The whole diary -------------------------------------------------------
//
// A large diary is read in two steps: first what the Today screen and the
// sidebar show (its newest dreams and its counts, from its summary), then,
// once that is drawn, the rest, a slice at a time. Until the rest is in,
// only the views that can be sure of what they show draw from memory;
// everything that needs the whole diary (searching, filtering, the faros,
// the patterns, a backup, an export, a restore) waits for it, or says that
// the diary is still being read. Saves go on meanwhile.

let _reading = null; // the rest of the active profile's diary, while it is read
let _wholeWaiting = [];
const _wholeListeners = [];

// Whether the whole diary of the active profile is in memory.
function diaryWhole() {
  return !profileLoading && _reading === null;
}

// Resolves once the whole diary of the profile then active is in memory.
function whenWhole() {
  return new Promise((resolve) => {
    const check = async () => {
      await whenLoaded();
      if (diaryWhole()) resolve();
      else _wholeWaiting.push(check);
    };
    check();
  });
}

// Called each time the rest of a diary has been read.
function onDiaryWhole(fn) {
  _wholeListeners.push(fn);
}

function _wholeChanged() {
  const waiting = _wholeWaiting;
  _wholeWaiting = [];
  for (const check of waiting) check();
}

// Whether the dreams the Today screen shows are all in memory: every dream
// of today's date, or the three newest.
function todayInMemory() {
  const r = _reading;
  if (!r) return !profileLoading;
  return r.bound === '' || byKeyDesc(r.plain)(todayISO(), r.bound) <= 0;
}

function _refuseWhileLoading(collection) {
  console.warn('Guardado de ' + collection + ' rechazado: el perfil aún se está cargando.');
  _saved();
  return Promise.resolve(false);
}

// Values that could not be read are moved aside under a key of their own,
// untouched, and the user is told once. A key whose value could neither be
// read nor moved aside is never written by this run.
const unreadableKeys = new Set();

function tellUser(message) {
  if (!tellUser.said) tellUser.said = new Set();
  if (tellUser.said.has(message)) return;
  tellUser.said.add(message);
  setTimeout(() => alert(message), 0);
}

async function _moveAside(key, text) {
  try {
    await storage.moveAside(key, text);
  } catch (e) {
    console.warn('No se pudo apartar ' + key + ':', e);
    unreadableKeys.add(key);
  }
  tellUser(UNREADABLE_NOTICE);
}

async function _copyAside(key, text) {
  try {
    await storage.copyAside(key, text);
  } catch (e) {
    unreadableKeys.add(key);
  }
  tellUser(UNREADABLE_NOTICE);
}

// Reads one text collection of |profile|: the parsed, checked value, or
// null when nothing readable is stored there.
async function readCollection(profile, collection) {
  const key = profileKey(collection, profile);
  // A read that fails throws: the caller then holds nothing of the
  // profile it could write back.
  const text = await readKey(key);
  if (text === null || text === '') return null;
  let value;
  try { value = JSON.parse(text); } catch (e) { value = undefined; }
  const fits = collection === 'cfg' ? isRecord(value) : isList(value);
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

// One read of a profile's dream records: what has been read so far, and
// what it must come to.
function _newReading(profile, gen, how, found) {
  return {
    profile, gen, how,
    count: found.count, // records on disk when the read began
    last: found.last,   // the last place then; later places are this run's own
    after: -Infinity,   // the place read up to
    skip: new Set(),    // places already in memory (the head)
    seen: 0,            // records accounted for
    bad: 0,
    ids: new Set(),
    rest: [],           // dreams read, in stored order, not yet in the list
    sorted: [], keys: [], plain: true, // the same, newest first, with their sort keys
    tally: emptyTally(),
    summaryText: found.summary ?? null,
    bound: '', started: false, failed: false, partial: false,
  };
}

// Takes records read into |r|: each readable one becomes a dream held
// aside, an unreadable one stays on disk as it is.
function _takeRecords(r, seqs, texts) {
  const st = dreamStore;
  const fresh = [];
  for (let i = 0; i < seqs.length; i++) {
    const seq = seqs[i];
    if (seq > r.after) r.after = seq;
    if (r.skip.has(seq)) continue;
    r.seen++;
    if (seq > st.maxSeq) st.maxSeq = seq;
    const text = texts[i];
    let raw;
    try { raw = JSON.parse(text); } catch (e) { raw = undefined; }
    const info = {};
    const d = cleanDream(raw, r.ids, info);
    // An unreadable record stays in the database as it is; nothing of
    // this run writes its place.
    if (!d) { r.bad++; st.foreign.add(seq); continue; }
    packDreamBody(d);
    const e = { seq, hash: textHash(text), dirty: false };
    st.entries.set(d, e);
    st.bySeq.set(seq, d);
    // A mended record is written back, mended, with the next save.
    if (info.changed) _setDirty(e, true);
    fresh.push(d);
    tallyDream(r.tally, d, +1);
  }
  for (const d of fresh) r.rest.push(d);
  _sortInto(r, fresh);
}

// Adds |fresh| to the newest-first order of what |r| has read.
function _sortInto(r, fresh) {
  if (!fresh.length || !r.plain) return;
  const keyed = fresh.map((d) => [sortKey(d), d]);
  for (const [k] of keyed) if (!PLAIN_KEY.test(k)) { r.plain = false; r.sorted = r.keys = null; return; }
  keyed.sort((a, b) => (a[0] < b[0] ? 1 : a[0] > b[0] ? -1 : 0));
  const sorted = new Array(r.sorted.length + keyed.length);
  const keys = new Array(sorted.length);
  let i = 0;
  let j = 0;
  let o = 0;
  // Equal keys keep the order in which they were read.
  while (i < r.sorted.length && j < keyed.length) {
    if (r.keys[i] >= keyed[j][0]) { keys[o] = r.keys[i]; sorted[o++] = r.sorted[i++]; }
    else { keys[o] = keyed[j][0]; sorted[o++] = keyed[j++][1]; }
  }
  while (i < r.sorted.length) { keys[o] = r.keys[i]; sorted[o++] = r.sorted[i++]; }
  while (j < keyed.length) { keys[o] = keyed[j][0]; sorted[o++] = keyed[j++][1]; }
  r.sorted = sorted;
  r.keys = keys;
}

// How many records a slice reads; each slice is parsed between two frames.
const _SLICE_MS = 10;

// Reads the records of |r| not read yet, a slice at a time, letting the
// page draw and answer between slices. False when it stopped (another
// profile, a failed read).
async function _readRest(r) {
  let size = 200;
  for (;;) {
    if (r.gen !== loadGen || r.failed) return false;
    let got;
    try {
      got = await storage.readDreamChunk(r.profile, r.after, r.last, size);
    } catch (e) {
      if (r.gen === loadGen) _restUnread(r, e);
      return false;
    }
    if (r.gen !== loadGen) return false;
    const t0 = performance.now();
    _takeRecords(r, got.seqs, got.texts);
    const took = performance.now() - t0;
    if (got.seqs.length < size || r.after >= r.last) return true;
    if (took > 0) size = Math.max(50, Math.min(4000, Math.round(size * _SLICE_MS / took)));
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

function _restUnread(r, error) {
  r.failed = true;
  profileUnread(r.profile, error, r.how);
}

async function _continueReading(r) {
  if (await _readRest(r)) _finishReading(r);
}

// The rest is in: the list becomes the whole diary, in stored order, with
// the dreams written meanwhile in their places; the order, the counts and
// the summary follow.
function _finishReading(r) {
  if (r.gen !== loadGen) return;
  const st = dreamStore;
  if (r.seen !== r.count) {
    // Records came or went underneath this run: what was read cannot be
    // taken for the whole diary.
    _restUnread(r, new Error('el diario cambió mientras se leía (' + r.seen + ' de ' + r.count + ' registros)'));
    return;
  }
  const seqOf = (d) => { const e = st.entries.get(d); return e ? e.seq : Infinity; };
  const mine = r.partial ? dreams.slice().sort((a, b) => seqOf(a) - seqOf(b)) : [];
  const merged = new Array(mine.length + r.rest.length);
  let i = 0;
  let j = 0;
  let o = 0;
  while (i < mine.length && j < r.rest.length) merged[o++] = seqOf(mine[i]) < seqOf(r.rest[j]) ? mine[i++] : r.rest[j++];
  while (i < mine.length) merged[o++] = mine[i++];
  while (j < r.rest.length) merged[o++] = r.rest[j++];

  // The order and the counts of what was in memory, and of what was read.
  let order = null;
  let tally = null;
  if (r.plain && orderPlain()) order = r.partial ? mergeOrder(sortedView(), r.sorted, r.keys) : r.sorted;
  tally = r.partial ? memoryTally() : emptyTally();
  mergeTally(tally, r.tally);

  if (r.partial) {
    dreams.length = 0;
    for (const d of merged) dreams.push(d);
  } else {
    dreams = merged;
  }
  st.list = dreams;
  st.length = dreams.length;
  _reading = null;
  unreadTally = null;
  dreamsChanged(null, null);
  if (order) installOrder(order, true);
  installTally(tally);
  if (r.bad) tellUser(UNREADABLE_NOTICE);
  if (r.partial) {
    _wholeChanged();
    for (const fn of _wholeListeners) {
      try { fn(); } catch (e) { console.error('Tras leer el diario:', e); }
    }
  }
  // The summary, made or mended, when it does not already tell this.
  const summary = currentSummary();
  if (summary !== r.summaryText) {
    const profile = r.profile;
    const write = summaryIfNoFailure(summary);
    inTurn(() => storage.writeSummary(profile, write)).catch((e) => console.warn('Resumen no guardado:', e));
  }
}

// Every record of |profile| as stored, read a slice at a time: { seqs,
// texts }, or { whole } for the backends without records.
async function readProfileRecords(profile) {
  if (storage.backend !== 'indexeddb') return storage.loadDreams(profile);
  const seqs = [];
  const texts = [];
  for (let after = -Infinity; ;) {
    const got = await storage.readDreamChunk(profile, after, Infinity, 2000);
    for (let i = 0; i < got.seqs.length; i++) { seqs.push(got.seqs[i]); texts.push(got.texts[i]); }
    if (got.seqs.length < 2000) return { seqs, texts };
    after = got.seqs[got.seqs.length - 1];
  }
}

async function _readDreams(profile, gen, how) {
  const got = await storage.loadDreams(profile);
  if (gen !== loadGen) return;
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
    if (gen !== loadGen) return;
    packBodies(out);
    installProfile(profile, { dreams: out, places: out.map((d, i) => [i + 1, textHash(JSON.stringify(d))]) });
    if (bad) tellUser(UNREADABLE_NOTICE);
    return;
  }
  resetDreamStore(profile);
  const st = dreamStore;
  // A dream added by this run goes after every record on disk, read or not.
  st.maxSeq = got.last;
  const r = _newReading(profile, gen, how, got);
  _reading = r;
  if (got.texts) {
    _takeRecords(r, got.seqs, got.texts);
    _finishReading(r);
    return;
  }
  const summary = got.summary !== null ? checkedSummary(got) : null;
  if (summary && (summary.bound === '' || byKeyDesc(summary.plain)(todayISO(), summary.bound) <= 0)) {
    // Today and the sidebar from the summary; the rest after they are drawn.
    r.partial = true;
    r.bound = summary.bound;
    r.plain = summary.plain !== false;
    const head = [];
    summary.head.forEach(([seq], i) => {
      r.skip.add(seq);
      r.seen++;
      const info = {};
      let raw;
      try { raw = JSON.parse(got.headTexts[i]); } catch (e) { raw = undefined; }
      const d = cleanDream(raw, r.ids, info);
      if (!d) { st.foreign.add(seq); return; }
      packDreamBody(d);
      const e = { seq, hash: summary.head[i][1], dirty: false };
      st.entries.set(d, e);
      st.bySeq.set(seq, d);
      if (info.changed) _setDirty(e, true);
      head.push([seq, d]);
    });
    head.sort((a, b) => a[0] - b[0]);
    dreams = head.map((h) => h[1]);
    st.list = dreams;
    st.length = dreams.length;
    unreadTally = unreadTallyOf(summary, dreams);
    dreamsChanged(null, null);
    return;
  }
  // No summary to go by: the whole diary now, a slice at a time.
  if (await _readRest(r)) _finishReading(r);
}

async function loadProfile(profile, gen, how = 'switch') {
  // Everything is read before anything is written: a profile whose data
  // could not be read is never stored over, nor backed up.
  let syms;
  let ppl;
  let ref;
  let storedCfg;
  try {
    // The collections are asked for together with the dreams: each answer
    // costs a turn of the database, not the sum of them.
    const collections = Promise.all(['symbols', 'people', 'reference', 'cfg'].map((c) => readCollection(profile, c)));
    collections.catch(() => {});
    await _readDreams(profile, gen, how);
    if (gen !== loadGen) return;
    // The whole diary could not be read: nothing of it is written.
    if (_reading && _reading.failed) return;
    [syms, ppl, ref, storedCfg] = await collections;
  } catch (e) {
    if (gen === loadGen) profileUnread(profile, e, how);
    return;
  }
  if (gen !== loadGen) return;
  _readFailure = null;
  try { localStorage.setItem(LAST_PROFILE_KEY, profile); } catch (e) { /* only a message's detail */ }
  profileChanged('backups', profile);

  const lib = async (collection, value, defaults) => {
    if (value) return value;
    const fresh = defaults();
    // Nothing there: the defaults are stored, unless what is there could
    // not be read and is still in place.
    if (!unreadableKeys.has(profileKey(collection, profile))) await _saveText(profile, collection, fresh);
    return fresh;
  };
  const ownSymbols = await lib('symbols', syms, () => DEFAULT_SYMS.map((s) => ({ name: s, evoc: '', source: 'default' })));
  if (gen !== loadGen) return;
  const ownPeople = await lib('people', ppl, () => DEFAULT_PEOPLE.map((p) => ({ name: p, source: 'default' })));
  if (gen !== loadGen) return;
  installProfile(profile, {
    symbols: ownSymbols, people: ownPeople, reference: ref || reference,
    cfg: storedCfg ? Object.assign(cfg, storedCfg) : cfg,
  });
  try {
    await loadOwnIntenciones(profile);
  } catch (e) {
    console.warn('Intenciones no leídas:', e);
  }
  if (gen !== loadGen) return;
  // A diary that opens empty is checked against its backup file before
  // any backup replaces that file.
  noteLoadedProfile(profile, diaryCounts().length);
}

async function load() {
  const gen = beginLoading();
  let locked = false;
  try {
    let name = null;
    try {
      name = await readKey('dj_active_profile');
    } catch (e) {
      console.warn('Perfil activo no leído:', e);
      if (gen === loadGen) profileUnread(activeProfile, e, 'load');
      return;
    }
    if (gen !== loadGen) return;
    if (name) activeProfile = name;
    locked = await heldLocked(activeProfile, gen, 'load');
    if (locked || gen !== loadGen) return;
    await loadProfile(activeProfile, gen, 'load');
  } finally {
    if (!locked) endLoading(gen);
  }
}

// ---- A profile under a passphrase ---------------------------------------------
//
// While it is locked nothing of it is read: the page stays as it is while a
// profile loads (every save and backup refused, every view empty) until it
// is opened, and goes back to that state when it is locked again.

let _lockedWaiting = [];

// Whether |profile| is kept locked: then the load stops here. A key record
// that cannot be read leaves the profile unread, not open.
async function heldLocked(profile, gen, how) {
  try {
    await readLockRecord(profile);
  } catch (e) {
    if (gen === loadGen) profileUnread(profile, e, how);
    return false;
  }
  if (!profileProtected(profile) || heldKey(profile)) return false;
  const waiting = _lockedWaiting;
  _lockedWaiting = [];
  for (const fn of waiting) fn();
  profileChanged('held', profile);
  return true;
}

// Resolves once the active profile is loaded, or held locked.
function whenLoadedOrLocked() {
  if (!profileLoading || isProfileLocked()) return Promise.resolve();
  return Promise.race([whenLoaded(), new Promise((r) => _lockedWaiting.push(r))]);
}

async function profileUnlocked(profile) {
  if (activeProfile !== profile) return;
  const gen = beginLoading();
  try {
    await loadProfile(profile, gen, 'switch');
  } finally {
    endLoading(gen);
  }
  if (gen !== loadGen) return;
  profileChanged('unlocked', profile);
}

// Before the key goes: what the form holds is put in the draft, sealed,
// and the writes under way are let finish.
async function profileLocking(profile) {
  await Promise.all(profileChanged('locking', profile).map((p) => Promise.resolve(p).catch(() => {})));
  await dreamWrites;
  await draftSettled();
  const q = backupQueue.get(profile);
  if (q && q.running) await q.running.catch(() => {});
}

// Every text of the profile leaves the page's memory, and so does what the
// views made of it.
function profileLocked(profile) {
  if (activeProfile !== profile) return;
  if (backupTimer !== null) { pageClock.clearTimeout(backupTimer); backupTimer = null; }
  beginLoading();
  installProfile(profile, emptyProfile());
  wipePackedBodies();
  profileChanged('forget', profile);
  profileChanged('locked', profile);
}

// Turning the passphrase on or off: the profile's texts are sealed (or
// opened) into a new database once every write in turn has landed. |texts|
// ([key, text]) are stored with them, in the same move.
async function protectProfileData(profile, record, key, texts = []) {
  await whenLoaded();
  await inTurn(async () => {
    await draftSettled();
    await storage.moveProfile(profile, key, JSON.stringify(record), texts.length ? { texts } : null);
  });
}

async function unprotectProfileData(profile) {
  await whenLoaded();
  await inTurn(async () => {
    await draftSettled();
    await storage.moveProfile(profile, null, null);
  });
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

function profileUnread(profile, error, how) {
  console.warn('No se pudo leer el perfil ' + profile + ':', error);
  const again = _readFailure && _readFailure.profile === profile;
  const tries = again ? _readFailure.tries + 1 : 0;
  _readFailure = { profile, reason: String((error && error.message) || error || 'error de lectura'), how, tries, since: Date.now() };
  if (!again) {
    // Before the profile's name is read, the file named is that of the
    // profile last loaded here.
    const shown = how === 'load' ? _lastLoadedProfile(profile) : profile;
    setTimeout(() => {
      Promise.resolve(unreadProfileMessage(shown))
        .catch(() => null)
        .then((text) => alert(text || 'No hemos podido leer tu diario en este equipo, así que no guardaremos nada encima hasta conseguirlo.'));
    }, 0);
  }
  profileChanged('backups', profile);
  const failure = _readFailure;
  pageClock.clearTimeout(_retryTimer);
  _retryTimer = pageClock.setTimeout(() => _retryRead(failure), _RETRY_DELAYS[Math.min(tries, _RETRY_DELAYS.length - 1)]);
}

async function _retryRead(failure) {
  if (_readFailure !== failure || activeProfile !== failure.profile) return;
  if (storage.backend === 'unavailable' && !(await storage.retryOpen())) {
    if (_readFailure === failure) profileUnread(failure.profile, storage.failure, failure.how);
    return;
  }
  if (_readFailure !== failure || activeProfile !== failure.profile) return;
  if (failure.how === 'load') {
    await load();
  } else {
    const gen = beginLoading();
    try {
      await loadProfile(failure.profile, gen, failure.how);
    } finally {
      endLoading(gen);
    }
  }
  if (!_readFailure && activeProfile === failure.profile) profileChanged('reread', failure.profile);
}

// ---- Saving the other collections ----------------------------------------------

// Writes one text collection of |profile|. Resolves true once it is on
// disk, false when it could not be stored (the change then lives in memory
// and in the next backup). The backup is scheduled either way.
async function _saveText(profile, collection, value) {
  const key = profileKey(collection, profile);
  try {
    if (unreadableKeys.has(key)) throw new Error('lo guardado no se pudo leer; no se escribe encima');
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
  if (profileLoading) return _refuseWhileLoading(collection);
  if (!profileReadable()) return _refuseUnread(collection);
  return _saveText(activeProfile, collection, value);
}

function saveSymbols() { return _save('symbols', symbols); }
function savePeople() { return _save('people', people); }
// Moves with every save of the notes; the dictionary keeps its merged list by it.
let referenceVersion = 0;
function saveReference() { referenceVersion++; return _save('reference', reference); }
function saveCfg() { return _save('cfg', cfg); }
