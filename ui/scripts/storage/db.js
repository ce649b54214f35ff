// The database under the diary: IndexedDB with a Web Storage and a memory
// fallback, one record per dream, writes that resolve only once on disk.

// ---- The storage wrapper ---------------------------------------------------
//
// The page's texts ("dj_default_symbols" → JSON) live in IndexedDB: Web
// Storage here is capped at 5 MiB per origin, counts two bytes a character
// for most non-Latin text and drops its last writes when the process dies.
// Each dream is a record of its own, keyed by [profile, position], so saving
// one dream writes one small record however large the diary. Beside them,
// each profile has a small summary text ("summary:<profile>"), written in the
// same transaction as every change of its dreams: which records the Today
// screen shows and the diary's counts, so that a start reads a handful of
// records before it draws. Web Storage is the fallback where IndexedDB
// cannot be opened, memory the last resort.
//
// A write resolves only once it is on disk and rejects when it is not.

const storage = (() => {
  // Turning a passphrase on or off moves everything into a database of a
  // new name ("velune-<n>", a generation) and deletes the old one whole,
  // journal and all, so no freed page of it keeps a plain text. Which
  // generation is the diary is written in the databases themselves, each
  // step committed before the next, so a kill at any moment leaves one
  // whole diary that the next start finds (see moveProfile). The name kept
  // in Web Storage only saves a start from asking the engine for its list:
  // it may be stale, and a start never creates a database while another
  // generation exists.
  const BASE_NAME = 'velune';
  const NAME_KEY = 'velune_db_name';
  let DB_NAME = BASE_NAME;
  const generationOf = (name) => {
    if (name === BASE_NAME) return 0;
    const m = /^velune-(\d{1,15})$/.exec(String(name));
    return m ? Number(m[1]) : null;
  };
  // Records of the meta store that tell the generations apart:
  //   moving:  in the old one, the name of the copy being made of it; a
  //            start that finds it (and no movedTo) deletes that copy.
  //   movedTo: in the old one, once the copy is complete: the diary is
  //            there from then on.
  //   retired: in the new one, the generation it was made from, deleted
  //            once the new one is safely on disk, or by the next start.
  //   generation: in the new one, written with its whole content.
  const MOVING = 'moving';
  const MOVED_TO = 'movedTo';
  const RETIRED = 'retired';
  const GENERATION = 'generation';
  const GENERATION_KEYS = new Set([MOVING, MOVED_TO, RETIRED, GENERATION]);
  // 3: the summaries. A build older than them cannot open the database,
  // so no writer that leaves a summary behind its dreams ever touches it.
  const DB_VERSION = 3;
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
  const blockedHandlers = []; // run when the open waits for another connection
  const OPENED_MARK = 'velune_db';
  let failure = null;     // why the database that exists could not be opened
  let created = false;    // the database was made new by this run

  const dreamsKey = /^dj_(.*)_dreams$/;
  const summaryKey = (profile) => 'summary:' + profile;
  // A diary this small is read whole at once, as fast as its summary, and
  // has none.
  const READ_WHOLE = 250;

  // Tests of the automation build hold reads or writes back to see what
  // the page does meanwhile; nothing defines this in normal use.
  // automation-only {
  const held = async (what) => {
    const hold = window.__veluneHold;
    if (hold && hold[what]) await hold[what];
  };
  // automation-only }
  // release-only: const held = async () => {};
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

  // Resolves { db, created }. Without |create|, a database that does not
  // exist is not made: the open is undone and it resolves null.
  function openDb(name = DB_NAME, { create = true } = {}) {
    return new Promise((resolve, reject) => {
      const req = indexedDB.open(name, DB_VERSION);
      let created = false;
      let missing = false;
      req.onupgradeneeded = (ev) => {
        const up = req.result;
        const tx = req.transaction;
        created = ev.oldVersion === 0;
        if (created && !create) {
          missing = true;
          tx.abort();
          return;
        }
        if (!up.objectStoreNames.contains(KV)) up.createObjectStore(KV);
        if (!up.objectStoreNames.contains(META)) up.createObjectStore(META);
        if (!up.objectStoreNames.contains(DREAMS)) up.createObjectStore(DREAMS);
        // From the first layout the dreams move out of the key-value store;
        // from the second nothing moves (the summaries are made by the first
        // start that reads each diary whole).
        if (ev.oldVersion === 1) {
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
      req.onerror = (ev) => {
        if (!missing) { reject(req.error); return; }
        if (ev && typeof ev.preventDefault === 'function') ev.preventDefault();
        // The engine keeps an empty entry of the open it was asked for:
        // it goes, so that nothing is left that looks like a generation.
        const gone = indexedDB.deleteDatabase(name);
        gone.onsuccess = gone.onerror = gone.onblocked = () => resolve(null);
      };
      // Another connection holds an older version open. The open goes on
      // by itself once that one lets go; falling back meanwhile would show
      // an empty diary, so it waits.
      req.onblocked = () => {
        storage.phase = 'blocked';
        for (const h of blockedHandlers) { try { h(); } catch (e) { /* told elsewhere */ } }
      };
    });
  }

  // Whether this computer already has the diary's database, though it
  // could not be opened now: a mark left by every run that opened it, or
  // the engine's own list of databases.
  async function databaseExists() {
    try { if (localStorage.getItem(OPENED_MARK) === '1') return true; } catch (e) { /* no Web Storage */ }
    try {
      if (typeof indexedDB.databases === 'function') {
        return (await indexedDB.databases()).some((d) => d && d.version !== 0 && generationOf(d.name) !== null);
      }
    } catch (e) { /* cannot tell */ }
    return false;
  }

  const metaOf = async (handle) => {
    const store = handle.transaction(META, 'readonly').objectStore(META);
    const [keys, values] = await Promise.all([request(store.getAllKeys()), request(store.getAll())]);
    const out = {};
    keys.forEach((k, i) => { if (typeof k === 'string') out[k] = values[i]; });
    return out;
  };

  function putMeta(handle, entries, removals = []) {
    return new Promise((resolve, reject) => {
      const tx = handle.transaction(META, 'readwrite', { durability: 'strict' });
      const store = tx.objectStore(META);
      for (const [k, v] of entries) store.put(v, k);
      for (const k of removals) store.delete(k);
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error || new Error('escritura cancelada'));
    });
  }

  // The generations the engine lists, or null when it cannot list them.
  async function listedGenerations() {
    if (typeof indexedDB.databases !== 'function') return null;
    try {
      // Version 0 is an entry without any store: never a diary.
      return (await indexedDB.databases()).filter((d) => d && d.version !== 0).map((d) => d.name).filter((n) => generationOf(n) !== null);
    } catch (e) {
      return null;
    }
  }

  // Which generation is the diary, when the kept name does not tell: every
  // one listed is looked at. A copy some other names as unfinished, or one
  // that was moved on from, is not it; of the rest, the newest (as the
  // earlier versions, which kept no records, chose).
  async function chooseAmong(names) {
    const seen = new Map();
    for (const n of names) {
      const got = await openDb(n, { create: false });
      if (!got) continue;
      let meta = {};
      try { meta = await metaOf(got.db); } catch (e) { /* an older layout */ }
      seen.set(n, { got, meta });
    }
    const abandoned = new Set();
    for (const [, { meta }] of seen) if (!meta[MOVED_TO] && typeof meta[MOVING] === 'string') abandoned.add(meta[MOVING]);
    let best = null;
    for (const [n, { meta }] of seen) {
      if (abandoned.has(n)) continue;
      if (typeof meta[MOVED_TO] === 'string' && seen.has(meta[MOVED_TO])) continue;
      if (!best || generationOf(n) > generationOf(best)) best = n;
    }
    for (const [n, { got }] of seen) if (n !== best) got.db.close();
    return best ? { name: best, got: seen.get(best).got } : null;
  }

  // Opens the diary's database: the kept name, else what the engine lists,
  // then along the moves recorded in them. A new database is made only
  // where there is none at all. Resolves { db, created, meta }.
  async function openCurrent() {
    let kept = null;
    try { kept = localStorage.getItem(NAME_KEY); } catch (e) { /* no Web Storage */ }
    let name = kept && generationOf(kept) !== null ? kept : null;
    let got = name ? await openDb(name, { create: false }) : null;
    if (!got) {
      const names = await listedGenerations();
      if (names && names.length) {
        const chosen = await chooseAmong(names);
        if (chosen) ({ name, got } = chosen);
      }
      if (!got) {
        // None at all, or none can be listed here: the first start.
        name = names === null && name ? name : BASE_NAME;
        got = await openDb(name);
      }
    }
    let meta = await metaOf(got.db);
    for (let hops = 0; typeof meta[MOVED_TO] === 'string' && hops < 16; hops++) {
      const next = await openDb(meta[MOVED_TO], { create: false });
      if (!next) {
        // The copy it names is gone (deleted by hand): this one, which was
        // whole when it was left, is the diary again.
        console.warn('La base de datos ' + meta[MOVED_TO] + ' no está; se sigue con ' + name + '.');
        await putMeta(got.db, [], [MOVED_TO]);
        delete meta[MOVED_TO];
        break;
      }
      got.db.close();
      name = meta[MOVED_TO];
      got = next;
      meta = await metaOf(got.db);
    }
    DB_NAME = name;
    if (name !== kept) {
      try { localStorage.setItem(NAME_KEY, name); } catch (e) { /* found again next time */ }
    }
    return { ...got, meta };
  }

  // What a move that was cut short, or whose old copy could not be deleted
  // at once, left behind: the unfinished copy, or the generation moved from.
  async function finishMoves(handle, meta) {
    const gone = [];
    if (typeof meta[MOVING] === 'string' && meta[MOVING] !== DB_NAME) gone.push(meta[MOVING]);
    if (Array.isArray(meta[RETIRED])) for (const n of meta[RETIRED]) if (typeof n === 'string' && n !== DB_NAME) gone.push(n);
    if (!gone.length) return;
    let all = true;
    for (const n of gone) all = (await deleteDb(n)) && all;
    if (all) await putMeta(handle, [], [MOVING, RETIRED]);
  }

  function markOpened() {
    try { localStorage.setItem(OPENED_MARK, '1'); } catch (e) { /* the engine's list still tells */ }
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

  // While everything moves into a new database, writes wait for it; the
  // move waits for the writes already under way, so each one is sealed or
  // not as its profile is when it begins, and lands before the copy.
  let moving = null;
  const inflight = new Set();

  function guarded(fn) {
    return async function (...args) {
      while (moving) await moving;
      const p = fn.apply(this, args);
      inflight.add(p);
      try {
        return await p;
      } finally {
        inflight.delete(p);
      }
    };
  }

  // One read-write transaction; settles when it is committed or has failed.
  async function write(stores, work) {
    await held('writes');
    if (backend === 'unavailable') throw failure;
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
    if (backend === 'unavailable') throw failure;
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
    const touched = new Set(dreamPuts.map(([k]) => k[0]));
    await write([KV, DREAMS], (w) => {
      for (const [k, v] of puts) w.objectStore(KV).put(v, k);
      for (const [k, v] of dreamPuts) w.objectStore(DREAMS).put(v, k);
      // Those profiles' summaries no longer tell their dreams.
      for (const p of touched) w.objectStore(KV).delete(summaryKey(p));
    });
    for (const [k] of puts) mirror.delete(k);
    try { for (const [k] of found) localStorage.removeItem(k); } catch (e) { /* merged again next time */ }
    if (unreadable) notices.push(UNREADABLE_NOTICE);
  }

  const ready = (async () => {
    const local = webStorageWorks();
    try {
      let made;
      let meta;
      ({ db, created: made, meta } = await openCurrent());
      created = made;
      backend = 'indexeddb';
      storage.phase = 'open';
      markOpened();
      const opened = db;
      finishMoves(opened, meta).catch((e) => console.warn('Generación anterior no borrada:', e));
      if (local) await adoptWebStorage().catch((e) => console.warn('Datos de Web Storage no adoptados:', e));
    } catch (e) {
      console.warn('IndexedDB no disponible:', e);
      db = null;
      if (await databaseExists()) {
        // The diary is there but cannot be read now (a damaged file, a
        // full disk): nothing is read from or written to a stand-in, which
        // would look empty and be backed up over the real copies.
        backend = 'unavailable';
        failure = e instanceof Error ? e : new Error(String(e));
        storage.phase = 'ready';
        performance.mark('velune-storage-ready');
        return;
      }
      backend = local ? 'localstorage' : 'memory';
      // Saves still work for this window, so the user hears it once, now,
      // rather than believing the diary is kept.
      if (backend === 'memory') {
        notices.push('Este dispositivo no deja guardar el diario ahora mismo: lo que escribas se conservará solo hasta que cierres Velune.');
      }
    }
    storage.phase = 'ready';
    performance.mark('velune-storage-ready');
    // The first read of the active profile's dreams begins now, while the
    // page is still busy with the rest of its start.
    if (backend === 'indexeddb') {
      prefetched = (async () => {
        const name = (await kvGet('dj_active_profile')) || 'default';
        // A profile under a passphrase is read once it is opened.
        if (await kvGet(lockKeyOf(name))) return { name: null };
        return { name, data: await readDreams(name) };
      })();
      prefetched.catch(() => {});
    }
  })();
  let prefetched = null;

  // ---- The key-value texts -------------------------------------------------

  async function kvGet(key) {
    await ready;
    if (backend === 'unavailable') throw failure;
    if (backend === 'localstorage') return localStorage.getItem(key);
    if (mirror.has(key) || backend === 'memory') return mirror.get(key);
    const tx = await readTx(KV);
    const value = await request(tx.objectStore(KV).get(key));
    // A write that finished meanwhile is newer than what was read.
    if (!mirror.has(key)) mirror.set(key, value);
    return mirror.get(key);
  }

  // ---- Profiles under a passphrase ------------------------------------------
  //
  // Every text of such a profile (its dream records, its collections, its
  // draft and its summary) is sealed here, on its way to the disk, and
  // opened here, on its way back, bound to the key or the record's place it
  // is stored under. A profile is under a passphrase while its key record
  // ("dj_<profile>_lock", readable metadata only) is stored; its texts are
  // read and written only while its data key is held. A text that does not
  // open comes back as it is stored, marked, so that the callers take it
  // for an unreadable one: kept aside, never written over.

  const openKeys = new Map(); // profile → its data key, while open
  const UNOPENED = '\u0000';
  const lockKeyOf = (profile) => 'dj_' + profile + '_lock';
  const sealedKv = /^dj_(.*)_(symbols|people|reference|cfg|draft|intenciones|sync|syncgone)$/;
  const asideOf = /^aside:(.*):\d{4}-\d\d-\d\dT[\d:.]+Z$/;
  const dreamPlace = (profile, seq) => 'dream:' + JSON.stringify([profile, seq]);
  const kvPlace = (key) => 'kv:' + key;
  const wholePlace = (profile) => kvPlace('dj_' + profile + '_dreams');

  class LockedError extends Error {
    constructor(profile) {
      super('el perfil está bloqueado');
      this.name = 'LockedError';
      this.profile = profile;
    }
  }

  // The profile a key-value text belongs to, when it is one to seal.
  function ownerOf(key) {
    if (key.startsWith('summary:')) return key.slice(8);
    const m = sealedKv.exec(key);
    return m ? m[1] : null;
  }

  // The profile a text kept aside from |key| belongs to: its dreams' list
  // too, which is not sealed as a whole where it lives.
  function asideOwnerOf(key) {
    const own = ownerOf(key);
    if (own !== null) return own;
    const m = dreamsKey.exec(key);
    return m ? m[1] : null;
  }

  // What is kept aside of |key| under |aside|: sealed like the rest of its
  // profile, when the profile has a passphrase.
  async function asideText(key, aside, text) {
    text = asStored(text);
    const owner = asideOwnerOf(key);
    const codec = owner === null ? null : await codecOf(owner);
    return codec && !diaryCrypto.isSealed(text) ? diaryCrypto.seal(codec, kvPlace(aside), text) : text;
  }

  // The data key for |profile|'s texts: null when it has no passphrase.
  // Throws while it is locked.
  async function codecOf(profile) {
    if (profile === null || !(await kvGet(lockKeyOf(profile)))) return null;
    const key = openKeys.get(profile);
    if (!key) throw new LockedError(profile);
    return key;
  }

  async function openText(key, place, text) {
    if (!key || text === null || text === undefined) return text;
    try {
      return await diaryCrypto.open(key, place, text);
    } catch (e) {
      if (e instanceof diaryCrypto.SealError) return UNOPENED + text;
      throw e;
    }
  }

  const sealText = (key, place, text) => (key ? diaryCrypto.seal(key, place, text) : text);
  // What is stored of a text that did not open: exactly what was read.
  const asStored = (text) => (typeof text === 'string' && text.startsWith(UNOPENED) ? text.slice(1) : text);

  async function openAll(key, profile, seqs, texts) {
    if (!key) return texts;
    return Promise.all(texts.map((t, i) => openText(key, dreamPlace(profile, seqs[i]), t)));
  }

  async function sealPuts(key, profile, puts) {
    if (!key) return puts;
    return Promise.all(puts.map(async ([seq, t]) => [seq, await diaryCrypto.seal(key, dreamPlace(profile, seq), t)]));
  }

  // The summary as it is to be stored: a function is asked now, inside the
  // turn of the write that carries it.
  async function sealSummary(key, profile, summary) {
    if (!key) return summary;
    const text = typeof summary === 'function' ? summary() : summary;
    return typeof text === 'string' ? diaryCrypto.seal(key, kvPlace(summaryKey(profile)), text) : null;
  }

  // ---- Dream records -------------------------------------------------------
  //
  // In IndexedDB every dream is a record under [profile, seq]; seq keeps the
  // order in which the dreams were added. The other backends keep the whole
  // list under the profile's dreams key, as the key-value texts are kept.

  // The first read of a profile's dreams, in one transaction: how many
  // records there are and the last place taken, the summary, and either
  // every record (a small diary) or the records the summary names as the
  // newest. The caller checks the summary against what was found.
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
    return readDreams(profile);
  }

  // The read itself, which the early read at start uses too (it must not
  // wait on itself).
  async function readDreams(profile) {
    await ready;
    if (backend === 'unavailable') throw failure;
    const key = await codecOf(profile);
    if (backend !== 'indexeddb') {
      const text = backend === 'localstorage' ? localStorage.getItem('dj_' + profile + '_dreams') : mirror.get('dj_' + profile + '_dreams');
      return { whole: (await openText(key, wholePlace(profile), text)) ?? null };
    }
    // Under a passphrase the summary is opened before the records it names
    // are read, in a transaction of their own (opening it waits on more
    // than the database).
    const tx = await readTx([KV, DREAMS]);
    const store = tx.objectStore(DREAMS);
    const range = profileRange(profile);
    const [count, lastCursor, storedSummary] = await Promise.all([
      request(store.count(range)),
      request(store.openKeyCursor(range, 'prev')),
      request(tx.objectStore(KV).get(summaryKey(profile))),
    ]);
    const last = lastCursor ? lastCursor.key[1] : 0;
    if (count <= READ_WHOLE) {
      const [keys, texts] = await Promise.all([request(store.getAllKeys(range)), request(store.getAll(range))]);
      const seqs = keys.map((k) => k[1]);
      return { count, last, seqs, texts: await openAll(key, profile, seqs, texts) };
    }
    const summary = key ? await openText(key, kvPlace(summaryKey(profile)), storedSummary) : storedSummary;
    let named = null;
    try { named = summary ? JSON.parse(summary) : null; } catch (e) { named = null; }
    const head = named && Array.isArray(named.head) && named.head.length <= 1000 &&
      named.head.every((h) => Array.isArray(h) && typeof h[0] === 'number') ? named.head : null;
    let texts = null;
    if (head) {
      const from = key ? (await readTx(DREAMS)).objectStore(DREAMS) : store;
      const seqs = head.map((h) => h[0]);
      texts = await openAll(key, profile, seqs, await Promise.all(seqs.map((seq) => request(from.get([profile, seq])))));
    }
    return { count, last, summary: summary ?? null, headTexts: texts };
  }

  // Up to |count| records of |profile| after place |after| and up to place
  // |upto|, in order: { seqs, texts }.
  async function readDreamChunk(profile, after, upto, count) {
    await held('rest');
    const key = await codecOf(profile);
    const tx = await readTx(DREAMS);
    const store = tx.objectStore(DREAMS);
    const range = IDBKeyRange.bound([profile, after], [profile, upto], true, false);
    const [keys, texts] = await Promise.all([request(store.getAllKeys(range, count)), request(store.getAll(range, count))]);
    const seqs = keys.map((k) => k[1]);
    return { seqs, texts: await openAll(key, profile, seqs, texts) };
  }

  // Every write starts here: none goes to a stand-in while the real
  // database exists and cannot be opened.
  async function writable() {
    await ready;
    if (backend === 'unavailable') throw failure;
  }

  // The summary, or a function giving it when the transaction begins.
  function putSummary(tx, profile, summary) {
    const text = typeof summary === 'function' ? summary() : summary;
    if (typeof text === 'string') tx.objectStore(KV).put(text, summaryKey(profile));
    else tx.objectStore(KV).delete(summaryKey(profile));
  }

  // puts: [seq, text]; deletes: [seq]; whole: the list's text for the
  // other backends; summary: the profile's summary as it is once this is
  // stored, or null to remove it (it would no longer tell the truth).
  const PUT_SLICE = 400;

  async function writeDreams(profile, puts, deletes, whole, summary = null) {
    await writable();
    const key = await codecOf(profile);
    if (key) {
      puts = await sealPuts(key, profile, puts);
      summary = await sealSummary(key, profile, summary);
      if (backend !== 'indexeddb') {
        const text = await diaryCrypto.seal(key, wholePlace(profile), whole());
        whole = () => text;
      }
    }
    if (backend === 'indexeddb') {
      await write([KV, DREAMS], (tx) => {
        const store = tx.objectStore(DREAMS);
        for (const seq of deletes) store.delete([profile, seq]);
        putSummary(tx, profile, summary);
        // Thousands of records (an import) go in slices, each begun when the
        // last request of the one before has succeeded: the transaction
        // stays open and whole between them, and the page draws meanwhile.
        let at = 0;
        const slice = () => {
          const end = Math.min(puts.length, at + PUT_SLICE);
          let last = null;
          for (; at < end; at++) last = store.put(puts[at][1], [profile, puts[at][0]]);
          if (at < puts.length && last) last.onsuccess = slice;
        };
        slice();
      });
    } else if (backend === 'localstorage') {
      localStorage.setItem('dj_' + profile + '_dreams', whole());
    } else {
      mirror.set('dj_' + profile + '_dreams', whole());
    }
  }

  // Tries once more to open a database that exists but could not be
  // opened; resolves true once it is open.
  async function retryOpen() {
    await ready;
    if (backend !== 'unavailable') return true;
    let meta;
    try {
      let made;
      ({ db, created: made, meta } = await openCurrent());
      created = created || made;
    } catch (e) {
      failure = e instanceof Error ? e : new Error(String(e));
      return false;
    }
    finishMoves(db, meta).catch((e) => console.warn('Generación anterior no borrada:', e));
    backend = 'indexeddb';
    failure = null;
    mirror.clear();
    markOpened();
    if (webStorageWorks()) await adoptWebStorage().catch((e) => console.warn('Datos de Web Storage no adoptados:', e));
    return true;
  }

  // Resolves true once |name| is deleted (or was not there), false when it
  // could not be.
  function deleteDb(name) {
    return new Promise((resolve) => {
      const req = indexedDB.deleteDatabase(name);
      const done = (ok) => { clearTimeout(timer); resolve(ok); };
      // Blocked by a connection that does not let go: it goes once that
      // one does, and a later start deletes it otherwise.
      const timer = setTimeout(() => done(false), 5000);
      req.onsuccess = () => done(true);
      req.onerror = () => { console.warn('Base de datos anterior no borrada:', req.error); done(false); };
    });
  }

  // What the host can do to make everything written so far durable (the
  // engine's own commits may still sit in the system's cache).
  async function syncToDisk() {
    const fs = window.__VELUNE__ && window.__VELUNE__.fs;
    if (!fs || typeof fs.syncData !== 'function') return;
    try { await fs.syncData(); } catch (e) { console.warn('No se pudo asegurar la escritura en el disco:', e); }
  }

  const sameValue = (a, b) => a === b || (typeof a === 'object' && typeof b === 'object' && JSON.stringify(a) === JSON.stringify(b));

  // Reads |name|'s store back, a slice at a time, and checks it holds
  // exactly |entries| ([key, value], in key order).
  async function checkStore(handle, name, entries) {
    const store = () => handle.transaction(name, 'readonly').objectStore(name);
    const total = await request(store().count());
    if (total !== entries.length) throw new Error('la copia nueva no está completa (' + name + ')');
    const SLICE = 2000;
    for (let at = 0; at < entries.length; at += SLICE) {
      const range = IDBKeyRange.lowerBound(entries[at][0]);
      const s = store();
      const [keys, values] = await Promise.all([request(s.getAllKeys(range, SLICE)), request(s.getAll(range, SLICE))]);
      for (let i = 0; i < keys.length && at + i < entries.length; i++) {
        const [k, v] = entries[at + i];
        if (indexedDB.cmp(keys[i], k) !== 0 || !sameValue(values[i], v)) throw new Error('la copia nueva no coincide (' + name + ')');
      }
    }
  }

  // A name above every generation in use.
  async function nextGeneration() {
    let top = generationOf(DB_NAME);
    for (const n of (await listedGenerations()) || []) top = Math.max(top, generationOf(n));
    return 'velune-' + Math.max(Date.now(), top + 1);
  }

  // Moves everything into a database of a new name, with |profile|'s texts
  // sealed under |toKey| (opened, with null) and its key record set to
  // |lockText| (removed, with null), and then deletes the old database
  // whole. |replace|, when given, changes |profile|'s data in the same move:
  // { deleteSeqs, puts: [[seq, text]], texts: [[key, text]] }, all plain.
  //
  // Each step is committed before the next, so that a kill at any moment
  // leaves exactly one whole diary for the next start:
  //   1. the old database names the copy about to be made ("moving");
  //   2. the copy is written whole, in one transaction, and read back;
  //   3. the old database names the copy as the diary ("movedTo"): from
  //      here on the copy is the diary, and before it the old one is;
  //   4. once the copy is surely on disk, the old database is deleted (by
  //      the next start, if this run cannot).
  async function moveProfile(profile, toKey, lockText, replace = null) {
    await writable();
    if (backend !== 'indexeddb') throw new Error('este equipo no puede guardar el diario en una base de datos');
    while (moving) await moving;
    let release;
    moving = new Promise((r) => { release = r; });
    try {
      await Promise.allSettled([...inflight]);
      const fromKey = await codecOf(profile);
      if (!db) await reopen();
      const tx = db.transaction([KV, META, DREAMS], 'readonly');
      const all = (name) => Promise.all([request(tx.objectStore(name).getAllKeys()), request(tx.objectStore(name).getAll())]);
      const [[kvKeys, kvVals], [metaKeys, metaVals], [dKeys, dVals]] = await Promise.all([all(KV), all(META), all(DREAMS)]);
      const opened = (t) => typeof t === 'string' && !t.startsWith(UNOPENED);

      const replacedKv = new Map(replace ? replace.texts || [] : []);
      // Dreams replaced: the summary no longer tells them.
      if (replace && ((replace.puts || []).length || (replace.deleteSeqs || []).length)) replacedKv.set(summaryKey(profile), null);
      const kvOut = [];
      await Promise.all(kvKeys.map(async (k, i) => {
        let v = kvVals[i];
        if (k === lockKeyOf(profile) || replacedKv.has(k)) return;
        const owner = typeof k === 'string' ? ownerOf(k) : null;
        const aside = typeof k === 'string' ? asideOf.exec(k) : null;
        if (owner === profile) {
          const plain = await openText(fromKey, kvPlace(k), v);
          // A text that does not open is kept aside as it is.
          if (!opened(plain)) { kvOut.push([asideKey(k), v]); return; }
          v = await sealText(toKey, kvPlace(k), plain);
        } else if (aside && asideOwnerOf(aside[1]) === profile && typeof v === 'string') {
          // What was kept aside is sealed too, under its own key.
          if (toKey && !diaryCrypto.isSealed(v)) v = await diaryCrypto.seal(toKey, kvPlace(k), v);
          else if (!toKey && fromKey) {
            const plain = await openText(fromKey, kvPlace(k), v);
            if (opened(plain)) v = plain;
          }
        }
        kvOut.push([k, v]);
      }));
      for (const [k, v] of replacedKv) if (v !== null) kvOut.push([k, await sealText(toKey, kvPlace(k), v)]);
      if (lockText) kvOut.push([lockKeyOf(profile), lockText]);
      const dropped = new Set(replace ? replace.deleteSeqs || [] : []);
      const dOut = (await Promise.all(dKeys.map(async (k, i) => {
        if (!Array.isArray(k) || k[0] !== profile) return [k, dVals[i]];
        if (dropped.has(k[1])) return null;
        const plain = await openText(fromKey, dreamPlace(profile, k[1]), dVals[i]);
        // An unreadable record stays as it is: its place is never written.
        return [k, opened(plain) ? await sealText(toKey, dreamPlace(profile, k[1]), plain) : dVals[i]];
      }))).filter(Boolean);
      if (replace) {
        for (const [seq, t] of replace.puts || []) dOut.push([[profile, seq], await sealText(toKey, dreamPlace(profile, seq), t)]);
      }
      const oldName = DB_NAME;
      const name = await nextGeneration();
      const metaOut = [];
      metaKeys.forEach((k, i) => { if (!GENERATION_KEYS.has(k)) metaOut.push([k, metaVals[i]]); });
      metaOut.push([GENERATION, { complete: true, from: oldName }], [RETIRED, [oldName]]);
      const byKey = (a, b) => indexedDB.cmp(a[0], b[0]);
      kvOut.sort(byKey);
      dOut.sort(byKey);
      metaOut.sort(byKey);

      const old = db;
      await putMeta(old, [[MOVING, name]]);
      let fresh = null;
      try {
        ({ db: fresh } = await openDb(name));
        await new Promise((resolve, reject) => {
          const w = fresh.transaction([KV, META, DREAMS], 'readwrite', { durability: 'strict' });
          for (const [k, v] of kvOut) w.objectStore(KV).put(v, k);
          for (const [k, v] of metaOut) w.objectStore(META).put(v, k);
          for (const [k, v] of dOut) w.objectStore(DREAMS).put(v, k);
          w.oncomplete = () => resolve();
          w.onerror = () => reject(w.error);
          w.onabort = () => reject(w.error || new Error('escritura cancelada'));
        });
        await held('moveCopied');
        await checkStore(fresh, KV, kvOut);
        await checkStore(fresh, META, metaOut);
        await checkStore(fresh, DREAMS, dOut);
        // The copy is the diary from this commit on.
        await putMeta(old, [[MOVED_TO, name]], [MOVING]);
      } catch (e) {
        if (fresh) fresh.close();
        if (await deleteDb(name)) await putMeta(old, [], [MOVING]).catch(() => {});
        throw e;
      }
      try { localStorage.setItem(NAME_KEY, name); } catch (e) { /* the old one names it */ }
      DB_NAME = name;
      db = fresh;
      dbError = null;
      mirror.clear();
      if (toKey) openKeys.set(profile, toKey);
      else openKeys.delete(profile);
      old.close();
      await held('moveCommitted');
      // Only once the copy is surely on disk does the old one go.
      await syncToDisk();
      if (await deleteDb(oldName)) await putMeta(fresh, [], [RETIRED]).catch(() => {});
    } finally {
      moving = null;
      release();
    }
  }

  // Several texts, as they are to be stored, in one transaction.
  async function storeTexts(entries) {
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
  }

  return {
    ready,
    READ_WHOLE,
    phase: 'opening',
    notices,
    get backend() { return backend; },
    get failure() { return failure; },
    get created() { return created; },
    retryOpen,
    onReset(handler) { resetHandlers.push(handler); },
    onBlocked(handler) { blockedHandlers.push(handler); },

    async get(key) {
      let value = await kvGet(key);
      const owner = ownerOf(key);
      if (owner !== null && value !== null && value !== undefined) value = await openText(await codecOf(owner), kvPlace(key), value);
      return value === null || value === undefined ? null : { key, value };
    },

    set: guarded(async function (key, value) {
      await writable();
      const owner = ownerOf(key);
      const text = owner !== null ? await sealText(await codecOf(owner), kvPlace(key), String(value)) : asStored(String(value));
      if (backend === 'indexeddb') await write(KV, (tx) => tx.objectStore(KV).put(text, key));
      else if (backend === 'localstorage') localStorage.setItem(key, text);
      mirror.set(key, text);
      return { key, value: String(value) };
    }),

    // Several texts in one transaction: all of them are stored, or none.
    setMany: guarded(async function (entries) {
      await writable();
      entries = await Promise.all(entries.map(async ([k, v]) => {
        const owner = ownerOf(k);
        return [k, owner !== null ? await sealText(await codecOf(owner), kvPlace(k), String(v)) : String(v)];
      }));
      await storeTexts(entries);
    }),

    delete: guarded(async function (key) {
      await writable();
      if (backend === 'indexeddb') await write(KV, (tx) => tx.objectStore(KV).delete(key));
      else if (backend === 'localstorage') localStorage.removeItem(key);
      if (backend === 'indexeddb') mirror.set(key, undefined);
      else mirror.delete(key);
      return { key, deleted: true };
    }),

    LockedError,
    moveProfile,
    // The data key of |profile| while it is open; null when it is locked.
    useKey(profile, key) {
      if (key) openKeys.set(profile, key);
      else openKeys.delete(profile);
    },
    get databaseName() { return DB_NAME; },
    loadDreams,
    readDreamChunk,
    writeDreams: guarded(writeDreams),
    asideKey,

    // The summary alone, written once the whole diary has been read and
    // nothing was written meanwhile.
    writeSummary: guarded(async function (profile, summary) {
      await writable();
      if (backend !== 'indexeddb') return;
      const sealed = await sealSummary(await codecOf(profile), profile, summary);
      await write(KV, (tx) => putSummary(tx, profile, sealed));
    }),

    // A copy of a text that could be read only in part, beside it.
    copyAside: guarded(async function (key, text) {
      await writable();
      const aside = asideKey(key);
      const stored = await asideText(key, aside, text);
      if (backend === 'indexeddb') await write(KV, (tx) => tx.objectStore(KV).put(stored, aside));
      else if (backend === 'localstorage') localStorage.setItem(aside, stored);
      mirror.set(aside, stored);
    }),

    // Moves an unreadable text to a key of its own, in one transaction.
    moveAside: guarded(async function (key, text) {
      await writable();
      const aside = asideKey(key);
      text = await asideText(key, aside, text);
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
    }),

    // A profile's whole data in one transaction: the dream records at
    // |deleteSeqs| go, |puts| ([seq, text]) come, and the key-value texts
    // are set; all of it is stored, or nothing changes. |whole| is the list's
    // text for the backends without records.
    replaceProfile: guarded(async function (profile, deleteSeqs, puts, texts, whole, summary = null) {
      await writable();
      const key = await codecOf(profile);
      if (key) {
        puts = await sealPuts(key, profile, puts);
        texts = await Promise.all(texts.map(async ([k, v]) => [k, ownerOf(k) === profile ? await diaryCrypto.seal(key, kvPlace(k), v) : v]));
        summary = await sealSummary(key, profile, summary);
        if (backend !== 'indexeddb') whole = await diaryCrypto.seal(key, wholePlace(profile), whole);
      }
      if (backend === 'indexeddb') {
        await write([KV, DREAMS], (tx) => {
          const store = tx.objectStore(DREAMS);
          for (const seq of deleteSeqs) store.delete([profile, seq]);
          for (const [seq, t] of puts) store.put(t, [profile, seq]);
          for (const [k, v] of texts) tx.objectStore(KV).put(v, k);
          putSummary(tx, profile, summary);
        });
        for (const [k, v] of texts) mirror.set(k, v);
        return;
      }
      // Sealed already: stored as they are.
      await storeTexts([...texts, ['dj_' + profile + '_dreams', whole]]);
    }),

    deleteProfileData: guarded(async function (profile, keys) {
      await writable();
      if (backend === 'indexeddb') {
        await write([KV, DREAMS], (tx) => {
          tx.objectStore(DREAMS).delete(profileRange(profile));
          tx.objectStore(KV).delete(summaryKey(profile));
          tx.objectStore(KV).delete(lockKeyOf(profile));
          tx.objectStore(KV).delete('dj_' + profile + '_draft');
          for (const k of keys) tx.objectStore(KV).delete(k);
        });
        for (const k of [...keys, lockKeyOf(profile), 'dj_' + profile + '_draft']) mirror.set(k, undefined);
        openKeys.delete(profile);
      } else {
        for (const k of keys) {
          if (backend === 'localstorage') localStorage.removeItem(k);
          mirror.delete(k);
        }
      }
    }),

    // Every place the page ever wrote: the database, Web Storage (where a
    // run without the database kept the diary) and memory. Rejects unless
    // all of it is gone.
    clear: guarded(async function () {
      await ready;
      let failure = null;
      try { localStorage.clear(); } catch (e) { failure = e; }
      if (backend === 'unavailable') failure = failure || storage.failure;
      try {
        if (backend === 'indexeddb' || db) {
          await write([KV, META, DREAMS], (tx) => {
            for (const s of [KV, META, DREAMS]) tx.objectStore(s).clear();
          });
        }
      } catch (e) { failure = failure || e; }
      // A generation whose deletion is still due goes too.
      for (const n of (await listedGenerations()) || []) {
        if (n !== DB_NAME && !(await deleteDb(n))) failure = failure || new Error('no se pudo borrar ' + n);
      }
      mirror.clear();
      if (failure) throw failure;
    }),
  };
})();

const UNREADABLE_NOTICE = 'Una parte de tu diario no se ha podido leer: la hemos guardado aparte, sin tocarla, y el resto sigue aquí para que continúes escribiendo.';
