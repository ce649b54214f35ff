// The sidebar: the mini-calendar, the counters, the natures and the elements;
// and the profile section of the settings screen, which every sidebar
// redraw refreshes along with the top bar's profile menu.

// Redraws the whole sidebar after any change of the dreams or the profile.
function renderSidebar() {
  for (const region of ['renderSidebarCal', 'renderSidebarContadores', 'renderSidebarTipos', 'renderSidebarElementos']) {
    _call(region);
  }
  return renderProfilesUI();
}

// ---- Counters ----------------------------------------------------------------

const _COUNTERS = [
  ['Noches', null, 'var(--bone)'],
  ['Sueños', 'sueno', 'var(--ember-ink)'],
  ['Astrales', 'astral', 'var(--aqua-ink)'],
  ['Visión', 'vision', 'var(--vision-ink)'],
];

function renderSidebarContadores() {
  const s = diaryStats();
  setHTML(document.getElementById('pano-grid'), _COUNTERS.map(([label, flag, colour]) =>
    '<div class="pano-cell" style="color:' + colour + '"><span class="pano-label">' + label + '</span>' +
    '<span class="pano-value">' + (flag ? s.flags[flag] : s.length) + '</span></div>').join(''));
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
    return '<button type="button" class="sb-link nat-' + n.key + '" onclick="filterByNature(\'' + key + '\')">' +
      '<span class="sb-dot" style="background:' + dot + ';box-shadow:0 0 7px ' + glow + '"></span>' +
      '<span class="sb-label">' + esc(n.label) + '</span><span class="sb-count">' + (count || '') + '</span></button>';
  }).join(''));
}

// A nature leads into the diary with every other filter taken off.
function filterByNature(key) {
  for (const k of Object.keys(filter)) filter[k] = _VALUE_KEYS.includes(k) ? null : false;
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
    return '<button type="button" class="sb-link el-' + t.key + '" onclick="filterByTipo5(\'' + t.key + '\')">' +
      '<span class="sb-dot" style="background:var(' + t.cvar + ');box-shadow:0 0 7px var(' + t.cvar + '-bd)"></span>' +
      '<span class="sb-label">' + esc(t.name) + ' <span class="sb-sub">· ' + esc(t.element) + '</span></span>' +
      '<span class="sb-count" style="color:var(' + t.cvar + '-ink)">' + (count || '') + '</span></button>';
  }).join(''));
}

// ---- The profile section of the settings screen ------------------------------------

const _profileName = (name) => (name === 'default' ? 'Principal' : name);

async function renderProfilesUI() {
  const list = await getProfileList();
  const box = document.getElementById('profiles-ui');
  if (box) {
    const buttons = list.map((name) => {
      const active = name === activeProfile;
      return '<button type="button" class="prof-btn' + (active ? ' active' : '') + '"' +
        ' onclick="switchProfile(\'' + esc(qesc(name)) + '\')"><span class="prof-dot"></span>' +
        '<span class="prof-name">' + esc(_profileName(name)) + '</span>' +
        (active ? '<span class="prof-tag">· activo</span>' : '') + '</button>';
    }).join('');
    const count = dreams.length;
    const html =
      '<div class="prof-list">' + buttons + '</div>' +
      '<div class="add-row">' +
        '<input id="new-profile-input" class="field" type="text" placeholder="Nombre del nuevo perfil…"' +
        ' onkeydown="if (event.key === \'Enter\') createProfile(this.value)">' +
        '<button type="button" class="btn" onclick="createProfile(document.getElementById(\'new-profile-input\').value)">Crear</button>' +
      '</div>' +
      (activeProfile !== 'default'
        ? '<button type="button" class="btn btn-danger prof-delete" onclick="deleteProfile(activeProfile)">Borrar perfil «' +
          esc(activeProfile) + '»</button>'
        : '') +
      '<p class="prof-foot">Perfil activo: <strong>' + esc(_profileName(activeProfile)) + '</strong> · ' +
        count + ' ' + (count === 1 ? 'sueño' : 'sueños') + '</p>';
    // Unchanged, the section is left as it is: a name being typed stays.
    if (box.dataset.html !== html) {
      box.innerHTML = html;
      box.dataset.html = html;
    }
  }
  await _call('renderTopbarProfile');
}
