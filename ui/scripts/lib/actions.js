// How controls say what they do: in plain data attributes, never in script.
// The page runs only its own files, so one listener per kind of event reads
// the attributes and calls the page function they name.
//
//   data-action="fn"      a click (and Enter or Space on a control that is
//                         not a native button or link) calls fn
//   data-input="fn"       every input event of a field calls fn
//   data-change="fn"      its change event
//   data-enter="fn"       Enter in a field (not Shift+Enter, not while an
//                         input method is composing); the key is consumed
//   data-escape="fn"      Escape inside the element
//   data-args='[…]'       the arguments, a JSON array; built with argsAttr()
//   data-arg="…"          one text argument (escaped with esc() like any text)
//   data-pass="event"     the event is passed after the arguments; "el" the
//                         element, "value" its value
//   data-self             only when the event happened on the element itself,
//                         not on something inside it (an overlay's backdrop)
//
// A link that names an action does not also follow its address.
//
// Only the page's own controls act. A name must be on the list below, and
// nothing inside editable text or inside a region marked data-stored (where
// a dream or a note is shown) is read as a control: the search goes on from
// the edge of that region, so the card or the editor around it still works.
// A stored body is cleaned of these attributes too (sanitizeBody); this is
// the second line, for whatever reaches the page some other way.

// The attribute text for |args|: data-args="…" ready to put in markup.
function argsAttr(...args) {
  return 'data-args="' + esc(JSON.stringify(args)) + '"';
}

// Every page function a control may name, and nothing else. A control drawn
// with a name that is not here does nothing (and says so in the console).
const ACTION_NAMES = Object.freeze([
  // Today and the editor
  'addPersonFromInput', 'addSuggestion', 'addSymFromInput', 'deleteEntry', 'discardDraft', 'dismissSuggestion',
  'execCmd', 'fmtSize', 'newEntry', 'openEditor', 'renderPalette', 'renderPersonPalette', 'runOffer', 'saveEntry',
  'setClar', 'setImp', 'setLuc', 'setPolo', 'setTipo5', 'showInDiary', 'showTonightInDiary', 'toggleDraftPerson', 'toggleDraftSym', 'toggleNat',
  'toggleOnirico',
  // The diary, its filters, faros, symbol pages and patterns
  'clearFilter', 'closeSymbolPage', 'filterByNature', 'filterByPerson', 'filterBySym', 'filterByTipo5',
  'moreSymbolCards', 'openSymbolPage', 'renderDiario', 'setDiarioHub', 'setDiaryMode', 'toggleFilter',
  'writeSymbolMeaning',
  // The sidebar and its calendar
  'sbNextMonth', 'sbNextYear', 'sbPrevMonth', 'sbPrevYear', 'sbSelectDay', 'sbToday', 'sbWriteNight',
  // The dictionary
  'closeRef', 'editRef', 'openRef', 'renderDictSearch', 'saveRefEntry',
  // Teachings, the book chapters and the night intention
  '_openLevelCard', 'guardarIntencion', 'marcarIntencion', 'openChapterInLevel', 'openContent', 'openTrotalunaLevel',
  'renderEnsenanzas', 'setEnsLevel', 'setEnsTab',
  // Audios
  'setTrackUrl', 'toggleTrack',
  // Settings: look, libraries, notes, profiles, data
  'addLibFromInput', 'addPeopleLib', 'chooseDictFile', 'createProfileFromInput', 'deleteActiveProfile',
  'exportData', 'importDict', 'importDictPaste', 'openRestorePicker', 'removeLib', 'removePeopleLib', 'restoreData',
  'setAppScale', 'setAppTheme', 'switchProfile', 'wipeData',
  // Backups
  'restoreFromBackupFile', 'showBackupStatus', 'startBackupsAfresh',
  // Carrying dreams out and in
  'cancelImport', 'chooseImportFiles', 'confirmImport', 'exportBookFromForm', 'exportMarkdown', 'importFiles',
  'setImportOrder', 'setImportUndated',
  // The passphrase, the lock screen and encrypted copies
  'cancelBackupSecret', 'closeLockForm', 'closeRecoveryKey', 'deletePlainBackups', 'lockProfile', 'openLockForm',
  'saveRecoveryKeyFile', 'setLockIdleFromSelect', 'skipNewAfterRecovery', 'submitBackupSecret',
  'submitChangePassphrase', 'submitNewAfterRecovery', 'submitProtect', 'submitRemovePassphrase', 'submitUnlock',
  'toggleSecretShown', 'toggleUnlockWithRecovery',
  // Syncing with the other computers, and a dream edited on two of them
  'addSyncFolderToSyncthing', 'chooseSyncFolder', 'chooseSyncVersion', 'closeSyncConflict', 'openSyncConflict',
  'refreshSyncthing', 'saveSyncLabelFromInput', 'shareSyncFolderFromInput', 'showSyncConflicts', 'stopSyncing',
  'syncNowFromCard',
  // The frame: navigation, the profile menu, the legal documents
  'cerrarLegal', 'go', 'mostrarLegal', 'promptNewProfileTopbar', 'switchProfileAndClose', 'toggleProfileDropdown',
]);

