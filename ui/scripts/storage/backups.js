// Copies of the diary in files: the documents and their names, the files
// each backup writes and the dated copies kept, what the person hears of
// them, and the export. When a backup is taken is backup-queue.js; the
// restore from a chosen file, restore.js.

// ---- Backups, export and restore -------------------------------------------
//
// One document, version 7, two-space indented: written silently to the
// folder "Velune" in Documents after every change, saved where the user
// chooses on export, and read back on restore.


const _bridge = () => window.__VELUNE__ || null;
const bridgeFs = () => (_bridge() && _bridge().fs) || null;
const documentsBase = (fs) => ({ baseDir: fs.BaseDirectory.Document });
// The full text of an error, path included: for the console only.
const _reason = (e) => String((e && e.message) || e || 'error desconocido');

// ---- Why a file call failed, in the person's words -------------------------
//
// The bridge's errors name the call and the full path in the system's own
// words. The person hears the reason alone, plainly; the code comes with the
// error where the host gives one, else it is read from the system's text
// (Spanish or English), and from the last part of it, past the path.

const _SYSTEM_TEXTS = [
  ['ENOSPC', /No queda espacio|No space left/i],
  ['EDQUOT', /cuota de disco|quota exceeded/i],
  ['EROFS', /lectura solamente|s[oó]lo lectura|Read-only file system/i],
  ['EACCES', /Permiso denegado|Permission denied/i],
  ['EPERM', /Operación no permitida|Operation not permitted/i],
  ['ENOTDIR', /No es un directorio|Not a directory/i],
  ['EISDIR', /Es un directorio|Is a directory/i],
  ['ELOOP', /niveles de enlaces simbólicos|levels of symbolic links/i],
  ['EIO', /entrada\/salida|Input\/output error/i],
  ['ENAMETOOLONG', /demasiado largo|name too long/i],
  ['OUTSIDE_SCOPE', /leads outside|path not allowed/i],
  ['TOO_LARGE', /too large|too many entries|over \d+ [MG]iB/i],
  ['NOT_UTF8', /not UTF-8/i],
  ['NOT_REGULAR', /not a regular file|a symbolic link/i],
  ['ENOENT', /No existe el fichero|No such file/i],
  ['EEXIST', /ya existe|File exists/i],
];

function _codeOf(e) {
  if (e && typeof e.code === 'string' && e.code && e.code !== 'FAILED' && e.code !== 'SYSTEM') return e.code;
  const text = String((e && e.message) || e || '');
  const tagged = /^([A-Z][A-Z0-9_]*)\x1f/.exec(text);
  if (tagged && tagged[1] !== 'FAILED' && tagged[1] !== 'SYSTEM') return tagged[1];
  const tail = text.slice(text.lastIndexOf(': ') + 1);
  for (const [code, pattern] of _SYSTEM_TEXTS) if (pattern.test(tail)) return code;
  for (const [code, pattern] of _SYSTEM_TEXTS) if (pattern.test(text)) return code;
  return '';
}

// An error of the page's own, already said in Spanish.
const _plainError = (text) => Object.assign(new Error(text), { plain: true });

// The reason of a failed file call as part of a sentence ("el disco está
// lleno"). |reading|: the call read a file; |folder|: the folder written to,
// as the person knows it.
function plainReason(e, { reading = false, folder = 'la carpeta' } = {}) {
  if (e && e.plain) return e.message;
  switch (_codeOf(e)) {
    case 'ENOSPC': return 'el disco está lleno';
    case 'EDQUOT': return 'se ha llegado al límite de espacio de tu usuario en el disco';
    case 'EFBIG': return 'el archivo es demasiado grande para ese disco';
    case 'EROFS': return reading ? 'el disco es de solo lectura' : folder + ' es de solo lectura';
    case 'EACCES':
    case 'EPERM': return reading ? 'no hay permiso para leer el archivo' : 'no hay permiso para escribir en ' + folder;
    case 'EISDIR': return 'en su lugar hay una carpeta';
    case 'ENOTDIR': return 'en el camino hay un archivo donde debería haber una carpeta';
    case 'ENOENT': return reading ? 'el archivo ya no está' : folder + ' no existe';
    case 'ELOOP': return 'en su lugar hay un enlace que no lleva a ningún archivo';
    case 'EIO': return 'el disco ha dado un error al leer o escribir';
    case 'ENAMETOOLONG': return 'el nombre del archivo es demasiado largo';
    case 'EEXIST': return 'ya hay otra cosa con ese nombre';
    case 'EBUSY':
    case 'ETXTBSY': return 'el archivo está en uso';
    case 'EMFILE':
    case 'ENFILE': return 'el sistema tiene demasiados archivos abiertos';
    case 'ENOMEM': return 'no hay memoria suficiente';
    case 'ENODEV':
    case 'ENXIO':
    case 'ESTALE': return 'el disco no está disponible';
    case 'OUTSIDE_SCOPE': return 'en su lugar hay un enlace que lleva fuera de la carpeta Documentos/Velune';
    case 'TOO_LARGE': return reading ? 'el archivo ocupa más de 512 MB, más de lo que Velune puede leer' : 'la copia ocupa más de lo que Velune puede escribir';
    case 'NOT_UTF8': return 'el archivo no es texto UTF-8';
    case 'NOT_REGULAR': return 'en su lugar hay algo que no es un archivo corriente';
    default: return e && e.name === 'SealError' ? 'no se pudo cifrar la copia' : 'el sistema no lo ha permitido';
  }
}

