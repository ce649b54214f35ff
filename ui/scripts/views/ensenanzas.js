// The teachings screen: tabs, hub, teaching pages and the quick reference.
// The pages are our own writing, kept as files in content/ (their badges,
// quotes, tips and tables are the learn-* blocks of styles/teachings).

// ---- Building blocks of every reading page ------------------------------------

function teachBadge(text, cvar = '--ember-soft') {
  // Its ink where the colour has one: deeper on the light paper.
  return '<span class="learn-badge" style="color:var(' + cvar + '-ink, var(' + cvar + '))">' + text + '</span>';
}

// The five element cards of the page "elementos", from the element records
// (our own constant texts).
function _elementCards() {
  return '<div class="learn-elements">' + TIPOS5.map((t) => {
    const glyph = { paz: '◈', expansion: '◉', poder: '♥', ira: '↑', luzclara: '✦' }[t.key];
    return '<div class="learn-element" style="background:var(' + t.cvar + '-bg);border-color:var(' + t.cvar + '-bd);border-left-color:var(' + t.cvar + ')">' +
      '<div class="learn-element-head"><span class="learn-element-glyph" style="color:var(' + t.cvar + ');text-shadow:0 0 10px var(' + t.cvar + ')" aria-hidden="true">' + glyph + '</span>' +
      '<div><div class="learn-element-name" style="color:var(' + t.cvar + '-ink)">' + t.name + '</div>' +
      '<div class="learn-element-where">' + t.element + ' · chakra ' + t.chakra + '</div></div></div>' +
      '<div class="learn-element-grid"><div><div class="learn-element-label">✦ Cualidad pura</div><p>' + t.pura + '</p></div>' +
      '<div><div class="learn-element-label block">↔ Bloqueo</div><p>' + t.bloqueo + '</p></div></div>' +
      '<p class="learn-element-purpose" style="color:var(' + t.cvar + '-ink)">Propósito: ' + t.proposito + '</p></div>';
  }).join('') + '</div>';
}

// ---- Content -------------------------------------------------------------------

const _FUNDAMENTALS = [
  {
    key: 'recordar',
    title: 'Cómo recordar los sueños',
    sub: 'Despertar despacio y atrapar la imagen antes de que se vaya.'
  },
  {
    key: 'tipos',
    title: 'Tipos de sueños',
    sub: 'Kármico, lúcido, luminoso y viaje astral.'
  },
  {
    key: 'elementos',
    title: 'Los cinco elementos',
    sub: 'El mapa: a qué chakra llama cada sueño.'
  },
  {
    key: 'ondas',
    title: 'Las ondas cerebrales',
    sub: 'De gamma a delta: por dónde se mueve la consciencia.'
  }
];

// The nine articles and the course, in their hub order.
const _ARTICLE_PAGES = [
  {
    key: 'art-sentido',
    title: 'El idioma de la noche',
    sub: 'Por qué soñamos y qué hace un sueño por quien se atreve a escucharlo.'
  },
  {
    key: 'art-ejercicios',
    title: 'Preparar la lucidez',
    sub: 'Prácticas de día y de noche que abonan el terreno del sueño consciente.'
  },
  {
    key: 'art-simbolica',
    title: 'La gramática de los símbolos',
    sub: 'Condensación, desplazamiento y la asociación propia que cada imagen espera.'
  },
  {
    key: 'art-felices',
    title: 'Cuando el sueño brilla',
    sub: 'La alegría soñada también habla: cómo escucharla, guardarla y volver a ella.'
  },
  {
    key: 'art-autosanacion',
    title: 'Sanar con los propios sueños',
    sub: 'Pesadillas que regresan, finales que se reescriben y un trato suave con el miedo.'
  }
].concat([
  {
    key: 'art-espejo',
    title: 'El sueño como espejo',
    sub: 'Cada figura que te visita de noche lleva en el rostro algo tuyo.'
  },
  {
    key: 'art-lobo',
    title: 'El lobo a tu espalda',
    sub: 'Lo que te persigue en sueños quizá solo espera que te des la vuelta.'
  },
  {
    key: 'art-lugar',
    title: 'Preparar el lugar para soñar',
    sub: 'Oscuridad, silencio, aire y una intención clara: el cuarto también sueña contigo.'
  },
  {
    key: 'art-entre',
    title: 'En la orilla del sueño',
    sub: 'Las imágenes que llegan al dormirte son una puerta que puedes aprender a mirar.'
  },
  {
    key: 'for-yoga',
    title: 'Yoga del sueño',
    sub: 'Un camino por etapas para despertar dentro del sueño y mirar la vigilia con otros ojos.'
  }
]);

