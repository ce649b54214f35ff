// The router and the start-up task: the last script, run once every other
// one has defined what it calls.

// ---- Router ----------------------------------------------------------------

function go(id) {
  document.querySelectorAll('.screen').forEach((s) => s.classList.toggle('active', s.id === id));
  document.querySelectorAll('.tnav-btn').forEach((b) =>
    b.setAttribute('aria-current', b.dataset.screen === id ? 'true' : 'false'));
  switch (id) {
    case 'hoy': renderHoy(); break;
    case 'diario': setDiaryMode(diaryMode); break;
    case 'audios': renderAudios(); break;
    case 'ensenanzas':
      loadTeachingTexts();
      renderEnsenanzas();
      // The side panel once the screen is on screen.
      pageClock.setTimeout(() => {
        renderEnsenanzasSidebar();
        renderEnsenanzas();
      }, 80);
      break;
    case 'ajustes': renderAjustes(); break;
    case 'diccionario': renderDictSearch(); break;
  }
}

// ---- A profile locked ------------------------------------------------------
//
// Every view lets go of what it drew from the diary and of what it keeps to
// draw it again quickly; each is drawn anew once the diary is open again.

function forgetShownDiary() {
  const forgetters = [forgetDreamFacts, forgetDiaryViews, forgetSymbolPages, forgetSuggestions, forgetDictionaryNotes,
    forgetSettingsLists, cancelImport, removeBook, forgetOrder];
  for (const forget of forgetters) {
    try {
      forget();
    } catch (e) {
      console.error('Al bloquear, ' + forget.name + ':', e);
    }
  }
  // Every region keeps the markup it was last drawn with: none survives.
  for (const el of document.querySelectorAll('*')) if (el.__html) el.__html = null;
}

// ---- What the storage says happened to the profile ---------------------------

listenToProfile((what, profile, detail) => {
  switch (what) {
    case 'leaving': stopTrack(); break; // its sounds are not the next one's
    case 'forget': forgetShownDiary(); break; // its texts have left memory
    case 'locking': return editorLocking(profile); // the form's text into the sealed draft
    case 'held': lockScreenForProfile(); break; // loaded as far as its lock
    case 'switched':
      lockScreenForProfile();
      showLinesOfProfile();
      offerBookPeriod().catch((e) => console.error('El periodo del libro:', e));
      renderHoy();
      renderSidebar();
      renderBackupStatus();
      go('hoy');
      break;
    case 'unlocked':
      showLinesOfProfile();
      offerBookPeriod().catch((e) => console.error('El periodo del libro:', e));
      renderHoy();
      renderSidebar();
      renderBackupStatus();
      editorUnlocked(profile);
      go('hoy');
      break;
    case 'locked':
      showLinesOfProfile();
      renderHoy();
      renderSidebar();
      go('hoy');
      break;
    case 'reread': // read at last, after a failed read
      renderHoy();
      renderSidebar();
      break;
    case 'restored':
      showLinesOfProfile();
      offerBookPeriod().catch((e) => console.error('El periodo del libro:', e));
      renderLockState();
      renderAjustes();
      go('hoy');
      renderSidebar();
      break;
    case 'backups':
      renderBackupStatus();
      notePlainCopiesAfterBackup(profile);
      break;
    case 'said': showDataLine(detail, profile); break;
    case 'lock': renderLockState(); break;
    case 'lockScreen':
      // A question about the diary that locks has nothing left to ask about.
      cancelQuestions();
      showLockScreen();
      break;
    case 'recoveryKey': showRecoveryKey(profile, detail.text, !!detail.replacing); break;
  }
  return undefined;
});

// ---- Start-up --------------------------------------------------------------

// Each step waits for the one before; a step that fails is logged and the
// rest still run, so one broken view never leaves the diary unloaded.
const startup = (async () => {
  // Today does not need the dictionary: it is read meanwhile, and a
  // dictionary screen already open is drawn again once it is in.
  const dictionary = Promise.resolve().then(() => loadBaseDict()).then(() => {
    if (document.getElementById('diccionario')?.classList.contains('active')) renderDictSearch();
  }).catch((e) => console.error('Arranque, loadBaseDict:', e));
  for (const step of [load, renderHoy, renderSidebar]) {
    try {
      await step();
    } catch (e) {
      console.error('Arranque, ' + step.name + ':', e);
    }
    if (step === renderHoy) performance.mark('velune-today');
  }
  await dictionary;
  performance.mark('velune-started');
  whenWhole().then(() => performance.mark('velune-whole'));
})();

// What waits for the start: the book's first period, the lock screen of a
// profile under a passphrase. Each on its own, so one failing stops none.
startup.then(() => {
  for (const step of [offerBookPeriod, showLockAtStart]) {
    Promise.resolve().then(step).catch((e) => console.error('Arranque, ' + step.name + ':', e));
  }
});

document.addEventListener('DOMContentLoaded', () => {
  pageClock.setTimeout(() => renderTopbarProfile(), 200);
  pageClock.setTimeout(() => initSidebarCal(), 400);
});

window.addEventListener('load', () => {
  // Offline use needs no worker: everything is served by the program. The
  // attempt is refused and that is fine.
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
});
