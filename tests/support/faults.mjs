// Kills the whole program at seeded random moments of an operation, starts
// it again on the same folders and reads back what is on disk, through the
// page itself. An operation is page code that runs in the background and
// records what it acknowledged to the person in `window.__acks`.

import { App } from './app.mjs';
import { run, started } from './page.mjs';

/** Trials per operation: 20 in the test run, more in a benchmark run. */
export const TRIALS = Number(process.env.VELUNE_FAULT_TRIALS || 20);
export const SEED = Number(process.env.VELUNE_FAULT_SEED || 20270104);

/** A small seeded generator (mulberry32): the same moments on every run. */
export function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** Starts the program on |dirs| and waits for its start to finish. */
export async function startOn(dirs, options = {}) {
  const app = new App(dirs, options);
  await app.start();
  await started(app.driver);
  return app;
}

/** The diary as the page holds it once started: opened with one of
 *  |passphrases| if it is locked, and read whole. */
export function diaryState(driver, passphrases = []) {
  return run(driver, `
    await whenLoadedOrLocked();
    let unlockedWith = null;
    if (isProfileLocked()) {
      for (const p of args[0]) if (await unlockProfile(p)) { unlockedWith = p; break; }
      if (isProfileLocked()) return { profile: activeProfile, locked: true };
    }
    await whenLoaded();
    await whenWhole();
    return {
      profile: activeProfile,
      locked: false,
      protected: profileProtected(),
      unlockedWith,
      profiles: await getProfileList(),
      readable: profileReadable(),
      dreams: Object.fromEntries(dreams.map((d) => [d.id, JSON.stringify(d)])),
    };`, passphrases);
}

/**
 * Runs |code| (page code, the body of an async function that reads its
 * value as |input|) in the background, kills the whole process tree |delay|
 * ms later and returns what the page had acknowledged by then:
 * { acks, ended, error }.
 */
export async function runAndKill(app, code, input, delay) {
  await app.driver.executeScript(`
    window.__acks = [];
    window.__opEnded = false;
    window.__opError = null;
    const input = arguments[0];
    setTimeout(() => (async () => { ${code} })().then(
      () => { window.__opEnded = true; },
      (e) => { window.__opError = String(e); window.__opEnded = true; }), 0);`, input);
  const until = Date.now() + delay;
  let seen = { acks: [], ended: false, error: null };
  // What was acknowledged is read just before the kill: anything the page
  // says later is not counted, which only makes the check weaker.
  for (;;) {
    const left = until - Date.now();
    if (left <= 0) break;
    await pause(Math.min(left, 40));
  }
  try {
    seen = await app.driver.executeScript('return { acks: window.__acks, ended: window.__opEnded, error: window.__opError };');
  } catch { /* the page is busy: nothing more is counted */ }
  await app.kill();
  return seen;
}

/** Runs |code| to its end, without a kill; returns { acks, ms }. */
export async function runWhole(app, code, input) {
  const t0 = Date.now();
  const acks = await run(app.driver, `window.__acks = []; const input = args[0]; await (async () => { ${code} })(); return window.__acks;`, input ?? null);
  return { acks, ms: Date.now() - t0 };
}
