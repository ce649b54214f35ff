// The merge of what several computers wrote (ui/scripts/storage/sync-merge.js),
// run on its own: computers edit and delete the same items apart, their
// revisions meet in every order, and the diary must come out the same, with
// nothing anyone wrote lost unless someone who had seen it wrote over it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SOURCE = readFileSync(new URL('../../ui/scripts/storage/sync-merge.js', import.meta.url), 'utf8');
const context = vm.createContext({});
vm.runInContext(SOURCE + '\n;globalThis.syncMerge = syncMerge;', context);
const M = context.syncMerge;

const A = 'a'.repeat(26);
const B = 'b'.repeat(26);
const C = 'c'.repeat(26);
const NAMES = { [A]: 'A', [B]: 'B', [C]: 'C' };

// A computer: its own counter and the revisions it holds of each item,
// compacted after each arrival as the page keeps them.
class Computer {
  constructor(device) {
    this.device = device;
    this.n = 0;
    this.items = new Map();
  }
  revs(item) { return this.items.get(item) || []; }
  take(revs) {
    for (const r of revs) this.items.set(r.item, M.compact(M.union(this.revs(r.item), [r])));
  }
  write(item, set) {
    const r = M.revision(this.device, ++this.n, item, this.revs(item), set);
    this.take([JSON.parse(JSON.stringify(r))]);
    return r;
  }
  remove(item) { return this.write(item, null); }
  // Everything it holds, as it would go out in its files.
  all() { return [...this.items.values()].flat(); }
  state(item) { return M.stateOf(this.revs(item)); }
}

// What a person would see of an item, order of keys aside.
const seenAs = (s) => JSON.parse(JSON.stringify({ alive: s.alive, fields: s.fields, conflicts: s.conflicts }));

function* permutations(list) {
  if (list.length <= 1) { yield list.slice(); return; }
  for (let i = 0; i < list.length; i++) {
    const rest = [...list.slice(0, i), ...list.slice(i + 1)];
    for (const p of permutations(rest)) yield [list[i], ...p];
  }
}

// Every revision of |item| that any of |computers| wrote or holds, delivered
// one at a time to a new computer in every order (or |limit| of them).
function everyOrder(revs, item, limit = Infinity) {
  const states = new Set();
  let count = 0;
  for (const order of permutations(revs)) {
    const fresh = new Computer(C);
    for (const r of order) fresh.take([r]);
    states.add(JSON.stringify(seenAs(fresh.state(item))));
    if (++count >= limit) break;
  }
  return { states, count };
}

const dream = { title: 'El río', body: 'Un río que subía.', syms: ['agua'], claridad: 3 };

