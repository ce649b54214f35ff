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

// Earlier versions kept a last copy in Web Storage as the window closed.
// Nothing is written there any more (its files are never scrubbed, so a
// passphrase set later could not take the words back); a copy found is
// moved into the database, sealed with the profile, and only then removed.
// The window now waits for the database write before it closes.
const _closingKey = (profile) => 'velune_draft_' + profile;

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

// Moves a copy left in Web Storage by an earlier version into the database
// (when it is the newer one), then removes it.
function adoptClosingDraft(profile) {
  return _queueDraft(async () => {
    let closing = null;
    try { closing = _asRecord(localStorage.getItem(_closingKey(profile))); } catch (e) { return; }
    if (!closing) { _forgetClosingCopy(profile); return; }
    let stored = null;
    try {
      const got = await storage.get(draftKey(profile));
      stored = _asRecord(got && got.value);
    } catch (e) {
      console.warn('Borrador no leído:', e);
      return;
    }
    if (!stored || !(Number(stored.at) > Number(closing.at))) await storage.set(draftKey(profile), JSON.stringify(closing));
    _forgetClosingCopy(profile);
  }).catch((e) => console.warn('Borrador anterior no movido:', e));
}

// Resolves once every draft write and delete asked so far has settled.
function draftSettled() {
  return _draftChain;
}

// The stored draft of |profile| (the later of the two copies), or null when
// there is none or it cannot be read.
function readDraft(profile) {
  adoptClosingDraft(profile);
  return _queueDraft(async () => {
    try {
      const got = await storage.get(draftKey(profile));
      return _asRecord(got && got.value);
    } catch (e) {
      console.warn('Borrador no leído:', e);
      return null;
    }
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
