// The sidebar: the counters, the natures and the elements, under the
// calendar (calendario.js). Every redraw of it also refreshes the profile
// section of the settings screen (ajustes.js).

// Redraws the whole sidebar after any change of the dreams or the profile.
function renderSidebar() {
  renderSidebarCal();
  renderSidebarContadores();
  renderSidebarTipos();
  renderSidebarElementos();
  return renderProfilesUI();
}

// ---- Counters ----------------------------------------------------------------

// "Noches" counts nights (two dreams of one night are one night); the
// others, the dreams marked with that kind of experience.
const _COUNTERS = [
  ['Noches', null, 'var(--bone)', 'Noches con algún sueño anotado'],
  ['Sueños', 'sueno', 'var(--ember-ink)', 'Sueños marcados como «Sueño»'],
  ['Astrales', 'astral', 'var(--aqua-ink)', 'Sueños marcados como «Viaje astral»'],
  ['Visión', 'vision', 'var(--vision-ink)', 'Sueños marcados como «Visión»'],
];

function renderSidebarContadores() {
  const s = diaryStats();
  setHTML(document.getElementById('pano-grid'), _COUNTERS.map(([label, flag, colour, says]) =>
    '<div class="pano-cell" style="color:' + colour + '" title="' + esc(says) + '"><span class="pano-label">' + label + '</span>' +
    '<span class="pano-value">' + (flag ? s.flags[flag] : s.nights) + '</span></div>').join(''));
}

// ---- Natures -------------------------------------------------------------------

const _NATURE_LINKS = {
  karmico: ['karmicos', 'var(--rose)', 'rgba(224,146,143,.7)'],
  luminoso: ['luminosos', 'var(--ember-soft)', 'rgba(240,168,80,.7)'],
  recurrente: ['recurrentes', '#a55eea', 'rgba(165,94,234,.7)'],
  pesadilla: ['pesadillas', '#c45c5c', 'rgba(196,92,92,.7)'],
};

function renderSidebarTipos() {
  const s = diaryStats();
  setHTML(document.getElementById('sb-tipos'), NATURALEZAS.map((n) => {
    const [key, dot, glow] = _NATURE_LINKS[n.key];
    const count = s.flags[n.key];
    return '<button type="button" class="sb-link nat-' + n.key + '" data-action="filterByNature" ' + argsAttr(key) + '>' +
      '<span class="sb-dot" style="background:' + dot + ';box-shadow:0 0 7px ' + glow + '"></span>' +
      '<span class="sb-label">' + esc(n.label) + '</span><span class="sb-count">' + (count || '') + '</span></button>';
  }).join(''));
}

// A nature leads into the diary with every other filter taken off.
function filterByNature(key) {
  for (const k of Object.keys(filter)) filter[k] = VALUE_KEYS.includes(k) ? null : false;
  filter[key] = true;
  document.getElementById('search').value = '';
  diaryMode = 'list';
  go('diario');
}

// ---- Elements -------------------------------------------------------------------

function renderSidebarElementos() {
  const s = diaryStats();
  setHTML(document.getElementById('sb-elementos'), TIPOS5.map((t) => {
    const count = s.elements[t.key];
    return '<button type="button" class="sb-link el-' + t.key + '" data-action="filterByTipo5" ' + argsAttr(t.key) + '>' +
      '<span class="sb-dot" style="background:var(' + t.cvar + ');box-shadow:0 0 7px var(' + t.cvar + '-bd)"></span>' +
      '<span class="sb-label">' + esc(t.name) + ' <span class="sb-sub">· ' + esc(t.element) + '</span></span>' +
      '<span class="sb-count" style="color:var(' + t.cvar + '-ink)">' + (count || '') + '</span></button>';
  }).join(''));
}
