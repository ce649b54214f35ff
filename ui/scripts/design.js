// The theme and the interface scale, shared by every profile. Run as soon as
// the page's markup is parsed, before the other scripts, so the first frame
// already has the stored look.

const UI_SCALES = { sm: 0.9, md: 1, lg: 1.12 };

function _markDesignButtons(selector, attr, value) {
  document.querySelectorAll(selector).forEach((b) => b.classList.toggle('active', b.dataset[attr] === value));
}

function setAppTheme(theme, store = true) {
  const t = theme === 'light' || theme === 'dark' ? theme : 'dark';
  document.documentElement.setAttribute('data-theme', t);
  _markDesignButtons('.design-theme-btn', 'theme', t);
  if (store) {
    try { localStorage.setItem('appTheme', t); } catch (e) { /* lasts this run only */ }
  }
}

function setAppScale(size, store = true) {
  const s = Object.prototype.hasOwnProperty.call(UI_SCALES, size) ? size : 'md';
  document.documentElement.style.setProperty('--ui-scale', String(UI_SCALES[s]));
  _markDesignButtons('.design-size-btn', 'size', s);
  if (store) {
    try { localStorage.setItem('appUiScale', s); } catch (e) { /* lasts this run only */ }
  }
}

function initAppDesign() {
  let size = null;
  let theme = null;
  try { size = localStorage.getItem('appUiScale'); } catch (e) { /* unreadable: default */ }
  try { theme = localStorage.getItem('appTheme'); } catch (e) { /* unreadable: default */ }
  setAppScale(size || 'md', false);
  setAppTheme(theme || 'dark', false);
}

initAppDesign();
