// The silent backup's queue: when a backup is taken, one write at a time
// per profile. What is written, and where, is in backups.js.

let backupTimer = null;

// Any save schedules the backup; called by name, so the page can replace it.
afterEverySave(() => autoBackup());

// ---- The silent backup -----------------------------------------------------------

// Schedules the silent backup: one, 1500 ms after the last change.
function autoBackup() {
  if (!bridgeFs()) return;
  pageClock.clearTimeout(backupTimer);
  backupTimer = pageClock.setTimeout(_runBackup, 1500);
}

// Whatever was waiting is taken now, while the data in memory is still the
// active profile's: called before a switch or a restore replaces it.
function flushBackup() {
  // A diary not yet read whole has no backup to take: its change reaches
  // the files with the next backup of that profile.
  if (backupTimer === null || profileLoading || !diaryWhole()) return null;
  pageClock.clearTimeout(backupTimer);
  backupTimer = null;
  const snap = _takeBackup();
  return snap ? _enqueueBackup(snap) : null;
}

async function _runBackup() {
  backupTimer = null;
  if (!bridgeFs()) return;
  // The profile's data and the file name are taken together, after every
  // wait, never while a profile is half-loaded.
  for (;;) {
    await whenLoaded();
    const check = emptyBackupCheck(activeProfile);
    if (check) await check;
    // Never a backup of a diary half read: it would replace the whole one.
    if (!profileLoading && !diaryWhole()) await whenWhole();
    if (!profileLoading && diaryWhole()) break;
  }
  const snap = _takeBackup();
  if (snap) await _enqueueBackup(snap);
}

// A snapshot of the active profile for its backup, or null when that
// profile must not be backed up now.
function _takeBackup() {
  const profile = activeProfile;
  if (!profileReadable(profile) || backupHeld(profile) || !diaryWhole()) {
    profileChanged('backups', profile);
    return null;
  }
  return backupSnapshot();
}

// One write at a time per profile: a newer snapshot replaces one that is
// still waiting, so the last write always carries the newest data.
const backupQueue = new Map(); // profile → { running, next }

function _enqueueBackup(snap) {
  let q = backupQueue.get(snap.profile);
  if (!q) {
    q = { running: null, next: null };
    backupQueue.set(snap.profile, q);
  }
  q.next = snap;
  if (!q.running) {
    q.running = (async () => {
      try {
        while (q.next) {
          const next = q.next;
          q.next = null;
          await writeBackupFiles(next);
        }
      } finally {
        q.running = null;
      }
    })();
  }
  return q.running;
}
