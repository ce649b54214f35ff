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
// Keys and values are the page's own texts ("dj_default_dreams" → JSON).
// They live in IndexedDB: Web Storage here is capped at 5 MiB per origin,
// counts two bytes a character for most non-Latin text and drops its last
// writes when the process dies, so a growing diary would silently stop
// being saved. Web Storage is the fallback where IndexedDB cannot be opened,
// memory the last resort; the choice is made once, at load.
//
// A value read once is kept in memory, so reading it again never waits
// (only the active profile's keys are read at start, not every profile's);
// a write resolves only once it is on disk and rejects when it is not.

const storage = (() => {
  const DB_NAME = 'velune';
  const KV = 'kv';
  const META = 'meta';
  const mirror = new Map();
  let backend = 'memory';
  let db = null;
  let dbError = null;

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

  function openDb() {
    return new Promise((resolve, reject) => {
      const req = indexedDB.open(DB_NAME, 1);
      req.onupgradeneeded = () => {
        req.result.createObjectStore(KV);
        req.result.createObjectStore(META);
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
      req.onblocked = () => reject(new Error('IndexedDB bloqueada'));
    });
  }

  // One read-write transaction; settles when it is committed or has failed.
  function write(stores, work) {
    return new Promise((resolve, reject) => {
      if (!db) {
        reject(dbError || new Error('almacén cerrado'));
        return;
      }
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

  function readOne(key) {
    return request(db.transaction(KV, 'readonly').objectStore(KV).get(key));
  }

  // A diary kept in Web Storage by an earlier version moves over once; the
  // old keys stay where they were.
  async function adoptWebStorage() {
    const done = await request(db.transaction(META, 'readonly').objectStore(META).get('adoptedWebStorage'));
    if (done) return;
    const present = new Set(await request(db.transaction(KV, 'readonly').objectStore(KV).getAllKeys()));
    const found = [];
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i);
        if (k && k.startsWith('dj_') && !present.has(k)) found.push([k, localStorage.getItem(k)]);
      }
    } catch (e) { /* nothing to adopt */ }
    await write([KV, META], (tx) => {
      for (const [k, v] of found) tx.objectStore(KV).put(v, k);
      tx.objectStore(META).put(true, 'adoptedWebStorage');
    });
    for (const [k, v] of found) mirror.set(k, v);
  }

  const ready = (async () => {
    const local = webStorageWorks();
    try {
      db = await openDb();
      // Someone deleting or upgrading the database underneath: let go of
      // it, so later writes fail loudly instead of vanishing.
      db.onversionchange = () => {
        dbError = new Error('la base de datos cambió');
        db.close();
        db = null;
      };
      db.onclose = () => {
        dbError = new Error('la base de datos se cerró');
        db = null;
      };
      backend = 'indexeddb';
      if (local) await adoptWebStorage().catch((e) => console.warn('Datos antiguos no adoptados:', e));
    } catch (e) {
      db = null;
      backend = local ? 'localstorage' : 'memory';
      // Saves will still work for this window, so the user hears it once,
      // now, rather than believing the diary is kept.
      if (backend === 'memory') {
        alert('Este dispositivo no deja guardar el diario ahora mismo: lo que escribas se perderá al cerrar la ventana.');
      }
    }
    performance.mark('velune-storage-ready');
  })();

  return {
    ready,
    get backend() { return backend; },

    async get(key) {
      await ready;
      let value;
      if (backend === 'localstorage') value = localStorage.getItem(key);
      else if (mirror.has(key) || backend === 'memory') value = mirror.get(key);
      else {
        value = await readOne(key);
        // A write that finished meanwhile is newer than what was read.
        if (!mirror.has(key)) mirror.set(key, value);
        value = mirror.get(key);
      }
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

    async delete(key) {
      await ready;
      if (backend === 'indexeddb') await write(KV, (tx) => tx.objectStore(KV).delete(key));
      else if (backend === 'localstorage') localStorage.removeItem(key);
      if (backend === 'indexeddb') mirror.set(key, undefined);
      else mirror.delete(key);
      return { key, deleted: true };
    },

    // Every stored key of the page, in both stores.
    async clear() {
      await ready;
      try { localStorage.clear(); } catch (e) { /* nothing there */ }
      if (backend === 'indexeddb') {
        await write([KV, META], (tx) => { tx.objectStore(KV).clear(); tx.objectStore(META).clear(); });
      }
      mirror.clear();
    },
  };
})();

// ---- Keys and collections --------------------------------------------------

const COLLECTIONS = ['dreams', 'symbols', 'people', 'reference', 'cfg'];

function profileKey(collection, name = activeProfile) {
  return 'dj_' + name + '_' + collection;
}

async function _read(key) {
  try {
    const r = await storage.get(key);
    return r ? r.value : null;
  } catch (e) {
    return null;
  }
}

function _parse(text, accept) {
  if (!text) return undefined;
  try {
    const v = JSON.parse(text);
    return accept(v) ? v : undefined;
  } catch (e) {
    return undefined;
  }
}

const _isList = (v) => Array.isArray(v);
const _isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

async function load() {
  const name = await _read('dj_active_profile');
  if (name) activeProfile = name;

  const storedDreams = _parse(await _read(profileKey('dreams')), _isList);
  if (storedDreams) dreams = storedDreams;

  const storedSymbols = _parse(await _read(profileKey('symbols')), _isList);
  if (storedSymbols) symbols = storedSymbols;
  else {
    symbols = DEFAULT_SYMS.map((s) => ({ name: s, evoc: '', source: 'default' }));
    await saveSymbols();
  }

  const storedPeople = _parse(await _read(profileKey('people')), _isList);
  if (storedPeople) people = storedPeople;
  else {
    people = DEFAULT_PEOPLE.map((p) => ({ name: p, source: 'default' }));
    await savePeople();
  }

  const storedReference = _parse(await _read(profileKey('reference')), _isList);
  if (storedReference) reference = storedReference;

  const storedCfg = _parse(await _read(profileKey('cfg')), _isRecord);
  if (storedCfg) Object.assign(cfg, storedCfg);
}

// Writes one collection of the active profile. Resolves true once it is on
// disk, false when it could not be stored (the change then lives in memory
// and in the next backup). The backup is scheduled either way.
async function _save(collection, value) {
  try {
    await storage.set(profileKey(collection), JSON.stringify(value));
    return true;
  } catch (e) {
    console.warn('No se pudo guardar ' + collection + ':', e);
    return false;
  } finally {
    if (typeof autoBackup === 'function') autoBackup();
  }
}

function saveDreams() { return _save('dreams', dreams); }
function saveSymbols() { return _save('symbols', symbols); }
function savePeople() { return _save('people', people); }
function saveReference() { return _save('reference', reference); }
function saveCfg() { return _save('cfg', cfg); }

// ---- Profiles --------------------------------------------------------------

async function getProfileList() {
  const list = _parse(await _read('dj_profiles'), _isList);
  return list ? list.map(String) : ['default'];
}

async function saveProfileList(list) {
  try {
    await storage.set('dj_profiles', JSON.stringify(list));
    return true;
  } catch (e) {
    return false;
  }
}

async function switchProfile(name) {
  if (typeof stopTrack === 'function') stopTrack();
  activeProfile = name;
  dreams = [];
  symbols = [];
  people = [];
  reference = [];
  cfg = defaultCfg();
  try {
    await storage.set('dj_active_profile', name);
  } catch (e) { /* the switch still holds for this run */ }
  await load();
  if (typeof renderHoy === 'function') renderHoy();
  if (typeof renderSidebar === 'function') renderSidebar();
  go('hoy');
}

async function createProfile(name) {
  const n = String(name ?? '').trim();
  if (!n) return;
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
  await saveProfileList((await getProfileList()).filter((p) => p !== name));
  for (const c of COLLECTIONS) {
    try {
      await storage.delete(profileKey(c, name));
    } catch (e) { /* a leftover key is harmless */ }
  }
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
    alert('No se han podido borrar todos los datos de este dispositivo. Inténtalo de nuevo.');
    return;
  }
  alert('Todos tus datos han sido eliminados de este dispositivo.');
  location.reload();
}
