// The dream being written, kept on disk per profile as the person types, so
// that a closed window, a killed program or a power cut loses at most the
// last second of it. One small record under "dj_<profile>_draft"; it is not
// one of the profile's collections (no backup, no restore, no adoption
// merge) and goes away once the dream is saved or the draft discarded.

function draftKey(profile = activeProfile) {
  return profileKey('draft', profile);
}

// Writes and deletes run one after another, in the order asked, so a
// delete asked after a write is never overtaken by it.
let _draftChain = Promise.resolve();

function _queueDraft(op) {
  const p = _draftChain.then(op);
  _draftChain = p.catch(() => {});
  return p;
}

// When the window closes there is no time left for a database write to
// finish, but a Web Storage write made then is kept: what was not yet on
// disk goes there, under a key of its own (outside the dj_ keys that are
// adopted into the database at start), and is read back with the rest.
const _closingKey = (profile) => 'velune_draft_' + profile;

function keepDraftAtClose(profile, record) {
  // Web Storage cannot be written sealed in that moment: a profile under a
  // passphrase keeps only what reached the database.
  if (profileProtected(profile)) return false;
  try {
    localStorage.setItem(_closingKey(profile), JSON.stringify(record));
    return true;
  } catch (e) {
    return false;
  }
}

function _forgetClosingCopy(profile) {
  try { localStorage.removeItem(_closingKey(profile)); } catch (e) { /* nothing was kept there */ }
}

const _asRecord = (text) => {
  try {
    const rec = text ? JSON.parse(text) : null;
    return rec && typeof rec === 'object' && !Array.isArray(rec) ? rec : null;
  } catch (e) {
    return null;
  }
};

// Resolves once every draft write and delete asked so far has settled.
function _draftSettled() {
  return _draftChain;
}

// The stored draft of |profile| (the later of the two copies), or null when
// there is none or it cannot be read.
function readDraft(profile) {
  return _queueDraft(async () => {
    let stored = null;
    try {
      const got = await storage.get(draftKey(profile));
      stored = _asRecord(got && got.value);
    } catch (e) {
      console.warn('Borrador no leído:', e);
    }
    let closing = null;
    if (profileProtected(profile)) _forgetClosingCopy(profile);
    else try { closing = _asRecord(localStorage.getItem(_closingKey(profile))); } catch (e) { /* none */ }
    if (closing && (!stored || !(Number(stored.at) > Number(closing.at)))) return closing;
    return stored;
  });
}

// Resolves true once the record is on disk, false when it could not be stored.
function writeDraft(profile, record) {
  return _queueDraft(async () => {
    try {
      await storage.set(draftKey(profile), JSON.stringify(record));
      _forgetClosingCopy(profile);
      return true;
    } catch (e) {
      console.warn('Borrador no guardado:', e);
      return false;
    }
  });
}

function dropDraft(profile) {
  _forgetClosingCopy(profile);
  return _queueDraft(async () => {
    try {
      await storage.delete(draftKey(profile));
      return true;
    } catch (e) {
      console.warn('Borrador no borrado:', e);
      return false;
    }
  });
}
