// What the dreams say over time: the page of one symbol, person or element,
// and the patterns of the diary. Here, what both read: the few facts each
// view takes from a dream, months and local dates, numbers in Spanish, the
// charts with their tables, and the diary's views besides the list.

// ---- Facts of a dream -----------------------------------------------------------
//
// Kept per dream object and forgotten for the dreams that change; cheaper
// than the diary's searchable facts (no body is taken apart here).

let _insight = new WeakMap();

listenToDreams((touched, removed) => {
  if (!touched) _insight = new WeakMap();
  else for (const d of [...touched, ...removed]) _insight.delete(d);
});

function insightFacts(d) {
  let f = _insight.get(d);
  if (f) return f;
  const r = readDream(d);
  const date = typeof r.date === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(r.date) ? r.date : null;
  const names = (list) => list.map((s) => String(s));
  const syms = names(r.syms);
  const persons = names(r.personajes);
  f = {
    r, date, month: date ? date.slice(0, 7) : null,
    syms, symKeys: syms.map((s) => s.toLowerCase()),
    persons, personKeys: persons.map((s) => s.toLowerCase()),
    // As the diary's "Lúcidos" filter has it.
    lucid: r.lucidez >= 2,
  };
  _insight.set(d, f);
  return f;
}

// ---- Dates and months: the person's own calendar --------------------------------------

const _pad = (n) => String(n).padStart(2, '0');

function localISO(date = new Date()) {
  return date.getFullYear() + '-' + _pad(date.getMonth() + 1) + '-' + _pad(date.getDate());
}

function localMonth(date = new Date()) {
  return localISO(date).slice(0, 7);
}

// Every month from |from| to |to| ("YYYY-MM"), both included.
function monthsBetween(from, to) {
  const out = [];
  let [y, m] = from.split('-').map(Number);
  const [ty, tm] = to.split('-').map(Number);
  while (y < ty || (y === ty && m <= tm)) {
    out.push(y + '-' + _pad(m));
    if (++m > 12) { m = 1; y++; }
  }
  return out;
}

// The month |n| months before |month|.
function monthBefore(month, n) {
  const [y, m] = month.split('-').map(Number);
  const d = new Date(y, m - 1 - n, 1);
  return d.getFullYear() + '-' + _pad(d.getMonth() + 1);
}

const _MONTH_NAMES = ['enero', 'febrero', 'marzo', 'abril', 'mayo', 'junio', 'julio', 'agosto',
  'septiembre', 'octubre', 'noviembre', 'diciembre'];

// "2024-03" → "marzo de 2024"; short, for an axis: "mar 24".
function monthLabel(month) {
  const [y, m] = month.split('-').map(Number);
  return _MONTH_NAMES[m - 1] + ' de ' + y;
}

function monthShort(month) {
  const [y, m] = month.split('-').map(Number);
  return _MONTH_NAMES[m - 1].slice(0, 3) + ' ' + String(y).slice(-2);
}

const _longDate = new Intl.DateTimeFormat('es-ES', { day: 'numeric', month: 'long', year: 'numeric' });

// "2024-06-03" → "3 de junio de 2024", the person's calendar date as stored.
function longDate(iso) {
  const [y, m, d] = String(iso).split('-').map(Number);
  return _longDate.format(new Date(y, m - 1, d));
}

// ---- Numbers ---------------------------------------------------------------------------

const _pctFormat = new Intl.NumberFormat('es-ES', { style: 'percent', maximumFractionDigits: 0 });
const _decFormat = new Intl.NumberFormat('es-ES', { minimumFractionDigits: 1, maximumFractionDigits: 1 });

// A share as a percentage ("30 %"), or a dash when there is nothing to share.
function pct(part, whole) {
  return whole > 0 ? _pctFormat.format(part / whole) : '—';
}

function dec(x) {
  return x === null || x === undefined || Number.isNaN(x) ? '—' : _decFormat.format(x);
}

// "1 sueño", "3 sueños".
function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

