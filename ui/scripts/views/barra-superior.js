// The top bar's profile selector: the active profile, the others to switch
// to, and a new one.

const _profileLabel = (name) => (name === 'default' ? 'Rizovo' : name);

async function renderTopbarProfile() {
  const list = await getProfileList();
  const label = document.getElementById('tp-name');
  if (label.textContent !== _profileLabel(activeProfile)) label.textContent = _profileLabel(activeProfile);
  const items = list.map((name) => {
    const active = name === activeProfile;
    return '<button type="button" role="menuitem" class="tp-item' + (active ? ' active' : '') + '"' +
      ' data-action="switchProfileAndClose" ' + argsAttr(name) + '>' +
      '<span class="tp-item-dot"></span><span class="tp-item-name">' + esc(_profileLabel(name)) + '</span>' +
      (active ? '<span class="tp-item-tag">activo</span>' : '') + '</button>';
  });
  const html = items.join('') +
    '<div class="tp-sep" role="separator"></div>' +
    '<button type="button" role="menuitem" class="tp-item tp-new" data-action="promptNewProfileTopbar">' +
    '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true"><path d="M12 5v14M5 12h14"/></svg>' +
    '<span class="tp-item-name">Nuevo perfil…</span></button>';
  // Redrawn often (after every sidebar redraw); an unchanged list keeps its
  // buttons, so a click in progress is never lost.
  const dropdown = document.getElementById('topbar-profile-dropdown');
  if (dropdown.dataset.html !== html) {
    dropdown.innerHTML = html;
    dropdown.dataset.html = html;
  }
}

function _setProfileDropdown(open) {
  const wrap = document.getElementById('topbar-profile-wrap');
  wrap.classList.toggle('open', open);
  document.getElementById('topbar-profile-btn').setAttribute('aria-expanded', open ? 'true' : 'false');
}

function toggleProfileDropdown() {
  _setProfileDropdown(!document.getElementById('topbar-profile-wrap').classList.contains('open'));
}

async function switchProfileAndClose(name) {
  _setProfileDropdown(false);
  await switchProfile(name);
  await renderTopbarProfile();
}

async function promptNewProfileTopbar() {
  // The list closes with its entry: the question hands the focus back to
  // the profile button, which stays on screen.
  const inList = document.getElementById('topbar-profile-dropdown').contains(document.activeElement);
  _setProfileDropdown(false);
  if (inList) document.getElementById('topbar-profile-btn').focus({ preventScroll: true });
  const answer = await askText('Nombre del nuevo perfil:', { accept: 'Crear' });
  const name = answer === null ? '' : answer.trim();
  if (!name) return;
  await createProfile(name);
  await renderTopbarProfile();
}

document.addEventListener('click', (ev) => {
  const wrap = document.getElementById('topbar-profile-wrap');
  if (wrap && !wrap.contains(ev.target)) _setProfileDropdown(false);
});
