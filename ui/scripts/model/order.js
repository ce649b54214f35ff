// The order every view shows the diary in.

const _collator = new Intl.Collator();

// Newest night first; dreams of one night by identifier, descending. Keys
// made only of digits, lower-case letters and hyphens (dates and UUIDs)
// collate exactly as their code units do, so those skip the collator.
// The order is kept between calls and mended as single dreams change, so a
// save in a large diary does not sort it all again. Keys are made when
// compared, not kept: a diary of a lifetime would hold them all.
const _order = { list: null, version: -1, sorted: null, plain: true };
const PLAIN_KEY = /^[-0-9a-z]*$/;
const sortKey = (d) => String(d.date ?? '') + String(d.id ?? '');
const byKeyDesc = (plain) => (plain ? (a, b) => (a < b ? 1 : a > b ? -1 : 0) : (a, b) => _collator.compare(b, a));

function _sortAll() {
  let plain = true;
  const keyed = dreams.map((d) => {
    const k = sortKey(d);
    if (plain && !PLAIN_KEY.test(k)) plain = false;
    return [k, d];
  });
  const cmp = byKeyDesc(plain);
  keyed.sort((a, b) => cmp(a[0], b[0]));
  Object.assign(_order, { list: dreams, version: dreamsVersion, sorted: keyed.map((p) => p[1]), plain });
}

// Where |key| belongs in the sorted list: after every key that sorts before
// it or equal, so equal keys keep their order.
function _orderSlot(key) {
  const cmp = byKeyDesc(_order.plain);
  let lo = 0;
  let hi = _order.sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cmp(sortKey(_order.sorted[mid]), key) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

listenToDreams((touched, removed) => {
  const o = _order;
  if (!o.sorted || o.list !== dreams || o.version !== dreamsVersion - 1 || !touched ||
      touched.length + removed.length > 200) {
    o.sorted = null;
    return;
  }
  // A changed dream is found where it was by itself, whatever its key is now.
  for (const d of [...removed, ...touched]) {
    const at = o.sorted.indexOf(d);
    if (at >= 0) o.sorted.splice(at, 1);
  }
  const gone = new Set(removed);
  for (const d of touched) {
    if (gone.has(d)) continue;
    const k = sortKey(d);
    if (o.plain && !PLAIN_KEY.test(k)) { o.sorted = null; return; }
    o.sorted.splice(_orderSlot(k), 0, d);
  }
  o.version = dreamsVersion;
});

// The sorted list itself, not a copy: for readers that only look.
function sortedView() {
  const o = _order;
  if (!o.sorted || o.list !== dreams || o.version !== dreamsVersion || o.sorted.length !== dreams.length) _sortAll();
  return _order.sorted;
}

function orderPlain() {
  sortedView();
  return _order.plain;
}

// Takes |sorted| (every dream of the list, newest first) as the order.
function installOrder(sorted, plain) {
  Object.assign(_order, { list: dreams, version: dreamsVersion, sorted, plain });
}

// Two newest-first lists as one; |keys| are those of |b|, in its order.
function mergeOrder(a, b, keys) {
  const out = new Array(a.length + b.length);
  let i = 0;
  let j = 0;
  let o = 0;
  let ka = i < a.length ? sortKey(a[0]) : '';
  while (i < a.length && j < b.length) {
    if (ka >= keys[j]) { out[o++] = a[i++]; if (i < a.length) ka = sortKey(a[i]); }
    else out[o++] = b[j++];
  }
  while (i < a.length) out[o++] = a[i++];
  while (j < b.length) out[o++] = b[j++];
  return out;
}

function sortedDreams() {
  return sortedView().slice();
}

// A locked profile keeps no order of its dreams.
function forgetOrder() {
  Object.assign(_order, { list: null, version: -1, sorted: null, plain: true });
}
