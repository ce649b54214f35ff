// Dreams carried out of the diary and brought into it: one Markdown file
// per dream in the Documents folder, and imports of Markdown, plain-text and
// CSV files written here or in other journals. The settings card "Llevar y
// traer tus sueños" drives both.

const carryBridge = () => window.__VELUNE__ || null;

function carrySay(text, id = 'carry-stat', profile = activeProfile) {
  sayOnLine(id, text, profile);
}

// ---- Names on disk -------------------------------------------------------------

// A profile's folder name: its name, with every character that a file name
// cannot hold (or that would step out of the folder) written as %XX. "%" is
// always written so, so two profiles never share a folder.
function safeProfileDir(name) {
  const chars = [...String(name ?? '')];
  let out = '';
  chars.forEach((ch, k) => {
    const edge = k === 0 || k === chars.length - 1;
    const unsafe = /[%/\\:*?"<>|\p{Cc}\p{Cf}]/u.test(ch) || (edge && (ch === '.' || ch === ' '));
    out += unsafe ? [...new TextEncoder().encode(ch)].map((b) => '%' + b.toString(16).toUpperCase().padStart(2, '0')).join('') : ch;
  });
  return out || '%20';
}

// A title as a file name: lower case, Latin letters without their accents,
// other scripts as they are, every run of anything else a single hyphen.
function dreamSlug(title) {
  const s = String(title ?? '').normalize('NFKD').replace(/([A-Za-z])\p{M}+/gu, '$1').toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}]+/gu, '-').replace(/^-+|-+$/g, '').normalize('NFC');
  const chars = [...s];
  if (chars.length <= 60) return s;
  const cut = chars.slice(0, 60).join('');
  const at = cut.lastIndexOf('-');
  return at > 20 ? cut.slice(0, at) : cut;
}

const CARRY_ISO_DAY = /^\d{4}-\d{2}-\d{2}$/;

// Every file an export writes, and only those, look like this.
const MARKDOWN_FILE = /^(\d{4}-\d{2}-\d{2}|sin-fecha)-[\p{L}\p{M}\p{N}-]+\.md$/u;

// The diary in the order of its nights; within a night, in the order the
// dreams were written.
function carryByNight(list) {
  // Each key made once, not at every comparison: a large diary sorts in a
  // fraction of the time, without holding the page.
  const keyed = list.map((d) => ({ d, date: String(d.date ?? ''), created: Number.isFinite(d.created) ? d.created : 0, id: String(d.id ?? '') }));
  keyed.sort((a, b) => (a.date !== b.date ? (a.date < b.date ? -1 : 1)
    : a.created !== b.created ? a.created - b.created : a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return keyed.map((k) => k.d);
}

// "AAAA-MM-DD-title.md" for each dream of |list| (in that order), a number
// added where two would collide, as they would on a disk that ignores case.
function markdownFileNames(list) {
  return list.map(_carryNamer());
}

// The name of each next dream, in order, as markdownFileNames gives them.
function _carryNamer() {
  const taken = new Set();
  return (d) => {
    const day = CARRY_ISO_DAY.test(d.date) ? d.date : 'sin-fecha';
    const stem = day + '-' + (dreamSlug(d.title) || 'sueno');
    let name = stem + '.md';
    for (let k = 2; taken.has(name.toLowerCase()); k++) name = stem + '-' + k + '.md';
    taken.add(name.toLowerCase());
    return name;
  };
}

// ---- One dream as a Markdown file ------------------------------------------------

const _carryRating = (v) => (Number.isInteger(v) && v >= 0 && v <= 3 ? v : 0);
const _carryValidTime = (v) => Number.isFinite(v) && Math.abs(v) <= 8.64e15;

function dreamToMarkdown(d) {
  const mix = Array.isArray(d.tipo5mix) && d.tipo5mix.length ? d.tipo5mix : d.tipo5 ? [d.tipo5] : [];
  const fm = frontMatter([
    ['title', d.title || ''],
    ['date', CARRY_ISO_DAY.test(d.date) ? { bare: d.date } : undefined],
    ['kind', TIPOS_ONIRICOS.filter((o) => d[o.key] === true).map((o) => o.label)],
    ['nature', NATURALEZAS.filter((n) => d[n.key] === true).map((n) => n.label)],
    ['elements', mix.map((k) => (t5(k) || { name: String(k) }).name)],
    ['polarity', d.polo === 'pura' || d.polo === 'bloqueo' ? d.polo : undefined],
    ['clarity', CLAR[_carryRating(d.claridad)]],
    ['impact', IMP[_carryRating(d.impacto)]],
    ['lucid', 'lucidez' in d ? LUC[_carryRating(d.lucidez)] : undefined],
    ['symbols', Array.isArray(d.syms) ? d.syms : []],
    ['people', Array.isArray(d.personajes) ? d.personajes : []],
    ['created', _carryValidTime(d.created) ? { bare: new Date(d.created).toISOString() } : undefined],
    ['id', typeof d.id === 'string' && d.id ? d.id : undefined],
  ]);
  const body = markupToMarkdown(dreamBody(d));
  return fm + (body ? '\n' + body + '\n' : '');
}

// ---- Export ------------------------------------------------------------------------

let carryBusy = null;

// The folder an export of a protected profile keeps inside the one the
// person chose: its own, so a later export finds its files again and
// nothing else in the chosen folder is ever replaced or removed.
const exportFolderName = (profile) => 'Velune-' + safeProfileDir(profile);

// Where the export of |profile| goes: { folder, options, where, recursive },
// or null when it goes nowhere (and the card says why). A profile without a
// passphrase goes to Documents/Velune/markdown/<profile>/. A protected one
// leaves its encryption here: the person is told so first, and chooses the
// folder.
async function _carryExportPlace(bridge, profile, count) {
  const fs = bridge.fs;
  if (!profileProtected(profile)) {
    const dir = safeProfileDir(profile);
    return { folder: 'Velune/markdown/' + dir, options: { baseDir: fs.BaseDirectory.Document },
      where: 'Documentos › Velune › markdown › ' + dir, recursive: true };
  }
  if (!bridge.dialog || typeof bridge.dialog.pickFolder !== 'function') {
    carrySay('Este perfil está cifrado y esta versión del programa no puede preguntarte dónde guardar los archivos legibles: no se ha exportado nada.');
    return null;
  }
  const label = '«' + (profile === 'default' ? 'Principal' : profile) + '»';
  const own = exportFolderName(profile);
  const ok = await askQuestion(label + ' está cifrado, pero Markdown es texto sin cifrar: ' +
    (count === 1 ? 'tu sueño se escribirá en un archivo legible' : 'tus ' + count.toLocaleString('es-ES') + ' sueños se escribirán en archivos legibles, uno por sueño') +
    ', y cualquiera que abra la carpeta donde ' + (count === 1 ? 'lo' : 'los') + ' guardes podrá ' + (count === 1 ? 'leerlo' : 'leerlos') + '.\n\n' +
    'A continuación elige esa carpeta: mejor una que solo uses tú, o una memoria que guardes aparte. Dentro se creará la carpeta «' + own + '».\n\n' +
    '¿Exportar de todos modos?', { accept: 'Exportar' });
  if (!ok) {
    carrySay('No se ha exportado nada.');
    return null;
  }
  let chosen;
  try {
    chosen = await bridge.dialog.pickFolder({ title: 'Dónde guardar los sueños de ' + label + ' sin cifrar' });
  } catch (e) {
    console.warn('Exportación a Markdown fallida:', e);
    carrySay('No se pudo abrir el diálogo para elegir la carpeta: no se ha exportado nada.');
    return null;
  }
  if (typeof chosen !== 'string' || !chosen.startsWith('/')) {
    carrySay('No has elegido ninguna carpeta: no se ha exportado nada.');
    return null;
  }
  // The folder of an earlier export, chosen itself, is used as it is.
  const parent = chosen.replace(/\/+$/, '');
  const folder = parent.slice(parent.lastIndexOf('/') + 1) === own ? parent : parent + '/' + own;
  return { folder, options: {}, where: folder, recursive: false };
}

// Writes the active profile as one file per dream into its export folder
// (see _carryExportPlace), then takes away the files of an earlier export
// there whose dreams are gone or renamed. Resolves the number of files
// written.
async function exportMarkdown() {
  const bridge = carryBridge();
  const fs = bridge && bridge.fs;
  if (!fs) {
    carrySay('Exportar como Markdown necesita el programa de escritorio. En el navegador puedes usar «Descargar copia».');
    return 0;
  }
  if (carryBusy) { carrySay('Espera a que termine ' + carryBusy + '.'); return 0; }
  carryBusy = 'la exportación';
  try {
    await whenWhole();
    const profile = activeProfile;
    const place = await _carryExportPlace(bridge, profile, dreams.length);
    if (!place) return 0;
    // The dialog took a while: the diary must still be the one asked about,
    // or the export would clear the folder of dreams it cannot see.
    if (activeProfile !== profile || isProfileLocked()) {
      carrySay('El perfil activo ha cambiado o se ha bloqueado: no se ha exportado nada.');
      return 0;
    }
    const list = carryByNight(dreams);
    // Named in slices: a title's name takes a few microseconds, a large diary's a large pause.
    const pace = _carryPacer(null, null);
    const namer = _carryNamer();
    const names = [];
    for (let k = 0; k < list.length; k++) {
      names.push(namer(list[k]));
      if ((k & 127) === 0 && pace.due()) await pace.rest();
    }
    const { folder, where, options: base } = place;
    const doing = 'Exportando ' + plural(list.length, 'sueño', 'sueños') + '…';
    carrySay(doing);
    try {
      await fs.mkdir(folder, { ...base, recursive: place.recursive });
    } catch (e) {
      console.warn('Exportación a Markdown fallida:', e);
      carrySay('No se pudo crear la carpeta ' + where + ': no se ha exportado nada.');
      throw e;
    }

    const { written, failure } = await _carryWriteFiles(fs, folder, base, list, names, doing);
    if (failure) {
      carrySay('No se pudo terminar la exportación: se escribieron ' + written + ' de ' + list.length +
        ' archivos en ' + where + '. No se ha borrado nada de exportaciones anteriores.');
      throw failure;
    }
    const { removed, kept } = await _carryRemoveStale(fs, folder, base, new Set(names));
    carrySay((written === 1 ? 'Exportado 1 sueño' : 'Exportados ' + plural(written, 'sueño', 'sueños')) + ' a ' + where + '.' +
      (removed ? ' ' + (removed === 1 ? 'Se quitó 1 archivo' : 'Se quitaron ' + removed + ' archivos') +
        ' de sueños que ya no están en el diario.' : '') +
      (kept ? ' ' + plural(kept, 'archivo antiguo no se pudo quitar.', 'archivos antiguos no se pudieron quitar.') : ''));
    return written;
  } finally {
    carryBusy = null;
  }
}

// Writes the export's files, a few at a time: each waits on the disk, not
// on the page. Resolves { written, failure }: after the first failure no
// other file is begun.
async function _carryWriteFiles(fs, folder, base, list, names, doing) {
  let next = 0;
  let written = 0;
  let failure = null;
  const worker = async () => {
    while (!failure && next < list.length) {
      const k = next++;
      try {
        await fs.writeTextFile(folder + '/' + names[k], dreamToMarkdown(list[k]), base);
        written++;
        if ((written & 31) === 0) carrySay(doing + ' ' + Math.round(100 * written / list.length) + ' %');
      } catch (e) {
        failure = failure || e;
      }
    }
  };
  await Promise.all(Array.from({ length: 6 }, worker));
  if (failure) console.warn('Exportación a Markdown fallida:', failure);
  return { written, failure };
}

// Files of earlier exports, by their name: only names this export makes
// (not in |now|), and only in its own folder. Resolves { removed, kept }.
async function _carryRemoveStale(fs, folder, base, now) {
  let removed = 0;
  let kept = 0;
  if (typeof fs.readDir !== 'function' || typeof fs.remove !== 'function') return { removed, kept };
  let entries = [];
  try {
    entries = await fs.readDir(folder, base);
  } catch (e) {
    console.warn('No se pudo leer la carpeta de la exportación:', e);
  }
  for (const entry of entries || []) {
    const name = typeof entry === 'string' ? entry : entry && entry.name;
    if (typeof name !== 'string' || now.has(name) || !MARKDOWN_FILE.test(name)) continue;
    if (entry && typeof entry === 'object' && (entry.isDirectory === true || entry.isFile === false)) continue;
    try {
      await fs.remove(folder + '/' + name, base);
      removed++;
    } catch (e) {
      console.warn('No se pudo quitar ' + name + ':', e);
      kept++;
    }
  }
  return { removed, kept };
}

// ---- Reading files ---------------------------------------------------------------

const IMPORT_FILE_LIMIT = 20 * 1024 * 1024;
const IMPORT_TOTAL_LIMIT = 200 * 1024 * 1024;

// Text of a file: UTF-8 (with or without its mark), UTF-16 with its mark,
// or else Windows-1252, which is what older Windows programs wrote.
function decodeFileText(bytes) {
  const b = bytes;
  if (b[0] === 0xff && b[1] === 0xfe) return { text: new TextDecoder('utf-16le').decode(b.subarray(2)) };
  if (b[0] === 0xfe && b[1] === 0xff) return { text: new TextDecoder('utf-16be').decode(b.subarray(2)) };
  const body = b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf ? b.subarray(3) : b;
  if (body.includes(0)) return { binary: true };
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(body) };
  } catch (e) {
    return { text: new TextDecoder('windows-1252').decode(body), legacy: true };
  }
}

