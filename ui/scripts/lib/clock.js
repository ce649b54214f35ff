// The page's clock: every wait a person could notice (a backup after the
// last change, a mark that clears, the lock after idle minutes) goes through
// it, so that the automation build's tests can move time on instead of
// waiting for it. In normal use it is the browser's own timers.
//
// Zero-delay turns, used only to yield, stay on the browser's setTimeout.

const pageClock = (() => {
  const clock = {
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    // Work done while the page is idle, |timeout| ms at the latest; where the
    // browser has no idle callbacks, after |fallback| ms. That fallback only
    // yields, so it stays a browser timer even when the clock is held.
    idle: (fn, { timeout = 1000, fallback = 0 } = {}) => (window.requestIdleCallback
      ? window.requestIdleCallback(fn, { timeout })
      : window.setTimeout(fn, fallback)),
  };

  // automation-only {
  // Tests take the clock over with hold(): from then on no timer of the
  // clock fires by itself and now() moves only by advance(), which runs
  // every timer due within the span in the order they fall due (and those
  // they schedule within it). It does not wait for what a timer starts:
  // that may itself wait for something the test holds. release() hands the
  // remaining timers back to real time. advance() on a clock not held holds
  // it only meanwhile.
  const timers = new Map();
  let nextId = 1;
  let held = false;
  let heldAt = 0;
  let offset = 0;
  let idleCount = 0;
  let idleWaiters = [];
  const realNow = () => Date.now() + offset;
  const fire = (id) => {
    const t = timers.get(id);
    if (!t) return undefined;
    timers.delete(id);
    return t.fn();
  };
  const arm = (id, t) => { t.real = window.setTimeout(() => fire(id), Math.max(0, t.due - realNow())); };
  clock.now = () => (held ? heldAt : realNow());
  clock.setTimeout = (fn, ms) => {
    const id = nextId++;
    const t = { fn, due: clock.now() + Math.max(0, Number(ms) || 0), order: id, real: null };
    timers.set(id, t);
    if (!held) arm(id, t);
    return id;
  };
  clock.clearTimeout = (id) => {
    const t = timers.get(id);
    if (!t) return;
    window.clearTimeout(t.real);
    timers.delete(id);
  };
  clock.hold = () => {
    if (held) return;
    heldAt = realNow();
    held = true;
    for (const t of timers.values()) window.clearTimeout(t.real);
  };
  clock.release = () => {
    if (!held) return;
    offset += heldAt - realNow();
    held = false;
    for (const [id, t] of timers) arm(id, t);
  };
  clock.advance = async (ms) => {
    const wasHeld = held;
    clock.hold();
    const end = heldAt + Math.max(0, Number(ms) || 0);
    let failure = null;
    for (;;) {
      let next = null;
      for (const [id, t] of timers) {
        if (t.due <= end && (!next || t.due < next[1].due || (t.due === next[1].due && t.order < next[1].order))) next = [id, t];
      }
      if (!next) break;
      heldAt = Math.max(heldAt, next[1].due);
      try {
        fire(next[0]);
      } catch (e) {
        failure ??= e;
      }
    }
    heldAt = end;
    if (!wasHeld) clock.release();
    if (failure) throw failure;
  };
  // What is scheduled: each timer's name and the ms left, soonest first.
  clock.pending = () => [...timers.values()].sort((a, b) => a.due - b.due || a.order - b.order)
    .map((t) => ({ name: t.fn.name, in: t.due - clock.now() }));
  clock.isHeld = () => held;
  const idle = clock.idle;
  clock.idle = (fn, options) => {
    idleCount++;
    return idle((deadline) => {
      try { return fn(deadline); } finally {
        idleCount--;
        // A step that scheduled the next keeps the count up; otherwise the
        // work has ended once this turn's follow-ups have run.
        if (idleCount === 0) {
          window.setTimeout(() => {
            if (idleCount !== 0) return;
            const waiting = idleWaiters;
            idleWaiters = [];
            waiting.forEach((r) => r());
          }, 0);
        }
      }
    }, options);
  };
  // Resolves once no idle work is scheduled.
  clock.whenIdle = () => (idleCount === 0 ? Promise.resolve() : new Promise((r) => idleWaiters.push(r)));
  // automation-only }
  return clock;
})();
