// The book's chapters by level: "Trotaluna entre sueños", the third tab of the
// teachings screen. The chapters are our own writing, kept as files in
// content/trotaluna/ and made of the same blocks as the teaching pages.

const TROTALUNA = [
  {
    key: 'tro-mirada',
    title: 'La mirada interior',
    sub: 'Los sueños como espejo, portal y puerta a la Luz Clara.'
  },
  {
    key: 'tro-transicion-final',
    title: 'La transición final',
    sub: 'Los sueños como entrenamiento para morir conscientes.'
  },
  {
    key: 'tro-liberacion',
    title: 'Liberación',
    sub: 'Soltar el apego, vivir sin remordimientos, abrir el corazón.'
  },
  {
    key: 'tro-transicion-sueno',
    title: 'La transición del sueño',
    sub: 'Postura, lugar, horario y diario: la base práctica para soñar mejor.'
  },
  {
    key: 'tro-trabajando',
    title: 'Trabajando en los sueños',
    sub: 'Ejercicios de control, intención, valores, tiempo y transformación.'
  },
  {
    key: 'tro-desdoblamiento',
    title: 'Desdoblamiento',
    sub: 'El cuerpo astral, el alto y el bajo astral, y cómo regresar al cuerpo.'
  },
  {
    key: 'tro-despertar',
    title: 'Despertar',
    sub: 'El arte de abrir los ojos con la misma conciencia con la que se soñó.'
  },
  {
    key: 'tro-interpretacion',
    title: 'La interpretación de los sueños',
    sub: 'Tres niveles de lectura: el Yo, el contexto y el símbolo.'
  }
].map((c) => ({ ...c, book: true }));

for (const chapter of TROTALUNA) Object.defineProperty(chapter, 'body', { get: () => teachingText(chapter.key), enumerable: true });

function trotalunaItem(key) {
  return TROTALUNA.find((c) => c.key === key);
}

const ENS_LEVEL_ORDER = ['karmico', 'lucido', 'luminoso'];

const ENS_CONTENT = {
  karmico: {
    title: 'Nivel I · Kármico',
    short: 'I · Kármico',
    intro: 'Los sueños kármicos son el espejo de tu mente tal cual está. No hay control, solo proyección. Aquí aprendemos a recordar, interpretar y purificar lo que emerge.',
    items: [
      { key: 'tro-mirada', type: 'lectura', title: 'La mirada interior', sub: 'Los sueños como espejo, portal y puerta a la Luz Clara.' },
      { key: 'tro-transicion-final', type: 'lectura', title: 'La transición final', sub: 'Los sueños como entrenamiento para morir conscientes.' },
      { key: 'tro-liberacion', type: 'lectura', title: 'Liberación', sub: 'Soltar el apego, vivir sin remordimientos, abrir el corazón.' },
      { key: 'tro-transicion-sueno', type: 'lectura', title: 'La transición del sueño', sub: 'Postura, lugar, horario y diario: la base práctica.' },
      { key: 'recordar', type: 'ejercicio', title: 'Ejercicio: Recordar los sueños', sub: 'No te muevas al despertar. Escribe antes de encender la luz.' },
      { key: 'interpretar', type: 'ejercicio', title: 'Ejercicio: Interpretar un sueño', sub: 'Los tres niveles de lectura: Yo, contexto y símbolo.' },
    ],
  },
  lucido: {
    title: 'Nivel II · Lúcido',
    short: 'II · Lúcido',
    intro: 'Tomar consciencia dentro del sueño es el primer paso hacia la libertad. Aquí entrenamos la mente para dirigirla, observarla y conocernos a través de ella.',
    items: [
      { key: 'tro-trabajando', type: 'ejercicio', title: 'Trabajando en los sueños', sub: 'Control, intención, valores, tiempo y transformación. Cada ejercicio es una noche.' },
      { key: 'tro-desdoblamiento', type: 'lectura', title: 'Desdoblamiento', sub: 'El cuerpo astral, el alto y bajo astral, y cómo regresar.' },
      { key: 'tro-despertar', type: 'lectura', title: 'Despertar', sub: 'El arte de abrir los ojos con la misma consciencia con la que se soñó.' },
      { key: 'intencion-noche', type: 'ejercicio', title: 'Intención de la noche', sub: 'Elige un ejercicio antes de dormir y practícalo en el sueño.' },
    ],
  },
  luminoso: {
    title: 'Nivel III · Luminoso',
    short: 'III · Luminoso',
    intro: 'Los sueños luminosos son experiencias de transformación, sanación y elevación. Nos hablan de sabiduría y nos conectan con algo más amplio que nosotros mismos.',
    items: [
      { key: 'tro-interpretacion', type: 'lectura', title: 'La interpretación de los sueños', sub: 'Tres niveles de lectura: el Yo, el contexto y el símbolo.' },
      { key: 'ondas', type: 'lectura', title: 'Las ondas cerebrales', sub: 'De gamma a delta: por dónde se mueve la consciencia.' },
      { key: 'meditacion', type: 'ejercicio', title: 'Meditación para dormir', sub: 'Suelta el cuerpo, aquieta la mente y cruza el umbral con consciencia.' },
      { key: 'art-lugar', type: 'ejercicio', title: 'Preparar el lugar', sub: 'El entorno importa. Oscuridad, silencio e intención clara.' },
    ],
  },
};

