// The active profile and its five collections: the state every view reads
// and every change goes through. Loaded first of the storage files.

let activeProfile = 'default';
let dreams = [];
let symbols = [];
let people = [];
let reference = [];
let cfg = defaultCfg();

function defaultCfg() {
  return { sound: false, trackUrls: {}, links: {} };
}