// ---- Dates as people write them -------------------------------------------------------

const _CARRY_MONTHS_ES = ['enero', 'febrero', 'marzo', 'abril', 'mayo', 'junio', 'julio', 'agosto', 'septiembre', 'octubre', 'noviembre', 'diciembre'];
const _CARRY_MONTHS_EN = ['january', 'february', 'march', 'april', 'may', 'june', 'july', 'august', 'september', 'october', 'november', 'december'];
const _CARRY_WEEKDAYS = '(?:lunes|martes|miercoles|jueves|viernes|sabado|domingo|monday|tuesday|wednesday|thursday|friday|saturday|sunday|lun|mar|mie|jue|vie|sab|dom|mon|tue|wed|thu|fri|sat|sun)\\.?,?\\s+';

function _carryMonthIndex(word) {
  const w = foldKey(word).replace(/\.$/, '');
  if (w === 'setiembre' || w === 'sept') return 8;
  for (const list of [_CARRY_MONTHS_ES, _CARRY_MONTHS_EN]) {
    const k = list.findIndex((m) => m === w || (w.length >= 3 && m.startsWith(w)));
    if (k >= 0) return k;
  }
  return -1;
}

function carryIsoDay(y, m, d) {
  if (!(y >= 1000 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31)) return null;
  const t = new Date(Date.UTC(y, m - 1, d));
  if (t.getUTCMonth() !== m - 1 || t.getUTCDate() !== d) return null;
  return String(y) + '-' + String(m).padStart(2, '0') + '-' + String(d).padStart(2, '0');
}

const _carryLocalDay = (t) => carryIsoDay(t.getFullYear(), t.getMonth() + 1, t.getDate());

// Day, month and year in figures: "1/5/2024", "05.01.24", "5-1-2024".
const _CARRY_NUMERIC_DATE = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4}|\d{2})(?!\d)/;

// A year of two figures is the latest one that is not in the future.
function _carryFullYear(text) {
  if (text.length === 4) return +text;
  const now = new Date(pageClock.now()).getFullYear();
  const year = 2000 + +text;
  return year <= now ? year : year - 100;
}