// A failed store of the page's database, in the same plain words.
function storeReason(e) {
  if (e && e.plain) return e.message;
  if (e && e.name === 'QuotaExceededError') return 'el disco está lleno';
  return 'la base de datos del diario no lo ha aceptado';
}

// ---- File names --------------------------------------------------------------
//
// A profile's files are named after it: "Ana.json", "Ana-2026-12-15.json",
// "Ana-preimport-<time>.json". A name that cannot be a file name, or that
// could be read as another profile's dated copy or safety copy, is encoded:
// "~" and the name with the troublesome characters written as %XX (UTF-8),
// and for a very long name a cut and a hash. No ordinary name starts with
// "~", so the two kinds never meet.

const _STEM_BYTES = 120; // leaves room for the longest suffix in 255 bytes
const _utf8 = new TextEncoder();
const _LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

function _ordinaryName(name) {
  return name !== '' && !/^[.~]/.test(name) && !/[/\\\u0000-\u001f\u007f]/.test(name) &&
    !/-\d{4}-\d\d-\d\d$/.test(name) && !name.includes('-preimport-') && !_LONE_SURROGATE.test(name) &&
    _utf8.encode(name).length <= _STEM_BYTES;
}

function _nameHash(s) {
  let a = 0x811c9dc5;
  let b = 0x9747b28c;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193);
    b = Math.imul(b ^ c, 0x5bd1e995);
    b ^= b >>> 15;
  }
  return (a >>> 0).toString(16).padStart(8, '0') + (b >>> 0).toString(16).padStart(8, '0');
}

