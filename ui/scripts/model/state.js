// The active profile and its five collections: the state every view reads
// and every change goes through.

let activeProfile = 'default';
let dreams = [];
let symbols = [];
let people = [];
let reference = [];
let cfg = defaultCfg();

function defaultCfg() {
  return { sound: false, trackUrls: {}, links: {} };
}

// Views keep what they derive from the dreams (order, searchable text,
// counts) and hear of every change: the dream objects added or edited and
// those removed, or null when the whole list was replaced.
let dreamsVersion = 0;
const _dreamListeners = [];

function listenToDreams(fn) {
  _dreamListeners.push(fn);
}

function dreamsChanged(touched, removed) {
  dreamsVersion++;
  for (const fn of _dreamListeners) {
    try { fn(touched, removed); } catch (e) { console.error('Vista de los sueños:', e); }
  }
}

// The storage draws nothing: it says what happened to the profile in memory
// (|what| names the moment: app.js draws each), and a listener may answer
// with a promise the storage waits for. Listeners are added as the later
// scripts load.
const _profileListeners = [];

function listenToProfile(fn) {
  _profileListeners.push(fn);
}

// The listeners' answers, one each (undefined when one failed).
function profileChanged(what, profile = activeProfile, detail = null) {
  return _profileListeners.map((fn) => {
    try {
      return fn(what, profile, detail);
    } catch (e) {
      console.error('Tras ' + what + ' del perfil:', e);
      return undefined;
    }
  });
}
