// Shared helpers, the router and the start-up task. Every other script calls
// these by name.

// ---- Text into markup ------------------------------------------------------

// Safe for element text and for double-quoted attribute values.
function esc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// Safe inside a single-quoted string literal of an inline handler; the
// attribute is then esc-escaped as well. Line breaks are escaped too, since
// a raw one would end the literal.
function qesc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n').replace(/\r/g, '\\r');
}

// Replaces a region's markup, unless it already holds exactly that markup
// (every redraw of an unchanged region would otherwise cost a layout and a
// paint). Focus inside the region stays on the control in the same place.
const _FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]';

// A control named by its action and arguments, to be found again after a redraw.
const _controlKey = (e) => (e.hasAttribute('data-action')
  ? e.getAttribute('data-action') + '\u0000' + (e.getAttribute('data-args') ?? e.getAttribute('data-arg') ?? '') : null);

function setHTML(el, html) {
  if (!el || el.__html === html) return;
  const active = document.activeElement;
  const inside = active && active !== el && el.contains(active);
  const at = inside ? [...el.querySelectorAll(_FOCUSABLE)].indexOf(active) : -1;
  const key = inside ? _controlKey(active) : null;
  el.innerHTML = html;
  el.__html = html;
  if (at >= 0) {
    // The same control if it is still there (a tagged chip moves to the
    // front of its palette), else the one in the same place.
    const all = [...el.querySelectorAll(_FOCUSABLE)];
    const again = (key !== null && all.find((e) => _controlKey(e) === key)) || all[at];
    if (again) again.focus({ preventScroll: true });
  }
}

// ---- Identifiers and dates -------------------------------------------------

