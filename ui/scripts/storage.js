// Persistence and profiles: the storage wrapper, the global state of the
// active profile, loading and saving, and the profile operations.

let activeProfile = 'default';
let dreams = [];
let symbols = [];
let people = [];
let reference = [];
let cfg = defaultCfg();

function defaultCfg() {
  return { sound: false, trackUrls: {}, links: {} };
}

// ---- The storage wrapper ---------------------------------------------------
//
// The page's texts ("dj_default_symbols" → JSON) live in IndexedDB: Web
// Storage here is capped at 5 MiB per origin, counts two bytes a character
// for most non-Latin text and drops its last writes when the process dies.
// Each dream is a record of its own, keyed by [profile, position], so saving
// one dream writes one small record however large the diary. Web Storage is
// the fallback where IndexedDB cannot be opened, memory the last resort.
//
// A write resolves only once it is on disk and rejects when it is not.

const storage = (() => {
  const DB_NAME = 'velune';
  const DB_VERSION = 2;
  const KV = 'kv';
  const META = 'meta';
  const DREAMS = 'dreams';
  const mirror = new Map();
  let backend = 'memory';
  let db = null;
  let dbError = null;
  let reopening = null;
  const notices = [];      // calm sentences for the user, shown once the page is up
  const resetHandlers = []; // run when the database came back empty under us

  const dreamsKey = /^dj_(.*)_dreams$/;

  // Tests of the automation build hold reads or writes back to see what
  // the page does meanwhile; nothing defines this in normal use.
  const held = async (what) => {
    const hold = window.__veluneHold;
    if (hold && hold[what]) await hold[what];
  };
  const profileRange = (p) => IDBKeyRange.bound([p, -Infinity], [p, Infinity]);

  function webStorageWorks() {
    try {
      localStorage.setItem('__t', '1');
      localStorage.removeItem('__t');
      return true;
    } catch (e) {
      return false;
    }
  }

  function request(req) {
    return new Promise((resolve, reject) => {
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
  }

  // Where a value that cannot be read is kept, untouched, for the user.
  const asideKey = (key) => 'aside:' + key + ':' + new Date().toISOString();

  // The earlier layout kept each profile's dreams as one JSON array under
  // "dj_<name>_dreams" in the key-value store. The move happens inside the
  // upgrade itself, so it is all or nothing: a kill half-way leaves the old
  // database exactly as it was, and the next start moves it again.
  function moveDreamsOutOfKv(tx) {
    const kv = tx.objectStore(KV);
    const store = tx.objectStore(DREAMS);
    kv.openCursor().onsuccess = (ev) => {
      const cursor = ev.target.result;
      if (!cursor) return;
      const key = String(cursor.key);
      const m = dreamsKey.exec(key);
      if (m) {
        let list;
        try { list = JSON.parse(cursor.value); } catch (e) { list = undefined; }
        if (Array.isArray(list)) {
          list.forEach((d, i) => store.put(JSON.stringify(d), [m[1], i + 1]));
        } else if (cursor.value) {
          kv.put(cursor.value, asideKey(key));
          tx.__unreadable = true;
        }
        cursor.delete();
      }
      cursor.continue();
    };
  }

  function openDb() {
    return new Promise((resolve, reject) => {
      const req = indexedDB.open(DB_NAME, DB_VERSION);
      let created = false;
      req.onupgradeneeded = (ev) => {
        const up = req.result;
        const tx = req.transaction;
        created = ev.oldVersion === 0;
        if (!up.objectStoreNames.contains(KV)) up.createObjectStore(KV);
        if (!up.objectStoreNames.contains(META)) up.createObjectStore(META);
        if (!up.objectStoreNames.contains(DREAMS)) up.createObjectStore(DREAMS);
        if (ev.oldVersion >= 1) {
          storage.phase = 'migrating';
          moveDreamsOutOfKv(tx);
          tx.addEventListener('complete', () => {
            if (tx.__unreadable) notices.push(UNREADABLE_NOTICE);
          });
        }
      };
      req.onsuccess = () => {
        const opened = req.result;
        // Someone deleting or upgrading the database underneath: let go of
        // it; the next write opens it again once before it gives up.
        opened.onversionchange = () => {
          dbError = new Error('la base de datos cambió');
          opened.close();
          if (db === opened) db = null;
        };
        opened.onclose = () => {
          dbError = new Error('la base de datos se cerró');
          if (db === opened) db = null;
        };
        resolve({ db: opened, created });
      };
      req.onerror = () => reject(req.error);
      req.onblocked = () => reject(new Error('IndexedDB bloqueada'));
    });
  }

  // The database went away while the page was open (a clean-up of the
  // browser data, for instance). Opened again once; when it comes back
  // empty, the page writes back everything it still holds.
  async function reopen() {
    if (!reopening) {
      reopening = (async () => {
        const { db: again, created } = await openDb();
        db = again;
        dbError = null;
        mirror.clear();
        if (created) for (const h of resetHandlers) await h();
      })().finally(() => { reopening = null; });
    }
    return reopening;
  }

  function runTx(stores, work) {
    return new Promise((resolve, reject) => {
      let tx;
      try {
        tx = db.transaction(stores, 'readwrite', { durability: 'strict' });
        work(tx);
      } catch (e) {
        reject(e);
        return;
      }
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error || new Error('escritura cancelada'));
    });
  }

  // One read-write transaction; settles when it is committed or has failed.
  async function write(stores, work) {
    await held('writes');
    if (!db) {
      if (backend !== 'indexeddb') throw new Error('almacén no disponible');
      await reopen();
      if (!db) throw dbError || new Error('almacén cerrado');
    }
    try {
      return await runTx(stores, work);
    } catch (e) {
      if (db) throw e;
      // Closed between the check and the commit: once more, then give up.
      await reopen();
      return runTx(stores, work);
    }
  }

  async function readTx(stores) {
    await held('reads');
    if (!db) await reopen();
    return db.transaction(stores, 'readonly');
  }

  // ---- Adopting what Web Storage holds -------------------------------------
  //
  // dj_ keys in Web Storage were written by an earlier version or by a run
  // in which IndexedDB could not be opened. They are merged into the
  // database (nothing there is dropped) and only then removed, so a kill in
  // between merely merges the same records again at the next start.

  const parseOr = (text, fallback) => {
    if (text === null || text === undefined) return fallback;
    try { return JSON.parse(text); } catch (e) { return undefined; }
  };
  const lower = (s) => String(s ?? '').toLowerCase();

  function mergeByName(into, from, field, prefer) {
    const out = into.slice();
    const at = new Map(out.map((e, i) => [lower(e && e[field]), i]));
    for (const e of from) {
      if (!e || typeof e !== 'object') continue;
      const k = lower(e[field]);
      if (!at.has(k)) { at.set(k, out.length); out.push(e); } else if (prefer) out[at.get(k)] = prefer(out[at.get(k)], e);
    }
    return out;
  }

  function mergeCollection(collection, mine, theirs) {
    if (mine === undefined) return theirs;
    if (collection === 'symbols') {
      return mergeByName(mine, theirs, 'name', (a, b) => (b.evoc && !a.evoc ? { ...a, evoc: b.evoc } : a));
    }
    if (collection === 'people') return mergeByName(mine, theirs, 'name');
    if (collection === 'reference') return mergeByName(mine, theirs, 'termino', (a, b) => b);
    if (collection === 'cfg') {
      const out = { ...theirs, ...mine };
      for (const f of ['trackUrls', 'links']) {
        const extra = Object.fromEntries(Object.entries((theirs && theirs[f]) || {}).filter(([, v]) => v));
        out[f] = { ...((mine && mine[f]) || {}), ...extra };
      }
      return out;
    }
    return mine;
  }

  async function adoptWebStorage() {
    const found = [];
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i);
        if (k && k.startsWith('dj_')) found.push([k, localStorage.getItem(k)]);
      }
    } catch (e) { return; }
    if (!found.length) return;

    const tx = await readTx([KV, DREAMS]);
    const kvStore = tx.objectStore(KV);
    const puts = [];      // [key, text] into kv
    const dreamPuts = []; // [[profile, seq], text]
    let unreadable = false;
    for (const [key, text] of found) {
      const m = dreamsKey.exec(key);
      if (m) {
        const theirs = parseOr(text, []);
        if (!Array.isArray(theirs)) { puts.push([asideKey(key), text]); unreadable = true; continue; }
        const range = profileRange(m[1]);
        const store = tx.objectStore(DREAMS);
        const [keys, texts] = await Promise.all([request(store.getAllKeys(range)), request(store.getAll(range))]);
        const byId = new Map();
        texts.forEach((t, i) => {
          const d = parseOr(t, null);
          if (d && typeof d === 'object' && typeof d.id === 'string') byId.set(d.id, keys[i]);
        });
        let seq = keys.length ? keys[keys.length - 1][1] : 0;
        for (const d of theirs) {
          const same = d && typeof d === 'object' && typeof d.id === 'string' ? byId.get(d.id) : undefined;
          dreamPuts.push([same || [m[1], ++seq], JSON.stringify(d)]);
        }
        continue;
      }
      const mine = await request(kvStore.get(key));
      if (key === 'dj_active_profile') { puts.push([key, text]); continue; }
      if (key === 'dj_profiles') {
        const a = parseOr(mine, []);
        const b = parseOr(text, []);
        if (Array.isArray(a) && Array.isArray(b)) puts.push([key, JSON.stringify([...a, ...b.filter((n) => !a.includes(n))])]);
        else if (mine === undefined) puts.push([key, text]);
        continue;
      }
      const c = /^dj_.*_(symbols|people|reference|cfg)$/.exec(key);
      if (!c) { if (mine === undefined) puts.push([key, text]); continue; }
      const theirs = parseOr(text, undefined);
      const okShape = (v) => (c[1] === 'cfg' ? v && typeof v === 'object' && !Array.isArray(v) : Array.isArray(v));
      if (!okShape(theirs)) { puts.push([asideKey(key), text]); unreadable = true; continue; }
      const current = mine === undefined ? undefined : parseOr(mine, undefined);
      if (mine !== undefined && !okShape(current)) { puts.push([asideKey(key), text]); continue; }
      puts.push([key, JSON.stringify(mergeCollection(c[1], current, theirs))]);
    }
    await write([KV, DREAMS], (w) => {
      for (const [k, v] of puts) w.objectStore(KV).put(v, k);
      for (const [k, v] of dreamPuts) w.objectStore(DREAMS).put(v, k);
    });
    for (const [k] of puts) mirror.delete(k);
    try { for (const [k] of found) localStorage.removeItem(k); } catch (e) { /* merged again next time */ }
    if (unreadable) notices.push(UNREADABLE_NOTICE);
  }

  const ready = (async () => {
    const local = webStorageWorks();
    try {
      ({ db } = await openDb());
      backend = 'indexeddb';
      storage.phase = 'open';
      if (local) await adoptWebStorage().catch((e) => console.warn('Datos de Web Storage no adoptados:', e));
    } catch (e) {
      console.warn('IndexedDB no disponible:', e);
      db = null;
      backend = local ? 'localstorage' : 'memory';
      // Saves still work for this window, so the user hears it once, now,
      // rather than believing the diary is kept.
      if (backend === 'memory') {
        notices.push('Este dispositivo no deja guardar el diario ahora mismo: lo que escribas se conservará solo hasta que cierres Velune.');
      }
    }
    storage.phase = 'ready';
    performance.mark('velune-storage-ready');
    // The active profile's dreams are the largest read of the start; it
    // begins now, while the page is still busy with the rest of its start.
    if (backend === 'indexeddb') {
      prefetched = (async () => {
        const name = (await kvGet('dj_active_profile')) || 'default';
        return { name, data: await loadDreams(name) };
      })();
      prefetched.catch(() => {});
    }
  })();
  let prefetched = null;

  // ---- The key-value texts -------------------------------------------------

  async function kvGet(key) {
    await ready;
    if (backend === 'localstorage') return localStorage.getItem(key);
    if (mirror.has(key) || backend === 'memory') return mirror.get(key);
    const tx = await readTx(KV);
    const value = await request(tx.objectStore(KV).get(key));
    // A write that finished meanwhile is newer than what was read.
    if (!mirror.has(key)) mirror.set(key, value);
    return mirror.get(key);
  }

  // ---- Dream records -------------------------------------------------------
  //
  // In IndexedDB every dream is a record under [profile, seq]; seq keeps the
  // order in which the dreams were added. The other backends keep the whole
  // list under the profile's dreams key, as the key-value texts are kept.

  async function loadDreams(profile) {
    await ready;
    if (prefetched) {
      const early = prefetched;
      prefetched = null;
      try {
        const got = await early;
        if (got.name === profile) return got.data;
      } catch (e) { /* read again below */ }
    }
    if (backend !== 'indexeddb') {
      const text = backend === 'localstorage' ? localStorage.getItem('dj_' + profile + '_dreams') : mirror.get('dj_' + profile + '_dreams');
      return { whole: text ?? null };
    }
    const tx = await readTx(DREAMS);
    const store = tx.objectStore(DREAMS);
    const range = profileRange(profile);
    const [keys, texts] = await Promise.all([request(store.getAllKeys(range)), request(store.getAll(range))]);
    return { seqs: keys.map((k) => k[1]), texts };
  }

  // puts: [seq, text]; deletes: [seq]; whole: the list's text for the other backends.
  async function writeDreams(profile, puts, deletes, whole) {
    await ready;
    if (backend === 'indexeddb') {
      await write(DREAMS, (tx) => {
        const store = tx.objectStore(DREAMS);
        for (const seq of deletes) store.delete([profile, seq]);
        for (const [seq, text] of puts) store.put(text, [profile, seq]);
      });
    } else if (backend === 'localstorage') {
      localStorage.setItem('dj_' + profile + '_dreams', whole());
    } else {
      mirror.set('dj_' + profile + '_dreams', whole());
    }
  }

  return {
    ready,
    phase: 'opening',
    notices,
    get backend() { return backend; },
    onReset(handler) { resetHandlers.push(handler); },

    async get(key) {
      const value = await kvGet(key);
      return value === null || value === undefined ? null : { key, value };
    },

    async set(key, value) {
      await ready;
      const text = String(value);
      if (backend === 'indexeddb') await write(KV, (tx) => tx.objectStore(KV).put(text, key));
      else if (backend === 'localstorage') localStorage.setItem(key, text);
      mirror.set(key, text);
      return { key, value: text };
    },

    // Several texts in one transaction: all of them are stored, or none.
    async setMany(entries) {
      await ready;
      if (backend === 'indexeddb') {
        await write(KV, (tx) => { for (const [k, v] of entries) tx.objectStore(KV).put(String(v), k); });
      } else if (backend === 'localstorage') {
        const before = entries.map(([k]) => [k, localStorage.getItem(k)]);
        try {
          for (const [k, v] of entries) localStorage.setItem(k, String(v));
        } catch (e) {
          for (const [k, v] of before) { try { if (v === null) localStorage.removeItem(k); else localStorage.setItem(k, v); } catch (e2) { /* as it was */ } }
          throw e;
        }
      }
      for (const [k, v] of entries) mirror.set(k, String(v));
    },

    async delete(key) {
      await ready;
      if (backend === 'indexeddb') await write(KV, (tx) => tx.objectStore(KV).delete(key));
      else if (backend === 'localstorage') localStorage.removeItem(key);
      if (backend === 'indexeddb') mirror.set(key, undefined);
      else mirror.delete(key);
      return { key, deleted: true };
    },

    loadDreams,
    writeDreams,
    asideKey,

    // Moves an unreadable text to a key of its own, in one transaction.
    async moveAside(key, text) {
      await ready;
      const aside = asideKey(key);
      if (backend === 'indexeddb') {
        await write(KV, (tx) => { tx.objectStore(KV).put(text, aside); tx.objectStore(KV).delete(key); });
        mirror.set(key, undefined);
      } else if (backend === 'localstorage') {
        localStorage.setItem(aside, text);
        localStorage.removeItem(key);
      } else {
        mirror.delete(key);
      }
      mirror.set(aside, text);
    },

    // A profile's whole data in one transaction: the dream records at
    // |deleteSeqs| go, |puts| ([seq, text]) come, and the key-value texts
    // are set; all of it is stored, or nothing changes. |whole| is the list's
    // text for the backends without records.
    async replaceProfile(profile, deleteSeqs, puts, texts, whole) {
      await ready;
      if (backend === 'indexeddb') {
        await write([KV, DREAMS], (tx) => {
          const store = tx.objectStore(DREAMS);
          for (const seq of deleteSeqs) store.delete([profile, seq]);
          for (const [seq, t] of puts) store.put(t, [profile, seq]);
          for (const [k, v] of texts) tx.objectStore(KV).put(v, k);
        });
        for (const [k, v] of texts) mirror.set(k, v);
        return;
      }
      await this.setMany([...texts, ['dj_' + profile + '_dreams', whole]]);
    },

    async deleteProfileData(profile, keys) {
      await ready;
      if (backend === 'indexeddb') {
        await write([KV, DREAMS], (tx) => {
          tx.objectStore(DREAMS).delete(profileRange(profile));
          for (const k of keys) tx.objectStore(KV).delete(k);
        });
        for (const k of keys) mirror.set(k, undefined);
      } else {
        for (const k of keys) {
          if (backend === 'localstorage') localStorage.removeItem(k);
          mirror.delete(k);
        }
      }
    },

    // Every place the page ever wrote: the database, Web Storage (where a
    // run without the database kept the diary) and memory. Rejects unless
    // all of it is gone.
    async clear() {
      await ready;
      let failure = null;
      try { localStorage.clear(); } catch (e) { failure = e; }
      try {
        if (backend === 'indexeddb' || db) {
          await write([KV, META, DREAMS], (tx) => {
            for (const s of [KV, META, DREAMS]) tx.objectStore(s).clear();
          });
        }
      } catch (e) { failure = failure || e; }
      mirror.clear();
      if (failure) throw failure;
    },
  };
})();