// Kept for the book chapters (trotaluna.js), which use the same blocks.

const ARTICLES = _ARTICLE_PAGES.filter((p) => p.key.startsWith('art-')).map((p) => ({ id: p.key, title: p.title, sub: p.sub }));
const TRAININGS = _ARTICLE_PAGES.filter((p) => p.key === 'for-yoga').map((p) => ({ id: p.key, title: p.title, sub: 'Curso · Escuela Morvane' }));
const LEARN = [..._FUNDAMENTALS, ..._ARTICLE_PAGES];

// ---- The texts, in content/ ----------------------------------------------------
//
// The pages' own words are files of their own (content/ensenanzas/*.html,
// the meditation's .txt, content/trotaluna/*.html), fetched all at once the
// first time a page of this screen is shown; a page's |body| is its text.

const _teachingTexts = new Map();
let _teachingLoad = null;
// Where the element cards go in the page of the five elements: they are
// made from the elements' own records.
const _ELEMENT_CARDS_MARK = '<!-- los cinco elementos -->';

function loadTeachingTexts() {
  if (_teachingLoad) return _teachingLoad;
  const files = [...LEARN.map((p) => [p.key, 'ensenanzas/' + p.key + '.html']), ['meditacion', 'ensenanzas/meditacion.txt'],
    ...TROTALUNA.map((c) => [c.key, 'trotaluna/' + c.key + '.html'])];
  _teachingLoad = Promise.all(files.map(async ([key, path]) => {
    const res = await fetch('content/' + path);
    if (!res.ok) throw new Error(path + ': ' + res.status);
    _teachingTexts.set(key, (await res.text()).replace(/\n$/, ''));
  })).catch((e) => {
    // Tried again the next time a page opens.
    console.warn('Textos de enseñanzas no cargados:', e && e.message);
    _teachingLoad = null;
  });
  return _teachingLoad;
}

function teachingText(key) {
  const text = _teachingTexts.get(key) ?? '';
  return key === 'elementos' ? text.replace(_ELEMENT_CARDS_MARK, _elementCards()) : text;
}

// Draws with the texts: now when they are in, else once they are (or have
// failed, with what there is).
function withTeachingTexts(draw) {
  if (_teachingTexts.size) return draw();
  return loadTeachingTexts().then(draw);
}

for (const page of LEARN) Object.defineProperty(page, 'body', { get: () => teachingText(page.key), enumerable: true });

function learnByKey(key) {
  return LEARN.find((p) => p.key === key);
}

const TIPS = [
  ['Deja el diario en la mesilla', 'y escribe sin encender la luz fuerte: la imagen onírica se borra con la claridad del día.'],
  ['No te muevas al despertar', 'quédate unos segundos en la postura del sueño y deja que vuelva antes de levantarte.'],
  ['Siembra la intención', 'repite por la noche que recordarás tus sueños. La atención sigue a la intención.'],
  ['Anota el fragmento', 'aunque solo recuerdes una palabra o una sensación: el trozo tira del resto.'],
];


// ---- Tabs and hub ------------------------------------------------------------

const ENS_TABS = [
  { key: 'esenciales', label: 'Esenciales', icon: '✦', sub: 'Niveles, tipos y elementos' },
  { key: 'basicas', label: 'Enseñanzas', icon: '📖', sub: 'Artículos y formación' },
  { key: 'trotaluna', label: 'Trotaluna entre sueños', icon: '🌙', sub: 'El libro, capítulo a capítulo' },
];

let ensenanzasTab = 'esenciales';

const HUB = [
  { section: 'Audios para soñar y meditar', items: [
    { id: 'sonidos', kind: 'sounds', title: 'Audios para soñar y meditar', sub: '3 binaurales · alfa, theta, delta' }] },
  { section: 'Fundamentos', items: [
    { id: 'recordar', kind: 'learn', title: 'Cómo recordar los sueños', sub: 'Despertar despacio y atrapar la imagen' },
    { id: 'tipos', kind: 'learn', title: 'Tipos de sueños', sub: 'Kármico, lúcido, luminoso y astral' },
    { id: 'elementos', kind: 'learn', title: 'Los cinco elementos', sub: 'A qué chakra llama cada sueño' },
    { id: 'ondas', kind: 'learn', title: 'Las ondas cerebrales', sub: 'De gamma a delta: por dónde viaja la consciencia' }] },
  { section: 'Enseñanzas', items: ARTICLES.map((a) => ({ ...a, kind: 'learn' })) },
  { section: 'Curso · Escuela Morvane', items: TRAININGS.map((t) => ({ ...t, kind: 'learn' })) },
  { section: 'Prácticas', items: [
    { id: 'meditacion', kind: 'med', title: 'Meditación para dormir profundo', sub: 'Guía para cruzar el umbral' }] },
];