function uid() {
  if (window.crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  let hex = '';
  for (let i = 0; i < 12; i++) hex += Math.floor(Math.random() * 16).toString(16);
  return 'id' + Date.now() + hex;
}

// A local calendar date as YYYY-MM-DD: the day the person lives in, not
// the day in UTC.
function localISODate(date) {
  return String(date.getFullYear()).padStart(4, '0') + '-' + String(date.getMonth() + 1).padStart(2, '0') + '-' +
    String(date.getDate()).padStart(2, '0');
}

// Today, on the person's own calendar.
function todayISO() {
  return localISODate(new Date());
}

const _fmtDateFormat = new Intl.DateTimeFormat('es-ES', { weekday: 'long', day: 'numeric', month: 'long' });

// "2024-05-01" → "miércoles, 1 de mayo"
function fmtDate(iso) {
  if (iso === undefined || iso === null || iso === '') return iso;
  const [y, m, d] = String(iso).split('-').map(Number);
  const date = new Date(y, m - 1, d);
  if (Number.isNaN(date.getTime())) return String(iso);
  return _fmtDateFormat.format(date);
}

// ---- Collections -----------------------------------------------------------

const _collator = new Intl.Collator();

// Newest night first; dreams of one night by identifier, descending. Keys
// made only of digits, lower-case letters and hyphens (dates and UUIDs)
// collate exactly as their code units do, so those skip the collator.
// The order is kept between calls and mended as single dreams change, so a
// save in a large diary does not sort it all again. Keys are made when
// compared, not kept: a diary of a lifetime would hold them all.
const _order = { list: null, version: -1, sorted: null, plain: true };
const _PLAIN_KEY = /^[-0-9a-z]*$/;
const _sortKey = (d) => String(d.date ?? '') + String(d.id ?? '');
const _byKeyDesc = (plain) => (plain ? (a, b) => (a < b ? 1 : a > b ? -1 : 0) : (a, b) => _collator.compare(b, a));

function _sortAll() {
  let plain = true;
  const keyed = dreams.map((d) => {
    const k = _sortKey(d);
    if (plain && !_PLAIN_KEY.test(k)) plain = false;
    return [k, d];
  });
  const cmp = _byKeyDesc(plain);
  keyed.sort((a, b) => cmp(a[0], b[0]));
  Object.assign(_order, { list: dreams, version: dreamsVersion, sorted: keyed.map((p) => p[1]), plain });
}

// Where |key| belongs in the sorted list: after every key that sorts before
// it or equal, so equal keys keep their order.
function _orderSlot(key) {
  const cmp = _byKeyDesc(_order.plain);
  let lo = 0;
  let hi = _order.sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cmp(_sortKey(_order.sorted[mid]), key) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

listenToDreams((touched, removed) => {
  const o = _order;
  if (!o.sorted || o.list !== dreams || o.version !== dreamsVersion - 1 || !touched ||
      touched.length + removed.length > 200) {
    o.sorted = null;
    return;
  }
  // A changed dream is found where it was by itself, whatever its key is now.
  for (const d of [...removed, ...touched]) {
    const at = o.sorted.indexOf(d);
    if (at >= 0) o.sorted.splice(at, 1);
  }
  const gone = new Set(removed);
  for (const d of touched) {
    if (gone.has(d)) continue;
    const k = _sortKey(d);
    if (o.plain && !_PLAIN_KEY.test(k)) { o.sorted = null; return; }
    o.sorted.splice(_orderSlot(k), 0, d);
  }
  o.version = dreamsVersion;
});

// The sorted list itself, not a copy: for readers that only look.
function _sortedView() {
  const o = _order;
  if (!o.sorted || o.list !== dreams || o.version !== dreamsVersion || o.sorted.length !== dreams.length) _sortAll();
  return _order.sorted;
}

function _orderPlain() {
  _sortedView();
  return _order.plain;
}

// Takes |sorted| (every dream of the list, newest first) as the order.
function _installOrder(sorted, plain) {
  Object.assign(_order, { list: dreams, version: dreamsVersion, sorted, plain });
}

// Two newest-first lists as one; |keys| are those of |b|, in its order.
function _mergeOrder(a, b, keys) {
  const out = new Array(a.length + b.length);
  let i = 0;
  let j = 0;
  let o = 0;
  let ka = i < a.length ? _sortKey(a[0]) : '';
  while (i < a.length && j < b.length) {
    if (ka >= keys[j]) { out[o++] = a[i++]; if (i < a.length) ka = _sortKey(a[i]); }
    else out[o++] = b[j++];
  }
  while (i < a.length) out[o++] = a[i++];
  while (j < b.length) out[o++] = b[j++];
  return out;
}

function sortedDreams() {
  return _sortedView().slice();
}

function t5(key) {
  return TIPOS5.find((t) => t.key === key);
}

function _sameName(a, b) {
  return String(a ?? '').toLowerCase() === String(b ?? '').toLowerCase();
}

function findSym(name) {
  return symbols.find((s) => _sameName(s.name, name));
}

function findPerson(name) {
  return people.find((p) => _sameName(p.name, name));
}

// Adds a symbol, or gives an existing one (any letter case) a new note. The
// caller stores the library.
function upsertSymbol(name, note, source) {
  const n = String(name ?? '').trim();
  if (!n) return;
  const existing = findSym(n);
  if (existing) {
    if (note) existing.evoc = note;
    return;
  }
  symbols.push({ name: n, evoc: note || '', source: source || 'custom' });
}

function vibrate(pattern) {
  try {
    if (cfg && cfg.sound && navigator.vibrate) navigator.vibrate(pattern);
  } catch (e) { /* no vibration here */ }
}

// ---- Router ----------------------------------------------------------------

// Calls a render entry point of another module once that module exists.
function _call(name, ...args) {
  const fn = window[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}

function go(id) {
  document.querySelectorAll('.screen').forEach((s) => s.classList.toggle('active', s.id === id));
  document.querySelectorAll('.tnav-btn').forEach((b) =>
    b.setAttribute('aria-current', b.dataset.screen === id ? 'true' : 'false'));
  switch (id) {
    case 'hoy': _call('renderHoy'); break;
    case 'diario': _call('setDiaryMode', typeof diaryMode === 'undefined' ? 'list' : diaryMode); break;
    case 'audios': _call('renderAudios'); break;
    case 'ensenanzas': _call('renderEnsenanzas'); break;
    case 'ajustes': _call('renderAjustes'); break;
    case 'diccionario': _call('renderDictSearch'); break;
  }
}

// ---- A profile locked ------------------------------------------------------
//
// Every view lets go of what it drew from the diary and of what it keeps to
// draw it again quickly; each is drawn anew once the diary is open again.

const _FORGETTERS = ['forgetDiaryViews', 'forgetSymbolPages', 'forgetSuggestions', 'forgetDictionaryNotes',
  'forgetSettingsLists', 'cancelImport', 'removeBook'];

function forgetShownDiary() {
  for (const name of _FORGETTERS) {
    try {
      _call(name);
    } catch (e) {
      console.error('Al bloquear, ' + name + ':', e);
    }
  }
  Object.assign(_order, { list: null, version: -1, sorted: null, plain: true });
  // Every region keeps the markup it was last drawn with: none survives.
  for (const el of document.querySelectorAll('*')) if (el.__html) el.__html = null;
}

// ---- Start-up --------------------------------------------------------------

// Each step waits for the one before; a step that fails is logged and the
// rest still run, so one broken view never leaves the diary unloaded.
const startup = (async () => {
  // Today does not need the dictionary: it is read meanwhile, and a
  // dictionary screen already open is drawn again once it is in.
  const dictionary = Promise.resolve().then(() => _call('loadBaseDict')).then(() => {
    if (document.getElementById('diccionario')?.classList.contains('active')) _call('renderDictSearch');
  }).catch((e) => console.error('Arranque, loadBaseDict:', e));
  for (const step of ['load', 'renderHoy', 'renderSidebar']) {
    try {
      await _call(step);
    } catch (e) {
      console.error('Arranque, ' + step + ':', e);
    }
    if (step === 'renderHoy') performance.mark('velune-today');
  }
  await dictionary;
  performance.mark('velune-started');
  whenWhole().then(() => performance.mark('velune-whole'));
})();

document.addEventListener('DOMContentLoaded', () => {
  // The teachings screen fills its side panel once it is on screen.
  const route = go;
  go = function (id) {
    route(id);
    if (id === 'ensenanzas') {
      setTimeout(() => {
        _call('renderEnsenanzasSidebar');
        _call('renderEnsenanzas');
      }, 80);
    }
  };
  setTimeout(() => _call('renderTopbarProfile'), 200);
  setTimeout(() => _call('initSidebarCal'), 400);
});

window.addEventListener('load', () => {
  // Offline use needs no worker: everything is served by the program. The
  // attempt is refused and that is fine.
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
});