let currentEnsLevel = 'karmico';

function renderEnsTrotaluna() {
  document.getElementById('ensenanzas-body').innerHTML =
    '<h2 class="ens-title">Trotaluna entre sueños</h2>' +
    '<p class="screen-note">Una compilación adaptada del libro, ordenada en los tres niveles del soñar consciente.</p>' +
    '<div id="ens-sublevels"></div><div id="ens-sublevel-body"></div>';
  renderTrotalunaLevels();
}

// The book's tab, opened at one of its three levels.
function openTrotalunaLevel(level) {
  setEnsTab('trotaluna');
  setEnsLevel(level);
}

function setEnsLevel(level) {
  currentEnsLevel = level;
  if (ensenanzasTab !== 'trotaluna') return;
  renderTrotalunaLevels();
}

function renderTrotalunaLevels() {
  renderEnsSublevelTabs();
  renderEnsSublevelBody();
}

function renderEnsSublevelTabs() {
  const box = document.getElementById('ens-sublevels');
  if (!box) return;
  box.innerHTML = '<div class="ens-sublevel-tabs">' + ENS_LEVEL_ORDER.map((k) =>
    '<button type="button" class="ens-sublevel ' + k + '" aria-pressed="' + (k === currentEnsLevel) + '" data-action="setEnsLevel" ' + argsAttr(k) + '>' +
    esc(ENS_CONTENT[k].short) + '</button>').join('') + '</div>';
}

function renderEnsSublevelBody() {
  const box = document.getElementById('ens-sublevel-body');
  const level = ENS_CONTENT[currentEnsLevel];
  if (!box) return;
  if (!level) {
    box.innerHTML = '';
    return;
  }
  box.innerHTML = '<div class="ens-level-scope ' + currentEnsLevel + '">' +
    '<div class="ens-level-intro ' + currentEnsLevel + '"><h3>' + esc(level.title) + '</h3><p>' + esc(level.intro) + '</p></div>' +
    '<div class="ens-grid">' + level.items.map((item) =>
      '<button type="button" class="ens-card" data-action="_openLevelCard" ' + argsAttr(item.key) + '>' +
      '<span class="ens-card-head"><span class="ens-card-title">' + esc(item.title) + '</span>' +
      '<span class="ens-pill ' + (item.type === 'ejercicio' ? 'ejercicio' : 'lectura') + '">' + (item.type === 'ejercicio' ? 'Ejercicio' : 'Lectura') + '</span></span>' +
      '<span class="ens-card-sub">' + esc(item.sub) + '</span></button>').join('') +
    '</div></div>';
}