// The file-name stem of a profile's backups.
function backupStem(profile) {
  const name = String(profile ?? '');
  if (_ordinaryName(name)) return name;
  const tokens = [];
  for (const ch of name) {
    const risky = /[%\-~/\\:*?"<>|\u0000-\u001f\u007f\uD800-\uDFFF]/.test(ch);
    tokens.push(risky ? [..._utf8.encode(ch)].map((b) => '%' + b.toString(16).toUpperCase().padStart(2, '0')).join('') : ch);
  }
  let stem = '~' + tokens.join('');
  if (_utf8.encode(stem).length > _STEM_BYTES) {
    let cut = '~';
    for (const t of tokens) {
      if (_utf8.encode(cut + t).length > _STEM_BYTES - 20) break;
      cut += t;
    }
    stem = cut + '~' + _nameHash(name);
  }
  return stem;
}

const backupFile = (profile) => 'Velune/' + backupStem(profile) + '.json';
const datedBackupFile = (profile, date) => 'Velune/' + backupStem(profile) + '-' + date + '.json';
const safetyCopyFile = (profile, stamp) => 'Velune/' + backupStem(profile) + '-preimport-' + stamp + '.json';
const profileShownName = (profile) => (profile === 'default' ? 'Principal' : profile);
const _shown = (path) => 'Documentos/' + path;

// ---- The document --------------------------------------------------------------

const _indent = (json, pad) => json.replace(/\n/g, '\n' + pad);
const _field = (key, value) => '  ' + JSON.stringify(key) + ': ' + _indent(JSON.stringify(value, null, 2), '  ');

// A profile's data as it is at this moment: the name, the list of dreams
// and the other collections already written out, so that nothing that
// happens later (a switch, a restore) can mix into it.
function backupSnapshot(parts) {
  const p = parts || { profile: activeProfile, dreams, symbols, people, reference, cfg };
  return {
    profile: p.profile,
    date: todayISO(),
    exported: new Date().toISOString(),
    dreams: p.dreams.slice(),
    tail: [_field('symbols', p.symbols), _field('people', p.people), _field('reference', p.reference), _field('cfg', p.cfg)].join(',\n'),
    seal: backupSeal(p.profile),
  };
}

// How the files of |profile| are sealed: null for a profile without a
// passphrase. A locked profile has nothing to write.
function backupSeal(profile) {
  if (!profileProtected(profile)) return null;
  const record = lockRecords.get(profile);
  return { record, key: heldKey(profile) };
}

// What goes into a file: the document itself or, for a profile under a
// passphrase, the document sealed with its data key (docs/encrypted-backup.md).
async function backupFilePieces(snap) {
  if (snap.seal && (!snap.seal.key || snap.seal.record.damaged)) throw _plainError('el perfil está bloqueado');
  const pieces = _piecesOf(snap);
  if (!snap.seal) return pieces;
  return diaryCrypto.sealBackup(pieces, { record: snap.seal.record, key: snap.seal.key, profile: snap.profile });
}

// The plain document of a backup file: its text, or for an encrypted one
// the document inside when |seal| opens it, else null.
async function _plainTextOf(text, seal) {
  if (!diaryCrypto.isEnvelopeText(text)) return text;
  try {
    const envelope = diaryCrypto.envelopeOf(JSON.parse(text));
    if (!seal || !seal.key || envelope.record.keyId !== seal.record.keyId) return null;
    return await diaryCrypto.openBackup(envelope, seal.key);
  } catch (e) {
    return null;
  }
}

// A backup file's facts (backupDreamFacts), or null when it cannot be opened.
async function _factsOfFile(text, seal, options) {
  const plain = await _plainTextOf(text, seal);
  return plain === null ? null : backupDreamFacts(plain, options);
}

// The document of a snapshot as pieces whose concatenation is exactly
// JSON.stringify(document, null, 2), each made only when the writer asks
// for it: the dreams a slice at a time, each slice sized to take a few
// milliseconds, so the page goes on between them and no text of the whole
// diary is ever held. It can be gone through more than once (the backup
// and the dated copy of the day).
function _piecesOf(snap) {
  return {
    async *[Symbol.asyncIterator]() {
      const list = snap.dreams;
      yield '{\n' + [_field('version', 7), _field('profile', snap.profile), _field('exported', snap.exported)].join(',\n') +
        ',\n  "dreams": ' + (list.length ? '[\n' : '[]');
      let size = 32;
      for (let i = 0; i < list.length;) {
        // Awaiting a piece is only a microtask: without a turn of its own
        // the page would not draw nor answer until the whole diary is made
        // (seconds at 100,000 dreams) whenever the writer never waits.
        if (i) await _nextTurn();
        const t0 = performance.now();
        const slice = list.slice(i, i + size);
        // Written by the engine at the document's own depth, then cut out
        // of the object around it: '{\n  "dreams": [\n' … '\n  ]\n}'.
        const json = JSON.stringify({ dreams: slice }, null, 2);
        yield (i ? ',\n' : '') + json.slice(16, -6);
        i += slice.length;
        const took = performance.now() - t0;
        // The clock is coarse and a slice now and then much slower than
        // the one before: a slice grows by a quarter at most, and shrinks
        // at once.
        size = Math.max(8, Math.min(Math.ceil(size * 1.25), Math.round(size * 6 / Math.max(took, 0.5))));
      }
      yield (list.length ? '\n  ]' : '') + ',\n' + snap.tail + '\n}';
    },
  };
}

// The next turn of the page's event loop, after what is already waiting
// (drawing, input, timers): a message to itself, which a timer's minimum
// delay never holds back.
let _turns = null;
const _turnsWaiting = [];
function _nextTurn() {
  if (!_turns) {
    _turns = new MessageChannel();
    _turns.port1.onmessage = () => { const next = _turnsWaiting.shift(); if (next) next(); };
  }
  return new Promise((resolve) => {
    _turnsWaiting.push(resolve);
    _turns.port2.postMessage(null);
  });
}

async function backupPieces(parts) {
  return _piecesOf(backupSnapshot(parts));
}

// The same document as one string, for the rare caller that needs it whole.
async function backupDocument(parts) {
  const out = [];
  for await (const piece of await backupPieces(parts)) out.push(piece);
  return out.join('');
}

// A dream as the rotation tells records apart: its id and a hash of its
// whole content, both from its compact JSON, made the same way for a dream
// in memory and for one read from a file.
function _recordKey(d) {
  const json = JSON.stringify(d);
  return JSON.stringify(d.id ?? null) + ' ' + textHash(json).toString(36) + ' ' + json.length.toString(36);
}

// The keys of |list| (records, or what |toRecord| makes records of), a few
// milliseconds at a time so the page goes on between them: a diary of
// 10,000 dreams is a few hundred milliseconds of work. Null when an entry
// is not a record.
async function _keysOf(list, toRecord = (x) => x) {
  const keys = new Set();
  let t0 = performance.now();
  for (let i = 0; i < list.length; i++) {
    if (performance.now() - t0 > 8) {
      await _nextTurn();
      t0 = performance.now();
    }
    const d = toRecord(list[i]);
    if (!isRecord(d)) return null;
    keys.add(_recordKey(d));
  }
  return keys;
}

const _DREAMS_OPEN = '\n  "dreams": [';
const _RECORD_START = '\n    {';

// What a backup file holds: the count of its dreams and, unless |keys| is
// false, the key of each (_recordKey), or null for keys when one of them is
// not a record. A file this program wrote is read a record at a time,
// without parsing the whole document at once.
async function backupDreamFacts(text, { keys = true } = {}) {
  if (text.includes(_DREAMS_OPEN + '],\n')) return { count: 0, keys: new Set() };
  const start = text.indexOf(_DREAMS_OPEN + '\n');
  const end = start < 0 ? -1 : text.indexOf('\n  ],\n  "', start);
  if (start >= 0 && end > start) {
    // Each dream of such a file starts a line of its own, four spaces in;
    // nothing deeper in it does, and no text holds a line break.
    const section = text.slice(start + _DREAMS_OPEN.length, end);
    const starts = [];
    for (let at = section.indexOf(_RECORD_START); at >= 0; at = section.indexOf(_RECORD_START, at + _RECORD_START.length)) starts.push(at);
    if (!keys) return { count: starts.length, keys: null };
    if (starts[0] === 0) {
      const records = starts.map((at, i) => section.slice(at + _RECORD_START.length - 1, i + 1 < starts.length ? starts[i + 1] - 1 : section.length));
      try {
        return { count: starts.length, keys: await _keysOf(records, JSON.parse) };
      } catch (e) { /* laid out otherwise: read whole below */ }
    }
  }
  const doc = JSON.parse(text);
  const list = isRecord(doc) && Array.isArray(doc.dreams) ? doc.dreams : [];
  return { count: list.length, keys: keys ? await _keysOf(list) : null };
}


// Two readers of one stream of pieces, each given every piece in order;
// the stream is read once, as fast as the faster reader asks, and a piece is
// kept only until both have had it. A reader that stops is no longer fed.
function _twoReaders(source) {
  const it = source[Symbol.asyncIterator]();
  const queues = [[], []];
  const open = [true, true];
  let pulling = null;
  let done = false;
  const pull = () => pulling || (pulling = it.next().then((r) => {
    pulling = null;
    if (r.done) done = true;
    else for (let k = 0; k < 2; k++) if (open[k]) queues[k].push(r.value);
  }, (e) => { pulling = null; throw e; }));
  const stop = (k) => { open[k] = false; queues[k] = []; };
  const reader = (k) => ({
    // For a reader refused before it read anything.
    stop: () => stop(k),
    async *[Symbol.asyncIterator]() {
      try {
        for (;;) {
          if (queues[k].length) yield queues[k].shift();
          else if (done) return;
          else await pull();
        }
      } finally {
        stop(k);
      }
    },
  });
  return [reader(0), reader(1)];
}

const BACKUP_FOLDER = 'la carpeta Documentos/Velune';

async function writeBackupFiles(snap) {
  const fs = bridgeFs();
  const base = documentsBase(fs);
  // A diary that opened empty is checked against its file first, whichever
  // way its backup came (a switch takes it at once): the file may hold
  // dreams this diary lacks.
  const check = _emptyChecks.get(snap.profile);
  if (check) await check;
  if (_holds.has(snap.profile)) {
    profileChanged('backups', snap.profile);
    return;
  }
  const main = backupFile(snap.profile);
  const dated = datedBackupFile(snap.profile, snap.date);
  // The day's copy: made now, already there, or why it could not be made.
  // It never stops the main file, which always carries the newest data.
  let day;
  try {
    if (!(await fs.exists('Velune', base))) await fs.mkdir('Velune', { ...base, recursive: true });
    const pieces = await backupFilePieces(snap);
    day = await _datedState(fs, dated, snap, base);
    if (day === 'absent' && typeof fs.copyFile === 'function') {
      // The day's first backup is also its dated copy: the document crosses
      // once, and the host copies the file it became.
      await fs.writeTextFile(main, pieces, base);
      _writtenThisRun.add(snap.profile);
      try {
        await fs.copyFile(main, dated, base);
        day = 'made';
      } catch (e) {
        day = { problem: e };
      }
    } else if (day === 'absent') {
      // Without a copy on the host: one document made, both files written
      // from it as it is made.
      // A sealed document is already made whole, and is read twice as it is.
      const [own, other] = Array.isArray(pieces) ? [pieces, pieces] : _twoReaders(pieces);
      // A write refused at once must not leave its reader holding every
      // piece the other one is given.
      const write = (path, reader) => fs.writeTextFile(path, reader, base).catch((e) => { reader.stop?.(); throw e; });
      const written = await Promise.allSettled([write(main, own), write(dated, other)]);
      if (written[0].status === 'rejected') throw written[0].reason;
      _writtenThisRun.add(snap.profile);
      day = written[1].status === 'fulfilled' ? 'made' : { problem: written[1].reason };
    } else {
      await fs.writeTextFile(main, pieces, base);
      _writtenThisRun.add(snap.profile);
    }
  } catch (e) {
    console.warn('Auto-backup falló:', e);
    _backupFailed(snap.profile, e);
    return;
  }
  if (day === 'made' || day === 'present') _datedSeen.set(snap.profile, snap.date);
  if (day && day.problem) console.warn('Copia con fecha no guardada:', day.problem);
  _backupDone(snap, day && day.problem ? { date: snap.date, file: dated, error: day.problem } : null);
  if (day === 'made') await rotateBackups(snap).catch((e) => console.warn('Rotación de copias falló:', e));
}

// Profile → the date whose dated copy this run has made or seen in place.
const _datedSeen = new Map();

// Whether the day's copy at |path| is still to be made ("absent"), is
// there ("present"), or cannot be, as { problem }: something else holds its
// name (a folder, a link leading out of the folder), or it cannot even be
// looked at.
async function _datedState(fs, path, snap, base) {
  let there;
  try {
    there = await fs.exists(path, base);
  } catch (e) {
    return { problem: e };
  }
  if (!there) return 'absent';
  if (_datedSeen.get(snap.profile) === snap.date || typeof fs.readDir !== 'function') return 'present';
  // Once a day per profile: is it a copy, or something else by its name?
  let entry = null;
  try {
    const name = path.slice('Velune/'.length);
    entry = (await fs.readDir('Velune', base)).find((e) => e && e.name === name) || null;
  } catch (e) {
    return 'present'; // looked at again with the next backup
  }
  if (entry && entry.isDirectory) return { problem: Object.assign(new Error('a folder stands at ' + path), { code: 'EISDIR' }) };
  if (entry && !entry.isFile && !entry.isSymlink) return { problem: Object.assign(new Error('not a regular file: ' + path), { code: 'NOT_REGULAR' }) };
  return 'present';
}

// ---- What the person sees of the backups ------------------------------------------

const _backupState = new Map(); // profile → { lastOk: { at, count }, failingSince, error, dated }
const _stateOf = (profile) => {
  if (!_backupState.has(profile)) _backupState.set(profile, { lastOk: null, failingSince: null, error: null, dated: null, looked: false, earlier: false });
  return _backupState.get(profile);
};

// The day's copy that could not be made is said once, in a message of its
// own; the line in Ajustes keeps saying it for the rest of that day.
const _datedTold = new Set();

function _backupDone(snap, datedProblem) {
  const st = _stateOf(snap.profile);
  st.lastOk = { at: Date.now(), count: snap.dreams.length };
  st.failingSince = null;
  st.error = null;
  st.dated = datedProblem;
  profileChanged('backups', snap.profile);
  if (datedProblem && !_datedTold.has(snap.profile + '\n' + snap.date)) {
    _datedTold.add(snap.profile + '\n' + snap.date);
    alert(_datedSentence(snap.profile, datedProblem));
  }
}

// Something standing where the copy goes: only the person can move it.
const _OCCUPIED = new Set(['EISDIR', 'OUTSIDE_SCOPE', 'NOT_REGULAR', 'ELOOP', 'ENOTDIR']);

function _datedSentence(profile, dated) {
  const why = plainReason(dated.error, { folder: BACKUP_FOLDER });
  return 'La copia automática de «' + profileShownName(profile) + '» se ha guardado, pero no su copia con fecha de hoy, ' + _shown(dated.file) +
    ': ' + why + '. ' + (_OCCUPIED.has(_codeOf(dated.error))
    ? 'Si quitas lo que hay en ese lugar, se hará con la próxima copia.'
    : 'Se volverá a intentar con la próxima copia.');
}

function _backupFailed(profile, e) {
  const st = _stateOf(profile);
  if (!st.failingSince) st.failingSince = Date.now();
  st.error = e;
  profileChanged('backups', profile);
}

const _MONTHS = ['enero', 'febrero', 'marzo', 'abril', 'mayo', 'junio', 'julio', 'agosto', 'septiembre', 'octubre', 'noviembre', 'diciembre'];

// "hoy, 08:14", "ayer, 22:10", "12 de diciembre, 08:14" (with the year when
// it is not this one).
function _when(ms) {
  const d = new Date(ms);
  const day = localISODate(d);
  const yesterday = new Date();
  yesterday.setDate(yesterday.getDate() - 1);
  const time = String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  if (day === todayISO()) return 'hoy, ' + time;
  if (day === localISODate(yesterday)) return 'ayer, ' + time;
  return d.getDate() + ' de ' + _MONTHS[d.getMonth()] + (d.getFullYear() !== new Date().getFullYear() ? ' de ' + d.getFullYear() : '') + ', ' + time;
}

const _dreamCount = (n) => n + (n === 1 ? ' sueño' : ' sueños');

// The status of the active profile's backups: { kind, text, actions }.
// kind: "ok", "none", "failing", "unread", "held", "off".
function backupStatus(profile = activeProfile) {
  if (!bridgeFs()) return { kind: 'off', text: 'Sin copias automáticas: esta ventana no puede escribir en tus Documentos.' };
  const file = _shown(backupFile(profile));
  const failure = profileReadFailure();
  if (failure && failure.profile === profile) {
    return { kind: 'unread', text: 'No se ha podido leer este perfil (' + failure.reason + '): no se guarda nada ni se hace ninguna copia hasta leerlo, y lo seguimos intentando. Su última copia está en ' + file + '.' };
  }
  const hold = _holds.get(profile);
  if (hold) {
    const what = hold.unread
      ? 'no se ha podido leer ' + file + ' (' + plainReason(hold.unread, { reading: true }) + '), y puede guardar sueños que no están en este diario'
      : file + (hold.count === null ? ' guarda una copia anterior que no está en este diario' : ' guarda ' + _dreamCount(hold.count) + (hold.count === 1 ? ' que no está' : ' que no están') + ' en este diario');
    return {
      kind: 'held',
      text: 'Copia automática en pausa: ' + what + '; no se sustituirá sin tu permiso.',
      actions: [['restoreFromBackupFile', 'Recuperar esa copia'], ['startBackupsAfresh', 'Empezar de cero']],
    };
  }
  const st = _stateOf(profile);
  if (st.failingSince) {
    return { kind: 'failing', text: 'No se pudo guardar la copia automática desde ' + _when(st.failingSince) + ': ' + plainReason(st.error, { folder: BACKUP_FOLDER }) + '.' };
  }
  if (st.lastOk) {
    const dated = st.dated && st.dated.date === todayISO() ? '. No se pudo hacer la copia con fecha de hoy: ' + plainReason(st.dated.error, { folder: BACKUP_FOLDER }) + '.' : '';
    return { kind: 'ok', text: 'Última copia: ' + _when(st.lastOk.at) + (st.lastOk.count === null ? '' : ' · ' + _dreamCount(st.lastOk.count)) + dated };
  }
  if (st.earlier) return { kind: 'ok', text: 'Última copia: de una sesión anterior, en ' + file + '.' };
  return { kind: 'none', text: 'Aún no hay ninguna copia automática de este perfil.' };
}

// Before the first backup of this run, what the folder already holds: the
// time of the file where the host can tell it, else that there is one.
async function lookForLastBackup(profile) {
  const fs = bridgeFs();
  const st = _stateOf(profile);
  if (!fs || st.looked) return;
  st.looked = true;
  try {
    const base = documentsBase(fs);
    if (typeof fs.readDir === 'function') {
      const name = backupFile(profile).slice('Velune/'.length);
      const found = (await fs.readDir('Velune', base)).find((e) => e && e.name === name && e.isFile);
      if (found && !st.lastOk && !st.failingSince) st.lastOk = { at: found.mtimeMs, count: null };
    } else if (await fs.exists(backupFile(profile), base)) {
      st.earlier = true;
    }
  } catch (e) { /* the line says what this run knows */ }
  if (profile === activeProfile) profileChanged('backups', profile);
}

// A sentence for the line under the restore button (how a restore went).
function sayOfData(text) {
  profileChanged('said', activeProfile, { line: 'data', text });
}

// The sentence for a profile that could not be read: what happened and
// where the last good copy is.
async function unreadProfileMessage(profile) {
  const fs = bridgeFs();
  let where = '';
  if (fs) {
    // The host is busy at start-up; the person is not kept waiting for it.
    let there = null;
    try {
      there = await Promise.race([fs.exists(backupFile(profile), documentsBase(fs)), new Promise((r) => setTimeout(() => r(null), 150))]);
    } catch (e) { /* said as unknown */ }
    where = there === true ? '; tu última copia buena está en ' + _shown(backupFile(profile))
      : there === null ? '; tu última copia, si llegó a hacerse, está en ' + _shown(backupFile(profile))
        : '; tus copias, si las hay, están en la carpeta Documentos/Velune';
  }
  return 'No hemos podido leer tu diario en este equipo, así que no guardaremos nada encima ni haremos copias hasta conseguirlo (lo seguimos intentando)' + where + '.';
}

// ---- A diary that opens empty while its backup holds dreams ----------------------------
//
// A database lost, damaged and made anew, or moved away, opens empty; its
// backup file still holds the dreams. That file is not replaced by the
// empty diary until the person says so: they can bring it back, or start
// afresh (the file is then kept aside as a safety copy first).

const _holds = new Map();       // profile → { file, count }
const _emptyChecks = new Map(); // profile → the check in progress
const _checkTokens = new Map(); // profile → the check that may still hold it

// Right after "Eliminar todo" the empty diary is what the person asked for.
const _justWiped = (() => {
  try {
    const wiped = localStorage.getItem('velune_wiped') === '1';
    localStorage.removeItem('velune_wiped');
    return wiped;
  } catch (e) {
    return false;
  }
})();

// Profiles whose backup file this run has written: what is in it is theirs.
const _writtenThisRun = new Set();

// Whether the backups of |profile| wait for the person's word.
function backupHeld(profile) {
  return _holds.has(profile);
}

// The check of an empty diary against its file, while it runs.
function emptyBackupCheck(profile) {
  return _emptyChecks.get(profile);
}

function releaseBackupHold(profile) {
  _holds.delete(profile);
  _checkTokens.delete(profile);
}

function noteLoadedProfile(profile, count) {
  releaseBackupHold(profile);
  if (count > 0 || !bridgeFs() || _justWiped || _writtenThisRun.has(profile)) return;
  const token = {};
  _checkTokens.set(profile, token);
  const check = _checkEmptyAgainstFile(profile, token)
    .catch((e) => console.warn('Copia de ' + profile + ' no comprobada:', e))
    .finally(() => {
      if (_emptyChecks.get(profile) === check) _emptyChecks.delete(profile);
      if (_checkTokens.get(profile) === token) _checkTokens.delete(profile);
    });
  _emptyChecks.set(profile, check);
}

async function _readBackupText(path) {
  const fs = bridgeFs();
  if (!fs || typeof fs.readTextFile !== 'function') return null;
  return fs.readTextFile(path, documentsBase(fs));
}

// A file that is there but cannot be read (not UTF-8, too large, a folder
// in its place, a disk error) may hold dreams all the same: it is held
// like one that holds them, never written over unasked.
async function _checkEmptyAgainstFile(profile, token) {
  const fs = bridgeFs();
  const file = backupFile(profile);
  let count = null;
  let unread = null;
  let there;
  try {
    there = await fs.exists(file, documentsBase(fs));
  } catch (e) {
    there = true;
    unread = e;
  }
  if (!there) return;
  let text = null;
  if (!unread) {
    try {
      text = await _readBackupText(file);
    } catch (e) {
      // Gone meanwhile: nothing to keep.
      if (_codeOf(e) === 'ENOENT') return;
      unread = e;
    }
  }
  if (unread) {
    console.warn('Copia de ' + profile + ' no leída:', unread);
  } else if (text !== null) {
    try { count = (await _factsOfFile(text, backupSeal(profile), { keys: false })).count; } catch (e) { count = null; }
    if (count === 0) return;
  } else if (!storage.created) {
    // Without a way to read the file, only a database made new by this run
    // (lost, damaged, moved) is taken for one that lost its dreams.
    return;
  }
  // Dreams written meanwhile in the open profile are the person's answer;
  // a profile already left keeps its file until it is opened again.
  if (activeProfile === profile && dreams.length) return;
  // A restore, or a load of the profile again, has had the last word.
  if (_checkTokens.get(profile) !== token) return;
  _holds.set(profile, { file, count, unread });
  profileChanged('backups', profile);
  alert('Tu diario «' + profileShownName(profile) + '» está vacío en este equipo, pero ' +
    (unread ? 'no hemos podido leer ' + _shown(file) + ' (' + plainReason(unread, { reading: true }) + '), que puede guardar sueños'
      : _shown(file) + (count === null ? ' guarda una copia anterior' : ' guarda ' + _dreamCount(count))) +
    ': no la sustituiremos, y puedes recuperarla en Ajustes › Tus datos y privacidad.');
}

// Brings the held backup file back into the diary.
async function restoreFromBackupFile() {
  const hold = _holds.get(activeProfile);
  if (!hold) return;
  let text = null;
  try {
    text = await _readBackupText(hold.file);
  } catch (e) {
    console.warn('Restauración fallida:', e);
    sayOfData('No se pudo leer ' + _shown(hold.file) + ': ' + plainReason(e, { reading: true }) + '.' +
      (_codeOf(e) === 'NOT_UTF8' ? ' Pulsa «Restaurar copia» y elígelo: Velune te dirá qué partes no puede leer antes de restaurar nada.' : ''));
    return;
  }
  if (text === null) {
    sayOfData('Pulsa «Restaurar copia» y elige ' + _shown(hold.file) + '.');
    return;
  }
  await restoreText(text);
}

// The person's word to start afresh: the held file is first kept aside as
// a safety copy, then the backups go on with the diary as it is. A file
// that cannot be read as text is copied aside as it is, byte for byte.
async function startBackupsAfresh() {
  const profile = activeProfile;
  const hold = _holds.get(profile);
  if (!hold) return;
  const fs = bridgeFs();
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  const aside = safetyCopyFile(profile, stamp);
  let text = null;
  let unread = hold.unread || null;
  try { text = await _readBackupText(hold.file); } catch (e) { text = null; unread = e; }
  const byBytes = text === null && unread && typeof fs.copyFile === 'function';
  const keeps = text !== null || byBytes ? 'se guardará aparte como ' + _shown(aside) : 'seguirá en las copias con fecha de Documentos/Velune';
  if (!(await askQuestion('Las copias automáticas de «' + profileShownName(profile) + '» seguirán con el diario tal como está ahora. Lo que guarda ' +
      _shown(hold.file) + ' ' + keeps + '. ¿Empezar de cero?', { accept: 'Empezar de cero' }))) return;
  // Answered while the diary went on: the hold must still be the one asked about.
  if (activeProfile !== profile || _holds.get(profile) !== hold) return;
  if (text !== null || byBytes) {
    try {
      if (byBytes) await fs.copyFile(hold.file, aside, documentsBase(fs));
      else await fs.writeTextFile(aside, text, documentsBase(fs));
    } catch (e) {
      console.warn('Copia aparte falló:', e);
      alert('No se pudo guardar aparte ' + _shown(hold.file) + ': ' + plainReason(e, { reading: byBytes, folder: BACKUP_FOLDER }) +
        '. La copia automática sigue en pausa.');
      return;
    }
  } else if (unread) {
    // Neither read nor copied: it is not written over.
    alert('No se pudo guardar aparte ' + _shown(hold.file) + ': ' + plainReason(unread, { reading: true }) + '. La copia automática sigue en pausa.');
    return;
  }
  _holds.delete(profile);
  profileChanged('backups', profile);
  autoBackup();
}

// ---- Keeping the dated copies bounded ----------------------------------------
//
// Every day for the last 14 days, then one a week (the newest of each
// week, Monday to Sunday) for 8 more weeks, then one a month (the newest of
// each month) for ever. A copy that holds a dream found in no copy that is
// kept, nor in the diary, is kept as well.

const _dayNumber = (iso) => Date.UTC(Number(iso.slice(0, 4)), Number(iso.slice(5, 7)) - 1, Number(iso.slice(8, 10))) / 86400000;

// Which dated copies (by their dates) the rotation keeps and which it may
// remove, on the day |today|.
function rotationPlan(dates, today) {
  const now = _dayNumber(today);
  const newest = new Map(); // bucket → date
  const keep = new Set();
  for (const date of dates) {
    const day = _dayNumber(date);
    const age = now - day;
    if (!(age >= 14)) { keep.add(date); continue; } // also a date in the future, or not a date
    const bucket = age < 14 + 56 ? 'w' + Math.floor((day + 3) / 7) : 'm' + date.slice(0, 7);
    if (!newest.has(bucket) || newest.get(bucket) < date) newest.set(bucket, date);
  }
  for (const date of newest.values()) keep.add(date);
  return { keep, drop: dates.filter((d) => !keep.has(d)).sort() };
}

// A dated copy goes only when every record in it, the same id with the same
// content, is also in the diary or in a copy that stays: an earlier text of
// a dream is a record of its own, kept wherever it is the only one.
async function rotateBackups(snap) {
  const fs = bridgeFs();
  // Without a way to look inside the copies, none is removed.
  if (!fs || typeof fs.readDir !== 'function' || typeof fs.remove !== 'function' || typeof fs.readTextFile !== 'function') return;
  const base = documentsBase(fs);
  const stem = backupStem(snap.profile);
  const byDate = new Map();
  for (const e of await fs.readDir('Velune', base)) {
    if (!e || !e.isFile || !e.name.startsWith(stem + '-')) continue;
    const m = /^(\d{4}-\d\d-\d\d)\.json$/.exec(e.name.slice(stem.length + 1));
    if (m) byDate.set(m[1], 'Velune/' + e.name);
  }
  const plan = rotationPlan([...byDate.keys()], snap.date);
  if (!plan.drop.length) return;
  const live = await _keysOf(snap.dreams);
  const facts = new Map(); // date → the keys of its records, or null when they cannot be told
  const keysOf = async (date) => {
    if (!facts.has(date)) {
      let got = null;
      try {
        got = await _factsOfFile(await fs.readTextFile(byDate.get(date), base), snap.seal);
      } catch (e) {
        got = null;
      }
      facts.set(date, got ? got.keys : null);
    }
    return facts.get(date);
  };
  for (const date of plan.drop) {
    const keys = await keysOf(date);
    if (!keys) { plan.keep.add(date); continue; }
    let missing = [];
    for (const k of keys) if (!live || !live.has(k)) missing.push(k);
    // The nearest kept copies first: they are the likeliest to hold them.
    const others = [...plan.keep].sort((x, y) => Math.abs(_dayNumber(x) - _dayNumber(date)) - Math.abs(_dayNumber(y) - _dayNumber(date)));
    for (const other of others) {
      if (!missing.length) break;
      const held = await keysOf(other);
      if (held) missing = missing.filter((k) => !held.has(k));
    }
    if (missing.length) { plan.keep.add(date); continue; }
    await fs.remove(byDate.get(date), base);
    facts.delete(date);
  }
}

// ---- Export -------------------------------------------------------------------------

function _exportSaid(text, profile = activeProfile) {
  profileChanged('said', profile, { line: 'export', text });
}

async function exportData() {
  await whenLoaded();
  const owner = activeProfile;
  if (!diaryWhole()) {
    _exportSaid(READING_TEXT);
    await whenWhole();
    _exportSaid('');
  }
  const stem = activeProfile === 'default' ? 'umbral' : backupStem(activeProfile);
  const name = stem + '-' + todayISO() + '.json';
  let pieces;
  try {
    pieces = await backupFilePieces(backupSnapshot());
  } catch (e) {
    console.warn('Exportación fallida:', e);
    _exportSaid('No se pudo preparar la copia: ' + plainReason(e) + '.');
    return false;
  }
  const b = _bridge();
  if (b && b.dialog && b.fs) {
    let path;
    try {
      path = await b.dialog.save({ defaultPath: name, filters: [{ name: 'JSON', extensions: ['json'] }] });
    } catch (e) {
      console.warn('Error al guardar con el diálogo nativo:', e);
      _exportSaid('No se pudo abrir el diálogo para guardar la copia: ' + plainReason(e) + '.');
      return false;
    }
    if (path === null || path === undefined) return false;
    try {
      await b.fs.writeTextFile(path, pieces);
    } catch (e) {
      console.warn('Error al guardar con el diálogo nativo:', e);
      _exportSaid('No se pudo guardar la copia en ' + path + ': ' + plainReason(e, { folder: 'esa carpeta' }) + '.', owner);
      return false;
    }
    _exportSaid('Copia guardada en ' + path + '.', owner);
    return true;
  }
  const all = [];
  for await (const piece of pieces) all.push(piece);
  offerDownload(name, all, 'application/json');
  _exportSaid('Copia descargada como ' + name + ' en la carpeta de descargas.');
  return true;
}

// Hands |parts| to the browser as a download named |name| (where there is
// no desktop program to write the file).
function offerDownload(name, parts, type) {
  const url = URL.createObjectURL(new Blob(parts, { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.target = '_self';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
