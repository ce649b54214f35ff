// The sidebar calendar: a month of nights, the ones written marked; a day
// leads to its dreams.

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
