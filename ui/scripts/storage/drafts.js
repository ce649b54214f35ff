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

// The stored draft of |profile|, or null when there is none or it cannot be read.
function readDraft(profile) {
  return _queueDraft(async () => {
    try {
      const got = await storage.get(draftKey(profile));
      if (!got || !got.value) return null;
      const rec = JSON.parse(got.value);
      return rec && typeof rec === 'object' && !Array.isArray(rec) ? rec : null;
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
      return true;
    } catch (e) {
      console.warn('Borrador no guardado:', e);
      return false;
    }
  });
}

function dropDraft(profile) {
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