const Actions = (() => {
  const BUTTONLIKE = /^(BUTTON|A|INPUT|SELECT|TEXTAREA|SUMMARY)$/;
  // Held here, out of reach: freezing a Set does not stop its add().
  const allowed = new Set(ACTION_NAMES);
  // Regions whose inside is text, never controls.
  const CONTENT = '[data-stored], [contenteditable]:not([contenteditable="false" i])';

  function argumentsOf(el, ev) {
    let args = [];
    if (el.hasAttribute('data-args')) {
      try {
        const parsed = JSON.parse(el.getAttribute('data-args'));
        if (Array.isArray(parsed)) args = parsed;
      } catch (e) {
        console.warn('Argumentos no válidos en un control:', e);
        return null;
      }
    } else if (el.hasAttribute('data-arg')) {
      args = [el.getAttribute('data-arg')];
    }
    const pass = el.getAttribute('data-pass');
    if (pass === 'event') args.push(ev);
    else if (pass === 'el') args.push(el);
    else if (pass === 'value') args.push(el.value);
    return args;
  }

  function call(name, el, ev) {
    if (!allowed.has(name)) {
      console.warn('Acción no permitida:', name);
      return;
    }
    const fn = window[name];
    if (typeof fn !== 'function') {
      console.warn('Acción desconocida:', name);
      return;
    }
    const args = argumentsOf(el, ev);
    if (!args) return;
    try {
      const r = fn(...args);
      if (r && typeof r.catch === 'function') r.catch((e) => console.error(name + ':', e));
    } catch (e) {
      console.error(name + ':', e);
    }
  }

  // Where the search for a control begins: |node|, or, when it lies in
  // editable text or in stored content, the element around that region.
  function pageStart(node) {
    let el = node instanceof Element ? node : node && node.parentElement;
    while (el) {
      const region = el.closest(CONTENT);
      if (region) el = region.parentElement;
      // Editable by other means than the attribute (design mode, a style).
      else if (el.isContentEditable) el = el.parentElement;
      else break;
    }
    return el;
  }

  // The nearest element, from the event's target up, that names an action
  // for |attr|.
  function owner(ev, attr) {
    const start = pageStart(ev.target);
    const el = start && start.closest('[' + attr + ']');
    if (!el) return null;
    if (el.hasAttribute('data-self') && ev.target !== el) return null;
    if (el.disabled || el.getAttribute('aria-disabled') === 'true') return null;
    return el;
  }

  function onClick(ev) {
    const el = owner(ev, 'data-action');
    if (!el) return;
    if (el.tagName === 'A') ev.preventDefault();
    call(el.getAttribute('data-action'), el, ev);
  }

  function onKeydown(ev) {
    if (ev.isComposing || ev.defaultPrevented) return;
    if (ev.key === 'Enter' && !ev.shiftKey) {
      const el = owner(ev, 'data-enter');
      if (el) {
        ev.preventDefault();
        call(el.getAttribute('data-enter'), el, ev);
        return;
      }
    }
    if (ev.key === 'Escape') {
      const el = owner(ev, 'data-escape');
      if (el) {
        call(el.getAttribute('data-escape'), el, ev);
        return;
      }
    }
    // A card or a row drawn as a button answers the keys a button does.
    if (ev.key === 'Enter' || ev.key === ' ') {
      const el = owner(ev, 'data-action');
      if (el && el === ev.target && !BUTTONLIKE.test(el.tagName)) {
        ev.preventDefault();
        el.click();
      }
    }
  }

  function onField(attr) {
    return (ev) => {
      const el = owner(ev, attr);
      if (el) call(el.getAttribute(attr), el, ev);
    };
  }

  document.addEventListener('click', onClick);
  document.addEventListener('keydown', onKeydown);
  // Caught on the way down: an input or change event sent to a field
  // without bubbling still reaches the action the field names.
  document.addEventListener('input', onField('data-input'), true);
  document.addEventListener('change', onField('data-change'), true);

  return {
    call,
    // Whether |name| may be named by a control.
    allows: (name) => allowed.has(name),
    // Whether |node| lies in editable text or stored content.
    inContent: (node) => pageStart(node) !== (node instanceof Element ? node : node && node.parentElement),
  };
})();
