// The database under the diary: IndexedDB with a Web Storage and a memory
// fallback, one record per dream, writes that resolve only once on disk.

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
  const blockedHandlers = []; // run when the open waits for another connection
  const OPENED_MARK = 'velune_db';
  let failure = null;     // why the database that exists could not be opened
  let created = false;    // the database was made new by this run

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
        return (await indexedDB.databases()).some((d) => d && d.name === DB_NAME);
      }
    } catch (e) { /* cannot tell */ }
    return false;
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
      let made;
      ({ db, created: made } = await openDb());
      created = made;
      backend = 'indexeddb';
      storage.phase = 'open';
      markOpened();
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
    if (backend === 'unavailable') throw failure;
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
    if (backend === 'unavailable') throw failure;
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

  // Every write starts here: none goes to a stand-in while the real
  // database exists and cannot be opened.
  async function writable() {
    await ready;
    if (backend === 'unavailable') throw failure;
  }

  // puts: [seq, text]; deletes: [seq]; whole: the list's text for the other backends.
  async function writeDreams(profile, puts, deletes, whole) {
    await writable();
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

  // Tries once more to open a database that exists but could not be
  // opened; resolves true once it is open.
  async function retryOpen() {
    await ready;
    if (backend !== 'unavailable') return true;
    try {
      let made;
      ({ db, created: made } = await openDb());
      created = created || made;
    } catch (e) {
      failure = e instanceof Error ? e : new Error(String(e));
      return false;
    }
    backend = 'indexeddb';
    failure = null;
    mirror.clear();
    markOpened();
    if (webStorageWorks()) await adoptWebStorage().catch((e) => console.warn('Datos de Web Storage no adoptados:', e));
    return true;
  }

  return {
    ready,
    phase: 'opening',
    notices,
    get backend() { return backend; },
    get failure() { return failure; },
    get created() { return created; },
    retryOpen,
    onReset(handler) { resetHandlers.push(handler); },
    onBlocked(handler) { blockedHandlers.push(handler); },

    async get(key) {
      const value = await kvGet(key);
      return value === null || value === undefined ? null : { key, value };
    },

    async set(key, value) {
      await writable();
      const text = String(value);
      if (backend === 'indexeddb') await write(KV, (tx) => tx.objectStore(KV).put(text, key));
      else if (backend === 'localstorage') localStorage.setItem(key, text);
      mirror.set(key, text);
      return { key, value: text };
    },

    // Several texts in one transaction: all of them are stored, or none.
    async setMany(entries) {
      await writable();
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
      await writable();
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
      await writable();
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
      await writable();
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
      await writable();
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
      if (backend === 'unavailable') failure = failure || storage.failure;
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
