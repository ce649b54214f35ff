// Keys of the stored collections, and the checking of records as they come
// from storage or from a file, so that no stored value can break a view.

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