const UNREADABLE_NOTICE = 'Una parte de tu diario no se ha podido leer: la hemos guardado aparte, sin tocarla, y el resto sigue aquí para que continúes escribiendo.';

// ---- Keys and collections --------------------------------------------------

const COLLECTIONS = ['dreams', 'symbols', 'people', 'reference', 'cfg'];

function profileKey(collection, name = activeProfile) {
  return 'dj_' + name + '_' + collection;
}

// The stored text of a key, null when absent; a failed read throws.
async function _read(key) {
  const r = await storage.get(key);
  return r ? r.value : null;
}

const _isList = (v) => Array.isArray(v);
const _isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// ---- Records as they come from storage or a file ---------------------------
//
// Checked field by field, so that no stored value can break a view or make a
// save duplicate or drop something. Unknown fields stay as they came.

const _str = (v) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const _strList = (v) => (Array.isArray(v) ? v.map((x) => (typeof x === 'string' ? x : typeof x === 'number' ? String(x) : null)).filter((x) => x !== null) : []);

function _ownCopy(raw) {
  const out = {};
  for (const k of Object.keys(raw)) if (k !== '__proto__') out[k] = raw[k];
  return out;
}

const _hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// A dream record, or null when it is not one at all. |ids| holds the ids
// already taken in this collection; a missing or repeated id gets a new one.
// |info.changed| is set when the record had to be mended.
function cleanDream(raw, ids, info) {
  if (!_isRecord(raw)) return null;
  // Most records need nothing: they are checked where they are and only
  // copied when something must be mended.
  let d = raw;
  let changed = false;
  const fix = (f, v) => {
    if (!changed) { d = _ownCopy(raw); changed = true; }
    d[f] = v;
  };
  if (_hasOwn(raw, '__proto__')) { d = _ownCopy(raw); changed = true; }
  let id = typeof d.id === 'string' ? d.id : typeof d.id === 'number' ? String(d.id) : '';
  if (!id || (ids && ids.has(id))) id = uid();
  if (ids) ids.add(id);
  if (id !== d.id) fix('id', id);
  if (_hasOwn(d, 'date') && typeof d.date !== 'string') fix('date', '');
  for (const f of ['title', 'body']) if (_hasOwn(d, f) && typeof d[f] !== 'string') fix(f, _str(d[f]));
  for (const f of ['syms', 'personajes', 'tipo5mix']) {
    if (_hasOwn(d, f) && !(Array.isArray(d[f]) && d[f].every((x) => typeof x === 'string'))) fix(f, _strList(d[f]));
  }
  if (_hasOwn(d, 'tipo5') && d.tipo5 !== null && typeof d.tipo5 !== 'string') fix('tipo5', null);
  if (_hasOwn(d, 'polo') && d.polo !== null && d.polo !== 'pura' && d.polo !== 'bloqueo') fix('polo', null);
  if (info) info.changed = changed;
  return d;
}