// A level card opens its chapter, its teaching page or, for the two cards
// that name neither, the content they describe: the chapter on
// interpretation and the night's intention of chapter V.
function _openLevelCard(key) {
  if (key === 'tro-trabajando' || key === 'intencion-noche') openTrotalunaTrabajando();
  else if (key === 'interpretar') openTrotalunaChapter('tro-interpretacion');
  else if (key.startsWith('tro-')) openTrotalunaChapter(key);
  else openContent(key);
}

function ensBreadcrumb(last) {
  return '<nav class="ens-breadcrumb" aria-label="Ruta">' +
    '<button type="button" class="ens-crumb" data-action="setEnsTab" ' + argsAttr('esenciales') + '>Enseñanzas</button>' +
    '<span class="ens-crumb-sep" aria-hidden="true">›</span>' +
    '<button type="button" class="ens-crumb" data-action="setEnsTab" ' + argsAttr('trotaluna') + '>Trotaluna entre sueños</button>' +
    '<span class="ens-crumb-sep" aria-hidden="true">›</span><span class="ens-crumb-here">' + esc(last) + '</span></nav>';
}

function _chapterView(level, chapter, fallbackTitle, before) {
  return '<div class="ens-level-scope ' + level + '">' + ensBreadcrumb(ENS_CONTENT[level].short) +
    '<article class="ens-chapter"><h2 class="ens-chapter-title">' + esc(chapter ? chapter.title : fallbackTitle) + '</h2>' +
    '<p class="ens-chapter-sub">' + esc(chapter ? chapter.sub : '') + '</p>' + before +
    '<div class="learn-body">' + (chapter ? chapter.body : '') + '</div>' + _chapterWayOn(chapter) + '</article></div>';
}

const _ROMAN = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII'];

// The end of a chapter leads to the next one of the book and back to the
// levels.
function _chapterWayOn(chapter) {
  const i = TROTALUNA.indexOf(chapter);
  const next = i >= 0 ? TROTALUNA[i + 1] : undefined;
  return readOnHTML(next && { action: 'openChapterInLevel', args: [next.key], label: 'Capítulo siguiente', title: _ROMAN[i + 1] + ' · ' + next.title },
    { action: 'setEnsTab', args: ['trotaluna'], label: 'Volver a Trotaluna entre sueños' });
}

// Opens a chapter as its level card does, under the level that holds it, at
// the top of the page.
function openChapterInLevel(key) {
  const level = ENS_LEVEL_ORDER.find((l) => ENS_CONTENT[l].items.some((item) => item.key === key));
  if (level) currentEnsLevel = level;
  _openLevelCard(key);
  ensScrollTop();
}

function openTrotalunaChapter(key) {
  return withTeachingTexts(() => _showChapter(key));
}

function _showChapter(key) {
  const chapter = trotalunaItem(key);
  if (!chapter) return;
  document.getElementById('ensenanzas-body').innerHTML = _chapterView(currentEnsLevel, chapter, '', '');
}

// The exercises of chapter V: the text of every item of its bulleted lists,
// longer than 10 characters.
function _trabajandoExercises(chapter) {
  if (!chapter) return [];
  const box = document.createElement('template');
  box.innerHTML = chapter.body;
  return [...box.content.querySelectorAll('ul li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim()).filter((t) => t.length > 10);
}

function openTrotalunaTrabajando() {
  return withTeachingTexts(_showTrabajando);
}

function _showTrabajando() {
  const chapter = trotalunaItem('tro-trabajando');
  const exercises = _trabajandoExercises(chapter);
  const selector = exercises.length
    ? '<div class="intent-selector"><h3>🌙 Elige la intención de esta noche</h3>' +
      '<p>Cada ejercicio es una noche. Selecciona uno antes de dormir y pruébalo en el sueño. Mañana al despertar podrás registrar si lo lograste.</p>' +
      exercises.map((text, i) => '<button type="button" class="intent-choice" data-action="guardarIntencion" ' + argsAttr(text) + '>' +
        '<span class="intent-n">Ejercicio ' + (i + 1) + '</span><span class="intent-text">' + esc(text) + '</span></button>').join('') +
      '</div>'
    : '';
  document.getElementById('ensenanzas-body').innerHTML = _chapterView('lucido', chapter, 'Trabajando en los sueños', selector);
}
