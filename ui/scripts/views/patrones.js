// The patterns of the diary, a view of the diary screen beside the list
// (setDiaryMode('patrones')): dreams per month, lucidity and clarity over
// time, the share of nightmares, the kinds of experience, the symbols and
// people that rose this month, and the night intentions. It counts the same
// dreams the list shows: the filters and the search above narrow both.

// ---- The numbers --------------------------------------------------------------------

// How many months before this one it is measured against.
const RISE_MONTHS = 6;

function _monthRow(month) {
  return { month, count: 0, lucid: 0, lucidez: 0, claridad: 0, nightmares: 0 };
}

// Counts names of the dreams of one month into |into|: lower-cased name →
// { name as first met, count }.
function _countNames(into, names, keys) {
  for (let i = 0; i < names.length; i++) {
    const g = into.get(keys[i]);
    if (g) g.count++;
    else into.set(keys[i], { name: names[i], count: 1 });
  }
}

// The names counted this month more often than, on average, in the months
// before (those of the diary's span, up to RISE_MONTHS of them); the
// greatest rise first.
function _risen(now, before, monthsBefore) {
  const out = [];
  for (const [key, g] of now) {
    const was = before.get(key);
    const average = monthsBefore ? (was ? was.count : 0) / monthsBefore : 0;
    if (g.count > average) out.push({ name: g.name, count: g.count, before: average, rise: g.count - average });
  }
  return out.sort((a, b) => b.rise - a.rise || b.count - a.count);
}

// Everything the view shows, over |list| (the dreams in their stored order).
function patternStats(list, thisMonth = localMonth()) {
  const byMonth = new Map();
  const kinds = Object.fromEntries(TIPOS_ONIRICOS.map((o) => [o.key, 0]));
  let none = 0;
  let first = null;
  let last = null;
  let nightmares = 0;
  let lucid = 0;
  let undated = 0;
  const since = monthBefore(thisMonth, RISE_MONTHS);
  const names = { now: { syms: new Map(), persons: new Map() }, before: { syms: new Map(), persons: new Map() } };
  for (const d of list) {
    const f = insightFacts(d);
    for (const k of f.kinds) kinds[k]++;
    if (!f.kinds.length) none++;
    if (f.pesadilla) nightmares++;
    if (f.lucid) lucid++;
    if (!f.month) { undated++; continue; }
    let m = byMonth.get(f.month);
    if (!m) byMonth.set(f.month, (m = _monthRow(f.month)));
    m.count++;
    if (f.lucid) m.lucid++;
    m.lucidez += Math.min(Math.max(f.lucidez, 0), 3);
    m.claridad += Math.min(Math.max(f.claridad, 0), 3);
    if (f.pesadilla) m.nightmares++;
    if (first === null || f.month < first) first = f.month;
    if (last === null || f.month > last) last = f.month;
    const when = f.month === thisMonth ? names.now : f.month >= since && f.month < thisMonth ? names.before : null;
    if (when) {
      _countNames(when.syms, f.syms, f.symKeys);
      _countNames(when.persons, f.persons, f.personKeys);
    }
  }
  const months = first ? monthsBetween(first, last).map((m) => byMonth.get(m) || _monthRow(m)) : [];
  // Months before this one that the diary covers, at most RISE_MONTHS.
  let monthsBefore = 0;
  if (first && first < thisMonth) monthsBefore = Math.min(RISE_MONTHS, monthsBetween(first, thisMonth).length - 1);
  return {
    total: list.length, undated, first, last, months, kinds, none, nightmares, lucid, thisMonth, monthsBefore,
    rose: {
      syms: _risen(names.now.syms, names.before.syms, monthsBefore),
      persons: _risen(names.now.persons, names.before.persons, monthsBefore),
    },
  };
}

// The night intentions of the active profile (shared by the profiles
// without a passphrase), grouped by their text: how often each was chosen
// and how it went.
function intentionStats(entries = intencionEntries()) {
  const groups = new Map();
  for (const [date, r] of entries) {
    if (!r || typeof r !== 'object' || typeof r.texto !== 'string' || !r.texto.trim()) continue;
    let g = groups.get(r.texto);
    if (!g) groups.set(r.texto, (g = { texto: r.texto, chosen: 0, ok: 0, fail: 0, pending: 0, last: date }));
    g.chosen++;
    if (r.estado === 'ok') g.ok++;
    else if (r.estado === 'fail') g.fail++;
    else g.pending++;
    if (date > g.last) g.last = date;
  }
  return [...groups.values()].sort((a, b) => b.chosen - a.chosen || (a.last < b.last ? 1 : a.last > b.last ? -1 : 0));
}

// ---- The view --------------------------------------------------------------------------