function cleanSymbol(raw) {
  if (!_isRecord(raw)) return null;
  const s = _ownCopy(raw);
  s.name = _str(s.name);
  if (!s.name) return null;
  s.evoc = _str(s.evoc);
  if (typeof s.source !== 'string') s.source = 'custom';
  return s;
}

function cleanPerson(raw) {
  if (!_isRecord(raw)) return null;
  const p = _ownCopy(raw);
  p.name = _str(p.name);
  if (!p.name) return null;
  if (typeof p.source !== 'string') p.source = 'custom';
  return p;
}

function cleanRef(raw) {
  if (!_isRecord(raw)) return null;
  const r = _ownCopy(raw);
  r.termino = _str(r.termino);
  r.texto = _str(r.texto);
  return r.termino.trim() && r.texto.trim() ? r : null;
}

function cleanCfg(raw) {
  if (!_isRecord(raw)) return null;
  const c = _ownCopy(raw);
  // A field of the wrong type is left out, so the current value stays.
  if ('sound' in c && typeof c.sound !== 'boolean') delete c.sound;
  for (const f of ['trackUrls', 'links']) {
    if (!(f in c)) continue;
    c[f] = _isRecord(c[f]) ? Object.fromEntries(Object.entries(c[f]).filter(([k, v]) => k !== '__proto__' && typeof v === 'string')) : {};
  }
  return c;
}