// ---- Charts -------------------------------------------------------------------------------
//
// Drawn by the charting library carried with the page, as SVG styled from
// the design tokens (so a change of theme needs no redraw). Each chart has
// its data as a table: read by screen readers, and shown to everyone when
// the library is missing.

const _charts = new Map(); // view element → charts drawn in it

// Markup of one chart: the drawing area, then its table.
function chartHTML(id, caption, head, rows, cls = '') {
  const table = '<table class="ins-table' + (window.Chartist ? ' sr-only' : '') + '"><caption>' + esc(caption) + '</caption>' +
    '<thead><tr>' + head.map((h, i) => '<th scope="col"' + (i ? ' class="num"' : '') + '>' + esc(h) + '</th>').join('') + '</tr></thead>' +
    '<tbody>' + rows.map((r) => '<tr>' + r.map((c, i) => (i ? '<td class="num">' : '<th scope="row">') + esc(c) + (i ? '</td>' : '</th>')).join('') + '</tr>').join('') +
    '</tbody></table>';
  return '<div class="ins-chart ' + cls + '">' + (window.Chartist ? '<div class="ins-plot" id="' + esc(id) + '" aria-hidden="true"></div>' : '') + table + '</div>';
}

// Month labels thinned to fit: about one in every |n| / 8.
function _thinLabels(labels) {
  const step = Math.max(1, Math.ceil(labels.length / 8));
  return (value, index) => (index % step === 0 ? value : null);
}

// Draws the charts of |view|, given as [id, kind, data, options]; resolves
// once all of them are on the page. Charts drawn there before are let go.
function drawCharts(view, specs) {
  for (const chart of _charts.get(view) || []) chart.detach();
  _charts.set(view, []);
  if (!window.Chartist) return Promise.resolve();
  return Promise.all(specs.map(([id, kind, data, options]) => new Promise((resolve) => {
    const el = document.getElementById(id);
    if (!el) { resolve(); return; }
    const n = data.labels.length;
    const base = {
      height: '190px',
      chartPadding: { top: 12, right: 10, bottom: 0, left: 0 },
      axisX: { showGrid: kind !== 'bar', labelInterpolationFnc: _thinLabels(data.labels) },
      axisY: { onlyInteger: true, offset: 32 },
    };
    const opts = { ...base, ...options, axisX: { ...base.axisX, ...(options.axisX || {}) }, axisY: { ...base.axisY, ...(options.axisY || {}) } };
    const chart = kind === 'bar' ? new Chartist.BarChart(el, data, opts) : new Chartist.LineChart(el, data, opts);
    // Bars as wide as their slot allows, whatever the number of months.
    if (kind === 'bar') {
      chart.on('draw', (ev) => {
        if (ev.type !== 'bar') return;
        const slot = opts.horizontalBars ? ev.axisY.axisLength / n : ev.axisX.axisLength / n;
        ev.element.attr({ style: 'stroke-width:' + Math.max(2, Math.min(26, slot * 0.62)).toFixed(1) + 'px' });
      });
    }
    chart.on('created', () => resolve());
    _charts.get(view).push(chart);
  })));
}

// ---- The diary's views besides the list -------------------------------------------------

const _DIARY_VIEWS = { patrones: 'diary-patterns-view', simbolo: 'diary-symbol-view' };

// Shows the view of |mode| ("list", "patrones" or "simbolo") and marks the switch.
function showDiaryView(mode) {
  for (const [m, id] of Object.entries(_DIARY_VIEWS)) {
    const el = document.getElementById(id);
    if (el) el.hidden = m !== mode;
  }
  document.getElementById('diario').dataset.mode = mode;
  for (const b of document.querySelectorAll('#diary-modes button')) {
    b.setAttribute('aria-pressed', String(b.dataset.mode === mode));
  }
  if (mode !== 'simbolo' && typeof leaveSymbolPage === 'function') leaveSymbolPage();
}

// Draws the view of |mode|; false for the list, which the diary draws itself.
function renderDiaryView(mode) {
  if (mode === 'patrones') { renderPatterns(); return true; }
  if (mode === 'simbolo') { renderSymbolPage(); return true; }
  return false;
}
