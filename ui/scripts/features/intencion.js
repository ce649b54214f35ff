// Teachings add-ons: the night intention, its banner in the editor and its
// card in the teachings panel.
//
// An intention is chosen before sleep and marked on waking; it is kept in
// Web Storage under the local date on which it was chosen, shared by the
// profiles. Earlier versions keyed it by the UTC date; those keys are still
// found. A profile under a passphrase keeps its intentions apart, sealed
// with the rest of its data ("dj_<profile>_intenciones", a JSON object by
// date), read when it is opened and dropped when it locks: Web Storage is
// never scrubbed, so nothing of such a profile is written there.

const INTENCION_PREFIX = 'velune_intencion_';
const _INTENCION_DATE = /^\d{4}-\d{2}-\d{2}$/;

// The local calendar date a number of days before today.
function _localDaysAgo(n) {
  const d = new Date();
  d.setDate(d.getDate() - n);
  return localISODate(d);
}

const _utcDaysAgo = (n) => new Date(Date.now() - n * 86400000).toISOString().slice(0, 10);

const _asIntencion = (r) => (r && typeof r === 'object' && typeof r.texto === 'string' ? r : null);

// The open protected profile's intentions: { profile, byDate }.
let _ownIntenciones = null;

const _intencionesKey = (profile) => profileKey('intenciones', profile);

// Whether the active profile's intentions are its own, sealed ones.
function _sealedIntenciones() {
  return profileProtected(activeProfile);
}

function _sharedIntencionDates() {
  const out = [];
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k && k.startsWith(INTENCION_PREFIX) && _INTENCION_DATE.test(k.slice(INTENCION_PREFIX.length))) out.push(k.slice(INTENCION_PREFIX.length));
    }
  } catch (e) { /* none to be read */ }
  return out;
}

function _readSharedIntencion(date) {
  try {
    const text = localStorage.getItem(INTENCION_PREFIX + date);
    return text ? _asIntencion(JSON.parse(text)) : null;
  } catch (e) {
    return null;
  }
}

function _readIntencion(date) {
  if (!_sealedIntenciones()) return _readSharedIntencion(date);
  const own = _ownIntenciones && _ownIntenciones.profile === activeProfile ? _ownIntenciones.byDate : null;
  return own ? _asIntencion(own[date]) : null;
}

// Every intention of the active profile: [date, record].
function intencionEntries() {
  if (!_sealedIntenciones()) return _sharedIntencionDates().map((d) => [d, _readSharedIntencion(d)]).filter(([, r]) => r);
  const own = _ownIntenciones && _ownIntenciones.profile === activeProfile ? _ownIntenciones.byDate : {};
  return Object.entries(own).filter(([d, r]) => _INTENCION_DATE.test(d) && _asIntencion(r));
}

// Stores one intention where the active profile keeps them; true once kept.
async function _writeIntencion(date, record) {
  if (!_sealedIntenciones()) {
    try {
      localStorage.setItem(INTENCION_PREFIX + date, JSON.stringify(record));
      return true;
    } catch (e) {
      return false;
    }
  }
  const profile = activeProfile;
  if (!_ownIntenciones || _ownIntenciones.profile !== profile) return false;
  const byDate = { ..._ownIntenciones.byDate, [date]: record };
  try {
    await storage.set(_intencionesKey(profile), JSON.stringify(byDate));
  } catch (e) {
    console.warn('Intención no guardada:', e);
    return false;
  }
  if (_ownIntenciones && _ownIntenciones.profile === profile) _ownIntenciones.byDate = byDate;
  return true;
}

async function _readOwnIntenciones(profile) {
  let byDate = {};
  const got = await storage.get(_intencionesKey(profile));
  if (got && got.value) {
    try {
      const parsed = JSON.parse(got.value);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) byDate = parsed;
    } catch (e) { /* unreadable: none */ }
  }
  return byDate;
}

// The shared intentions move into |profile|'s own store, and only then leave
// Web Storage.
async function _takeSharedIntenciones(profile, byDate) {
  const dates = _sharedIntencionDates();
  if (!dates.length) return byDate;
  const merged = { ...byDate };
  for (const d of dates) {
    const r = _readSharedIntencion(d);
    if (r && !merged[d]) merged[d] = r;
  }
  await storage.set(_intencionesKey(profile), JSON.stringify(merged));
  for (const d of dates) { try { localStorage.removeItem(INTENCION_PREFIX + d); } catch (e) { /* tried again */ } }
  return merged;
}

// Called as a protected profile is opened (its key is held by then).
async function loadOwnIntenciones(profile) {
  if (!profileProtected(profile)) {
    if (_ownIntenciones && _ownIntenciones.profile === profile) _ownIntenciones = null;
    return;
  }
  let byDate = await _readOwnIntenciones(profile);
  // What a move into the sealed store left behind (the program stopped
  // between the two steps) goes now.
  for (const d of _sharedIntencionDates()) {
    const r = _readSharedIntencion(d);
    if (r && byDate[d] && JSON.stringify(byDate[d]) === JSON.stringify(r)) {
      try { localStorage.removeItem(INTENCION_PREFIX + d); } catch (e) { /* tried again */ }
    }
  }
  // Left in Web Storage by an earlier version: only when no profile without
  // a passphrase could have written them.
  try {
    const others = (await getProfileList()).filter((p) => p !== profile);
    if (others.every((p) => profileProtected(p))) byDate = await _takeSharedIntenciones(profile, byDate);
  } catch (e) {
    console.warn('Intenciones anteriores no movidas:', e);
  }
  if (activeProfile === profile) _ownIntenciones = { profile, byDate };
}