// Each scenario: what the computers do apart, and then what everyone sees
// once all of it has met.
const SCENARIOS = [
  {
    name: 'the title on one computer and the symbols on another merge',
    run(a, b) {
      b.take(a.all());
      a.write('d:1', { title: 'El río crecido' });
      b.write('d:1', { syms: ['agua', 'puente'] });
    },
    expect: { alive: true, fields: { ...dream, title: 'El río crecido', syms: ['agua', 'puente'] }, conflicts: {} },
  },
  {
    name: 'a body changed on both keeps both texts, in conflict',
    run(a, b) {
      b.take(a.all());
      a.write('d:1', { body: 'Texto de A.' });
      b.write('d:1', { body: 'Texto de B.' });
    },
    expect: {
      alive: true,
      fields: { ...dream, body: 'Texto de A.' },
      conflicts: { body: [{ id: A + '.2', device: A, value: 'Texto de A.' }, { id: B + '.1', device: B, value: 'Texto de B.' }] },
    },
  },
  {
    name: 'the same words written on both are no conflict',
    run(a, b) {
      b.take(a.all());
      a.write('d:1', { body: 'Lo mismo.' });
      b.write('d:1', { body: 'Lo mismo.' });
    },
    expect: { alive: true, fields: { ...dream, body: 'Lo mismo.' }, conflicts: {} },
  },
  {
    name: 'a deletion on one and an edit on the other keep the edited dream, whole',
    run(a, b) {
      b.take(a.all());
      a.remove('d:1');
      b.write('d:1', { title: 'Editado en B' });
    },
    expect: { alive: true, fields: { ...dream, title: 'Editado en B' }, conflicts: {} },
  },
  {
    name: 'a deletion made having seen the edit deletes',
    run(a, b) {
      b.take(a.all());
      b.write('d:1', { title: 'Editado en B' });
      a.take(b.all());
      a.remove('d:1');
    },
    expect: { alive: false, fields: { ...dream, title: 'Editado en B' }, conflicts: {} },
  },
  {
    name: 'names added apart on two computers are all kept, whatever their case',
    run(a, b, c) {
      b.take(a.all());
      c.take(a.all());
      a.write('d:1', { syms: ['agua', 'Luna'] });
      b.write('d:1', { syms: ['agua', 'luna', 'tren'] });
      c.write('d:1', { syms: ['bosque'] });
    },
    expect: { alive: true, fields: { ...dream, syms: ['agua', 'Luna', 'tren', 'bosque'] }, conflicts: {} },
  },
  {
    name: 'an old write relayed late by a third computer changes nothing',
    run(a, b, c) {
      b.take(a.all());
      b.write('d:1', { title: 'Primera' });
      c.take(b.all());        // C holds the first title
      b.write('d:1', { title: 'Segunda' });
      a.take(b.all());
      a.take(c.all());        // and passes it on after the second
    },
    expect: { alive: true, fields: { ...dream, title: 'Segunda' }, conflicts: {} },
  },
  {
    name: 'three computers in conflict, then one chooses having seen all three',
    run(a, b, c) {
      b.take(a.all());
      c.take(a.all());
      a.write('d:1', { body: 'A' });
      b.write('d:1', { body: 'B' });
      c.write('d:1', { body: 'C' });
      a.take(b.all());
      a.take(c.all());
      assert.equal(a.state('d:1').conflicts.body.length, 3);
      a.write('d:1', { body: 'B, elegido' });
    },
    expect: { alive: true, fields: { ...dream, body: 'B, elegido' }, conflicts: {} },
  },
  {
    name: 'a dream made on two computers at once with the same id, in different words',
    run(a, b) {
      a.items.clear();
      a.write('d:2', { title: 'De A', body: 'a' });
      b.write('d:2', { title: 'De B', body: 'a' });
    },
    item: 'd:2',
    expect: {
      alive: true,
      fields: { title: 'De A', body: 'a' },
      conflicts: { title: [{ id: A + '.2', device: A, value: 'De A' }, { id: B + '.1', device: B, value: 'De B' }] },
    },
  },
  {
    name: 'two deletions apart delete, and an edit after seeing one of them keeps it',
    run(a, b, c) {
      b.take(a.all());
      c.take(a.all());
      a.remove('d:1');
      b.remove('d:1');
      c.take(a.all());
      c.write('d:1', { claridad: 5 });
    },
    expect: { alive: true, fields: { ...dream, claridad: 5 }, conflicts: {} },
  },
];

for (const s of SCENARIOS) {
  test(`merge: ${s.name}, in every order of arrival`, () => {
    const a = new Computer(A);
    const b = new Computer(B);
    const c = new Computer(C);
    a.write('d:1', dream);
    s.run(a, b, c);
    const item = s.item || 'd:1';
    const revs = M.union(M.union(a.revs(item), b.revs(item)), c.revs(item));
    const { states, count } = everyOrder(revs, item);
    assert.ok(count >= 1);
    assert.equal(states.size, 1, 'orders of arrival gave ' + [...states].join('\n'));
    assert.deepEqual(JSON.parse([...states][0]), s.expect);
    // Every computer that then receives everything sees the same.
    for (const x of [a, b, c]) {
      x.take([...a.all(), ...b.all(), ...c.all()]);
      assert.deepEqual(seenAs(x.state(item)), s.expect, NAMES[x.device] + ' sees another diary');
    }
  });
}

test('merge: the versions of a conflict hold each computer\'s whole text', () => {
  const a = new Computer(A);
  const b = new Computer(B);
  a.write('d:1', dream);
  b.take(a.all());
  a.write('d:1', { body: 'Texto de A.', title: 'Título de A' });
  b.write('d:1', { body: 'Texto de B.' });
  a.take(b.all());
  const versions = M.versionsOf(a.state('d:1'));
  assert.deepEqual(JSON.parse(JSON.stringify(versions)), [
    { device: A, fields: { ...dream, title: 'Título de A', body: 'Texto de A.' } },
    { device: B, fields: { ...dream, title: 'Título de A', body: 'Texto de B.' } },
  ]);
});

