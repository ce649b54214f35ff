// What the dreams say over time: the page of one symbol, person or element,
// and the patterns of the diary. Here, what both read: the few facts each
// view takes from a dream, months and local dates, numbers in Spanish, the
// charts with their tables, and the diary's views besides the list.

// ---- Facts of a dream -----------------------------------------------------------
//
// Kept with the dream's other facts (model/facts.js) and made ahead while
// the page is idle, so the first page or patterns of a large diary do not
// wait; cheaper than the diary's searchable facts (no body is taken apart).

const _ISO_DATE = /^\d{4}-\d{2}-\d{2}$/;
const _insightNumber = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// Read as every view reads a dream (a missing list is empty, a missing flag
// false, a missing rating 0), keeping only what these views count.
dreamFactKind('insight', (d) => {
  const r = d && typeof d === 'object' ? d : {};
  const names = (v) => (Array.isArray(v) ? v.map((s) => String(s)) : []);
  const syms = names(r.syms);
  const persons = names(r.personajes);
  const date = typeof r.date === 'string' && _ISO_DATE.test(r.date) ? r.date : null;
  const lucidez = _insightNumber(r.lucidez);
  return {
    date, month: date ? date.slice(0, 7) : null,
    syms, symKeys: syms.map((s) => s.toLowerCase()),
    persons, personKeys: persons.map((s) => s.toLowerCase()),
    tipo5: r.tipo5 || null,
    pesadilla: Boolean(r.pesadilla),
    kinds: TIPOS_ONIRICOS.filter((o) => r[o.key]).map((o) => o.key),
    lucidez, claridad: _insightNumber(r.claridad),
    // As the diary's "Lúcidos" filter has it.
    lucid: lucidez >= 2,
  };
}, { ahead: true });