// The passphrase is being set: the intentions chosen so far become the
// profile's, stored sealed in the same move as the rest of it. Resolves the
// texts to store with it.
async function intencionesToSeal(profile) {
  const byDate = { ...(await _readOwnIntenciones(profile)) };
  for (const d of _sharedIntencionDates()) {
    const r = _readSharedIntencion(d);
    if (r && !byDate[d]) byDate[d] = r;
  }
  return Object.keys(byDate).length ? [[_intencionesKey(profile), JSON.stringify(byDate)]] : [];
}

// Once they are stored sealed, they leave Web Storage.
async function intencionesSealed(profile) {
  const byDate = await _readOwnIntenciones(profile);
  for (const d of _sharedIntencionDates()) {
    if (byDate[d]) { try { localStorage.removeItem(INTENCION_PREFIX + d); } catch (e) { /* at the next opening */ } }
  }
  if (activeProfile === profile) _ownIntenciones = { profile, byDate };
}

// The passphrase was removed: the profile's intentions go back to the
// shared ones (a newer shared one of the same night stays).
async function unsealIntencionesFor(profile) {
  const byDate = await _readOwnIntenciones(profile);
  for (const [d, r] of Object.entries(byDate)) {
    if (!_INTENCION_DATE.test(d) || !_asIntencion(r) || _readSharedIntencion(d)) continue;
    try { localStorage.setItem(INTENCION_PREFIX + d, JSON.stringify(r)); } catch (e) { /* kept in the profile */ return; }
  }
  await storage.delete(_intencionesKey(profile));
  if (_ownIntenciones && _ownIntenciones.profile === profile) _ownIntenciones = null;
}

function dropOwnIntenciones() {
  _ownIntenciones = null;
}

// The intention of tonight or, on waking, of last night: the latest one
// chosen today or yesterday, by the local calendar or (for records of
// earlier versions) by UTC.
function _currentIntencionDate() {
  const dates = [...new Set([todayISO(), _utcDaysAgo(0), _localDaysAgo(1), _utcDaysAgo(1)])].sort().reverse();
  return dates.find((date) => _readIntencion(date)) || null;
}

function getIntencionActual() {
  const date = _currentIntencionDate();
  return date ? _readIntencion(date) : null;
}

async function guardarIntencion(texto) {
  const fecha = todayISO();
  const stored = await _writeIntencion(fecha, { fecha, texto, estado: null });
  // Only an intention that was kept is announced as kept.
  alert(stored ? 'Intención guardada para esta noche: ' + texto
    : 'No se ha podido guardar la intención en este dispositivo. Inténtalo de nuevo en un momento.');
  renderSidebarIntenciones();
}

async function marcarIntencion(estado) {
  const date = _currentIntencionDate();
  const current = date && _readIntencion(date);
  // The banner shows what is stored.
  if (current) await _writeIntencion(date, { ...current, estado });
  renderIntencionBanner();
  renderSidebarIntenciones();
}

const _ESTADO = {
  ok: ['ok', '✓ Logrado'],
  fail: ['fail', '○ No se logró'],
};

function renderIntencionBanner() {
  const slot = document.getElementById('intencion-banner-slot');
  if (!slot) return;
  const i = getIntencionActual();
  if (!i) {
    setHTML(slot, '');
    return;
  }
  const state = _ESTADO[i.estado];
  setHTML(slot, '<div class="intencion-banner"><span class="intencion-moon" aria-hidden="true">🌙</span>' +
    '<div class="intencion-main"><div class="intencion-title">Anoche tu intención era:</div>' +
    '<div class="intencion-text">' + esc(i.texto) +
    '<span class="intencion-state ' + (state ? state[0] : 'pending') + '">' + (state ? state[1] : '¿Lo lograste?') + '</span></div></div>' +
    '<button type="button" class="intencion-btn ok" title="Lo logré" aria-label="Lo logré" data-action="marcarIntencion" data-arg="ok">✓</button>' +
    '<button type="button" class="intencion-btn fail" title="No se logró" aria-label="No se logró" data-action="marcarIntencion" data-arg="fail">○</button>' +
    '</div>');
}

function renderSidebarIntenciones() {
  const box = document.getElementById('ens-sidebar-intenciones');
  if (!box) return;
  const i = getIntencionActual();
  if (!i) {
    setHTML(box, '<p class="ens-tonight-hint">Selecciona un ejercicio en <strong>Trabajando en los sueños</strong> (Nivel II, dentro de Trotaluna) para practicarlo esta noche.</p>');
    return;
  }
  const state = _ESTADO[i.estado];
  setHTML(box, '<div class="ens-tonight-card"><div class="ens-tonight-label">Intención de hoy</div>' +
    '<div class="ens-tonight-text">' + esc(i.texto) + '</div>' +
    '<div class="ens-tonight-state">' + (state ? state[1] : 'Pendiente de mañana') + '</div></div>');
}

// Opening a dream in the editor brings the banner up to date, 100 ms later.
(() => {
  const open = openEditor;
  openEditor = function (id) {
    const out = open(id);
    pageClock.setTimeout(renderIntencionBanner, 100);
    return out;
  };
})();

// And so does every drawing of Today: a person who wakes and writes a new
// dream sees last night's intention without opening an old one first.
(() => {
  const draw = renderHoy;
  renderHoy = function (...args) {
    const out = draw.apply(this, args);
    renderIntencionBanner();
    return out;
  };
})();
