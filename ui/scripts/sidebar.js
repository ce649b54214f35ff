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
