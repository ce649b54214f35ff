// The diary's counts, and the summary each profile keeps beside its dreams:
// what the start needs to draw Today and the sidebar before the rest of a
// large diary is read.

// ---- The counts -------------------------------------------------------------
//
// Nights, the flags and elements the sidebar counts, and the days the
// calendar marks, over the whole diary. Each dream's share is kept to be
// taken back when it changes, so a save mends the counts instead of
// counting the diary again. While the rest of a large diary is still being
// read, what is not yet in memory is counted from its summary.

const _COUNTED_FLAGS = ['sueno', 'astral', 'vision', 'karmico', 'luminoso', 'recurrente', 'pesadilla'];

// A dream's share: the flags as bits, the element's place in TIPOS5 (-1
// for none), the night as stored.
function _shareOf(d) {
  let bits = 0;
  let element = -1;
  let date = null;
  if (d && typeof d === 'object') {
    for (let i = 0; i < _COUNTED_FLAGS.length; i++) if (d[_COUNTED_FLAGS[i]]) bits |= 1 << i;
    if (typeof d.tipo5 === 'string') element = TIPOS5.findIndex((t) => t.key === d.tipo5);
    if (typeof d.date === 'string' && d.date) date = d.date;
  }
  return { bits, element, date };
}

// The calendar's key of a stored date: its numbers, so "2024-5-1" and
// "2024-05-01" are one night.
function _dayKey(date) {
  const [y, m, day] = date.split('-').map(Number);
  return y + '-' + m + '-' + day;
}

function emptyTally() {
  return {
    length: 0,
    flags: Object.fromEntries(_COUNTED_FLAGS.map((k) => [k, 0])),
    elements: Object.fromEntries(TIPOS5.map((t) => [t.key, 0])),
    days: new Map(), // day key → { date as first stored, dreams that night }
  };
}

function _addShare(t, share, sign) {
  t.length += sign;
  for (let i = 0; i < _COUNTED_FLAGS.length; i++) if (share.bits & (1 << i)) t.flags[_COUNTED_FLAGS[i]] += sign;
  if (share.element >= 0) t.elements[TIPOS5[share.element].key] += sign;
  if (share.date !== null) {
    const key = _dayKey(share.date);
    const night = t.days.get(key);
    if (sign > 0) {
      if (night) night.count++;
      else t.days.set(key, { date: share.date, count: 1 });
    } else if (night && --night.count <= 0) t.days.delete(key);
  }
}

// Shares of the dreams in memory, and their tally.
const _shares = new WeakMap();
let _tally = null; // { list, version, t }

function tallyDream(t, d, sign) {
  if (sign > 0) {
    const share = _shareOf(d);
    _shares.set(d, share);
    _addShare(t, share, 1);
  } else {
    const share = _shares.get(d);
    if (!share) return;
    _shares.delete(d);
    _addShare(t, share, -1);
  }
}

// Counts |list| into a new tally, keeping each dream's share.
function tallyOf(list) {
  const t = emptyTally();
  for (const d of list) tallyDream(t, d, +1);
  return t;
}

function mergeTally(into, from) {
  into.length += from.length;
  for (const k of Object.keys(from.flags)) into.flags[k] += from.flags[k];
  for (const k of Object.keys(from.elements)) into.elements[k] += from.elements[k];
  for (const [key, night] of from.days) {
    const mine = into.days.get(key);
    if (mine) mine.count += night.count;
    else into.days.set(key, { date: night.date, count: night.count });
  }
}

listenToDreams((touched, removed) => {
  const c = _tally;
  if (!c || !touched || c.list !== dreams || c.version !== dreamsVersion - 1) {
    _tally = null;
    return;
  }
  for (const d of removed) tallyDream(c.t, d, -1);
  for (const d of touched) { tallyDream(c.t, d, -1); tallyDream(c.t, d, +1); }
  c.version = dreamsVersion;
});

function memoryTally() {
  if (!_tally || _tally.list !== dreams || _tally.version !== dreamsVersion || _tally.t.length !== dreams.length) {
    // Shares of dreams no longer in memory go with them; those of dreams
    // read but not yet in the list are kept.
    _tally = { list: dreams, version: dreamsVersion, t: tallyOf(dreams) };
  }
  return _tally.t;
}

// Takes a tally made of exactly the dreams now in memory (the whole diary
// once its rest has been read), so nothing is counted twice.
function installTally(t) {
  _tally = { list: dreams, version: dreamsVersion, t };
}

// What is on disk but not yet in memory, while the rest of the diary is read.
let unreadTally = null;

