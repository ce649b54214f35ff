// The facts the views keep of each dream and the idle work that makes them
// ahead: the page's model scripts run on their own, with the idle time
// handed out by the test.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { ROOT } from '../support/app.mjs';

// The clock, state.js and facts.js in a context of their own; idle() runs the idle
// callbacks waiting, each with |ms| of idle time left.
function model() {
  const waiting = [];
  const context = vm.createContext({
    console, performance, setTimeout,
    window: { requestIdleCallback: (fn) => waiting.push(fn), setTimeout, clearTimeout },
    requestIdleCallback: (fn) => waiting.push(fn),
    defaultCfg: () => ({}),
  });
  for (const f of ['lib/clock.js', 'model/state.js', 'model/facts.js']) {
    vm.runInContext(readFileSync(join(ROOT, 'ui/scripts', f), 'utf8'), context, { filename: f });
  }
  const run = (code) => vm.runInContext(code, context);
  // Statements run as they are; a value comes back as plain data of this realm.
  const page = (code) => { const v = run(code); return v !== null && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : v; };
  const idle = (ms = 50) => {
    const now = waiting.splice(0);
    const until = performance.now() + ms;
    for (const fn of now) fn({ didTimeout: false, timeRemaining: () => Math.max(0, until - performance.now()) });
    return now.length;
  };
  const drain = () => { let turns = 0; while (idle()) turns++; return turns; };
  // Two kinds, each counting what it makes: 'near' made ahead, 'far' only when asked.
  page(`var made = { near: 0, far: 0 };
    dreamFactKind('near', (d) => { made.near++; return { title: String(d.title).toLowerCase() }; }, { ahead: true });
    dreamFactKind('far', (d) => { made.far++; return { n: d.n }; });
    var list = (n) => Array.from({ length: n }, (_, i) => ({ title: 'Sueño ' + i, n: i }));`);
  return { page, idle, drain, waiting };
}

describe('the facts of each dream', () => {
  it('are made once per dream and kind, and again only for the dreams a change touched or removed', () => {
    const { page, drain } = model();
    page('dreams = list(5); dreamsChanged(null, null);');
    drain();
    assert.deepEqual(page('dreams.map((d) => dreamFact(d, "near").title)'), ['sueño 0', 'sueño 1', 'sueño 2', 'sueño 3', 'sueño 4']);
    assert.deepEqual(page('({ ...made })'), { near: 5, far: 0 }, 'made ahead once each, not again when asked');
    page('dreams.forEach((d) => dreamFact(d, "far")); dreams.forEach((d) => dreamFact(d, "far"));');
    assert.equal(page('made.far'), 5);

    // [what changes, the dreams whose facts are made anew when asked again]
    const CHANGES = [
      ['dreams[1].title = "Otro"; dreamsChanged([dreams[1]], []);', [1]],
      ['const gone = dreams.splice(3, 1); dreamsChanged([], gone); dreams.splice(3, 0, gone[0]);', [3]],
      ['dreamsChanged([dreams[0], dreams[4]], [dreams[2]]);', [0, 2, 4]],
      ['forgetDreamFacts();', [0, 1, 2, 3, 4]],
      ['dreamsChanged(null, null);', [0, 1, 2, 3, 4]],
    ];
    for (const [change, anew] of CHANGES) {
      page('made.near = made.far = 0;');
      page(change);
      page('dreams.forEach((d) => { dreamFact(d, "near"); dreamFact(d, "far"); });');
      assert.deepEqual(page('({ ...made })'), { near: anew.length, far: anew.length }, change);
    }
    assert.equal(page('dreamFact(dreams[1], "near").title'), 'otro', 'the edited dream reads as it is now');
  });

  it('are made ahead, while idle, after the diary is replaced or grows by many, not after an ordinary save', () => {
    // [the change, whether a pass over the diary follows]
    const CASES = [
      ['dreams = list(3000); dreamsChanged(null, null);', true],
      ['dreams.push(...list(10)); dreamsChanged(dreams.slice(-10), []);', false],
      ['dreams.push(...list(201)); dreamsChanged(dreams.slice(-201), []);', true],
      ['dreams.push(...list(200)); dreamsChanged(dreams.slice(-200), []);', false],
    ];
    const { page, drain } = model();
    for (const [change, pass] of CASES) {
      page('made.near = made.far = 0;');
      page(change);
      const turns = drain();
      const made = page('({ ...made })');
      if (pass) {
        assert.ok(made.near > 0, `${change}: made ahead`);
        assert.ok(page('dreams.every((d) => { const before = made.near; dreamFact(d, "near"); return made.near === before; })'),
          `${change}: every dream's facts are ready`);
      } else {
        assert.equal(turns, 0, `${change}: no idle work`);
      }
      assert.equal(made.far, 0, `${change}: a kind not made ahead waits to be asked for`);
    }
  });

  it('are made a slice at a time: the idle time given is not overrun by much, and the pass goes on in the next period', () => {
    const { page, idle } = model();
    page(`dreamFactKind('slow', (d) => { const t = performance.now(); while (performance.now() - t < 0.5); return 1; }, { ahead: true });
      dreams = list(400); dreamsChanged(null, null);`);
    const t0 = performance.now();
    idle(50);
    const took = performance.now() - t0;
    const first = page('made.near');
    assert.ok(first > 0 && first < 400, `${first} dreams in the first period`);
    // 400 dreams take 200 ms: one period holds the page for a slice of it.
    assert.ok(took < 40, `${took.toFixed(1)} ms in one idle callback`);
    let periods = 1;
    while (idle(50)) periods++;
    assert.equal(page('made.near'), 400);
    assert.ok(periods > 2, `${periods} periods`);
  });
});

describe('the idle work', () => {
  it('gives every task a slice of each idle period, and a task added meanwhile comes after', () => {
    const { page, idle } = model();
    page(`var log = [];
      var task = (name, slices) => (more) => { log.push(name); return --slices[name] <= 0; };
      var slices = { a: 3, b: 2 };
      idleTask(task('a', slices));
      idleTask((more) => { log.push('b'); if (--slices.b === 1) idleTask((m) => { log.push('c'); return true; }); return slices.b <= 0; });`);
    const turns = [];
    while (idle()) turns.push(page('log.splice(0).join("")'));
    assert.deepEqual(turns, ['ab', 'abc', 'a']);
  });

  it('goes on after a task that throws, and drops it', () => {
    const { page, drain } = model();
    page(`var ran = 0; var quiet = console.error; console.error = () => {};
      idleTask(() => { throw new Error('roto'); });
      idleTask(() => { ran++; return true; });`);
    drain();
    page('console.error = quiet;');
    assert.equal(page('ran'), 1);
    assert.equal(page('_idleTasks.length'), 0);
  });
});