const ENS_BASICAS_HIDDEN = new Set(['recordar', 'tipos', 'elementos', 'ondas', 'art-lugar', 'meditacion']);

function hubItem(id) {
  for (const section of HUB) {
    for (const item of section.items) if (item.id === id) return item;
  }
  return undefined;
}

function setEnsTab(k) {
  ensenanzasTab = k;
  renderEnsenanzas();
  ensScrollTop();
}

function ensScrollTop() {
  for (const id of ['ensenanzas', 'ensenanzas-main']) {
    const el = document.getElementById(id);
    if (el) el.scrollTo({ top: 0, behavior: 'instant' });
  }
}

function renderEnsTabs() {
  setHTML(document.getElementById('ens-tabs'), '<div class="ens-tab-row">' + ENS_TABS.map((t) =>
    '<button type="button" class="ens-tab" aria-pressed="' + (t.key === ensenanzasTab) + '" data-action="setEnsTab" ' + argsAttr(t.key) + '>' +
    '<span class="ens-tab-icon" aria-hidden="true">' + t.icon + '</span>' +
    '<span class="ens-tab-text"><span class="ens-tab-label">' + t.label + '</span><span class="ens-tab-sub">' + t.sub + '</span></span>' +
    '</button>').join('') + '</div>');
}

function renderEnsenanzas() {
  renderEnsTabs();
  const body = document.getElementById('ensenanzas-body');
  body.className = 'ens-scope-' + ensenanzasTab;
  if (ensenanzasTab === 'esenciales') renderEnsEsenciales();
  else if (ensenanzasTab === 'trotaluna') renderEnsTrotaluna();
  else renderEnsBasicas();
}

// A row that calls |fn| with |args| when chosen.
const _hubRow = (item, fn, ...args) =>
  '<button type="button" class="hub-item" data-action="' + fn + '" ' + argsAttr(...args) + '>' +
  '<span class="hub-item-text"><span class="hub-item-title">' + esc(item.title) + '</span>' +
  (item.sub ? '<span class="hub-item-sub">' + esc(item.sub) + '</span>' : '') + '</span>' +
  '<span class="hub-item-arrow" aria-hidden="true">›</span></button>';

const _hubSection = (title, rows) =>
  '<h3 class="hub-sec-title">' + esc(title) + '</h3><div class="hub-sec">' + rows.join('') + '</div>';

const ENS_LEVEL_CARDS = [
  { key: 'karmico', eyebrow: 'Nivel I', title: 'Kármicos', text: 'El espejo de la mente sin control: emociones y bloqueos.' },
  { key: 'lucido', eyebrow: 'Nivel II', title: 'Lúcidos', text: 'Consciencia dentro del sueño: dirigir y conocerse.' },
  { key: 'luminoso', eyebrow: 'Nivel III', title: 'Luminosos', text: 'Transformación, sanación y conexión con algo mayor.' },
];

function renderEnsEsenciales() {
  document.getElementById('ensenanzas-body').innerHTML =
    '<h2 class="ens-title">Esenciales</h2>' +
    '<p class="screen-note">Lo más consultado, a mano: los tres niveles del sueño, sus tipos, los cinco elementos y dónde están las enseñanzas completas.</p>' +
    '<h3 class="hub-sec-title">Los tres niveles</h3><div class="ens-ref-cards">' + ENS_LEVEL_CARDS.map((c) =>
      '<button type="button" class="ens-ref-card ' + c.key + '" data-action="openTrotalunaLevel" ' + argsAttr(c.key) + '>' +
      '<span class="ens-ref-dot" aria-hidden="true"></span><span class="ens-ref-eyebrow">' + c.eyebrow + '</span>' +
      '<span class="ens-ref-title">' + c.title + '</span><span class="ens-ref-text">' + c.text + '</span></button>').join('') + '</div>' +
    _hubSection('Tipos de sueños', [_hubRow({ title: 'Kármico, lúcido, luminoso y viaje astral', sub: 'El mapa completo del mundo onírico' }, 'openContent', 'tipos')]) +
    _hubSection('Los cinco elementos', [_hubRow({ title: 'A qué chakra llama cada sueño', sub: 'Paz, expansión, compasión, valentía y luz clara' }, 'openContent', 'elementos')]) +
    _hubSection('Enseñanzas', [
      _hubRow({ title: 'Artículos y formación', sub: ARTICLES.length + ' artículos · curso de la Escuela Morvane' }, 'setEnsTab', 'basicas'),
      _hubRow({ title: 'Trotaluna entre sueños', sub: 'El libro completo, organizado por nivel' }, 'setEnsTab', 'trotaluna')]) +
    '<h3 class="hub-sec-title">Consejos para soñar mejor</h3><div class="learn-body">' + tipsListHTML() + '</div>';
}

