// The merge of what several computers wrote, as pure functions: no page
// state, no storage, no clock. Each item of a profile (a dream, a symbol, a
// person, a note, the settings) is the set of revisions written of it; its
// state is a function of that set alone, so every order of arrival gives the
// same diary. The format is described in docs/sync.md.
//
// A revision: { id: "<device>.<n>", item, parents: [ids], clock: { device: n },
// set: { field: value } } or, for a deletion, { …, del: true } without set.
// |clock| holds, for each computer, the last of its revisions of this item
// that the writer had seen (its own included); so "b has seen a" is
// b.clock[a's device] >= a's n, and no time of day is ever compared.
//
// Each field is its own register: a write of it stands until a write that
// has seen it replaces it. Two writes that have not seen each other both
// stand: for the lists of names (symbols, people, elements) the names of
// both are kept; for any other field the item is in conflict, both values
// are kept, and one of them is shown until the person chooses. A deletion
// holds only if it has seen every write that stands: an edit it had not seen
// keeps the item.

const syncMerge = (() => {
  // Lists of names whose concurrent versions are joined, never in conflict.
  const LIST_FIELDS = new Set(['syms', 'personajes', 'tipo5mix']);
  const NAME_LISTS = new Set(['syms', 'personajes']); // matched ignoring case
  const DEVICE = /^[a-z2-7]{26}$/;
  const ID = /^([a-z2-7]{26})\.([1-9]\d{0,15})$/;
  const MAX_ITEM = 300;

  const dotOf = (id) => {
    const m = ID.exec(id);
    return m ? [m[1], Number(m[2])] : null;
  };

  // Whether |rev| had seen the revision |id| when it was written.
  function seen(rev, id) {
    const dot = dotOf(id);
    return !!dot && (rev.clock[dot[0]] || 0) >= dot[1];
  }

  // One order of ids for everyone: by computer, then by number.
  function compareIds(a, b) {
    const x = dotOf(a);
    const y = dotOf(b);
    if (x[0] !== y[0]) return x[0] < y[0] ? -1 : 1;
    return x[1] - y[1];
  }

  // JSON with the keys of every object sorted: equal values, equal texts.
  function canonical(value) {
    if (value === undefined) return 'null';
    if (value === null || typeof value !== 'object' || typeof value.toJSON === 'function') return JSON.stringify(value);
    if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
    return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + canonical(value[k])).join(',') + '}';
  }

  // FNV-1a of the canonical text, as eight hex digits: whether a field
  // changed since it was last synced, without keeping its old text.
  function fieldHash(value) {
    const text = canonical(value);
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h.toString(16).padStart(8, '0');
  }

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // A revision as it came from a file, checked; null when it is not one.
  // Nothing of it is trusted: ids, clocks and parents must have their form.
  function cleanRevision(raw) {
    if (!isRecord(raw) || typeof raw.id !== 'string' || typeof raw.item !== 'string') return null;
    const dot = dotOf(raw.id);
    if (!dot || !raw.item || raw.item.length > MAX_ITEM) return null;
    if (!isRecord(raw.clock)) return null;
    const clock = {};
    for (const [dev, n] of Object.entries(raw.clock)) {
      if (!DEVICE.test(dev) || !Number.isSafeInteger(n) || n < 1) return null;
      clock[dev] = n;
    }
    // A revision has seen itself.
    if (clock[dot[0]] !== dot[1]) return null;
    const parents = Array.isArray(raw.parents) ? raw.parents.filter((p) => typeof p === 'string' && dotOf(p)) : [];
    if (raw.del === true) return { id: raw.id, item: raw.item, parents, clock, del: true };
    if (!isRecord(raw.set)) return null;
    const set = {};
    for (const k of Object.keys(raw.set)) if (k !== '__proto__' && k !== 'id' && k !== 'sync') set[k] = raw.set[k];
    if (!Object.keys(set).length) return null;
    return { id: raw.id, item: raw.item, parents, clock, set };
  }

  // |a| and |b| joined, each revision once. A revision id names one
  // revision; should two computers ever have written different ones under
  // one id (a copied data folder), the same one is kept everywhere.
  function union(a, b) {
    const byId = new Map();
    for (const list of [a, b]) {
      for (const r of list || []) {
        const had = byId.get(r.id);
        if (!had) byId.set(r.id, r);
        else if (had !== r && canonical(had) > canonical(r)) byId.set(r.id, r);
      }
    }
    return [...byId.values()].sort((x, y) => compareIds(x.id, y.id));
  }

  // For each field, the writes of it that stand: no other write of it has
  // seen them.
  function standing(revs) {
    const writes = new Map(); // field → revisions that set it
    for (const r of revs) {
      if (r.del) continue;
      for (const f of Object.keys(r.set)) {
        if (!writes.has(f)) writes.set(f, []);
        writes.get(f).push(r);
      }
    }
    const out = new Map();
    for (const [f, list] of writes) {
      out.set(f, list.filter((w) => !list.some((o) => o !== w && o.id !== w.id && seen(o, w.id))));
    }
    return out;
  }

  // The value shown for a field written concurrently: joined for the lists
  // of names, else that of the write first in the one order of ids.
  function joinList(field, values) {
    const out = [];
    const taken = new Set();
    for (const v of values) {
      for (const x of Array.isArray(v) ? v : []) {
        const k = NAME_LISTS.has(field) ? String(x).toLowerCase() : canonical(x);
        if (taken.has(k)) continue;
        taken.add(k);
        out.push(x);
      }
    }
    return out;
  }

  // The state of one item from its revisions:
  //   alive: false when a deletion has seen every write that stands;
  //   fields: field → value shown;
  //   conflicts: field → [{ id, device, value }] when writes of it stand
  //     that have not seen each other and differ (not for the lists);
  //   clock: everything the revisions have seen; heads: the revisions no
  //   other one has seen.
  function stateOf(revs) {
    const stand = standing(revs);
    const fields = {};
    const conflicts = {};
    const standingIds = new Set();
    // Fields in one order, whatever order the revisions came in.
    for (const f of [...stand.keys()].sort()) {
      const list = stand.get(f);
      const sorted = list.slice().sort((a, b) => compareIds(a.id, b.id));
      for (const w of sorted) standingIds.add(w.id);
      const distinct = [];
      const texts = new Set();
      for (const w of sorted) {
        const t = canonical(w.set[f]);
        if (texts.has(t)) continue;
        texts.add(t);
        distinct.push(w);
      }
      if (distinct.length === 1) {
        fields[f] = distinct[0].set[f];
      } else if (LIST_FIELDS.has(f)) {
        fields[f] = joinList(f, distinct.map((w) => w.set[f]));
      } else {
        fields[f] = distinct[0].set[f];
        conflicts[f] = distinct.map((w) => ({ id: w.id, device: dotOf(w.id)[0], value: w.set[f] }));
      }
    }
    const tombs = revs.filter((r) => r.del);
    const writes = revs.filter((r) => !r.del && standingIds.has(r.id));
    const alive = writes.length > 0 && !tombs.some((t) => writes.every((w) => seen(t, w.id)));
    const clock = {};
    for (const r of revs) for (const [dev, n] of Object.entries(r.clock)) if ((clock[dev] || 0) < n) clock[dev] = n;
    const heads = revs.filter((r) => !revs.some((o) => o.id !== r.id && seen(o, r.id))).map((r) => r.id).sort(compareIds);
    return { alive, fields, conflicts, clock, heads };
  }

  // Only what still counts: each write keeps the fields in which it
  // stands, a write that stands in none goes, and so does a deletion that a
  // later deletion has seen. The state of what is kept, joined with any
  // other revisions, is that of the whole joined with them.
  function compact(revs) {
    const stand = standing(revs);
    const out = [];
    for (const r of revs) {
      if (r.del) {
        if (!revs.some((o) => o.del && o.id !== r.id && seen(o, r.id))) out.push(r);
        continue;
      }
      let set = null;
      let all = true;
      for (const f of Object.keys(r.set)) {
        if (stand.get(f).includes(r)) (set ||= {})[f] = r.set[f];
        else all = false;
      }
      if (!set) continue;
      out.push(all ? r : { ...r, set });
    }
    return out;
  }

  // A new revision of |item| by |device| (its |n|th), written having seen
  // |revs|: |set| the fields it writes, or null for a deletion.
  function revision(device, n, item, revs, set) {
    const clock = {};
    for (const r of revs) for (const [dev, m] of Object.entries(r.clock)) if ((clock[dev] || 0) < m) clock[dev] = m;
    clock[device] = n;
    const id = device + '.' + n;
    const parents = revs.filter((r) => !revs.some((o) => o.id !== r.id && seen(o, r.id))).map((r) => r.id).sort(compareIds);
    return set ? { id, item, parents, clock, set } : { id, item, parents, clock, del: true };
  }

  // The versions of an item in conflict, one for each computer whose write
  // stands in a field in conflict: the item as shown, with that computer's
  // value in each such field.
  function versionsOf(state) {
    const byDevice = new Map();
    for (const [f, list] of Object.entries(state.conflicts)) {
      for (const c of list) {
        if (!byDevice.has(c.device)) byDevice.set(c.device, {});
        byDevice.get(c.device)[f] = c.value;
      }
    }
    return [...byDevice.keys()].sort().map((device) => ({ device, fields: { ...state.fields, ...byDevice.get(device) } }));
  }

  return { canonical, fieldHash, cleanRevision, union, stateOf, compact, revision, versionsOf, seen, compareIds, dotOf, LIST_FIELDS };
})();