function renderPatterns() {
  const view = document.getElementById('diary-patterns-view');
  const narrowing = diaryNarrowing();
  const narrowed = Boolean(narrowing.test);
  const s = patternStats(narrowed ? dreams.filter(narrowing.test) : dreams);
  const intentions = intentionStats();
  const parts = [];
  if (s.total === 0) {
    parts.push('<div class="pt-empty">' + emptyHTML(narrowed
      ? 'Ningún sueño con esos filtros: aquí no hay nada que dibujar todavía.'
      : 'Aún no hay sueños que mirar en el tiempo. Cuando anotes unas cuantas noches, aquí verás cómo cambian y qué regresa.') + '</div>');
  } else {
    parts.push(_summaryHTML(s, narrowed), _perMonthHTML(s), _clarityHTML(s), _nightmaresHTML(s), _kindsHTML(s), _roseHTML(s));
  }
  parts.push(_intentionsHTML(intentions, s.total === 0));
  setHTML(view, parts.join(''));
}

function _summaryHTML(s, narrowed) {
  const span = s.first
    ? (s.first === s.last ? ' en ' + monthLabel(s.first) : ', de ' + monthLabel(s.first) + ' a ' + monthLabel(s.last))
    : '';
  return '<p class="pt-summary"><strong>' + esc(plural(s.total, 'sueño', 'sueños')) + '</strong>' + esc(span) +
    (narrowed ? '<span class="pt-narrowed"> · solo los que dejan ver los filtros y la búsqueda de arriba</span>' : '') +
    (s.undated ? '<span class="pt-narrowed"> · ' + esc(plural(s.undated, 'sin fecha', 'sin fecha')) + ', fuera de los meses</span>' : '') + '</p>';
}

const _axis = (s) => ({ labels: s.months.map((m) => monthShort(m.month)), titles: s.months.map((m) => monthLabel(m.month)) });

// The three charts by month share one table, read once by a screen reader.
function _perMonthHTML(s) {
  return '<section class="pt-section"><h2 class="pt-head">Sueños por mes</h2>' +
    chartHTML(chartSVG({ ..._axis(s), bars: s.months.map((m) => m.count) }), 'Mes a mes',
      ['Mes', 'Sueños', 'Lúcidos', 'Lucidez media', 'Claridad media', 'Pesadillas', 'Parte de pesadillas'],
      s.months.map((m) => [monthLabel(m.month), m.count, m.lucid, dec(_mean(m.lucidez, m.count)), dec(_mean(m.claridad, m.count)),
        m.nightmares, pct(m.nightmares, m.count)])) + '</section>';
}

const _mean = (sum, count) => (count ? sum / count : null);

// A line over time needs two months with dreams; before that, a sentence.
const _hasTrend = (s) => s.months.filter((m) => m.count > 0).length >= 2;

function _noTrendHTML(s) {
  const month = s.months.find((m) => m.count > 0);
  return '<p class="pt-none">' + (month
    ? 'Todos estos sueños son de ' + esc(monthLabel(month.month)) + ': la línea de cómo cambia aparecerá cuando haya sueños de un segundo mes.'
    : 'Estos sueños no tienen noche: sin meses no hay una línea que dibujar.') + '</p>';
}

function _clarityHTML(s) {
  const means = (m) => 'lucidez ' + dec(_mean(m.lucidez, m.count)) + ', claridad ' + dec(_mean(m.claridad, m.count));
  return '<section class="pt-section"><h2 class="pt-head">Lucidez y claridad</h2>' +
    '<p class="pt-note">La media de cada mes, de 0 (ninguna lucidez, recuerdo difuso) a 3 (lucidez alta, recuerdo nítido). ' +
    'Lúcidos: ' + esc(s.lucid + ' de ' + s.total) + ' (' + pct(s.lucid, s.total) + ')' +
    (_hasTrend(s) || !s.months.length ? '.' : '; de media, ' + esc(means(s.months.find((m) => m.count > 0))) + '.') + '</p>' +
    (_hasTrend(s)
      ? '<div class="pt-legend" aria-hidden="true"><span class="pt-key a">Lucidez</span><span class="pt-key b">Claridad</span></div>' +
        '<div class="ins-chart">' + chartSVG({ ..._axis(s), top: 3, step: 1,
          lines: [s.months.map((m) => _mean(m.lucidez, m.count)), s.months.map((m) => _mean(m.claridad, m.count))] }) + '</div>'
      : _noTrendHTML(s)) +
    '</section>';
}