function tipsListHTML() {
  return teachBadge('Prácticas esenciales') + '<div class="tips-list">' + TIPS.map(([title, text], i) =>
    '<div class="tips-item"><span class="tips-n">' + (i + 1) + '</span><div><div class="tips-title">' + esc(title) + '</div>' +
    '<div class="tips-text">' + esc(text) + '</div></div></div>').join('') + '</div>';
}

function renderEnsBasicas() {
  const sections = HUB.map((s) => ({ ...s, items: s.items.filter((i) => !ENS_BASICAS_HIDDEN.has(i.id)) }))
    .filter((s) => s.items.length && !s.items.every((i) => i.kind === 'sounds'));
  document.getElementById('ensenanzas-body').innerHTML =
    '<h2 class="ens-title">Enseñanzas</h2>' +
    '<p class="screen-note">Artículos de profundidad, formación y filosofía del soñar consciente.</p>' +
    sections.map((s) => _hubSection(s.section, s.items.filter((i) => i.kind !== 'sounds')
      .map((i) => _hubRow(i, 'openContent', i.id)))).join('');
}

function openContent(id) {
  const item = hubItem(id);
  if (!item) return;
  if (item.kind === 'sounds') {
    go('audios');
    return;
  }
  return renderEnsenanzaDetalle(item);
}

const _BACK_ICON = '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M15 18l-6-6 6-6"/></svg>';

// Shows a page in the teachings body, the screen shown and its button marked.
function renderEnsenanzaDetalle(item) {
  return withTeachingTexts(() => _showTeaching(item));
}

function _showTeaching(item) {
  document.querySelectorAll('.screen').forEach((s) => s.classList.toggle('active', s.id === 'ensenanzas'));
  document.querySelectorAll('.tnav-btn').forEach((b) =>
    b.setAttribute('aria-current', b.dataset.screen === 'ensenanzas' ? 'true' : 'false'));
  renderEnsTabs();
  const body = document.getElementById('ensenanzas-body');
  body.className = 'ens-scope-' + ensenanzasTab;
  body.innerHTML = '<button type="button" class="ens-back" data-action="renderEnsenanzas">' + _BACK_ICON + 'Volver a enseñanzas</button>' +
    contentBody(item);
  ensScrollTop();
}

function contentBody(item) {
  const head = (title, sub) => '<h2 class="ens-page-title">' + esc(title) + '</h2>' + (sub ? '<p class="ens-page-sub">' + esc(sub) + '</p>' : '');
  if (item.kind === 'med') {
    const paragraphs = teachingText('meditacion').split(/\n\s*\n/).map((p) => p.trim()).filter(Boolean);
    return head(item.title, 'Cierra los ojos. Deja que el cuerpo pese. Cruza el umbral.') +
      '<div class="learn-body">' + teachBadge('Meditación guiada') +
      '<div class="meditation">' + paragraphs.map((p) => '<p>' + esc(p) + '</p>').join('') + '</div></div>' + readOnHTML(null, _backToTab());
  }
  const page = learnByKey(item.id);
  if (!page) return head(item.title, item.sub) + '<p class="ens-missing">Contenido no disponible aún.</p>';
  return head(page.title, page.sub) + '<div class="learn-body">' + page.body + '</div>' + _learnWayOn(page.key);
}

// ---- The way on at the end of a page -------------------------------------------