// The counts of the whole diary of the active profile.
function diaryCounts() {
  const t = memoryTally();
  const u = unreadTally;
  if (!u) {
    return {
      length: t.length, flags: t.flags, elements: t.elements, nights: t.days.size,
      night: (y, m, day) => { const n = t.days.get(y + '-' + m + '-' + day); return n ? n.date : undefined; },
    };
  }
  const flags = {};
  for (const k of _COUNTED_FLAGS) flags[k] = t.flags[k] + u.flags[k];
  const elements = {};
  for (const e of TIPOS5) elements[e.key] = t.elements[e.key] + u.elements[e.key];
  let nights = t.days.size;
  for (const key of u.days.keys()) if (!t.days.has(key)) nights++;
  return {
    length: t.length + u.length, flags, elements, nights,
    night: (y, m, day) => {
      const key = y + '-' + m + '-' + day;
      const n = t.days.get(key) || u.days.get(key);
      return n ? n.date : undefined;
    },
  };
}

// ---- The summary ------------------------------------------------------------
//
// Stored as one text per profile, always in the same transaction as the
// dreams it tells of (or removed there, when it cannot tell them):
//   records, last  how many records the profile has and its last place, read
//                  ones or not, to be checked against the database at start
//   head           [place, hash of the stored text] of the newest dreams:
//                  every dream whose sort key is at or after |bound| ("" when
//                  the head is the whole diary), at least the three newest
//   plain          whether every sort key compares by its code units
//   length, flags, elements, days   the counts
// A start trusts it only when the records, the last place and the hash of
// every head record agree with what it finds on disk.

const SUMMARY_VERSION = 1;
const _HEAD_MIN = 3;
const _HEAD_MAX = 200;

// A 53-bit hash of a text: two 32-bit hashes, one cut to 21 bits.
function textHash(s) {
  let a = 0x811c9dc5;
  let b = 0x9747b28c ^ s.length;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193);
    b = Math.imul(b ^ c, 0x5bd1e995);
    b ^= b >>> 15;
  }
  return (a >>> 0) * 2097152 + ((b >>> 0) >>> 11);
}

// The newest dreams of |sorted| (newest first) that the head holds, and its
// bound; null when the newest night alone holds too many dreams.
function summaryHead(sorted, plain) {
  if (sorted.length <= _HEAD_MIN) return { list: sorted.slice(), bound: '' };
  const bound = String(sorted[_HEAD_MIN - 1].date ?? '');
  const cmp = byKeyDesc(plain);
  let n = _HEAD_MIN;
  while (n < sorted.length && n <= _HEAD_MAX && cmp(sortKey(sorted[n]), bound) <= 0) n++;
  if (n > _HEAD_MAX) return null;
  return { list: sorted.slice(0, n), bound: n === sorted.length ? '' : bound };
}

// The summary's text. |seqOf(d)| and |hashOf(d)|: a dream's place and the
// hash of its stored text; |records| and |last| as they will be on disk.
function summaryText({ records, last, sorted, plain, tally, seqOf, hashOf }) {
  const head = summaryHead(sorted, plain);
  const days = [];
  for (const night of tally.days.values()) days.push([night.date, night.count]);
  return JSON.stringify({
    v: SUMMARY_VERSION, records, last, plain,
    bound: head ? head.bound : null,
    head: head ? head.list.map((d) => [seqOf(d), hashOf(d)]) : [],
    length: tally.length, flags: tally.flags, elements: tally.elements, days,
  });
}

// The stored summary, when it agrees with what the first read found:
// |found| = { count, last, summary, headTexts }. Null otherwise.
function checkedSummary(found) {
  let s;
  try { s = JSON.parse(found.summary); } catch (e) { return null; }
  if (!s || typeof s !== 'object' || s.v !== SUMMARY_VERSION) return null;
  if (s.records !== found.count || s.last !== found.last || typeof s.bound !== 'string') return null;
  if (!Array.isArray(s.head) || !found.headTexts || found.headTexts.length !== s.head.length) return null;
  for (let i = 0; i < s.head.length; i++) {
    const text = found.headTexts[i];
    if (typeof text !== 'string' || textHash(text) !== s.head[i][1]) return null;
  }
  const numbers = (o, keys) => o && typeof o === 'object' && keys.every((k) => Number.isInteger(o[k]) && o[k] >= 0);
  if (!Number.isInteger(s.length) || !numbers(s.flags, _COUNTED_FLAGS) || !numbers(s.elements, TIPOS5.map((t) => t.key))) return null;
  if (!Array.isArray(s.days) || !s.days.every((n) => Array.isArray(n) && typeof n[0] === 'string' && Number.isInteger(n[1]) && n[1] > 0)) return null;
  return s;
}

// The summary's counts less those of the dreams already in memory: what
// the rest of the diary, not yet read, holds.
function unreadTallyOf(summary, inMemory) {
  const t = emptyTally();
  t.length = summary.length;
  Object.assign(t.flags, summary.flags);
  Object.assign(t.elements, summary.elements);
  for (const [date, count] of summary.days) {
    const key = _dayKey(date);
    const night = t.days.get(key);
    if (night) night.count += count;
    else t.days.set(key, { date, count });
  }
  for (const d of inMemory) _addShare(t, _shareOf(d), -1);
  return t;
}