const _CLEANERS = { symbols: cleanSymbol, people: cleanPerson, reference: cleanRef };

// A list read from storage or a file, each entry checked; entries that are
// not records of the kind are left out (and counted).
function cleanList(collection, list) {
  const out = [];
  let dropped = 0;
  const ids = new Set();
  for (const raw of list) {
    const v = collection === 'dreams' ? cleanDream(raw, ids) : _CLEANERS[collection](raw);
    if (v) out.push(v); else dropped++;
  }
  return { list: out, dropped };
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
    if (typeof autoBackup === 'function') autoBackup();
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
  if (typeof autoBackup === 'function') autoBackup();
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
  let text;
  try {
    text = await _read(key);
  } catch (e) {
    console.warn('No se pudo leer ' + key + ':', e);
    _unreadable.add(key);
    _tellUser(UNREADABLE_NOTICE);
    return null;
  }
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

async function _loadProfile(profile, gen) {
  await _readDreams(profile, gen);
  if (gen !== _loadGen) return;

  const lib = async (collection, defaults, save) => {
    const v = await _readCollection(profile, collection);
    if (gen !== _loadGen) return undefined;
    if (v) return v;
    const fresh = defaults();
    // Nothing there: the defaults are stored, unless what is there could
    // not be read and is still in place.
    if (!_unreadable.has(profileKey(collection, profile))) await save(profile, fresh);
    return fresh;
  };
  const syms = await lib('symbols', () => DEFAULT_SYMS.map((s) => ({ name: s, evoc: '', source: 'default' })),
    (p, v) => _saveText(p, 'symbols', v));
  if (gen !== _loadGen) return;
  symbols = syms;
  const ppl = await lib('people', () => DEFAULT_PEOPLE.map((p) => ({ name: p, source: 'default' })),
    (p, v) => _saveText(p, 'people', v));
  if (gen !== _loadGen) return;
  people = ppl;

  const ref = await _readCollection(profile, 'reference');
  if (gen !== _loadGen) return;
  if (ref) reference = ref;

  const storedCfg = await _readCollection(profile, 'cfg');
  if (gen !== _loadGen) return;
  if (storedCfg) Object.assign(cfg, storedCfg);
}

async function load() {
  const gen = _beginLoading();
  try {
    let name = null;
    try { name = await _read('dj_active_profile'); } catch (e) { console.warn('Perfil activo no leído:', e); }
    if (gen !== _loadGen) return;
    if (name) activeProfile = name;
    await _loadProfile(activeProfile, gen);
  } finally {
    _endLoading(gen);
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
    if (typeof autoBackup === 'function') autoBackup();
  }
}

function _save(collection, value) {
  if (_profileLoading) return _refuseWhileLoading(collection);
  return _saveText(activeProfile, collection, value);
}

function saveSymbols() { return _save('symbols', symbols); }
function savePeople() { return _save('people', people); }
// Moves with every save of the notes; the dictionary keeps its merged list by it.
let referenceVersion = 0;
function saveReference() { referenceVersion++; return _save('reference', reference); }
function saveCfg() { return _save('cfg', cfg); }

// The database came back empty while the page held the diary: write back
// all of the active profile, and the profile list and choice.
storage.onReset(async () => {
  if (_profileLoading) return;
  _resetDreamStore(activeProfile);
  const list = await getProfileList().catch(() => null);
  await saveDreams();
  await Promise.all([saveSymbols(), savePeople(), saveReference(), saveCfg(),
    storage.set('dj_active_profile', activeProfile).catch(() => {}),
    list && list.length > 1 ? saveProfileList(list) : null]);
});

// ---- Profiles --------------------------------------------------------------

async function getProfileList() {
  let text = null;
  try { text = await _read('dj_profiles'); } catch (e) { return ['default']; }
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
  if (typeof stopTrack === 'function') stopTrack();
  const gen = _beginLoading();
  activeProfile = name;
  dreams = [];
  symbols = [];
  people = [];
  reference = [];
  cfg = defaultCfg();
  _resetDreamStore(name);
  _dreamsChanged(null, null);
  try {
    storage.set('dj_active_profile', name).catch(() => { /* the switch still holds for this run */ });
    try {
      await _loadProfile(name, gen);
    } catch (e) {
      console.warn('Perfil no cargado:', e);
    }
  } finally {
    _endLoading(gen);
  }
  if (gen !== _loadGen) return false;
  _call('renderHoy');
  _call('renderSidebar');
  go('hoy');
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

async function deleteProfile(name) {
  if (name === 'default') {
    alert('No puedes eliminar el perfil Principal.');
    return;
  }
  if (!confirm('¿Estás seguro de que deseas eliminar por completo el perfil "' + name +
               '" y todos los sueños asociados a él?')) return;
  const typed = prompt('Para confirmar, escribe el nombre del perfil exacto que deseas destruir ("' + name + '"):');
  if (typed !== name) {
    alert('Acción cancelada. El nombre introducido no coincide.');
    return;
  }
  await whenLoaded();
  await saveProfileList((await getProfileList()).filter((p) => p !== name));
  try {
    await storage.deleteProfileData(name, COLLECTIONS.filter((c) => c !== 'dreams').map((c) => profileKey(c, name)));
  } catch (e) { /* a leftover key is harmless */ }
  await switchProfile('default');
}

async function wipeData() {
  if (!confirm('⚠️ ¡ATENCIÓN! Estás a punto de borrar TODOS tus sueños, símbolos y configuraciones de este dispositivo. Esta acción es permanente y no se puede deshacer.')) return;
  if (prompt('Para confirmar la destrucción absoluta de los datos, escribe la palabra BORRAR (en mayúsculas):') !== 'BORRAR') {
    alert('Acción cancelada. La palabra de confirmación no coincide.');
    return;
  }
  try {
    await storage.clear();
  } catch (e) {
    console.warn('Borrado incompleto:', e);
    alert('No se han podido borrar todos los datos de este dispositivo. Inténtalo de nuevo.');
    return;
  }
  alert('Todos tus datos han sido eliminados de este dispositivo.');
  location.reload();
}

// What storage had to say while it opened, once the page can show it.
storage.ready.then(() => { for (const n of storage.notices) _tellUser(n); });

// ---- Backups, export and restore -------------------------------------------
//
// One document, version 7, two-space indented: written silently to the
// folder "Velune" in Documents after every change, saved where the user
// chooses on export, and read back on restore.

let backupTimer = null;

const _bridge = () => window.__VELUNE__ || null;
const _bridgeFs = () => (_bridge() && _bridge().fs) || null;

// Each dream's text as it stands in the document, kept between backups and
// made again only for the dreams that changed.
let _pretty = new WeakMap();
listenToDreams((touched, removed) => {
  if (!touched) _pretty = new WeakMap();
  else for (const d of [...touched, ...removed]) _pretty.delete(d);
});

const _indent = (json, pad) => json.replace(/\n/g, '\n' + pad);
const _prettyDream = (d) => '    ' + _indent(JSON.stringify(d, null, 2), '    ');

// The document for |profile| and its collections, as the list of strings
// whose concatenation is exactly JSON.stringify(document, null, 2). The
// dreams are written a slice at a time, and the page goes on between
// slices; nothing joins the whole diary into one string, which for a large
// diary would hold the page (and the collector) for a long moment.
async function backupPieces(parts) {
  const p = parts || { profile: activeProfile, dreams, symbols, people, reference, cfg };
  const exported = new Date().toISOString();
  const list = p.dreams.slice();
  const field = (key, value) => '  ' + JSON.stringify(key) + ': ' + _indent(JSON.stringify(value, null, 2), '  ');
  const out = ['{\n' + [field('version', 7), field('profile', p.profile), field('exported', exported)].join(',\n') +
    ',\n  "dreams": ' + (list.length ? '[\n' : '[]')];
  let until = performance.now() + 8;
  for (let i = 0; i < list.length; i++) {
    const d = list[i];
    let t = _pretty.get(d);
    if (t === undefined) {
      t = _prettyDream(d);
      _pretty.set(d, t);
    }
    if (i) out.push(',\n');
    out.push(t);
    if ((i & 63) === 63 && performance.now() > until) {
      await new Promise((r) => setTimeout(r, 0));
      until = performance.now() + 8;
    }
  }
  out.push((list.length ? '\n  ]' : '') + ',\n' +
    [field('symbols', p.symbols), field('people', p.people), field('reference', p.reference), field('cfg', p.cfg)].join(',\n') +
    '\n}');
  return out;
}

// The same document as one string, for the rare caller that needs it whole.
async function backupDocument(parts) {
  return (await backupPieces(parts)).join('');
}

// Schedules the silent backup: one, 1500 ms after the last change.
function autoBackup() {
  if (!_bridgeFs()) return;
  clearTimeout(backupTimer);
  backupTimer = setTimeout(_runBackup, 1500);
}

async function _runBackup() {
  backupTimer = null;
  const fs = _bridgeFs();
  try {
    // Never while a profile is half-loaded: its backup would be empty.
    await whenLoaded();
    const base = { baseDir: fs.BaseDirectory.Document };
    if (!(await fs.exists('Velune', base))) await fs.mkdir('Velune', { ...base, recursive: true });
    const profile = activeProfile;
    const pieces = await backupPieces();
    await fs.writeTextFile('Velune/' + profile + '.json', pieces, base);
    const dated = 'Velune/' + profile + '-' + todayISO() + '.json';
    if (!(await fs.exists(dated, base))) await fs.writeTextFile(dated, pieces, base);
  } catch (e) {
    console.warn('Auto-backup falló:', e);
  }
}

async function exportData() {
  await whenLoaded();
  const stem = activeProfile === 'default' ? 'umbral' : activeProfile;
  const name = stem + '-' + todayISO() + '.json';
  const pieces = await backupPieces();
  const b = _bridge();
  if (b && b.dialog && b.fs) {
    try {
      const path = await b.dialog.save({ defaultPath: name, filters: [{ name: 'JSON', extensions: ['json'] }] });
      if (path === null || path === undefined) return;
      await b.fs.writeTextFile(path, pieces);
      return;
    } catch (e) {
      console.warn('Error al guardar con el diálogo nativo:', e);
    }
  }
  const url = URL.createObjectURL(new Blob(pieces, { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.target = '_self';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// Larger than any diary this program can hold (100,000 dreams are ~130 MB).
const RESTORE_LIMIT = 300 * 1024 * 1024;

// Reads a chosen backup file back. The file's collections are checked like
// stored ones; what the file lacks comes from the target profile's own
// data; and all five are stored in one transaction, so a failure leaves the
// target as it was (the safety copy stays in Documents either way).
async function restoreData(ev) {
  const input = ev && ev.target;
  const file = input && input.files && input.files[0];
  if (!file) return;
  const stat = document.getElementById('data-stat');
  try {
    await whenLoaded();
    const fs = _bridgeFs();
    if (fs) {
      try {
        const base = { baseDir: fs.BaseDirectory.Document };
        await fs.mkdir('Velune', { ...base, recursive: true });
        const stamp = new Date().toISOString().replace(/[:.]/g, '-');
        await fs.writeTextFile('Velune/' + activeProfile + '-preimport-' + stamp + '.json', await backupPieces(), base);
      } catch (e) {
        console.warn('Backup pre-importación falló:', e);
      }
    }
    if (file.size > RESTORE_LIMIT) throw new Error('archivo demasiado grande');
    const doc = JSON.parse(await file.text());
    if (doc === null) throw new Error('documento vacío');
    await _applyRestore(doc);
  } catch (e) {
    console.warn('Restauración fallida:', e);
    if (stat) stat.textContent = 'No se pudo leer el archivo.';
  } finally {
    if (input) input.value = '';
  }
}

async function _applyRestore(doc) {
  let target = activeProfile;
  const named = typeof doc.profile === 'string' ? doc.profile : '';
  if (named && named !== activeProfile) {
    const toTheirs = confirm('Este archivo es del perfil "' + named + '".\n¿Importarlo a ese perfil?\n' +
      '(Cancelar para importar al perfil activo "' + activeProfile + '")');
    if (toTheirs) target = named;
  }
  await whenLoaded();
  const own = target === activeProfile;

  // What the target holds now: in memory when it is the active profile,
  // else as stored. Its records that cannot be read stay where they are.
  let stored = null;
  if (own) {
    stored = { dreams, seqs: [..._dreamStore.entries.values()].map((e) => e.seq).concat([..._dreamStore.pendingDeletes]), top: _dreamStore.maxSeq };
  } else {
    const got = await storage.loadDreams(target);
    const list = [];
    const seqs = [];
    let top = 0;
    if ('whole' in got) {
      const whole = got.whole ? JSON.parse(got.whole) : [];
      if (Array.isArray(whole)) list.push(...whole);
    } else {
      got.texts.forEach((t, i) => {
        top = Math.max(top, got.seqs[i]);
        let d;
        try { d = JSON.parse(t); } catch (e) { return; }
        if (!_isRecord(d)) return;
        list.push(d);
        seqs.push(got.seqs[i]);
      });
    }
    stored = { dreams: cleanList('dreams', list).list, seqs, top };
  }
  const from = async (collection) => {
    if (own) return { symbols, people, reference, cfg }[collection];
    const v = await _readCollection(target, collection);
    if (collection === 'cfg') return v || defaultCfg();
    return v || (collection === 'symbols' ? DEFAULT_SYMS.map((n) => ({ name: n, evoc: '', source: 'default' }))
      : collection === 'people' ? DEFAULT_PEOPLE.map((n) => ({ name: n, source: 'default' })) : []);
  };
  const next = {};
  next.dreams = Array.isArray(doc.dreams) ? cleanList('dreams', doc.dreams).list : stored.dreams.slice();
  for (const c of ['symbols', 'people', 'reference']) {
    next[c] = Array.isArray(doc[c]) ? cleanList(c, doc[c]).list : (await from(c)).slice();
  }
  next.cfg = { ...(await from('cfg')) };
  const fileCfg = cleanCfg(doc.cfg);
  if (fileCfg) Object.assign(next.cfg, fileCfg);

  const dreamTexts = next.dreams.map((d) => JSON.stringify(d));
  const puts = dreamTexts.map((t, i) => [stored.top + i + 1, t]);
  await storage.replaceProfile(target, stored.seqs, puts, [
    [profileKey('symbols', target), JSON.stringify(next.symbols)],
    [profileKey('people', target), JSON.stringify(next.people)],
    [profileKey('reference', target), JSON.stringify(next.reference)],
    [profileKey('cfg', target), JSON.stringify(next.cfg)],
  ], '[' + dreamTexts.join(',') + ']');

  // Stored: the target is now the active profile with exactly that data.
  if (!own && typeof stopTrack === 'function') stopTrack();
  activeProfile = target;
  dreams = next.dreams;
  symbols = next.symbols;
  people = next.people;
  reference = next.reference;
  cfg = next.cfg;
  const foreign = own ? _dreamStore.foreign : new Set();
  _resetDreamStore(target);
  _dreamStore.foreign = foreign;
  dreams.forEach((d, i) => {
    _dreamStore.entries.set(d, { seq: puts[i][0], text: dreamTexts[i], dirty: false });
    _dreamStore.bySeq.set(puts[i][0], d);
  });
  _dreamStore.maxSeq = stored.top + dreams.length;
  _dreamStore.list = dreams;
  _dreamStore.length = dreams.length;
  _dreamsChanged(null, null);
  for (const c of ['symbols', 'people', 'reference', 'cfg']) _unreadable.delete(profileKey(c, target));
  autoBackup();

  await storage.set('dj_active_profile', target);
  const list = await getProfileList();
  if (!list.includes(target)) {
    list.push(target);
    await saveProfileList(list);
  }
  _call('renderAjustes');
  go('hoy');
  _call('renderSidebar');
}