test('merge: revisions from a file are checked before anything of them is used', () => {
  const good = { id: A + '.3', item: 'd:1', parents: [A + '.2'], clock: { [A]: 3, [B]: 1 }, set: { title: 'x' } };
  assert.deepEqual(JSON.parse(JSON.stringify(M.cleanRevision(good))), good);
  const bad = [
    null, 'texto', [], { ...good, id: 'A.3' }, { ...good, id: A + '.0' }, { ...good, item: '' },
    { ...good, clock: { [A]: 2 } }, { ...good, clock: { [A]: 3, nope: 1 } }, { ...good, clock: { [A]: 3, [B]: -1 } },
    { ...good, set: {} }, { ...good, set: { id: 'y' } }, { ...good, set: 'title' }, { ...good, item: 'd:' + 'x'.repeat(400) },
  ];
  for (const raw of bad) assert.equal(M.cleanRevision(raw), null, JSON.stringify(raw));
  const proto = M.cleanRevision(JSON.parse('{"id":"' + A + '.1","item":"d:1","clock":{"' + A + '":1},"set":{"__proto__":{"x":1},"title":"t"}}'));
  assert.deepEqual(Object.keys(proto.set), ['title']);
  assert.equal(M.cleanRevision({ ...good, set: undefined, del: true }).del, true);
});

// A small generator, seeded, so a failure names the run that found it.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('merge: random edits, deletions and exchanges among three computers meet as one diary, losing nothing', () => {
  const FIELDS = ['title', 'body', 'syms', 'claridad'];
  for (let seed = 1; seed <= 60; seed++) {
    const rnd = random(seed);
    const pick = (list) => list[Math.floor(rnd() * list.length)];
    const computers = [new Computer(A), new Computer(B), new Computer(C)];
    const written = [];
    computers[0].write('d:1', { title: 't0', body: 'b0', syms: ['s0'], claridad: 0 });
    for (let step = 0; step < 8; step++) {
      const x = pick(computers);
      const roll = rnd();
      if (roll < 0.55) {
        const f = pick(FIELDS);
        const v = f === 'syms' ? ['s' + step] : f === 'claridad' ? step : f[0] + step;
        written.push([f, x.write('d:1', { [f]: v })]);
      } else if (roll < 0.7) {
        x.remove('d:1');
      } else {
        x.take(pick(computers).all());
      }
    }
    const revs = computers.reduce((all, x) => M.union(all, x.revs('d:1')), []);
    const { states } = everyOrder(revs, 'd:1', 120);
    assert.equal(states.size, 1, 'seed ' + seed + ': orders of arrival disagree');
    const whole = M.stateOf(revs);
    assert.equal(JSON.stringify(seenAs(whole)), [...states][0], 'seed ' + seed + ': compacting changed the diary');
    // Nothing written is lost: each value still shows, stands in a
    // conflict or a list, or was written over by someone who had seen it.
    const every = computers.flatMap((x) => x.all());
    for (const [f, w] of written) {
      const v = JSON.stringify(w.set[f]);
      const shown = JSON.stringify(whole.fields[f]) === v ||
        (whole.conflicts[f] || []).some((c) => JSON.stringify(c.value) === v) ||
        (f === 'syms' && w.set.syms.every((s) => whole.fields.syms.includes(s)));
      const overwritten = every.some((r) => !r.del && r.set[f] !== undefined && r.id !== w.id && M.seen(r, w.id));
      assert.ok(shown || overwritten, 'seed ' + seed + ': the write ' + w.id + ' of ' + f + ' was lost');
    }
  }
});

test('merge: two different revisions under one id (a copied data folder) meet as the same one everywhere', () => {
  const one = { id: A + '.1', item: 'd:9', parents: [], clock: { [A]: 1 }, set: { title: 'Uno' } };
  const other = { id: A + '.1', item: 'd:9', parents: [], clock: { [A]: 1 }, set: { title: 'Otro' } };
  const first = M.stateOf(M.union([one], [other]));
  const second = M.stateOf(M.union([other], [one]));
  assert.deepEqual(seenAs(first), seenAs(second));
});
