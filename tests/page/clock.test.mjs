// The page clock as the automation build has it, run on a stand-in window
// whose timers are Node's: held, timers fire only by advance(), in the
// order they fall due; released, they fire by themselves again.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SOURCE = readFileSync(new URL('../../ui/scripts/lib/clock.js', import.meta.url), 'utf8');

function load({ idleCallbacks = false } = {}) {
  const window = { setTimeout, clearTimeout };
  if (idleCallbacks) window.requestIdleCallback = (fn) => setTimeout(() => fn({ didTimeout: false, timeRemaining: () => 10 }), 0);
  const context = vm.createContext({ window, Date, Promise });
  vm.runInContext(SOURCE + '\n;globalThis.pageClock = pageClock;', context);
  return context.pageClock;
}
const turn = (ms = 0) => new Promise((r) => setTimeout(r, ms));

test('held, timers fire by advance() alone, in the order they fall due, with now() at each', async () => {
  const clock = load();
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
  await turn(30);
  assert.deepEqual(seen, [], 'nothing fires by real time while held');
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
  const clock = load();
  const seen = [];
  clock.setTimeout(async () => { seen.push('started'); await new Promise(() => {}); }, 10);
  clock.setTimeout(() => seen.push('next'), 20);
  await clock.advance(20);
  assert.deepEqual(seen, ['started', 'next']);
});

test('pending() names what is scheduled and how far off; release() hands it back to real time', async () => {
  const clock = load();
  clock.hold();
  let fired = false;
  clock.setTimeout(function backupSoon() { fired = true; }, 40);
  await clock.advance(10);
  assert.deepEqual(JSON.parse(JSON.stringify(clock.pending())), [{ name: 'backupSoon', in: 30 }]);
  const before = clock.now();
  clock.release();
  assert.ok(clock.now() >= before, 'time does not go back on release');
  await turn(5);
  assert.equal(fired, false);
  for (let i = 0; i < 100 && !fired; i++) await turn(10);
  assert.equal(fired, true);
});

test('advance() on a clock not held runs what falls due, moves now() on and leaves it running', async () => {
  const clock = load();
  const t0 = clock.now();
  const seen = [];
  clock.setTimeout(() => seen.push('due'), 1000);
  clock.setTimeout(() => seen.push('later'), 1200);
  await clock.advance(1000);
  assert.deepEqual(seen, ['due']);
  assert.equal(clock.isHeld(), false);
  assert.ok(clock.now() - t0 >= 1000);
  for (let i = 0; i < 100 && seen.length < 2; i++) await turn(10);
  assert.deepEqual(seen, ['due', 'later'], 'the rest fires by real time');
});

test('a timer that throws does not stop the others; advance() reports it', async () => {
  const clock = load();
  const seen = [];
  clock.setTimeout(() => { throw new Error('roto'); }, 5);
  clock.setTimeout(() => seen.push('after'), 6);
  await assert.rejects(clock.advance(10), /roto/);
  assert.deepEqual(seen, ['after']);
});

test('whenIdle() resolves once idle work that reschedules itself has ended', async () => {
  for (const idleCallbacks of [false, true]) {
    const clock = load({ idleCallbacks });
    let steps = 0;
    const step = () => { if (++steps < 5) clock.idle(step, { fallback: 5 }); };
    clock.idle(step, { fallback: 5 });
    await clock.whenIdle();
    assert.equal(steps, 5, `with idle callbacks: ${idleCallbacks}`);
  }
});