function insightFacts(d) {
  return dreamFact(d, 'insight');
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

// ---- Charts -------------------------------------------------------------------------------
//
// Plain SVG written as markup, coloured by classes from the design tokens
// (a change of theme needs no redraw) and stretched to the column's width
// (a change of size neither). Each chart carries its data as a table for
// screen readers; the drawing itself is hidden from them.

// A round top for a scale of counts from 0 holding |max|, and its whole
// step: at most five lines.
function _scale(max) {
  if (!(max > 0)) return { top: 1, step: 1 };
  const raw = max / 4;
  const mag = 10 ** Math.floor(Math.log10(raw));
  const step = Math.max(1, [1, 2, 5, 10].map((k) => k * mag).find((k) => k >= raw));
  return { top: Math.ceil(max / step) * step, step };
}

const _W = 10; // width of one column in the drawing's own units; its height is 100
// A chart of fewer columns keeps the width of one of this many, centred: a
// single month drawn across the whole column read as one wide block.
const _MIN_COLUMNS = 6;

// A column chart of |labels| (one per column). |bars|: one value per
// column; |lines|: series of values or null (a gap: nothing to average that
// month); |area|: fill under the first line. |top| and |step| fix the scale,
// |format| writes its values, |titles| name each column for the pointer.
function chartSVG({ labels, bars = null, lines = [], area = false, top = null, step = null, format = String, titles = labels, cls = '' }) {
  const n = Math.max(labels.length, _MIN_COLUMNS);
  // Columns before the first one drawn, to centre a short chart.
  const pad = (n - labels.length) / 2;
  const values = bars || lines.flat();
  const scale = top !== null ? { top, step } : _scale(Math.max(0, ...values.filter((v) => v !== null)));
  const y = (v) => (100 - (100 * v) / scale.top).toFixed(2);
  const parts = [];
  const ticks = [];
  for (let v = 0; v <= scale.top + 1e-9; v += scale.step) {
    parts.push('<line class="ch-grid" x1="0" x2="' + n * _W + '" y1="' + y(v) + '" y2="' + y(v) + '" vector-effect="non-scaling-stroke"/>');
    ticks.push('<span style="bottom:' + ((100 * v) / scale.top).toFixed(2) + '%">' + esc(format(v)) + '</span>');
  }
  if (bars) {
    bars.forEach((v, i) => {
      if (!(v > 0)) return;
      parts.push('<rect class="ch-bar" x="' + ((pad + i) * _W + _W * 0.18).toFixed(2) + '" width="' + (_W * 0.64).toFixed(2) + '" y="' + y(v) +
        '" height="' + ((100 * v) / scale.top).toFixed(2) + '"><title>' + esc(titles[i] + ': ' + format(v)) + '</title></rect>');
    });
  }
  lines.forEach((series, k) => {
    // One stretch of the line per run of months that have a value.
    const runs = [];
    let runNow = null;
    series.forEach((v, i) => {
      if (v === null || v === undefined) { runNow = null; return; }
      if (!runNow) runs.push((runNow = []));
      runNow.push([(pad + i + 0.5) * _W, y(v)]);
    });
    for (const pts of runs) {
      const d = pts.map(([px, py], j) => (j ? 'L' : 'M') + px.toFixed(2) + ' ' + py).join(' ');
      if (area && k === 0) {
        parts.push('<path class="ch-area s' + k + '" d="' + d + ' L' + pts[pts.length - 1][0].toFixed(2) + ' 100 L' + pts[0][0].toFixed(2) + ' 100 Z"/>');
      }
      // A month alone is a dot: a line of no length with round ends.
      parts.push('<path class="ch-line s' + k + '" d="' + (pts.length > 1 ? d : d + ' h0.01') + '" vector-effect="non-scaling-stroke"/>');
    }
  });
  const every = Math.max(1, Math.ceil(labels.length / 8));
  const xs = labels.map((l, i) => (i % every === 0
    ? '<span style="left:' + ((100 * (pad + i + 0.5)) / n).toFixed(2) + '%">' + esc(l) + '</span>' : '')).join('');
  return '<div class="ch' + (cls ? ' ' + cls : '') + '" aria-hidden="true"><div class="ch-y">' + ticks.join('') + '</div>' +
    '<div class="ch-main"><div class="ch-plot"><svg class="ch-svg" viewBox="0 0 ' + n * _W + ' 100" preserveAspectRatio="none">' + parts.join('') + '</svg></div>' +
    '<div class="ch-x">' + xs + '</div></div></div>';
}

// Bars across, one row per |labels|, for a few categories.
function chartRows(labels, values, format = String) {
  const max = Math.max(1, ...values);
  return '<div class="ch-rows" aria-hidden="true">' + labels.map((l, i) =>
    '<div class="ch-row"><span class="ch-row-label">' + esc(l) + '</span><span class="ch-row-track"><span class="ch-row-bar" style="width:' +
    ((100 * values[i]) / max).toFixed(2) + '%"></span></span><span class="ch-row-value">' + esc(format(values[i])) + '</span></div>').join('') + '</div>';
}

// A chart with its data as a table: |head| the columns, |rows| the lines.
function chartHTML(drawing, caption, head, rows) {
  return '<div class="ins-chart">' + drawing +
    '<div class="sr-only"><table class="ins-table"><caption>' + esc(caption) + '</caption>' +
    '<thead><tr>' + head.map((h) => '<th scope="col">' + esc(h) + '</th>').join('') + '</tr></thead>' +
    '<tbody>' + rows.map((r) => '<tr>' + r.map((c, i) => (i ? '<td>' : '<th scope="row">') + esc(c) + (i ? '</td>' : '</th>')).join('') + '</tr>').join('') +
    '</tbody></table></div></div>';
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
  if (mode !== 'simbolo') leaveSymbolPage();
}

// Draws the view of |mode|; false for the list, which the diary draws itself.
function renderDiaryView(mode) {
  // Patterns and counts of a diary half read would not be the diary's.
  if (_DIARY_VIEWS[mode] && !diaryWhole()) {
    setHTML(document.getElementById(_DIARY_VIEWS[mode]), readingHTML());
    return true;
  }
  if (mode === 'patrones') { renderPatterns(); return true; }
  if (mode === 'simbolo') { renderSymbolPage(); return true; }
  return false;
}
