// The page clock as the automation build has it, run on a stand-in window
// whose own timers the test fires: held, the clock leaves nothing to them
// and its timers fire only by advance(), in the order they fall due;
// released, they are handed to the window's timers again.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SOURCE = readFileSync(new URL('../../ui/scripts/lib/clock.js', import.meta.url), 'utf8');

function load({ idleCallbacks = false, realTimers = false } = {}) {
  // The window's timers: Node's, or kept here to be fired by the test.
  const armed = new Map();
  let next = 1;
  const window = realTimers ? { setTimeout, clearTimeout } : {
    setTimeout: (fn, ms) => { armed.set(next, { fn, ms: Number(ms) || 0 }); return next++; },
    clearTimeout: (id) => { armed.delete(id); },
  };
  if (idleCallbacks) window.requestIdleCallback = (fn) => setTimeout(() => fn({ didTimeout: false, timeRemaining: () => 10 }), 0);
  const context = vm.createContext({ window, Date, Promise });
  vm.runInContext(SOURCE + '\n;globalThis.pageClock = pageClock;', context);
  // Fires the window's timers armed so far, soonest first.
  const fireWindowTimers = () => {
    const due = [...armed].sort((a, b) => a[1].ms - b[1].ms);
    armed.clear();
    for (const [, t] of due) t.fn();
  };
  return { clock: context.pageClock, armed, fireWindowTimers };
}

test('held, timers fire by advance() alone, in the order they fall due, with now() at each', async () => {
  const { clock, armed, fireWindowTimers } = load();
  clock.hold();
  const t0 = clock.now();
  const seen = [];
  clock.setTimeout(() => seen.push(['b', clock.now() - t0]), 200);
  clock.setTimeout(() => {
    seen.push(['a', clock.now() - t0]);
    clock.setTimeout(() => seen.push(['a2', clock.now() - t0]), 50);
  }, 100);
  clock.setTimeout(() => seen.push(['same', clock.now() - t0]), 200);
  const gone = clock.setTimeout(() => seen.push(['cleared']), 10);
  clock.clearTimeout(gone);
  assert.equal(armed.size, 0, 'held, nothing is left to real time');
  fireWindowTimers();
  assert.deepEqual(seen, []);
  assert.equal(clock.now(), t0);
  await clock.advance(99);
  assert.deepEqual(seen, []);
  await clock.advance(1);
  assert.deepEqual(seen, [['a', 100]]);
  await clock.advance(150);
  assert.deepEqual(seen, [['a', 100], ['a2', 150], ['b', 200], ['same', 200]]);
  assert.equal(clock.now() - t0, 250);
  assert.deepEqual(JSON.parse(JSON.stringify(clock.pending())), []);
});

test('advance() does not wait for what a timer starts, which may wait for something held', async () => {
  const { clock } = load();
  const seen = [];
  clock.setTimeout(async () => { seen.push('started'); await new Promise(() => {}); }, 10);
  clock.setTimeout(() => seen.push('next'), 20);
  await clock.advance(20);
  assert.deepEqual(seen, ['started', 'next']);
});

test('pending() names what is scheduled and how far off; release() hands it back to real time', async () => {
  const { clock, armed, fireWindowTimers } = load();
  clock.hold();
  let fired = false;
  clock.setTimeout(function backupSoon() { fired = true; }, 40);
  await clock.advance(10);
  assert.deepEqual(JSON.parse(JSON.stringify(clock.pending())), [{ name: 'backupSoon', in: 30 }]);
  const before = clock.now();
  clock.release();
  assert.ok(clock.now() >= before, 'time does not go back on release');
  assert.equal(fired, false);
  assert.deepEqual([...armed.values()].map((t) => t.ms <= 30), [true], 'handed to real time, with what was left of it');
  fireWindowTimers();
  assert.equal(fired, true);
});

test('advance() on a clock not held runs what falls due, moves now() on and leaves it running', async () => {
  const { clock, armed, fireWindowTimers } = load();
  const t0 = clock.now();
  const seen = [];
  clock.setTimeout(() => seen.push('due'), 1000);
  clock.setTimeout(() => seen.push('later'), 1200);
  await clock.advance(1000);
  assert.deepEqual(seen, ['due']);
  assert.equal(clock.isHeld(), false);
  assert.ok(clock.now() - t0 >= 1000);
  assert.deepEqual([...armed.values()].map((t) => t.ms <= 200), [true], 'the rest is left to real time');
  fireWindowTimers();
  assert.deepEqual(seen, ['due', 'later']);
});

test('a timer that throws does not stop the others; advance() reports it', async () => {
  const { clock } = load();
  const seen = [];
  clock.setTimeout(() => { throw new Error('roto'); }, 5);
  clock.setTimeout(() => seen.push('after'), 6);
  await assert.rejects(clock.advance(10), /roto/);
  assert.deepEqual(seen, ['after']);
});

test('whenIdle() resolves once idle work that reschedules itself has ended', async () => {
  for (const idleCallbacks of [false, true]) {
    const { clock } = load({ idleCallbacks, realTimers: true });
    let steps = 0;
    const step = () => { if (++steps < 5) clock.idle(step, { fallback: 5 }); };
    clock.idle(step, { fallback: 5 });
    await clock.whenIdle();
    assert.equal(steps, 5, `with idle callbacks: ${idleCallbacks}`);
  }
});