// How the figures of a file's dates are to be read, decided once for the
// whole file: by the dates that can only be read one way (a first number
// over 12 is a day; a second one, a month-first date). |texts| are where
// the file's dates start. { order: 'dmy' | 'mdy', decided, dayFirst,
// monthFirst }: with nothing to decide, the Spanish way, not decided.
function carryDateOrder(texts) {
  let dayFirst = 0;
  let monthFirst = 0;
  for (const t of texts) {
    const m = _CARRY_NUMERIC_DATE.exec(String(t ?? '').trim());
    if (!m) continue;
    const [a, b] = [+m[1], +m[2]];
    if (a > 12 && a <= 31 && b <= 12) dayFirst++;
    else if (b > 12 && b <= 31 && a <= 12) monthFirst++;
  }
  return { order: monthFirst > dayFirst ? 'mdy' : 'dmy', decided: dayFirst + monthFirst > 0, dayFirst, monthFirst };
}

// The calendar date at the start of |text|: { date, length } or null. A
// moment with its time zone counts on the local calendar; one without, as
// written. Day and month in figures are read in |order| ('dmy', the
// Spanish way, or 'mdy') unless that is impossible.
function _carryDateAt(text, order = 'dmy') {
  const s = String(text ?? '');
  const f = foldKey(s);
  let m;
  if ((m = /^(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?)\s*(Z|[+-]\d{2}:?\d{2})?)?(?![\d])/i.exec(s))) {
    if (m[4] && m[5]) {
      const t = new Date(m[1] + '-' + m[2].padStart(2, '0') + '-' + m[3].padStart(2, '0') + 'T' +
        (m[4].length < 6 ? m[4].padStart(5, '0') + ':00' : m[4].replace(',', '.').padStart(8, '0')) +
        (m[5].toUpperCase() === 'Z' ? 'Z' : m[5].replace(/^([+-]\d{2})(\d{2})$/, '$1:$2')));
      const day = Number.isNaN(t.getTime()) ? null : _carryLocalDay(t);
      return day && { date: day, length: m[0].length };
    }
    const day = carryIsoDay(+m[1], +m[2], +m[3]);
    return day && { date: day, length: m[0].length };
  }
  if ((m = /^(\d{4})[/._](\d{1,2})[/._](\d{1,2})(?!\d)/.exec(s))) {
    const day = carryIsoDay(+m[1], +m[2], +m[3]);
    return day && { date: day, length: m[0].length };
  }
  if ((m = /^(\d{4})(\d{2})(\d{2})(?!\d)/.exec(s))) {
    const day = carryIsoDay(+m[1], +m[2], +m[3]);
    return day && { date: day, length: m[0].length };
  }
  if ((m = _CARRY_NUMERIC_DATE.exec(s))) {
    // In the file's order, unless this date can only be read the other way.
    let [d, mo] = order === 'mdy' ? [+m[2], +m[1]] : [+m[1], +m[2]];
    if (mo > 12 && d <= 12) [d, mo] = [mo, d];
    const day = carryIsoDay(_carryFullYear(m[3]), mo, d);
    return day && { date: day, length: m[0].length };
  }
  // Words: "lunes, 1 de mayo de 2024", "1 mayo 2024", "May 1, 2024".
  if ((m = new RegExp('^(?:' + _CARRY_WEEKDAYS + ')?(\\d{1,2})(?:º|o)?\\s+(?:de\\s+)?([a-z]+\\.?)\\s+(?:de(?:l)?\\s+)?(\\d{4})(?!\\d)').exec(f))) {
    const mo = _carryMonthIndex(m[2]);
    const day = mo >= 0 && carryIsoDay(+m[3], mo + 1, +m[1]);
    return day ? { date: day, length: _carryFoldedLength(s, m[0].length) } : null;
  }
  if ((m = new RegExp('^(?:' + _CARRY_WEEKDAYS + ')?([a-z]+\\.?)\\s+(\\d{1,2})(?:st|nd|rd|th)?,?\\s+(\\d{4})(?!\\d)').exec(f))) {
    const mo = _carryMonthIndex(m[1]);
    const day = mo >= 0 && carryIsoDay(+m[3], mo + 1, +m[2]);
    return day ? { date: day, length: _carryFoldedLength(s, m[0].length) } : null;
  }
  return null;
}

// Folding drops accents, so a length in the folded text is measured back
// in the original.
function _carryFoldedLength(original, foldedLength) {
  let k = 0;
  while (k < original.length && foldKey(original.slice(0, k)).length < foldedLength) k++;
  while (k < original.length && /\p{M}/u.test(original[k])) k++;
  return k;
}

// A whole value as a date ("2024-05-01", "1/5/2024", "1 de mayo de 2024").
function parseLooseDate(text, order) {
  const s = String(text ?? '').trim();
  const at = _carryDateAt(s, order);
  if (!at) return null;
  // What may follow a date in a cell: a time of day.
  const tail = s.slice(at.length).replace(/^[\s,.]+/, '').replace(/^\d{1,2}:\d{2}(:\d{2})?\s*(h|am|pm)?$/i, '').trim();
  return tail ? null : at.date;
}

// A heading or line that starts with a date: the date and what follows it
// ("2024-05-01 — El río" → 2024-05-01, "El río"), or null.
const _CARRY_SEP = /^\s*(?:[-–—:|·.,]+\s*)?/;

function dateAtStart(text, order) {
  const s = String(text ?? '').trim();
  const at = _carryDateAt(s, order);
  if (!at) return null;
  const tail = s.slice(at.length);
  if (tail && !/^\s*([-–—:|·.,)]|$)/.test(tail) && !/^\s+\S/.test(tail)) return null;
  return { date: at.date, rest: tail.replace(_CARRY_SEP, '').trim() };
}

// A line that is a date alone, or a date, a dash (or colon) and a title.
function _carryDateLine(line, order) {
  const s = line.trim();
  const at = _carryDateAt(s, order);
  if (!at) return null;
  const tail = s.slice(at.length);
  if (!tail.trim()) return { date: at.date, rest: '' };
  return /^\s*[-–—:|·]/.test(tail) ? { date: at.date, rest: tail.replace(_CARRY_SEP, '').trim() } : null;
}

// The date and title a file name carries: "2024-05-01 El río.md",
// "2024-05-01-el-rio.md", "Sueño raro.txt".
function _carryFromFileName(name) {
  const stem = String(name).replace(/\.[^.]+$/, '');
  let date = null;
  let title = stem;
  const m = /(\d{4}[-_.]\d{1,2}[-_.]\d{1,2}|\d{8})/.exec(stem);
  if (m) {
    date = parseLooseDate(m[1].replace(/_/g, '-'));
    if (date) title = (stem.slice(0, m.index) + ' ' + stem.slice(m.index + m[0].length));
  }
  title = title.replace(/^[\s\-_.·—–]+|[\s\-_.·—–]+$/g, '');
  if (!/\s/.test(title)) title = title.replace(/[-_]+/g, ' ').trim();
  return { date, title };
}

// ---- What a file says about a dream -------------------------------------------------

// Names of fields as journals, spreadsheets and this program write them.
const _CARRY_FIELD_NAMES = {
  title: ['title', 'titulo', 'nombre', 'name', 'asunto', 'subject', 'encabezado', 'heading'],
  date: ['date', 'fecha', 'dia', 'day', 'noche', 'night', 'fecha del sueno', 'dream date'],
  body: ['texto', 'text', 'body', 'sueno', 'dream', 'contenido', 'content', 'descripcion', 'description', 'entrada',
    'entry', 'relato', 'notas', 'nota', 'notes', 'note', 'cuerpo', 'markdown', 'md', 'cuerpo md', 'texto md', 'body md', 'text md'],
  symbols: ['symbols', 'simbolos', 'simbolo', 'symbol', 'etiquetas', 'etiqueta', 'tags', 'tag', 'keywords', 'palabras clave', 'faros'],
  people: ['people', 'personajes', 'personaje', 'personas', 'persona', 'person', 'characters', 'character'],
  kind: ['kind', 'tipo', 'tipos', 'tipo de experiencia', 'kinds'],
  nature: ['nature', 'naturaleza', 'naturalezas'],
  elements: ['elements', 'elementos', 'elemento', 'element'],
  polarity: ['polarity', 'polaridad', 'polo'],
  clarity: ['clarity', 'claridad'],
  impact: ['impact', 'impacto'],
  lucid: ['lucid', 'lucidez', 'lucidity'],
  created: ['created', 'creado', 'created at', 'creation date', 'fecha de creacion', 'date created'],
  id: ['id', 'uuid'],
};
const _CARRY_FIELD_OF = new Map();
for (const [field, names] of Object.entries(_CARRY_FIELD_NAMES)) for (const n of names) _CARRY_FIELD_OF.set(n, field);

