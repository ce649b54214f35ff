// Keys of the stored collections, and the checking of records as they come
// from storage or from a file, so that no stored value can break a view.

// ---- Keys and collections --------------------------------------------------

const COLLECTIONS = ['dreams', 'symbols', 'people', 'reference', 'cfg'];

function profileKey(collection, name = activeProfile) {
  return 'dj_' + name + '_' + collection;
}

// The stored text of a key, null when absent; a failed read throws.
async function readKey(key) {
  const r = await storage.get(key);
  return r ? r.value : null;
}

const isList = (v) => Array.isArray(v);
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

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

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// A dream record, or null when it is not one at all. |ids| holds the ids
// already taken in this collection; a missing or repeated id gets a new one.
// |info.changed| is set when the record had to be mended.
function cleanDream(raw, ids, info) {
  if (!isRecord(raw)) return null;
  // Most records need nothing: they are checked where they are and only
  // copied when something must be mended.
  let d = raw;
  let changed = false;
  const fix = (f, v) => {
    if (!changed) { d = _ownCopy(raw); changed = true; }
    d[f] = v;
  };
  if (hasOwn(raw, '__proto__')) { d = _ownCopy(raw); changed = true; }
  let id = typeof d.id === 'string' ? d.id : typeof d.id === 'number' ? String(d.id) : '';
  if (!id || (ids && ids.has(id))) id = uid();
  if (ids) ids.add(id);
  if (id !== d.id) fix('id', id);
  if (hasOwn(d, 'date') && typeof d.date !== 'string') fix('date', '');
  for (const f of ['title', 'body']) if (hasOwn(d, f) && typeof d[f] !== 'string') fix(f, _str(d[f]));
  for (const f of ['syms', 'personajes', 'tipo5mix']) {
    if (hasOwn(d, f) && !(Array.isArray(d[f]) && d[f].every((x) => typeof x === 'string'))) fix(f, _strList(d[f]));
  }
  if (hasOwn(d, 'tipo5') && d.tipo5 !== null && typeof d.tipo5 !== 'string') fix('tipo5', null);
  if (hasOwn(d, 'polo') && d.polo !== null && d.polo !== 'pura' && d.polo !== 'bloqueo') fix('polo', null);
  if (info) info.changed = changed;
  return d;
}

// ---- Bodies as the diary holds them ------------------------------------------
//
// A large diary keeps every body in memory while it is open. The engine holds
// a string at two bytes a character as soon as one of them needs more than
// one (a dash, an emoji), and most written dreams have one: a body read from
// storage is held instead as UTF-8 in buffers shared by many bodies, about
// half the memory. A held body reads as its text wherever it is made a
// string or written as JSON, so a record is written exactly as it was read;
// code that needs the text asks `dreamBody`.

const _BODY_ENCODER = new TextEncoder();
// A body may begin with a byte-order mark of its own: it is kept.
const _BODY_DECODER = new TextDecoder('utf-8', { ignoreBOM: true });
const _PACK_FROM = 64; // a shorter body is cheaper as a string
const _PACK_BUFFER = 1 << 20;
let _packBuffer = new Uint8Array(0);
let _packUsed = 0;
// Every buffer handed out, so that a lock can wipe them all; held weakly, so
// that one no body uses any more is let go as before.
let _packBuffers = [];
// Wiped buffers hold zeros where bodies were.
const _wipedBuffers = new WeakSet();

class PackedBody {
  constructor(bytes, at, size) {
    this.bytes = bytes;
    this.at = at;
    this.size = size;
  }

  toString() {
    // Read as a body, the zeros would be saved or shown in its place.
    if (_wipedBuffers.has(this.bytes)) throw new Error('El texto de este sueño ya no está en memoria.');
    return _BODY_DECODER.decode(this.bytes.subarray(this.at, this.at + this.size));
  }

  toJSON() {
    return this.toString();
  }
}

function packBody(text) {
  // A lone half of a surrogate pair has no UTF-8 form: such a text stays
  // a string, so that nothing of it changes.
  if (typeof text !== 'string' || text.length < _PACK_FROM || !text.isWellFormed()) return text;
  // At most three bytes for each UTF-16 unit.
  const most = text.length * 3;
  if (_packBuffer.length - _packUsed < most) {
    _packBuffer = new Uint8Array(Math.max(_PACK_BUFFER, most));
    _packUsed = 0;
    _packBuffers = _packBuffers.filter((r) => r.deref() !== undefined);
    _packBuffers.push(new WeakRef(_packBuffer));
  }
  const { written } = _BODY_ENCODER.encodeInto(text, _packBuffer.subarray(_packUsed));
  const packed = new PackedBody(_packBuffer, _packUsed, written);
  _packUsed += written;
  return packed;
}

