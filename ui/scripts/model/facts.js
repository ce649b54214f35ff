// What the views derive from each dream (its searchable text, what the
// symbol and pattern pages count), kept in one place: one record per dream
// object, each kind of facts made when first asked for and forgotten when
// the dream changes; and one idle scheduler, which makes ahead of time what
// the views will ask for in a large diary and runs their other idle work.

// ---- Idle work ---------------------------------------------------------------

// A callback once the page is idle, or within a second in any case.
const idleCall = (fn) => pageClock.idle(fn, { timeout: 1000 });

// Whether an idle callback given |deadline| may go on: 8 ms at most, since
// an idle period may last 50 ms and a save or a key pressed meanwhile would
// wait for all of it.
function idleSlice(deadline) {
  const until = performance.now() + 8;
  return () => performance.now() < until && (!deadline || deadline.didTimeout || deadline.timeRemaining() > 1);
}

// Work done a slice at a time while the page is idle: |step(more)| works
// while more() and says whether it is done. Each task has its own slice in
// every idle period, as if each had asked for the idle time itself.
let _idleTasks = [];
let _idleTurn = false;

function idleTask(step) {
  _idleTasks.push(step);
  if (_idleTurn) return;
  _idleTurn = true;
  const turn = (deadline) => {
    const tasks = _idleTasks;
    _idleTasks = [];
    const left = [];
    for (const task of tasks) {
      let done = true;
      try {
        done = task(idleSlice(deadline)) !== false;
      } catch (e) {
        console.error('Trabajo en reposo:', e);
      }
      if (!done) left.push(task);
    }
    // Tasks added meanwhile come after those still under way.
    _idleTasks = left.concat(_idleTasks);
    if (_idleTasks.length) idleCall(turn);
    else _idleTurn = false;
  };
  idleCall(turn);
}

// ---- Facts of a dream --------------------------------------------------------

const _factKinds = new Map(); // kind → { make, ahead }
let _factsOf = new WeakMap(); // dream → { kind → its facts }

// A kind of facts: |make(d)| makes those of dream d from the dream alone.
// |ahead|: made for every dream while the page is idle, after the diary is
// read or replaced. Kinds are named as the views load, before any dream is.
function dreamFactKind(kind, make, { ahead = false } = {}) {
  _factKinds.set(kind, { make, ahead });
}

function dreamFact(d, kind) {
  if (!d || typeof d !== 'object') return _factKinds.get(kind).make(d);
  let f = _factsOf.get(d);
  if (!f) {
    f = {};
    _factsOf.set(d, f);
  }
  let v = f[kind];
  if (v === undefined) v = f[kind] = _factKinds.get(kind).make(d);
  return v;
}

listenToDreams((touched, removed) => {
  if (!touched) _factsOf = new WeakMap();
  else {
    for (const d of touched) _factsOf.delete(d);
    for (const d of removed) _factsOf.delete(d);
  }
  // Only a diary read, replaced or grown by many needs the pass: a save
  // forgets the facts of the dreams it touched, made again when first asked
  // for, and a pass over a large diary after every save held the page up.
  if (!touched || touched.length > 200) _prepareFacts();
});

// Makes the facts of the kinds made ahead for the dreams that lack them.
let _preparing = false;

function _prepareFacts() {
  if (_preparing) return;
  const kinds = [..._factKinds].filter(([, k]) => k.ahead).map(([kind]) => kind);
  if (!kinds.length) return;
  _preparing = true;
  let at = 0;
  idleTask((more) => {
    const list = dreams;
    while (at < list.length && more()) {
      const d = list[at++];
      for (const kind of kinds) dreamFact(d, kind);
    }
    if (at < dreams.length) return false;
    _preparing = false;
    return true;
  });
}

// A profile locked: nothing made of its dreams is kept.
function forgetDreamFacts() {
  _factsOf = new WeakMap();
}