const _carryFieldName = (key) => _CARRY_FIELD_OF.get(foldKey(key).replace(/[_-]+/g, ' ').replace(/\s+/g, ' ')) || null;

// { field: value } from a front matter's or a CSV row's keys.
function _carryFields(data) {
  const out = {};
  for (const [key, value] of Object.entries(data)) {
    const f = _carryFieldName(key);
    if (f && !(f in out)) out[f] = value;
  }
  return out;
}

const _carryText = (v) => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '');

// A list as a file may write it: a list, "a, b; c", or "#a #b".
function _carryNames(v) {
  let list;
  if (Array.isArray(v)) list = v.map(_carryText);
  else {
    const s = _carryText(v);
    list = (/[,;|]/.test(s) || !/(^|\s)#\S/.test(s) ? s.split(/[,;|]/) : s.split(/\s+/))
      .map((n) => n.replace(/^#(?=\S)/, '').replace(/\s+/g, ' '));
  }
  const seen = new Set();
  const out = [];
  for (const raw of list) {
    const n = raw.trim();
    if (n && !seen.has(n.toLowerCase())) { seen.add(n.toLowerCase()); out.push(n); }
  }
  return out;
}

const _carryPick = (list, value, keys) => {
  const f = foldKey(value);
  return list.find((e) => keys.some((k) => foldKey(e[k]) === f));
};

function _carryScale(labels, value) {
  const s = _carryText(value);
  if (/^[0-3]$/.test(s)) return Number(s);
  const k = labels.findIndex((l) => foldKey(l) === foldKey(s));
  return k >= 0 ? k : undefined;
}

// The classification of a dream from the fields of a file.
function _carryClassify(f) {
  const out = {};
  const kinds = _carryNames(f.kind ?? []).map((v) => _carryPick(TIPOS_ONIRICOS, v, ['label', 'key'])).filter(Boolean);
  const natures = _carryNames(f.nature ?? []).map((v) => _carryPick(NATURALEZAS, v, ['label', 'key'])).filter(Boolean);
  const mix = [];
  for (const v of _carryNames(f.elements ?? [])) {
    const e = _carryPick(TIPOS5, v, ['name', 'key', 'element']);
    if (e && !mix.includes(e.key)) mix.push(e.key);
  }
  const polo = foldKey(_carryText(f.polarity));
  out.claridad = _carryScale(CLAR, f.clarity) ?? 0;
  out.impacto = _carryScale(IMP, f.impact) ?? 0;
  out.tipo5 = mix[0] || null;
  out.tipo5mix = mix;
  out.polo = mix.length === 1 && /^(cualidad )?pura$/.test(polo) ? 'pura' : mix.length === 1 && /^bloqueo( karmico)?$/.test(polo) ? 'bloqueo' : null;
  for (const n of NATURALEZAS) out[n.key] = natures.includes(n);
  for (const o of TIPOS_ONIRICOS) out[o.key] = kinds.includes(o);
  if (f.lucid !== undefined && f.lucid !== '') {
    const l = foldKey(_carryText(f.lucid));
    const v = _carryScale(LUC, f.lucid) ?? (/^(true|si|yes|x)$/.test(l) ? 2 : /^(false|no)$/.test(l) ? 0 : undefined);
    if (v !== undefined) out.lucidez = v;
  }
  out.syms = _carryNames(f.symbols ?? []);
  out.personajes = _carryNames(f.people ?? []);
  const created = Date.parse(_carryText(f.created));
  if (_carryValidTime(created)) out.created = created;
  if (_carryText(f.id)) out.id = _carryText(f.id);
  return out;
}

// ---- Layouts of files ----------------------------------------------------------------

// A found dream: what the record will hold, where it came from, and
// whether it had no date of its own.
// Its body stays Markdown until every file is read (see planImport).
function carryFound(plan, where, { date, title, markdown, fields = {}, undated, badDate }) {
  const c = _carryClassify(fields);
  plan.found.push({ where, date: date || null, title: String(title || '').trim(), markdown: String(markdown || ''),
    undated: date ? null : undated, fileDay: date ? null : plan.fileDay, ...c });
  if (badDate) plan.notes.push(where + ': la fecha «' + badDate + '» no es válida; cuenta como sin fecha.');
}

// A leading heading ("# El río") as the title, and the text without it.
function carryLeadingHeading(md) {
  const m = /^\s*(?:#{1,6}[ \t]+([^\n]*?)[ \t]*#*[ \t]*(?:\n|$)|([^\n]+)\n(?:=+|-+)[ \t]*(?:\n|$))/.exec(md);
  if (!m) return null;
  const text = markdownToText(m[1] ?? m[2]);
  return text ? { text, rest: md.slice(m[0].length) } : null;
}

const carryWhere = (name) => '«' + name + '»';

// A Markdown or text file: one dream with a front matter; one with a date
// per heading (or per line that is only a date); or one dream, dated by
// its name or not at all. |pace| and |at| as in _carryFromCSV.
async function _carryFromText(name, text, plan, pace, at, options) {
  const src = text.replace(/^\ufeff/, '').replace(/\r\n?/g, '\n');
  const fromName = _carryFromFileName(name);
  const fm = parseFrontMatter(src);
  if (fm) {
    const f = _carryFields(fm.data);
    let body = fm.body;
    let title = _carryText(f.title);
    // A title the front matter gives, even an empty one, is the title.
    if (!('title' in f)) {
      const h = carryLeadingHeading(body);
      if (h) { title = h.text; body = h.rest; }
      if (!title) title = fromName.title;
    }
    const rawDate = _carryText(f.date);
    const date = parseLooseDate(rawDate) || (!rawDate && parseLooseDate(_carryText(f.created))) || (!rawDate && fromName.date) || null;
    carryFound(plan, carryWhere(name), { date, title, markdown: body, fields: f, undated: 'file', badDate: rawDate && !date ? rawDate : null });
    return;
  }
  if (await _carryFromDatedSections(name, src, plan, pace, at, options)) return;
  let body = src;
  let title = '';
  const h = carryLeadingHeading(body);
  if (h) { title = h.text; body = h.rest; }
  if (!title) title = fromName.title;
  carryFound(plan, carryWhere(name), { date: fromName.date, title, markdown: body, undated: 'file' });
}

// One file, one dream per date: headings that start with a date, or else
// lines that are a date alone (or a date, a dash and a title).
async function _carryFromDatedSections(name, src, plan, pace, at, options) {
  const lines = src.split('\n');
  const heading = /^ {0,3}#{1,6}[ \t]+/;
  const order = carryFileOrder(plan, name, lines.map((l) => l.replace(heading, '').trim()).filter((l) => _CARRY_NUMERIC_DATE.test(l)), options);
  // Three passes at most over the lines, each a third of the file's share.
  const step = async (pass, k) => { if ((k & 1023) === 0 && pace.due()) await pace.rest(at((pass + k / lines.length) / 3)); };
  const marks = [];
  let fenced = false;
  for (let k = 0; k < lines.length; k++) {
    await step(0, k);
    const line = lines[k];
    if (/^ {0,3}(`{3,}|~{3,})/.test(line)) fenced = !fenced;
    if (fenced) continue;
    const h = /^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$/.exec(line);
    if (h) {
      const d = dateAtStart(h[2], order);
      marks.push({ k, level: h[1].length, date: d && d.date, rest: d ? d.rest : h[2] });
    }
  }
  let heads = marks.filter((m) => m.date);
  let level = heads.length ? heads[0].level : 0;
  if (!heads.length) {
    fenced = false;
    for (let k = 0; k < lines.length; k++) {
      await step(1, k);
      const line = lines[k];
      if (/^ {0,3}(`{3,}|~{3,})/.test(line)) fenced = !fenced;
      if (fenced || !line.trim()) continue;
      const d = _carryDateLine(line, order);
      if (d) heads.push({ k, level: 0, date: d.date, rest: d.rest });
    }
    // A single dated line counts only at the top of the file.
    if (heads.length === 1 && lines.slice(0, heads[0].k).some((l) => l.trim())) heads = [];
  }
  if (!heads.length) return false;
  // Headings above the dates' level (a month, a year) only separate.
  const separators = new Set(marks.filter((m) => !m.date && level && m.level < level).map((m) => m.k));
  const starts = heads.filter((h) => !level || h.level === level);
  const before = lines.slice(0, starts[0].k).filter((l, k) => !separators.has(k) && !/^ {0,3}#{1,6}[ \t]/.test(l));
  if (before.some((l) => l.trim())) plan.skipped.push(carryWhere(name) + ': el texto antes de la primera fecha no tiene fecha y no se ha importado.');
  for (let n = 0; n < starts.length; n++) {
    const h = starts[n];
    await step(2, h.k);
    const end = n + 1 < starts.length ? starts[n + 1].k : lines.length;
    let own = lines.slice(h.k + 1, end).filter((l, k) => !separators.has(h.k + 1 + k));
    let title = h.rest;
    if (!title) {
      const first = own.findIndex((l) => l.trim());
      const sub = first >= 0 && /^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$/.exec(own[first]);
      if (sub && (!level || sub[1].length > level)) {
        title = sub[2];
        own = own.slice(first + 1);
      }
    }
    title = markdownToText(title);
    carryFound(plan, carryWhere(name) + ', ' + fmtLongDate(h.date), { date: h.date, title, markdown: own.join('\n') });
    if (plan.found.length > IMPORT_DREAM_LIMIT) return true;
  }
  return true;
}

// "2024-05-01" → "1 de mayo de 2024"
function fmtLongDate(iso) {
  const [y, m, d] = String(iso).split('-').map(Number);
  return d + ' de ' + _CARRY_MONTHS_ES[m - 1] + ' de ' + y;
}

// The separator of a CSV text: the comma, the semicolon or the tab,
// whichever the header row uses most.
function _carryCSVSeparator(src) {
  const firstLine = src.slice(0, (src.indexOf('\n') + 1 || src.length + 1) - 1).replace(/"[^"]*"/g, '');
  const counts = [',', ';', '\t'].map((s) => [s, firstLine.split(s).length - 1]);
  return counts.sort((a, b) => b[1] - a[1])[0][1] ? counts[0][0] : ',';
}

// The rows of a CSV text, one at a time, as spreadsheets write it: quoted
// fields may hold the separator, quotes (doubled) and line breaks. Between
// rows, and every 64 K characters inside a long one, it also yields null,
// so that whoever reads may let the page go on; |at.i| is how far it has
// read.
function* _carryCSVRows(src, sep, at = { i: 0 }) {
  // Runs of characters that mean nothing to the parser are taken whole.
  const plain = new RegExp('[^"\\r\\n' + (sep === '\t' ? '\\t' : sep) + ']+', 'y');
  let row = [];
  let field = '';
  let quoted = false;
  let wasQuoted = false;
  let pause = 65536;
  for (let i = 0; i < src.length; i++) {
    if (i >= pause) {
      pause = i + 65536;
      at.i = i;
      yield null;
    }
    if (quoted) {
      const q = src.indexOf('"', i);
      if (q < 0) { field += src.slice(i); i = src.length; break; }
      if (q > i) field += src.slice(i, q);
      i = q;
      if (src[i + 1] === '"') { field += '"'; i++; } else quoted = false;
      continue;
    }
    plain.lastIndex = i;
    const run = plain.exec(src);
    if (run) {
      field += run[0];
      i += run[0].length - 1;
      continue;
    }
    const c = src[i];
    if (c === '"') {
      if (!field.trim()) {
        quoted = true;
        wasQuoted = true;
        field = '';
      } else field += c;
    } else if (c === sep) {
      row.push(wasQuoted ? field : field.trim());
      field = '';
      wasQuoted = false;
    } else {
      if (c === '\r' && src[i + 1] === '\n') i++;
      row.push(wasQuoted ? field : field.trim());
      at.i = i + 1;
      yield row;
      row = [];
      field = '';
      wasQuoted = false;
    }
  }
  if (field || row.length || wasQuoted) {
    row.push(wasQuoted ? field : field.trim());
    at.i = src.length;
    yield row;
  }
}

// Every row of a CSV text at once.
function parseCSV(text) {
  const src = text.replace(/^\ufeff/, '');
  const rows = [];
  for (const row of _carryCSVRows(src, _carryCSVSeparator(src))) if (row) rows.push(row);
  return rows;
}

// A CSV file, a dream per row under a header row. Read in slices: |pace|
// lets the page go on between them, |at(share)| turns the share of this
// file read into the share of the whole import. Stops reading once the
// import holds more dreams than it may.
async function _carryFromCSV(name, text, plan, pace, at, options) {
  const src = text.replace(/^\ufeff/, '');
  const pos = { i: 0 };
  const rows = _carryCSVRows(src, _carryCSVSeparator(src), pos);
  const next = async () => {
    for (;;) {
      const r = rows.next();
      if (pace.due()) await pace.rest(at(pos.i / src.length));
      if (r.done || r.value) return r.done ? null : r.value;
    }
  };
  const empty = (cells) => cells.every((c) => !c.trim());
  const first = await next();
  if (!first || empty(first)) {
    // A header row of nothing: the file is empty unless a row below says otherwise.
    let row;
    while ((row = await next()) && empty(row));
    plan.skipped.push(carryWhere(name) + (row ? ' no tiene una columna con el texto ni con el título del sueño (por ejemplo «texto» o «título»).' : ' está vacío.'));
    return;
  }
  const header = first.map(_carryFieldName);
  if (!header.includes('body') && !header.includes('title')) {
    plan.skipped.push(carryWhere(name) + ' no tiene una columna con el texto ni con el título del sueño (por ejemplo «texto» o «título»).');
    return;
  }
  // A cell is text, kept as it is, unless its column says it is Markdown.
  const bodyCol = header.indexOf('body');
  const markdown = bodyCol >= 0 && /(^|[\s_.-])(md|markdown)($|[\s_.-])/i.test(foldKey(first[bodyCol]));
  if (bodyCol >= 0) plan.columns.push({ name, column: first[bodyCol].trim(), markdown });
  const read = [];
  let cells;
  for (let line = 2; (cells = await next()); line++) {
    if (empty(cells)) continue;
    const data = {};
    header.forEach((f, col) => { if (f && !(f in data) && cells[col] !== undefined) data[f] = cells[col]; });
    read.push({ line, data });
    if (plan.found.length + read.length > IMPORT_DREAM_LIMIT) break;
  }
  // Day and month are read one way for the whole file (see carryDateOrder).
  const order = carryFileOrder(plan, name, read.map((r) => r.data.date), options);
  for (let k = 0; k < read.length; k++) {
    const { line, data } = read[k];
    if ((k & 255) === 0 && pace.due()) await pace.rest(at(1));
    const where = 'Fila ' + line + ' de ' + carryWhere(name);
    const raw = _carryText(data.date);
    // A date followed by other words ("06/10/89 (a los 23 años)") is that date.
    const found = raw ? dateAtStart(raw, order) : null;
    const date = found && found.date;
    const body = typeof data.body === 'string' ? data.body : '';
    carryFound(plan, where, { date, title: _carryText(data.title), markdown: markdown ? body : plainTextMarkdown(body),
      fields: data, undated: 'row', badDate: raw && !date ? raw : null });
    if (plan.found.length > IMPORT_DREAM_LIMIT) return;
  }
}

// Text to be kept as it is written, as the Markdown that reads back to it:
// each paragraph a paragraph, each line a line, no character a mark.
function plainTextMarkdown(text) {
  const src = String(text ?? '').replace(/\r\n?/g, '\n').trim();
  if (!src) return '';
  return markupToMarkdown(src.split(/\n{2,}/).map((p) => '<p>' + esc(p).replace(/\n/g, '<br>') + '</p>').join(''));
}

// The order of a file's dates, decided once (or as the person chose it in
// the preview), with what the preview says of it.
function carryFileOrder(plan, name, texts, options = {}) {
  const seen = carryDateOrder(texts);
  const chosen = options.orders && options.orders[name];
  const order = chosen === 'dmy' || chosen === 'mdy' ? chosen : seen.order;
  if (!seen.decided && !chosen) {
    if (texts.some((t) => _CARRY_NUMERIC_DATE.test(String(t ?? '').trim()))) plan.orders.push({ name, order, decided: false });
    return order;
  }
  plan.orders.push({ name, order, decided: !chosen, dayFirst: seen.dayFirst, monthFirst: seen.monthFirst, chosen: Boolean(chosen) });
  return order;
}

// ---- Plan and store ---------------------------------------------------------------------

// More dreams than this in one import are refused: each one is converted,
// compared with the diary and stored in one go, and a file of a million
// rows is not a diary.
const IMPORT_DREAM_LIMIT = 50000;

// The words of a body, with every line and block apart, so that the same
// text reads the same whether it came as lines or as paragraphs.
const _CARRY_BLOCK_TAG = /<\/?(?:p|div|h[1-6]|li|ul|ol|blockquote|pre|tr|td|th|table|section|article|br)\b(?:[^>"']|"[^"]*"|'[^']*')*>/gi;
const _carryWordsOf = (html) => bodyText(String(html || '').replace(_CARRY_BLOCK_TAG, ' '));

const _carrySameDreamKey = (date, title, body) => String(date ?? '') + '\n' + String(title ?? '').trim() + '\n' + _carryWordsOf(body);

// Long work on the page's one thread, in slices of a few milliseconds:
// while pace.due() is false the work goes on; pace.rest(share) tells
// |progress| the share done (0 to 1) and lets the page draw and answer
// before the next slice. A rest throws _CARRY_STALE once |stale()| says
// the work is no longer wanted.
const _CARRY_SLICE_MS = 8;
const _CARRY_STALE = Symbol('stale');

// A turn of the page's loop without the few milliseconds a timer nested
// this deep is held back: a message to itself.
const _carryTurn = (() => {
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => { const r = waiting.shift(); if (r) r(); };
  return () => new Promise((r) => { waiting.push(r); channel.port2.postMessage(0); });
})();

function _carryPacer(progress, stale) {
  let until = performance.now() + _CARRY_SLICE_MS;
  return {
    due: () => performance.now() >= until,
    async rest(share) {
      if (progress && Number.isFinite(share)) progress(Math.min(1, Math.max(0, share)));
      await _carryTurn();
      if (stale && stale()) throw _CARRY_STALE;
      until = performance.now() + _CARRY_SLICE_MS;
    },
  };
}

// The record a found dream becomes, as commitImport stores it.
function _carryRecord(c, id, created) {
  const d = { id, created, date: c.date, title: c.title, body: c.body, syms: c.syms, personajes: c.personajes,
    claridad: c.claridad, impacto: c.impacto, tipo5: c.tipo5, tipo5mix: c.tipo5mix, polo: c.polo };
  for (const n of NATURALEZAS) d[n.key] = c[n.key];
  for (const o of TIPOS_ONIRICOS) d[o.key] = c[o.key];
  if (c.lucidez !== undefined) d.lucidez = c.lucidez;
  return d;
}

// The stored markup of a body written in Markdown, as markdownToMarkup
// makes it. Most imported bodies are plain text: with no "<" or "&" in
// them every tag is one the Markdown reader writes itself, and every text
// goes through esc(), so the sanitizer (by far the costliest step, a tenth
// of a millisecond a body) would only write the same again, a quote as a
// quote. It is spared those; a test holds both ways to the same result.
function _carryMarkup(md) {
  if (!md.trim()) return '';
  if (/[<&\0\u00a0]/.test(md) || typeof md.isWellFormed !== 'function' || !md.isWellFormed()) return markdownToMarkup(md).trim();
  return mdParseBlocks(md.replace(/\r\n?/g, '\n').replace(/\t/g, '    ').split('\n')).join('').replace(/&quot;/g, '"').trim();
}

// A JSON file's value, or null when it is not JSON (then it is read as text).
function _carryJSON(text) {
  try { return JSON.parse(text); } catch (e) { return null; }
}

// Reads the chosen files and works out what an import would add, what it
// would skip and why, without storing anything. The work goes in slices,
// the page answering between them; |progress| hears the share done, 0 to
// 1. Rejects with _CARRY_STALE once |stale()| is true.
async function planImport(files, progress, stale, options = {}) {
  await whenWhole();
  const pace = _carryPacer(progress, stale);
  const plan = { profile: activeProfile, found: [], add: [], skipped: [], excluded: [], notes: [], orders: [], columns: [] };
  // Reading the files is the first 60 % of the work, by their size.
  // A zip (a journal's export) is mostly photos, never read: only its own
  // limit of 200 MB, and each journal in it that of a file.
  const limitOf = (f) => (/\.zip$/i.test(f.name) ? IMPORT_TOTAL_LIMIT : IMPORT_FILE_LIMIT);
  const readable = files.filter((f) => f.size <= limitOf(f));
  const bytes = readable.reduce((n, f) => n + f.size, 0) || 1;
  let done = 0;
  let total = 0;
  for (const file of files) {
    const where = carryWhere(file.name);
    const zip = limitOf(file) === IMPORT_TOTAL_LIMIT;
    if (!zip && file.size <= IMPORT_FILE_LIMIT && (total += file.size) > IMPORT_TOTAL_LIMIT) {
      plan.skipped.push(where + ': los archivos elegidos pasan de 200 MB entre todos; impórtalo en otra tanda.');
      continue;
    }
    if (zip && file.size > IMPORT_TOTAL_LIMIT) {
      plan.skipped.push(where + ' es demasiado grande; el límite es de 200 MB por archivo zip.');
      continue;
    }
    if (!zip && file.size > IMPORT_FILE_LIMIT) {
      plan.skipped.push(where + ' es demasiado grande (' + (file.size / 1048576).toFixed(1).replace('.', ',') +
        ' MB); el límite es de 20 MB por archivo.');
      continue;
    }
    const at = (share) => 0.6 * (done + share * file.size) / bytes;
    // What an entry without a date of its own may be dated by: the day its file was saved.
    plan.fileDay = Number.isFinite(file.lastModified) && file.lastModified > 0 ? localISODate(new Date(file.lastModified)) : todayISO();
    if (zip) {
      await carryFromZip(file, plan, IMPORT_FILE_LIMIT);
      done += file.size;
      continue;
    }
    let decoded;
    try {
      decoded = decodeFileText(new Uint8Array(await file.arrayBuffer()));
    } catch (e) {
      plan.skipped.push(where + ' no se pudo leer.');
      continue;
    }
    if (decoded.binary) { plan.skipped.push(where + ' no es un archivo de texto.'); continue; }
    if (decoded.legacy) plan.notes.push(where + ' no estaba en UTF-8: se ha leído como Windows-1252; revisa las tildes y las eñes.');
    if (!decoded.text.trim()) { plan.skipped.push(where + ' está vacío.'); continue; }
    const before = plan.found.length;
    const notes = plan.notes.length;
    try {
      if (/\.(csv|tsv)$/i.test(file.name) || /^text\/(csv|tab-separated-values)$/.test(file.type)) await _carryFromCSV(file.name, decoded.text, plan, pace, at, options);
      else if (!(/\.json$/i.test(file.name) && carryFromJournal(where, _carryJSON(decoded.text), plan))) await _carryFromText(file.name, decoded.text, plan, pace, at, options);
    } catch (e) {
      if (e === _CARRY_STALE) throw e;
      console.warn('Importación de ' + file.name + ':', e);
      plan.found.length = before;
      plan.notes.length = notes;
      plan.skipped.push(where + ' no se pudo leer: su formato es demasiado enrevesado.');
      continue;
    }
    done += file.size;
    if (plan.found.length > IMPORT_DREAM_LIMIT) {
      plan.found.length = before;
      plan.notes.length = notes;
      plan.skipped.push(before
        ? where + ': con este archivo se pasaría de ' + IMPORT_DREAM_LIMIT.toLocaleString('es-ES') + ' sueños en una sola importación; impórtalo en otra tanda.'
        : where + ' tiene más de ' + IMPORT_DREAM_LIMIT.toLocaleString('es-ES') + ' sueños, más de los que Velune importa de una vez: divídelo en archivos más pequeños.');
      continue;
    }
    if (plan.found.length === before && !plan.skipped.some((s) => s.startsWith(where))) plan.skipped.push(where + ' no contiene ningún sueño.');
    // The file is read: |done| counts it already.
    if (pace.due()) await pace.rest(0.6 * done / bytes);
  }
  _carryDateUndated(plan, options.undated);
  // Each body into the stored markup, cleaned as the editor cleans it; a
  // dream that would not fit in a record is left out, with its reason.
  for (let k = 0; k < plan.found.length; k++) {
    const c = plan.found[k];
    if (c.skip) continue;
    c.body = _carryMarkup(c.markdown);
    delete c.markdown;
    const problem = recordBoundsProblem(_carryRecord(c, c.id || '', c.created ?? 0), c.where);
    if (problem) {
      c.problem = problem;
      c.title = '';
      c.body = '';
    }
    if (pace.due()) await pace.rest(0.6 + 0.35 * k / plan.found.length);
  }
  await _carrySortOut(plan, await _carryStoredKeys(dreams, pace), pace);
  return plan;
}

// The night of each entry without a date, as the person chose in the
// preview: the day its file was saved (never after today), today, or none
// (left out). Thousands of undated entries never land on tonight unasked.
function _carryDateUndated(plan, choice) {
  const today = todayISO();
  plan.undated = { choice: choice === 'today' || choice === 'skip' ? choice : 'file', count: 0 };
  for (const c of plan.found) {
    if (c.date) continue;
    plan.undated.count++;
    if (plan.undated.choice === 'skip') c.skip = true;
    else c.date = plan.undated.choice === 'today' || !c.fileDay || c.fileDay > today ? today : c.fileDay;
  }
}

// The keys that tell a dream already in |list| (the diary).
async function _carryStoredKeys(list, pace) {
  const keys = new Array(list.length);
  for (let k = 0; k < list.length; k++) {
    const d = list[k];
    keys[k] = _carrySameDreamKey(d.date, d.title, dreamBody(d));
    if (pace && pace.due()) await pace.rest(0.95 + 0.03 * k / list.length);
  }
  return keys;
}

// Which found dreams are new: within a record's bounds, not empty, not
// already in the diary (|stored| holds the keys of its dreams), not twice
// in the import itself.
async function _carrySortOut(plan, stored, pace) {
  const have = new Set(stored);
  const seen = new Set();
  plan.add = [];
  plan.excluded = [];
  for (let k = 0; k < plan.found.length; k++) {
    const c = plan.found[k];
    if (pace && pace.due()) await pace.rest(0.98 + 0.02 * k / plan.found.length);
    if (c.skip) { plan.excluded.push(c.where + ': no tiene fecha y se ha dejado fuera.'); continue; }
    if (c.problem) { plan.excluded.push(c.problem); continue; }
    if (!c.title && !c.body) { plan.excluded.push(c.where + ': no tiene ni título ni texto.'); continue; }
    const key = _carrySameDreamKey(c.date, c.title, c.body);
    if (have.has(key)) { plan.excluded.push(c.where + ': ya está en tu diario.'); continue; }
    if (seen.has(key)) { plan.excluded.push(c.where + ': repetido en esta importación.'); continue; }
    seen.add(key);
    plan.add.push(c);
  }
}

function importSummary(plan) {
  const n = plan.add.length;
  if (!n) return 'No hay sueños nuevos que añadir.';
  const today = todayISO();
  const parts = [n === 1 ? 'Se añadirá 1 sueño' : 'Se añadirán ' + plural(n, 'sueño', 'sueños')];
  for (const [kind, one, many] of [['file', 'archivo', 'archivos'], ['row', 'fila', 'filas']]) {
    const list = plan.add.filter((c) => c.undated === kind);
    if (!list.length) continue;
    const days = new Set(list.map((c) => c.date));
    const when = days.size === 1 && days.has(today) ? 'hoy'
      : days.size === 1 ? 'el ' + fmtLongDate([...days][0]) + ', el día en que se guardó su archivo'
        : 'el día en que se guardó su archivo';
    parts.push(plural(list.length, one, many) + ' sin fecha se ' + (list.length === 1 ? 'fechará ' : 'fecharán ') + when);
  }
  return parts.join('; ') + '.';
}

// Adds the planned dreams to the active profile in one transaction.
// Resolves the number stored; 0 when nothing was stored (and says why).
async function commitImport(plan) {
  await whenWhole();
  if (!plan || activeProfile !== plan.profile) {
    carrySay('El perfil activo ha cambiado: vuelve a elegir los archivos.', 'carry-import-stat');
    return 0;
  }
  // The diary may have changed since the plan was made.
  const pace = _carryPacer(null, () => activeProfile !== plan.profile);
  const made = [];
  try {
    await _carrySortOut(plan, await _carryStoredKeys(dreams, pace), pace);
    const now = Date.now();
    const ids = new Set(dreams.map((d) => d.id));
    const list = carryByNight(plan.add);
    for (let k = 0; k < list.length; k++) {
      const c = list[k];
      const id = c.id && !ids.has(c.id) ? c.id : uid();
      ids.add(id);
      const d = _carryRecord(c, id, c.created ?? now + k);
      // Never stored out of bounds, whatever the plan said.
      if (!recordBoundsProblem(d)) made.push(d);
      if (pace.due()) await pace.rest();
    }
  } catch (e) {
    if (e !== _CARRY_STALE) throw e;
    carrySay('El perfil activo ha cambiado: vuelve a elegir los archivos.', 'carry-import-stat');
    return 0;
  }
  if (!made.length) {
    carrySay('No hay sueños nuevos que añadir.', 'carry-import-stat');
    return 0;
  }
  // Their texts written out a slice at a time, so the save itself only stores them.
  const prepared = new Map();
  const slices = _carryPacer(null, null);
  for (let k = 0; k < made.length; k++) {
    const text = JSON.stringify(made[k]);
    prepared.set(made[k], { text, hash: textHash(text) });
    if ((k & 63) === 0 && slices.due()) await slices.rest();
  }
  if (activeProfile !== plan.profile) {
    carrySay('El perfil activo ha cambiado: vuelve a elegir los archivos.', 'carry-import-stat');
    return 0;
  }
  for (const d of made) dreams.push(d);
  const stored = await saveDreams({ changed: made, prepared });
  if (!stored) {
    // Not on disk: they leave the diary again, so nothing shows that is not kept.
    const gone = new Set(made);
    for (let i = dreams.length - 1; i >= 0; i--) if (gone.has(dreams[i])) dreams.splice(i, 1);
    await saveDreams({ changed: [], removed: made });
    renderHoy();
    renderSidebar();
    carrySay('No se han podido guardar los sueños en este dispositivo, así que no se ha añadido ninguno. Tu diario sigue como estaba: inténtalo de nuevo.', 'carry-import-stat');
    return 0;
  }
  renderHoy();
  renderSidebar();
  renderStats();
  carrySay(made.length === 1 ? 'Se ha añadido 1 sueño a tu diario.' : 'Se han añadido ' + plural(made.length, 'sueño', 'sueños') + ' a tu diario.', 'carry-import-stat');
  return made.length;
}

// ---- The card ------------------------------------------------------------------------------

let _carryImportPlan = null;
let _carryPlanTicket = 0;

function chooseImportFiles() {
  document.getElementById('carry-import-file').click();
}

// The file chooser's choice: read, show what would happen, store nothing.
// A later choice, or a switch of profile, makes an unfinished one give up.
async function importFiles(ev) {
  const input = ev && ev.target;
  const files = input && input.files ? [...input.files] : [];
  if (!files.length) return null;
  _carryImportChoice = { files, options: { orders: {}, undated: 'file' } };
  try {
    return await _carryPlanChosen();
  } finally {
    if (input) input.value = '';
  }
}

// The files chosen last and what the person chose in their preview.
let _carryImportChoice = null;

// The preview's choices: how a file's dates read, and what the entries
// without a date become. The same files are planned again.
function setImportOrder(name, order) {
  if (!_carryImportChoice || (order !== 'dmy' && order !== 'mdy')) return null;
  _carryImportChoice.options.orders[name] = order;
  return _carryPlanChosen();
}

function setImportUndated(choice) {
  if (!_carryImportChoice) return null;
  _carryImportChoice.options.undated = choice;
  return _carryPlanChosen();
}

async function _carryPlanChosen() {
  const { files, options } = _carryImportChoice;
  const ticket = ++_carryPlanTicket;
  const profile = activeProfile;
  _carryImportPlan = null;
  _carryRenderImportPlan();
  const reading = 'Leyendo ' + plural(files.length, 'archivo', 'archivos') + '…';
  carrySay(reading, 'carry-import-stat');
  try {
    const plan = await planImport(files, (share) => carrySay(reading + ' ' + Math.floor(share * 100) + ' %', 'carry-import-stat'),
      () => ticket !== _carryPlanTicket || activeProfile !== profile, options);
    if (ticket !== _carryPlanTicket) return null;
    _carryImportPlan = plan;
    carrySay('', 'carry-import-stat');
    _carryRenderImportPlan();
    return _carryImportPlan;
  } catch (e) {
    if (e === _CARRY_STALE) {
      if (ticket === _carryPlanTicket) carrySay('', 'carry-import-stat');
      return null;
    }
    console.warn('Importación:', e);
    carrySay('No se pudieron leer los archivos.', 'carry-import-stat');
    return null;
  }
}

const _CARRY_LIST_LIMIT = 30;

// The first of the dreams an import adds, by night as they will be stored:
// the night and the title of each, and how many more.
const _CARRY_ADDS_SHOWN = 5;

function _carryAddsHTML(add) {
  if (!add.length) return '';
  const first = carryByNight(add).slice(0, _CARRY_ADDS_SHOWN);
  return '<ul class="carry-list carry-adds" id="carry-import-adds">' + first.map((c) =>
    '<li><span class="carry-night">' + esc(CARRY_ISO_DAY.test(c.date) ? fmtLongDate(c.date) : 'Sin fecha') + '</span> — ' +
    esc(c.title || 'Sin título') + '</li>').join('') +
    (add.length > first.length ? '<li class="carry-more">y ' + (add.length - first.length).toLocaleString('es-ES') + ' más</li>' : '') + '</ul>';
}

// How the files are read: the order of their dates (asked when nothing in
// a file decides it), whether a column is text or Markdown, and what the
// entries without a date become.
function _carryReadingHTML(plan) {
  const items = [];
  const choice = (control, label, on) => '<button type="button" class="btn btn-ghost carry-choice" aria-pressed="' + on + '" ' +
    control + '>' + esc(label) + '</button>';
  const order = (name, value) => 'data-action="setImportOrder" ' + argsAttr(name, value);
  const undatedAs = (value) => 'data-action="setImportUndated" ' + argsAttr(value);
  const ORDER = { dmy: 'día/mes/año', mdy: 'mes/día/año' };
  for (const o of plan.orders || []) {
    const file = carryWhere(o.name);
    if (o.decided) {
      const by = o.order === 'mdy' ? o.monthFirst : o.dayFirst;
      const other = o.order === 'mdy' ? o.dayFirst : o.monthFirst;
      items.push('<li>' + esc(file + ': las fechas se leen ' + ORDER[o.order] + ' (' + plural(by, 'fecha solo puede', 'fechas solo pueden') + ' leerse así' +
        (other ? '; ' + plural(other, 'fecha escrita', 'fechas escritas') + ' al revés se ' + (other === 1 ? 'lee' : 'leen') + ' como solo ' + (other === 1 ? 'puede' : 'pueden') : '') + ').') + '</li>');
    } else {
      items.push('<li>' + esc(o.chosen ? file + ': las fechas se leen ' + ORDER[o.order] + ', como has elegido.'
        : file + ': ¿sus fechas, como 05/03/2024, son día/mes o mes/día? Nada en el archivo lo decide.') +
        '<span class="carry-choices">' + choice(order(o.name, 'dmy'), 'Día/mes', o.order === 'dmy') +
        choice(order(o.name, 'mdy'), 'Mes/día', o.order === 'mdy') + '</span></li>');
    }
  }
  for (const c of plan.columns || []) {
    items.push('<li>' + esc(carryWhere(c.name) + ': la columna «' + c.column + '» ' +
      (c.markdown ? 'se lee como Markdown.' : 'se guarda tal como está escrita (una columna «markdown» se leería como Markdown).')) + '</li>');
  }
  const undated = plan.undated || { count: 0 };
  if (undated.count) {
    items.push('<li>' + esc(plural(undated.count, 'entrada no tiene', 'entradas no tienen') + ' fecha:') +
      '<span class="carry-choices">' + choice(undatedAs('file'), 'El día de su archivo', undated.choice === 'file') +
      choice(undatedAs('today'), 'Hoy', undated.choice === 'today') +
      choice(undatedAs('skip'), 'Dejarlas fuera', undated.choice === 'skip') + '</span></li>');
  }
  return items.length ? '<p class="carry-sub">Cómo se leen:</p><ul class="carry-list carry-reading">' + items.join('') + '</ul>' : '';
}

function _carryRenderImportPlan() {
  const box = document.getElementById('carry-import');
  if (!box) return;
  const plan = _carryImportPlan;
  if (!plan) {
    const hadFocus = box.contains(document.activeElement);
    box.hidden = true;
    box.innerHTML = '';
    if (hadFocus) document.querySelector('#card-carry [data-action="chooseImportFiles"]').focus({ preventScroll: true });
    return;
  }
  const lines = (list) => '<ul class="carry-list">' + list.slice(0, _CARRY_LIST_LIMIT).map((s) => '<li>' + esc(s) + '</li>').join('') +
    (list.length > _CARRY_LIST_LIMIT ? '<li>… y ' + (list.length - _CARRY_LIST_LIMIT).toLocaleString('es-ES') + ' más.</li>' : '') + '</ul>';
  const n = plan.add.length;
  const left = [...plan.skipped, ...plan.excluded];
  box.innerHTML =
    '<p class="carry-summary" id="carry-import-summary">' + esc(importSummary(plan)) + '</p>' +
    _carryAddsHTML(plan.add) +
    _carryReadingHTML(plan) +
    (plan.notes.length ? '<p class="carry-sub">Ten en cuenta:</p>' + lines(plan.notes) : '') +
    (left.length ? '<p class="carry-sub">' + esc(left.length === 1 ? 'No se añadirá:' : 'No se añadirán:') + '</p>' + lines(left) : '') +
    '<div class="carry-actions">' +
    (n ? '<button type="button" class="btn btn-primary" data-action="confirmImport" aria-describedby="carry-import-summary">' + esc(n === 1 ? 'Añadir 1 sueño' : 'Añadir ' + plural(n, 'sueño', 'sueños')) + '</button>' : '') +
    '<button type="button" class="btn btn-ghost" data-action="cancelImport" aria-describedby="carry-import-summary">' + (n ? 'Cancelar' : 'Cerrar') + '</button></div>';
  box.hidden = false;
  // The choice that follows is the next thing to do.
  box.querySelector('button').focus({ preventScroll: true });
  box.scrollIntoView({ block: 'nearest' });
}

async function confirmImport() {
  const plan = _carryImportPlan;
  if (!plan) return 0;
  _carryImportPlan = null;
  _carryRenderImportPlan();
  carrySay('Guardando…', 'carry-import-stat');
  return commitImport(plan);
}

function cancelImport() {
  _carryImportPlan = null;
  _carryRenderImportPlan();
  carrySay('', 'carry-import-stat');
}
