// The page's own script, last of all: the top-bar profile selector, the
// sidebar calendar, the legal documents and the handling of external links.

// ---- Top-bar profile selector ----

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
  _setProfileDropdown(false);
  const answer = prompt('Nombre del nuevo perfil:');
  const name = answer === null ? '' : answer.trim();
  if (!name) return;
  await createProfile(name);
  await renderTopbarProfile();
}

document.addEventListener('click', (ev) => {
  const wrap = document.getElementById('topbar-profile-wrap');
  if (wrap && !wrap.contains(ev.target)) _setProfileDropdown(false);
});

// ---- The sidebar calendar ----

const MONTH_SHORT = ['Ene', 'Feb', 'Mar', 'Abr', 'May', 'Jun', 'Jul', 'Ago', 'Sep', 'Oct', 'Nov', 'Dic'];
const DAY_SHORT = ['L', 'M', 'X', 'J', 'V', 'S', 'D'];
let sbYear = new Date().getFullYear();
let sbMonth = new Date().getMonth();

const _pad2 = (n) => String(n).padStart(2, '0');

function renderSidebarCal() {
  const box = document.getElementById('sidebar-cal');
  if (!box) return;
  const stats = diaryStats();
  const today = todayISO();
  const lead = (new Date(sbYear, sbMonth, 1).getDay() + 6) % 7;
  const length = new Date(sbYear, sbMonth + 1, 0).getDate();
  const cells = [];
  for (let i = 0; i < lead; i++) cells.push('<td></td>');
  for (let day = 1; day <= length; day++) {
    const iso = String(sbYear).padStart(4, '0') + '-' + _pad2(sbMonth + 1) + '-' + _pad2(day);
    const stored = stats ? stats.night(sbYear, sbMonth + 1, day) : undefined;
    const cls = (iso === today ? ' is-today' : '') + (stored !== undefined ? ' has-dream' : '');
    const label = fmtDate(iso);
    cells.push(stored !== undefined
      ? '<td><button type="button" class="cal-day' + cls + '" aria-label="' + esc(label + ', con sueños') + '"' +
        ' data-action="sbSelectDay" ' + argsAttr(stored) + '>' + day + '</button></td>'
      : '<td><span class="cal-day' + cls + '">' + day + '</span></td>');
  }
  while (cells.length % 7) cells.push('<td></td>');
  const rows = [];
  for (let i = 0; i < cells.length; i += 7) rows.push('<tr>' + cells.slice(i, i + 7).join('') + '</tr>');
  const nav = [['‹‹', 'Año anterior', 'sbPrevYear'], ['‹', 'Mes anterior', 'sbPrevMonth'], ['hoy', 'Hoy', 'sbToday'],
    ['›', 'Mes siguiente', 'sbNextMonth'], ['››', 'Año siguiente', 'sbNextYear']];
  setHTML(box,
    '<div class="cal-head"><span class="cal-title">' + MONTH_SHORT[sbMonth] + ' <span class="cal-year">' + sbYear + '</span></span>' +
    '<span class="cal-nav">' + nav.map(([glyph, tip, fn]) =>
      '<button type="button" title="' + tip + '" aria-label="' + tip + '" data-action="' + fn + '">' + glyph + '</button>').join('') + '</span></div>' +
    '<table class="cal-grid"><thead><tr>' + DAY_SHORT.map((d) => '<th scope="col">' + d + '</th>').join('') + '</tr></thead>' +
    '<tbody>' + rows.join('') + '</tbody></table>');
}

function initSidebarCal() {
  const now = new Date();
  sbYear = now.getFullYear();
  sbMonth = now.getMonth();
  renderSidebarCal();
}

function sbPrevMonth() {
  if (sbMonth === 0) { sbMonth = 11; sbYear--; } else sbMonth--;
  renderSidebarCal();
}

function sbNextMonth() {
  if (sbMonth === 11) { sbMonth = 0; sbYear++; } else sbMonth++;
  renderSidebarCal();
}

function sbPrevYear() { sbYear--; renderSidebarCal(); }
function sbNextYear() { sbYear++; renderSidebarCal(); }
function sbToday() { initSidebarCal(); }

function sbSelectDay(date) {
  filterByDay(date);
}

// ---- The legal documents ----

let _legalReturnFocus = null;

async function mostrarLegal(tipo) {
  const modal = document.getElementById('modal-legal');
  const content = document.getElementById('legal-content');
  content.innerHTML = '<p class="legal-wait">Invocando documento...</p>';
  if (!modal.classList.contains('open')) _legalReturnFocus = document.activeElement;
  modal.classList.add('open');
  document.getElementById('legal-title').textContent = 'Velune - Diario de sueños';
  modal.querySelector('.legal-close').focus();
  const file = tipo === 'condiciones' ? 'condiciones.html' : 'privacidad.html';
  try {
    const res = await fetch('./' + file);
    if (!res.ok) throw new Error('No se pudo acceder al documento.');
    content.innerHTML = await res.text();
  } catch (e) {
    content.innerHTML = '<p class="legal-error">' + esc('Error en la carga: ' + (e && e.message)) + '</p>';
  }
}

function cerrarLegal() {
  document.getElementById('modal-legal').classList.remove('open');
  if (_legalReturnFocus && _legalReturnFocus.isConnected) _legalReturnFocus.focus();
  _legalReturnFocus = null;
}

// While the legal window is open, Tab stays inside it; it closes only with
// "Cerrar".
document.addEventListener('keydown', (ev) => {
  const modal = document.getElementById('modal-legal');
  if (!modal.classList.contains('open') || ev.key !== 'Tab') return;
  const items = [...modal.querySelectorAll('button, a[href], [tabindex]:not([tabindex="-1"])')];
  const at = items.indexOf(document.activeElement);
  if (ev.shiftKey && at <= 0) { ev.preventDefault(); items[items.length - 1].focus(); }
  else if (!ev.shiftKey && at === items.length - 1) { ev.preventDefault(); items[0].focus(); }
  else if (at < 0) { ev.preventDefault(); items[0].focus(); }
});

// The reference modal: Escape closes it, Tab stays inside it.
document.addEventListener('keydown', (ev) => {
  const modal = document.getElementById('ref-modal');
  if (!modal.classList.contains('open')) return;
  if (ev.key === 'Escape') {
    ev.preventDefault();
    closeRef();
  } else if (ev.key === 'Tab') {
    const items = [...modal.querySelectorAll('button, a[href], [tabindex]')];
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    if (ev.shiftKey && at <= 0) { ev.preventDefault(); items[items.length - 1].focus(); }
    else if (!ev.shiftKey && at === items.length - 1) { ev.preventDefault(); items[0].focus(); }
  }
});

// External links open in the system browser, never inside the diary.
document.addEventListener('click', (ev) => {
  const start = ev.target instanceof Element ? ev.target : null;
  const a = start && start.closest('a[href]');
  if (!a) return;
  const href = a.getAttribute('href') || '';
  if (!/^https?:\/\//i.test(href) || a.getAttribute('target') !== '_blank') return;
  ev.preventDefault();
  const opener = window.__VELUNE__ && window.__VELUNE__.opener;
  if (opener && typeof opener.openUrl === 'function') opener.openUrl(href).catch(() => {});
  else window.open(href, '_blank', 'noopener,noreferrer');
});
