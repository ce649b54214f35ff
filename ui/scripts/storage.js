// Persistence and profiles: the storage wrapper, the global state of the
// active profile, loading and saving.

let activeProfile = 'default';
let dreams = [];
let symbols = [];
let people = [];
let reference = [];
let cfg = { sound: false, trackUrls: {}, links: {} };