function _nightmaresHTML(s) {
  const chart = s.nightmares && _hasTrend(s);
  return '<section class="pt-section"><h2 class="pt-head">Pesadillas</h2>' +
    '<p class="pt-note">' + (s.nightmares
      ? 'Qué parte de los sueños de cada mes fueron pesadillas. En total, ' + esc(s.nightmares + ' de ' + s.total) + ' (' + pct(s.nightmares, s.total) + ').'
      : 'Ninguno de estos sueños está marcado como pesadilla.') + '</p>' +
    (chart ? '<div class="ins-chart">' + chartSVG({ ..._axis(s), top: 100, step: 25, area: true, cls: 'nightmares', format: (v) => v + ' %',
      lines: [s.months.map((m) => (m.count ? Math.round((100 * m.nightmares) / m.count) : null))] }) + '</div>'
      : s.nightmares ? _noTrendHTML(s) : '') +
    '</section>';
}

function _kindLabels() {
  return [...TIPOS_ONIRICOS.map((o) => o.label), 'Sin tipo marcado'];
}

function _kindsHTML(s) {
  const counts = [...TIPOS_ONIRICOS.map((o) => s.kinds[o.key]), s.none];
  return '<section class="pt-section"><h2 class="pt-head">Tipos de experiencia</h2>' +
    '<p class="pt-note">Un sueño puede ser de varios tipos a la vez.</p>' +
    chartHTML(chartRows(_kindLabels(), counts), 'Sueños por tipo de experiencia', ['Tipo', 'Sueños'], _kindLabels().map((l, i) => [l, counts[i]])) +
    '</section>';
}

function _roseList(title, list, kind) {
  const rows = list.slice(0, 8).map((g) =>
    '<li><button type="button" class="pt-rose-btn' + (kind === 'person' ? ' person' : '') + '" data-action="openSymbolPage" ' + argsAttr(kind, g.name) + '>' +
    '<span class="pt-rose-name">' + esc(g.name) + '</span>' +
    '<span class="pt-rose-count">' + esc(plural(g.count, 'vez', 'veces')) + '</span>' +
    '<span class="pt-rose-before">antes ' + esc(dec(g.before)) + ' al mes</span></button></li>');
  return '<div class="pt-rose-col"><h3 class="pt-sub">' + esc(title) + '</h3>' +
    (rows.length ? '<ul class="pt-rose">' + rows.join('') + '</ul>' : '<p class="pt-none">Nada ha crecido todavía.</p>') + '</div>';
}

function _roseHTML(s) {
  const month = monthLabel(s.thisMonth);
  let body;
  if (!s.months.some((m) => m.month === s.thisMonth && m.count > 0)) {
    body = '<p class="pt-none">Aún no hay sueños de ' + esc(month) + (s.total ? ' entre estos' : '') + '.</p>';
  } else if (!s.monthsBefore) {
    body = '<p class="pt-none">Es el primer mes de tu diario: todavía no hay meses con los que compararlo.</p>';
  } else {
    body = '<p class="pt-note">Lo que más ha vuelto en ' + esc(month) + ' frente a la media de ' +
      esc(plural(s.monthsBefore, 'mes anterior', 'meses anteriores')) + '.</p>' +
      '<div class="pt-rose-cols">' + _roseList('Símbolos', s.rose.syms, 'sym') + _roseList('Personajes', s.rose.persons, 'person') + '</div>';
  }
  return '<section class="pt-section"><h2 class="pt-head">Lo que crece este mes</h2>' + body + '</section>';
}

function _intentionsHTML(list, emptyDiary) {
  if (!list.length && emptyDiary) return '';
  const body = list.length
    ? '<ul class="pt-intents">' + list.map((g) =>
      '<li class="pt-intent"><p class="pt-intent-text">' + esc(g.texto) + '</p>' +
      '<div class="pt-intent-bar" aria-hidden="true"><span class="ok" style="width:' + (100 * g.ok / g.chosen).toFixed(1) + '%"></span>' +
      '<span class="fail" style="width:' + (100 * g.fail / g.chosen).toFixed(1) + '%"></span></div>' +
      '<p class="pt-intent-line">' + esc(plural(g.chosen, 'noche', 'noches')) + ' · lograda ' + esc(plural(g.ok, 'vez', 'veces')) +
      (g.fail ? ' · no lograda ' + esc(plural(g.fail, 'vez', 'veces')) : '') +
      (g.pending ? ' · ' + esc(plural(g.pending, 'sin marcar', 'sin marcar')) : '') + '</p></li>').join('') + '</ul>'
    : '<p class="pt-none">Aún no has elegido ninguna intención para la noche. Las encontrarás en Enseñanzas, en «Trabajando en los sueños».</p>';
  return '<section class="pt-section"><h2 class="pt-head">Intenciones de la noche</h2>' +
    '<p class="pt-note">De todos los perfiles de este equipo; los filtros no cambian esta parte.</p>' + body + '</section>';
}
