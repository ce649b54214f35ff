// The sidebar calendar: a month of nights, the ones written marked; a day
// leads to its dreams, or to writing one.

const MONTH_SHORT = ['Ene', 'Feb', 'Mar', 'Abr', 'May', 'Jun', 'Jul', 'Ago', 'Sep', 'Oct', 'Nov', 'Dic'];
const DAY_SHORT = ['L', 'M', 'X', 'J', 'V', 'S', 'D'];
let sbYear = new Date().getFullYear();
let sbMonth = new Date().getMonth();

const _pad2 = (n) => String(n).padStart(2, '0');

// The days that respond are one stop for Tab, moved by the arrow keys: the
// day last focused if it is shown, else today, else the first night written,
// else the first day that responds.
let _calFocusDay = null;

function renderSidebarCal() {
  const box = document.getElementById('sidebar-cal');
  if (!box) return;
  const stats = diaryStats();
  const today = todayISO();
  const lead = (new Date(sbYear, sbMonth, 1).getDay() + 6) % 7;
  const length = new Date(sbYear, sbMonth + 1, 0).getDate();
  // A night with dreams leads to them; one without, up to tonight, offers to
  // write its dream; nights still to come do nothing.
  const days = [];
  for (let day = 1; day <= length; day++) {
    const iso = String(sbYear).padStart(4, '0') + '-' + _pad2(sbMonth + 1) + '-' + _pad2(day);
    const stored = stats ? stats.night(sbYear, sbMonth + 1, day) : undefined;
    days.push({ day, iso, stored, acts: stored !== undefined || iso <= today });
  }
  const acting = days.filter((d) => d.acts);
  const stop = (acting.find((d) => d.iso === _calFocusDay) || acting.find((d) => d.iso === today) ||
    acting.find((d) => d.stored !== undefined) || acting[0] || {}).iso;
  const cells = [];
  for (let i = 0; i < lead; i++) cells.push('<td></td>');
  for (const { day, iso, stored, acts } of days) {
    const cls = (iso === today ? ' is-today' : '') + (stored !== undefined ? ' has-dream' : '');
    const label = fmtDate(iso);
    const tab = iso === stop ? '' : ' tabindex="-1"';
    if (stored !== undefined) {
      cells.push('<td><button type="button" class="cal-day' + cls + '"' + tab + ' data-day="' + iso + '" aria-label="' + esc(label + ', con sueños') + '"' +
        ' data-action="sbSelectDay" ' + argsAttr(stored) + '>' + day + '</button></td>');
    } else if (acts) {
      cells.push('<td><button type="button" class="cal-day write' + cls + '"' + tab + ' data-day="' + iso + '" title="Escribir el sueño de esta noche"' +
        ' aria-label="' + esc(label + ', sin sueño: escribir uno') + '" data-action="sbWriteNight" ' + argsAttr(iso) + '>' + day + '</button></td>');
    } else {
      cells.push('<td><span class="cal-day' + cls + '">' + day + '</span></td>');
    }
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

// Arrows move between the days that respond: a day to either side, a week
// up or down (a day that does not respond is stepped over sideways only).
(() => {
  const box = document.getElementById('sidebar-cal');
  if (!box) return;
  const STEP = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 };
  box.addEventListener('focusin', (ev) => {
    const day = ev.target instanceof Element ? ev.target.closest('.cal-grid button') : null;
    if (!day) return;
    _calFocusDay = day.dataset.day;
    for (const b of box.querySelectorAll('.cal-grid button')) b.tabIndex = b === day ? 0 : -1;
  });
  box.addEventListener('keydown', (ev) => {
    const step = STEP[ev.key];
    const day = ev.target instanceof Element ? ev.target.closest('.cal-grid button') : null;
    if (!step || !day) return;
    ev.preventDefault();
    const all = [...box.querySelectorAll('.cal-grid button')];
    const at = Number(day.textContent);
    const next = Math.abs(step) === 1 ? all[all.indexOf(day) + step] : all.find((b) => Number(b.textContent) === at + step);
    if (next) next.focus();
  });
})();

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

function sbWriteNight(date) {
  newEntryOnNight(date);
}
