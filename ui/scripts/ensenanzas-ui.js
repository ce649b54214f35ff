// Teachings add-ons: the night intention, its banner in the editor and its
// card in the teachings panel.
//
// An intention is chosen before sleep and marked on waking; it is kept in
// Web Storage under the local date on which it was chosen, for every
// profile. Earlier versions keyed it by the UTC date; those keys are still
// found.

const INTENCION_PREFIX = 'velune_intencion_';

// The local calendar date a number of days before today.
function _localDaysAgo(n) {
  const d = new Date();
  d.setDate(d.getDate() - n);
  return localISODate(d);
}

const _utcDaysAgo = (n) => new Date(Date.now() - n * 86400000).toISOString().slice(0, 10);

function _readIntencion(date) {
  try {
    const text = localStorage.getItem(INTENCION_PREFIX + date);
    if (!text) return null;
    const r = JSON.parse(text);
    return r && typeof r === 'object' && typeof r.texto === 'string' ? r : null;
  } catch (e) {
    return null;
  }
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

function guardarIntencion(texto) {
  const fecha = todayISO();
  let stored = true;
  try {
    localStorage.setItem(INTENCION_PREFIX + fecha, JSON.stringify({ fecha, texto, estado: null }));
  } catch (e) {
    stored = false;
  }
  // Only an intention that was kept is announced as kept.
  alert(stored ? 'Intención guardada para esta noche: ' + texto
    : 'No se ha podido guardar la intención en este dispositivo. Inténtalo de nuevo en un momento.');
  renderSidebarIntenciones();
}

function marcarIntencion(estado) {
  const date = _currentIntencionDate();
  const current = date && _readIntencion(date);
  if (current) {
    try {
      localStorage.setItem(INTENCION_PREFIX + date, JSON.stringify({ ...current, estado }));
    } catch (e) { /* the banner shows what is stored */ }
  }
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
    setTimeout(renderIntencionBanner, 100);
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