// Zeroes every buffer handed out and starts afresh: the bodies they held are
// gone from memory (a profile locked). A body still pointing into one throws
// when read, rather than reading as zeros.
function wipePackedBodies() {
  for (const ref of _packBuffers) {
    const bytes = ref.deref();
    if (!bytes) continue;
    bytes.fill(0);
    _wipedBuffers.add(bytes);
  }
  _packBuffers = [];
  _packBuffer = new Uint8Array(0);
  _packUsed = 0;
}

// Holds the body of |d| packed; its record reads as before.
function packDreamBody(d) {
  if (d && typeof d.body === 'string') d.body = packBody(d.body);
}

function packBodies(list) {
  for (const d of list) packDreamBody(d);
}

// The body of |d| as text.
function dreamBody(d) {
  const b = d ? d.body : undefined;
  return typeof b === 'string' ? b : b instanceof PackedBody ? b.toString() : '';
}

function cleanSymbol(raw) {
  if (!isRecord(raw)) return null;
  const s = _ownCopy(raw);
  s.name = _str(s.name);
  if (!s.name) return null;
  s.evoc = _str(s.evoc);
  if (typeof s.source !== 'string') s.source = 'custom';
  return s;
}

function cleanPerson(raw) {
  if (!isRecord(raw)) return null;
  const p = _ownCopy(raw);
  p.name = _str(p.name);
  if (!p.name) return null;
  if (typeof p.source !== 'string') p.source = 'custom';
  return p;
}

function cleanRef(raw) {
  if (!isRecord(raw)) return null;
  const r = _ownCopy(raw);
  r.termino = _str(r.termino);
  r.texto = _str(r.texto);
  return r.termino.trim() && r.texto.trim() ? r : null;
}

function cleanCfg(raw) {
  if (!isRecord(raw)) return null;
  const c = _ownCopy(raw);
  // A field of the wrong type is left out, so the current value stays.
  if ('sound' in c && typeof c.sound !== 'boolean') delete c.sound;
  for (const f of ['trackUrls', 'links']) {
    if (!(f in c)) continue;
    c[f] = isRecord(c[f]) ? Object.fromEntries(Object.entries(c[f]).filter(([k, v]) => k !== '__proto__' && typeof v === 'string')) : {};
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

// ---- Bounds of what a file may bring in --------------------------------------
//
// A record read from a file is refused whole, before anything changes, when
// it is nested deeper than any record this program writes, or larger than a
// dream can reasonably be: either would make every later backup slow or
// impossible (its indentation alone grows with the square of the depth).

const RECORD_MAX_DEPTH = 32;
const RECORD_MAX_CHARS = 16 * 1024 * 1024;

// Why |value| (one record, with everything inside it) cannot be taken in, in
// a sentence for the person; null when it can. |what| names the record
// ("el sueño «El río»").
function recordBoundsProblem(value, what = 'un registro') {
  let chars = 0;
  const stack = [[value, 1]];
  while (stack.length) {
    const [v, depth] = stack.pop();
    if (chars > RECORD_MAX_CHARS) return what + ' ocupa más de 16 MB, más de lo que un sueño puede guardar.';
    if (typeof v === 'string') { chars += v.length; continue; }
    if (v === null || typeof v !== 'object') { chars += 8; continue; }
    if (depth > RECORD_MAX_DEPTH) {
      return what + ' tiene datos anidados a más de ' + RECORD_MAX_DEPTH + ' niveles de profundidad, algo que Velune nunca escribe.';
    }
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) stack.push([v[i], depth + 1]);
    } else {
      for (const k of Object.keys(v)) { chars += k.length; stack.push([v[k], depth + 1]); }
    }
  }
  return chars > RECORD_MAX_CHARS ? what + ' ocupa más de 16 MB, más de lo que un sueño puede guardar.' : null;
}

// The first record of |list| (a collection from a file) out of bounds, as a
// sentence; null when all of them are within them.
function listBoundsProblem(list, name) {
  if (!Array.isArray(list)) return null;
  for (let i = 0; i < list.length; i++) {
    const r = list[i];
    const title = r && typeof r === 'object' && typeof r.title === 'string' && r.title.trim() ? '«' + r.title.trim().slice(0, 60) + '»' : 'n.º ' + (i + 1);
    const problem = recordBoundsProblem(r, name + ' ' + title);
    if (problem) return problem;
  }
  return null;
}