// A page never ends in a dead end: it offers the next page of its series,
// when there is one, and the way back to the list it was opened from.
function readOnHTML(next, back) {
  const button = (cls, to, inner) => '<button type="button" class="' + cls + '" data-action="' + esc(to.action) + '" ' +
    argsAttr(...to.args) + '>' + inner + '</button>';
  return '<nav class="read-on" aria-label="Seguir leyendo">' +
    button('read-on-back', back, '‹ ' + esc(back.label)) +
    (next ? button('read-on-next', next, '<span class="read-on-label">' + esc(next.label) + '</span>' +
      '<span class="read-on-title">' + esc(next.title) + ' ›</span>') : '') + '</nav>';
}

// The series a reader walks through page by page: the fundamentals, then the
// articles followed by the course.
const _LEARN_SERIES = [
  ['recordar', 'tipos', 'elementos', 'ondas'],
  [...ARTICLES, ...TRAININGS].map((a) => a.id),
];

// Back to the index of the tab the page was opened from.
function _backToTab() {
  const tab = ENS_TABS.find((t) => t.key === ensenanzasTab) || ENS_TABS[0];
  return { action: 'renderEnsenanzas', args: [], label: 'Volver a ' + tab.label };
}

function _learnWayOn(key) {
  const series = _LEARN_SERIES.find((s) => s.includes(key)) || [];
  const page = learnByKey(series[series.indexOf(key) + 1]);
  return readOnHTML(page && { action: 'openContent', args: [page.key], label: 'Sigue leyendo', title: page.title }, _backToTab());
}

// ---- The quick reference ---------------------------------------------------------

const _QUICK_TYPES = [
  ['Kármico', '--rose', 'La mente vaga sin control por el subconsciente, recreando emociones del momento de vida actual. En estos sueños uno no sabe que está soñando.'],
  ['Lúcido', '--violet', 'Eres consciente de que estás soñando y puedes aprender, observar y ser consciente tanto de ti mismo como de tu entorno.'],
  ['Luminoso', '--ember-soft', 'Visión clara y trascendental. Sueños luminosos de transformación y conexión con el SER.'],
  ['Viaje astral', '--aqua', 'La conciencia se separa del cuerpo físico y se desplaza conscientemente.'],
];
// The five elements as the element records name them, so the panel and the
// pages beside it never disagree; the descriptions are the panel's own.
const _QUICK_ELEMENT_TEXTS = {
  paz: 'Sueños emocionales. En su aspecto negativo sientes angustia, en el aspecto luminoso sientes paz.',
  expansion: 'Sueños terrenales. En su aspecto negativo sientes estancamiento, en su aspecto luminoso sientes creatividad y poder de manifestación.',
  poder: 'Sueños sensitivos. En su aspecto negativo sientes impotencia y debilidad, en su aspecto luminoso sientes compasión y conexión.',
  ira: 'Sueños mentales. En su aspecto negativo sientes pánico, en su aspecto luminoso sientes superación y propósito.',
  luzclara: 'Sueños luminosos. En su aspecto negativo sientes inconsciencia, oscuridad; en su aspecto positivo sientes lucidez.',
};

const _inkOf = (cvar) => ({ '--rose': 'var(--rose-ink)', '--violet': 'var(--violet-ink)', '--ember-soft': 'var(--ember-ink)', '--aqua': 'var(--aqua-ink)' }[cvar] || 'var(' + cvar + '-ink)');

function ensQuickRefHTML() {
  const card = (name, cvar, text, where) =>
    '<div class="ens-quickref-card"><div class="ens-quickref-head"><span class="ens-quickref-dot" style="background:var(' + cvar + ');box-shadow:0 0 8px var(' + cvar + ')"></span>' +
    '<span class="ens-quickref-name" style="color:' + _inkOf(cvar) + '">' + esc(name) + '</span>' +
    (where ? '<span class="ens-quickref-where">' + esc(where) + '</span>' : '') + '</div>' +
    '<p class="ens-quickref-text">' + esc(text) + '</p></div>';
  return '<div class="ens-quickref-label">Tipos de sueño</div>' +
    _QUICK_TYPES.map(([n, c, t]) => card(n, c, t)).join('') +
    '<div class="ens-quickref-label">Los cinco elementos</div>' +
    TIPOS5.map((t) => card(t.name, t.cvar, _QUICK_ELEMENT_TEXTS[t.key] || '', t.element + ' · chakra ' + t.chakra)).join('');
}

function renderEnsenanzasSidebar() {
  setHTML(document.getElementById('ens-quickref'), ensQuickRefHTML());
  renderSidebarIntenciones();
}
