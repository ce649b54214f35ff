// Copies of the diary in files: the silent backup after every change, the
// export through the save dialog, and the restore from a chosen file.

// ---- Backups, export and restore -------------------------------------------
//
// One document, version 7, two-space indented: written silently to the
// folder "Velune" in Documents after every change, saved where the user
// chooses on export, and read back on restore.

let backupTimer = null;

// Any save schedules the backup; called by name, so the page can replace it.
afterEverySave(() => autoBackup());

const _bridge = () => window.__VELUNE__ || null;
const bridgeFs = () => (_bridge() && _bridge().fs) || null;
const _docBase = (fs) => ({ baseDir: fs.BaseDirectory.Document });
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
function _storeReason(e) {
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
const _safetyCopyFile = (profile, stamp) => 'Velune/' + backupStem(profile) + '-preimport-' + stamp + '.json';
const _label = (profile) => (profile === 'default' ? 'Principal' : profile);
const _shown = (path) => 'Documentos/' + path;

// ---- The document --------------------------------------------------------------

const _indent = (json, pad) => json.replace(/\n/g, '\n' + pad);
const _field = (key, value) => '  ' + JSON.stringify(key) + ': ' + _indent(JSON.stringify(value, null, 2), '  ');

// A profile's data as it is at this moment: the name, the list of dreams
// and the other collections already written out, so that nothing that
// happens later (a switch, a restore) can mix into it.
function _snapshot(parts) {
  const p = parts || { profile: activeProfile, dreams, symbols, people, reference, cfg };
  return {
    profile: p.profile,
    date: todayISO(),
    exported: new Date().toISOString(),
    dreams: p.dreams.slice(),
    tail: [_field('symbols', p.symbols), _field('people', p.people), _field('reference', p.reference), _field('cfg', p.cfg)].join(',\n'),
    seal: _sealOf(p.profile),
  };
}

// How the files of |profile| are sealed: null for a profile without a
// passphrase. A locked profile has nothing to write.
function _sealOf(profile) {
  if (!profileProtected(profile)) return null;
  const record = lockRecords.get(profile);
  return { record, key: heldKey(profile) };
}

// What goes into a file: the document itself or, for a profile under a
// passphrase, the document sealed with its data key (docs/encrypted-backup.md).
async function _filePieces(snap) {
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
  return _piecesOf(_snapshot(parts));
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

// ---- The silent backup -----------------------------------------------------------

// Schedules the silent backup: one, 1500 ms after the last change.
function autoBackup() {
  if (!bridgeFs()) return;
  pageClock.clearTimeout(backupTimer);
  backupTimer = pageClock.setTimeout(_runBackup, 1500);
}

// Whatever was waiting is taken now, while the data in memory is still the
// active profile's: called before a switch or a restore replaces it.
function flushBackup() {
  // A diary not yet read whole has no backup to take: its change reaches
  // the files with the next backup of that profile.
  if (backupTimer === null || profileLoading || !diaryWhole()) return null;
  pageClock.clearTimeout(backupTimer);
  backupTimer = null;
  const snap = _takeBackup();
  return snap ? _enqueueBackup(snap) : null;
}

async function _runBackup() {
  backupTimer = null;
  if (!bridgeFs()) return;
  // The profile's data and the file name are taken together, after every
  // wait, never while a profile is half-loaded.
  for (;;) {
    await whenLoaded();
    const check = _emptyChecks.get(activeProfile);
    if (check) await check;
    // Never a backup of a diary half read: it would replace the whole one.
    if (!profileLoading && !diaryWhole()) await whenWhole();
    if (!profileLoading && diaryWhole()) break;
  }
  const snap = _takeBackup();
  if (snap) await _enqueueBackup(snap);
}

// A snapshot of the active profile for its backup, or null when that
// profile must not be backed up now.
function _takeBackup() {
  const profile = activeProfile;
  if (!profileReadable(profile) || _holds.has(profile) || !diaryWhole()) {
    renderBackupStatus();
    return null;
  }
  return _snapshot();
}

// One write at a time per profile: a newer snapshot replaces one that is
// still waiting, so the last write always carries the newest data.
const backupQueue = new Map(); // profile → { running, next }

function _enqueueBackup(snap) {
  let q = backupQueue.get(snap.profile);
  if (!q) {
    q = { running: null, next: null };
    backupQueue.set(snap.profile, q);
  }
  q.next = snap;
  if (!q.running) {
    q.running = (async () => {
      try {
        while (q.next) {
          const next = q.next;
          q.next = null;
          await _writeBackup(next);
        }
      } finally {
        q.running = null;
      }
    })();
  }
  return q.running;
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

const _BACKUP_FOLDER = 'la carpeta Documentos/Velune';

async function _writeBackup(snap) {
  const fs = bridgeFs();
  const base = _docBase(fs);
  // A diary that opened empty is checked against its file first, whichever
  // way its backup came (a switch takes it at once): the file may hold
  // dreams this diary lacks.
  const check = _emptyChecks.get(snap.profile);
  if (check) await check;
  if (_holds.has(snap.profile)) {
    renderBackupStatus();
    return;
  }
  const main = backupFile(snap.profile);
  const dated = datedBackupFile(snap.profile, snap.date);
  // The day's copy: made now, already there, or why it could not be made.
  // It never stops the main file, which always carries the newest data.
  let day;
  try {
    if (!(await fs.exists('Velune', base))) await fs.mkdir('Velune', { ...base, recursive: true });
    const pieces = await _filePieces(snap);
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
  renderBackupStatus();
  if (datedProblem && !_datedTold.has(snap.profile + '\n' + snap.date)) {
    _datedTold.add(snap.profile + '\n' + snap.date);
    alert(_datedSentence(snap.profile, datedProblem));
  }
}

// Something standing where the copy goes: only the person can move it.
const _OCCUPIED = new Set(['EISDIR', 'OUTSIDE_SCOPE', 'NOT_REGULAR', 'ELOOP', 'ENOTDIR']);

function _datedSentence(profile, dated) {
  const why = plainReason(dated.error, { folder: _BACKUP_FOLDER });
  return 'La copia automática de «' + _label(profile) + '» se ha guardado, pero no su copia con fecha de hoy, ' + _shown(dated.file) +
    ': ' + why + '. ' + (_OCCUPIED.has(_codeOf(dated.error))
    ? 'Si quitas lo que hay en ese lugar, se hará con la próxima copia.'
    : 'Se volverá a intentar con la próxima copia.');
}

function _backupFailed(profile, e) {
  const st = _stateOf(profile);
  if (!st.failingSince) st.failingSince = Date.now();
  st.error = e;
  renderBackupStatus();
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
    return { kind: 'failing', text: 'No se pudo guardar la copia automática desde ' + _when(st.failingSince) + ': ' + plainReason(st.error, { folder: _BACKUP_FOLDER }) + '.' };
  }
  if (st.lastOk) {
    const dated = st.dated && st.dated.date === todayISO() ? '. No se pudo hacer la copia con fecha de hoy: ' + plainReason(st.dated.error, { folder: _BACKUP_FOLDER }) + '.' : '';
    return { kind: 'ok', text: 'Última copia: ' + _when(st.lastOk.at) + (st.lastOk.count === null ? '' : ' · ' + _dreamCount(st.lastOk.count)) + dated };
  }
  if (st.earlier) return { kind: 'ok', text: 'Última copia: de una sesión anterior, en ' + file + '.' };
  return { kind: 'none', text: 'Aún no hay ninguna copia automática de este perfil.' };
}

// The line in Ajustes and the quiet mark in the top bar.
function renderBackupStatus() {
  const status = backupStatus();
  const line = document.getElementById('backup-status');
  if (line) {
    line.dataset.kind = status.kind;
    setHTML(line, '<span class="backup-status-text">' + esc(status.text) + '</span>' +
      (status.actions || []).map(([fn, label]) => '<button type="button" class="btn btn-ghost" data-action="' + fn + '">' + esc(label) + '</button>').join(''));
  }
  const mark = document.getElementById('backup-mark');
  if (mark) {
    const trouble = status.kind === 'failing' || status.kind === 'unread' || status.kind === 'held';
    mark.hidden = !trouble;
    mark.title = trouble ? status.text : '';
  }
  if (status.kind === 'none') _lookForLastBackup(activeProfile);
}

// Before the first backup of this run, what the folder already holds: the
// time of the file where the host can tell it, else that there is one.
async function _lookForLastBackup(profile) {
  const fs = bridgeFs();
  const st = _stateOf(profile);
  if (!fs || st.looked) return;
  st.looked = true;
  try {
    const base = _docBase(fs);
    if (typeof fs.readDir === 'function') {
      const name = backupFile(profile).slice('Velune/'.length);
      const found = (await fs.readDir('Velune', base)).find((e) => e && e.name === name && e.isFile);
      if (found && !st.lastOk && !st.failingSince) st.lastOk = { at: found.mtimeMs, count: null };
    } else if (await fs.exists(backupFile(profile), base)) {
      st.earlier = true;
    }
  } catch (e) { /* the line says what this run knows */ }
  if (profile === activeProfile) renderBackupStatus();
}

function showBackupStatus() {
  go('ajustes');
  const card = document.getElementById('card-datos');
  if (card) card.scrollIntoView({ block: 'start', behavior: 'smooth' });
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
      there = await Promise.race([fs.exists(backupFile(profile), _docBase(fs)), new Promise((r) => setTimeout(() => r(null), 150))]);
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

function noteLoadedProfile(profile, count) {
  _holds.delete(profile);
  _checkTokens.delete(profile);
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
  return fs.readTextFile(path, _docBase(fs));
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
    there = await fs.exists(file, _docBase(fs));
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
    try { count = (await _factsOfFile(text, _sealOf(profile), { keys: false })).count; } catch (e) { count = null; }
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
  renderBackupStatus();
  alert('Tu diario «' + _label(profile) + '» está vacío en este equipo, pero ' +
    (unread ? 'no hemos podido leer ' + _shown(file) + ' (' + plainReason(unread, { reading: true }) + '), que puede guardar sueños'
      : _shown(file) + (count === null ? ' guarda una copia anterior' : ' guarda ' + _dreamCount(count))) +
    ': no la sustituiremos, y puedes recuperarla en Ajustes › Tus datos y privacidad.');
}

// Brings the held backup file back into the diary.
async function restoreFromBackupFile() {
  const hold = _holds.get(activeProfile);
  if (!hold) return;
  const stat = document.getElementById('data-stat');
  let text = null;
  try {
    text = await _readBackupText(hold.file);
  } catch (e) {
    console.warn('Restauración fallida:', e);
    if (stat) {
      stat.textContent = 'No se pudo leer ' + _shown(hold.file) + ': ' + plainReason(e, { reading: true }) + '.' +
        (_codeOf(e) === 'NOT_UTF8' ? ' Pulsa «Restaurar copia» y elígelo: Velune te dirá qué partes no puede leer antes de restaurar nada.' : '');
    }
    return;
  }
  if (text === null) {
    if (stat) stat.textContent = 'Pulsa «Restaurar copia» y elige ' + _shown(hold.file) + '.';
    return;
  }
  await _restoreText(text);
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
  const aside = _safetyCopyFile(profile, stamp);
  let text = null;
  let unread = hold.unread || null;
  try { text = await _readBackupText(hold.file); } catch (e) { text = null; unread = e; }
  const byBytes = text === null && unread && typeof fs.copyFile === 'function';
  const keeps = text !== null || byBytes ? 'se guardará aparte como ' + _shown(aside) : 'seguirá en las copias con fecha de Documentos/Velune';
  if (!confirm('Las copias automáticas de «' + _label(profile) + '» seguirán con el diario tal como está ahora. Lo que guarda ' +
      _shown(hold.file) + ' ' + keeps + '. ¿Empezar de cero?')) return;
  if (text !== null || byBytes) {
    try {
      if (byBytes) await fs.copyFile(hold.file, aside, _docBase(fs));
      else await fs.writeTextFile(aside, text, _docBase(fs));
    } catch (e) {
      console.warn('Copia aparte falló:', e);
      alert('No se pudo guardar aparte ' + _shown(hold.file) + ': ' + plainReason(e, { reading: byBytes, folder: _BACKUP_FOLDER }) +
        '. La copia automática sigue en pausa.');
      return;
    }
  } else if (unread) {
    // Neither read nor copied: it is not written over.
    alert('No se pudo guardar aparte ' + _shown(hold.file) + ': ' + plainReason(unread, { reading: true }) + '. La copia automática sigue en pausa.');
    return;
  }
  _holds.delete(profile);
  renderBackupStatus();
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
  const base = _docBase(fs);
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

function _exportSaid(text) {
  const line = document.getElementById('export-stat');
  if (line) line.textContent = text;
}

async function exportData() {
  await whenLoaded();
  if (!diaryWhole()) {
    _exportSaid(READING_TEXT);
    await whenWhole();
    _exportSaid('');
  }
  const stem = activeProfile === 'default' ? 'umbral' : backupStem(activeProfile);
  const name = stem + '-' + todayISO() + '.json';
  let pieces;
  try {
    pieces = await _filePieces(_snapshot());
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
      _exportSaid('No se pudo guardar la copia en ' + path + ': ' + plainReason(e, { folder: 'esa carpeta' }) + '.');
      return false;
    }
    _exportSaid('Copia guardada en ' + path + '.');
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

// ---- Restore ---------------------------------------------------------------------------

// Every file this program writes can be read back: the host writes up to
// this much. A test may lower it.
let RESTORE_LIMIT = 512 * 1024 * 1024;

const _MB = 1024 * 1024;
const _sizeText = (n) => (n >= _MB ? Math.ceil(n / _MB) + ' MB' : Math.max(1, Math.ceil(n / 1024)) + ' KB');

function openRestorePicker() {
  document.getElementById('restore-file').click();
}

// The text of a chosen file's bytes. Bytes that are not UTF-8 are never
// taken in silently: |invalid| counts the characters they became (each
// «\uFFFD»), which the person hears of before anything is restored.
function decodeRestoreBytes(bytes) {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), invalid: 0 };
  } catch (e) {
    const text = new TextDecoder('utf-8').decode(bytes);
    let invalid = 0;
    for (let at = text.indexOf('\uFFFD'); at >= 0; at = text.indexOf('\uFFFD', at + 1)) invalid++;
    // A «\uFFFD» the file itself holds, as UTF-8, is not one of them.
    for (let at = bytes.indexOf(0xEF); at >= 0; at = bytes.indexOf(0xEF, at + 1)) {
      if (bytes[at + 1] === 0xBF && bytes[at + 2] === 0xBD) invalid--;
    }
    return { text, invalid: Math.max(invalid, 1) };
  }
}

// Reads a chosen backup file back.
async function restoreData(ev) {
  const input = ev && ev.target;
  const file = input && input.files && input.files[0];
  if (!file) return;
  const stat = document.getElementById('data-stat');
  const say = (message) => { if (stat) stat.textContent = message; };
  try {
    if (file.size > RESTORE_LIMIT) {
      say('Este archivo ocupa ' + _sizeText(file.size) + ', más que cualquier copia que escribe Velune (' + _sizeText(RESTORE_LIMIT) +
        ' como mucho): no es una copia que se pueda restaurar, y no se ha cambiado nada.');
      return;
    }
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      console.warn('Restauración fallida:', e);
      say('No se pudo leer el archivo.');
      return;
    }
    const { text, invalid } = decodeRestoreBytes(bytes);
    bytes = null;
    await _restoreText(text, { invalid });
  } finally {
    if (input) input.value = '';
  }
}

const _RESTORED_LISTS = [['dreams', 'el sueño', 'sueños'], ['symbols', 'el símbolo', 'símbolos'],
  ['people', 'la persona', 'personas'], ['reference', 'la nota', 'notas']];

// What a value that should be a record is instead, for a sentence.
function _looseKind(values) {
  const kinds = new Set(values.map((v) => (v === null ? 'null' : Array.isArray(v) ? 'list' : typeof v)));
  const one = values.length === 1;
  const NAMES = { number: ['un número', 'números'], string: ['un texto', 'textos'], boolean: ['un sí o un no', 'valores sí o no'],
    list: ['una lista', 'listas'], null: ['un valor vacío', 'valores vacíos'] };
  const [k] = kinds;
  if (kinds.size === 1 && NAMES[k]) return one ? NAMES[k][0] : values.length + ' ' + NAMES[k][1];
  return one ? 'un valor suelto' : values.length + ' valores sueltos';
}

// Why a document read from a file cannot be restored, as a sentence for the
// person; null when it can. Everything this program has written passes:
// version 7 and the older ones, with or without any of the collections.
function restoreDocProblem(doc) {
  const not = 'Este archivo no es una copia de Velune';
  if (!isRecord(doc)) {
    const what = Array.isArray(doc) ? 'una lista' : typeof doc === 'string' ? 'solo un texto' : typeof doc === 'number' ? 'solo un número' : 'solo un valor suelto';
    return not + ': guarda ' + what + ', no un diario.';
  }
  if (hasOwn(doc, 'version')) {
    const v = doc.version;
    if (typeof v !== 'number') return not + ' que se pueda leer: su número de versión («' + String(JSON.stringify(v)).slice(0, 40) + '») no es ninguno de los que escribe Velune.';
    if (v > 7) return 'Esta copia es de una versión de Velune más nueva que esta (su formato es el ' + v + ', y esta lee hasta el 7): actualiza Velune para restaurarla.';
  }
  if (!COLLECTIONS.some((c) => hasOwn(doc, c))) return not + ': no tiene sueños, símbolos, personas, notas ni ajustes.';
  if (hasOwn(doc, 'dreams') && !Array.isArray(doc.dreams)) return not + ' que se pueda leer: sus sueños no forman una lista.';
  for (const [c, , plural] of _RESTORED_LISTS) {
    const list = doc[c];
    if (Array.isArray(list) && list.length && !list.some(isRecord)) {
      return not + ' que se pueda leer: en lugar de ' + plural + ' guarda ' + _looseKind(list) + '.';
    }
  }
  // Deeper or larger than any record this program writes: taken in, it
  // would make every later backup slow, or impossible.
  for (const [c, name] of _RESTORED_LISTS) {
    const problem = listBoundsProblem(doc[c], name);
    if (problem) return 'No se puede restaurar este archivo: ' + problem;
  }
  if (hasOwn(doc, 'cfg')) {
    const problem = recordBoundsProblem(doc.cfg, 'el registro de ajustes');
    if (problem) return 'No se puede restaurar este archivo: ' + problem;
  }
  return null;
}

// The profile list as stored; a list that cannot be read is not guessed.
async function _storedProfileList() {
  const text = await readKey('dj_profiles');
  let list = null;
  try { list = JSON.parse(text); } catch (e) { list = null; }
  return Array.isArray(list) ? list.filter((n) => typeof n === 'string') : ['default'];
}

let _restoring = null;

// The restore itself. The file is checked whole before anything is asked:
// its shape, its version and the bounds of its records. What the file lacks
// comes from the target profile's own data. Before anything is replaced the
// person hears, in numbers, what will be; a safety copy of the target (not
// of the profile in use, when they differ) is written, and without it
// nothing is replaced. The collections are stored in one transaction (or,
// for an encrypted copy landing in a profile without a passphrase, in the
// one move that puts the profile under the copy's key), so a failure leaves
// the target as it was. Saves wait while it runs.
// |invalid|: characters of the file that were not UTF-8.
async function _restoreText(text, { invalid = 0 } = {}) {
  const stat = document.getElementById('data-stat');
  const say = (message) => { if (stat) stat.textContent = message; };
  if (_restoring) {
    say('Ya se está restaurando una copia; espera a que termine.');
    return false;
  }
  let gen = null;
  let restored = false;
  _restoring = (async () => {
    await whenLoaded();
    if (!diaryWhole()) {
      say(READING_TEXT);
      await whenWhole();
      say('');
    }
    let doc;
    try {
      doc = JSON.parse(text);
      if (doc === null) throw new Error('documento vacío');
    } catch (e) {
      console.warn('Restauración fallida:', e);
      say(invalid ? 'No se pudo leer el archivo: no es texto UTF-8, y Velune escribe sus copias en UTF-8. No se ha cambiado nada.'
        : 'No se pudo leer el archivo.');
      return false;
    }
    let envelope = null;
    try {
      envelope = diaryCrypto.envelopeOf(doc);
    } catch (e) {
      say('Esta copia cifrada está dañada o incompleta: no se ha cambiado nada.');
      return false;
    }
    let fileKey = null;
    if (envelope) {
      const opened = await _openEnvelope(envelope, say);
      if (!opened) return false;
      ({ doc, key: fileKey } = opened);
    }
    const problem = restoreDocProblem(doc);
    if (problem) {
      console.warn('Restauración rechazada:', problem);
      say(problem + ' No se ha cambiado nada.');
      return false;
    }
    let target = activeProfile;
    const named = typeof doc.profile === 'string' ? doc.profile : '';
    if (named && named !== activeProfile) {
      const toTheirs = confirm('Este archivo es del perfil "' + named + '".\n¿Importarlo a ese perfil?\n' +
        '(Cancelar para importar al perfil activo "' + activeProfile + '")');
      if (toTheirs) target = named;
    }
    const unreadable = () => say('No se ha podido leer el perfil «' + _label(target) + '», así que no se puede guardar su copia antes de restaurar: no se ha cambiado nada.');
    // Another profile under a passphrase is only ever changed from inside,
    // open: a restore never opens it, nor replaces its key.
    if (target !== activeProfile) {
      let record;
      try {
        record = await readLockRecord(target);
      } catch (e) {
        console.warn('Restauración fallida:', e);
        unreadable();
        return false;
      }
      if (record) {
        say('«' + _label(target) + '» tiene contraseña: ábrelo primero y restaura la copia desde él. No se ha cambiado nada.');
        return false;
      }
    }
    await whenWhole();
    // What was waiting for the backup of the profile in use goes now.
    flushBackup();
    if (!profileReadable(target)) {
      unreadable();
      return false;
    }
    gen = beginLoading();
    const own = target === activeProfile;
    let current;
    try {
      current = await _targetData(target, own);
    } catch (e) {
      console.warn('Restauración fallida:', e);
      unreadable();
      return false;
    }
    const next = await _restoredData(doc, current);

    const before = current.dreams.length;
    const replaces = Array.isArray(doc.dreams) && before > 0;
    if (replaces || invalid) {
      const lines = [];
      if (invalid) {
        lines.push((invalid === 1 ? 'Este archivo tiene 1 carácter que no es' : 'Este archivo tiene ' + invalid + ' caracteres que no son') +
          ' texto UTF-8 válido: se restaurará' + (invalid === 1 ? '' : 'n') + ' como «\uFFFD», y lo que decía' + (invalid === 1 ? '' : 'n') + ' se perderá.');
      }
      if (replaces) {
        const after = next.dreams.length;
        const what = (before === 1 ? 'Se sustituirá 1 sueño' : 'Se sustituirán ' + before + ' sueños') + ' de «' + _label(target) + '» ' +
          (after === 0 ? 'por el archivo, que no tiene ningún sueño.' : after === 1 ? 'por el único sueño del archivo.' : 'por los ' + after + ' del archivo.');
        lines.push(what + (bridgeFs() ? '\nAntes se guardará una copia de lo que hay ahora en Documentos/Velune.' : ''));
      }
      lines.push(invalid ? '¿Restaurar de todos modos?' : '¿Restaurar?');
      if (!confirm(lines.join('\n'))) {
        say('Restauración cancelada: no se ha cambiado nada.');
        return false;
      }
    }

    const fs = bridgeFs();
    if (fs) {
      const stamp = new Date().toISOString().replace(/[:.]/g, '-');
      const path = _safetyCopyFile(target, stamp);
      try {
        const base = _docBase(fs);
        await fs.mkdir('Velune', { ...base, recursive: true });
        await fs.writeTextFile(path, await _filePieces(_snapshot({ profile: target, ...current })), base);
      } catch (e) {
        console.warn('Backup pre-importación falló:', e);
        say('No se pudo guardar la copia de seguridad de «' + _label(target) + '» antes de restaurar (' +
          plainReason(e, { folder: _BACKUP_FOLDER }) + '): no se ha cambiado nada.');
        return false;
      }
    }

    // A new profile joins the list first, so that its dreams are never
    // stored where no list leads; a failed restore takes it out again.
    let listBefore = null;
    if (!own) {
      let list;
      try {
        list = await _storedProfileList();
      } catch (e) {
        console.warn('Restauración fallida:', e);
        say('No se pudo leer la lista de perfiles de este equipo, así que no se puede añadir «' + _label(target) + '»: no se ha cambiado nada.');
        return false;
      }
      if (!list.includes(target)) {
        if (!(await saveProfileList([...list, target]))) {
          say('No se pudo añadir «' + _label(target) + '» a la lista de perfiles de este equipo: no se ha cambiado nada.');
          return false;
        }
        listBefore = list;
      }
    }

    // An encrypted copy never lands in the clear: a profile without a
    // passphrase takes the copy's, in the same move that stores the copy.
    const adopt = envelope && !profileProtected(target) ? { record: envelope.record, key: fileKey } : null;
    try {
      await _storeRestore(target, own, current, next, gen, adopt);
    } catch (e) {
      console.warn('Restauración fallida:', String((e && e.message) || e));
      if (listBefore) await saveProfileList(listBefore);
      say(adopt ? 'No se pudo cifrar «' + _label(target) + '» con la contraseña de la copia (' + _storeReason(e) + '): no se ha cambiado nada.'
        : 'No se pudo guardar lo restaurado en este equipo (' + _storeReason(e) + '): no se ha cambiado nada.');
      return false;
    }
    restored = true;
    return true;
  })();
  try {
    return await _restoring;
  } finally {
    _restoring = null;
    if (gen !== null) endLoading(gen);
    if (restored && invalid) {
      say('Copia restaurada. ' + (invalid === 1 ? '1 carácter del archivo no era' : invalid + ' caracteres del archivo no eran') +
        ' texto UTF-8 válido y se lee' + (invalid === 1 ? '' : 'n') + ' como «\uFFFD».');
    }
  }
}

// The document inside an encrypted backup: with the open profile's key
// when the file is sealed with it, else with the passphrase or recovery key
// the person types. Null when cancelled or damaged (already said).
async function _openEnvelope(envelope, say) {
  const own = _sealOf(activeProfile);
  let key = own && own.key && own.record.keyId === envelope.record.keyId ? own.key : null;
  if (!key) {
    const got = await unlockBackupFile(envelope);
    if (!got || !got.key) {
      say('Restauración cancelada: no se ha cambiado nada.');
      return null;
    }
    key = got.key;
  }
  try {
    const doc = JSON.parse(await diaryCrypto.openBackup(envelope, key));
    if (!doc || typeof doc !== 'object') throw new Error('documento vacío');
    return { doc, key };
  } catch (e) {
    console.warn('Restauración fallida:', String((e && e.message) || e));
    say('Esta copia cifrada está dañada o incompleta: no se ha cambiado nada.');
    return null;
  }
}

// What the target profile holds now: in memory when it is the active
// profile, else as stored. Its dream records that cannot be read stay where
// they are (their places are kept apart).
async function _targetData(target, own) {
  if (own) {
    return {
      dreams, symbols, people, reference, cfg,
      seqs: [...dreamStore.entries.values()].map((e) => e.seq).concat([...dreamStore.pendingDeletes]),
      top: dreamStore.maxSeq,
    };
  }
  const got = await readProfileRecords(target);
  const list = [];
  const seqs = [];
  const foreign = [];
  let top = 0;
  if ('whole' in got) {
    const whole = got.whole ? JSON.parse(got.whole) : [];
    if (Array.isArray(whole)) list.push(...whole);
  } else {
    got.texts.forEach((t, i) => {
      top = Math.max(top, got.seqs[i]);
      let d;
      try { d = JSON.parse(t); } catch (e) { d = null; }
      // An unreadable record stays where it is, untouched.
      if (!isRecord(d)) { foreign.push(got.seqs[i]); return; }
      list.push(d);
      seqs.push(got.seqs[i]);
    });
  }
  const stored = {};
  for (const c of ['symbols', 'people', 'reference', 'cfg']) stored[c] = await readCollection(target, c);
  return {
    dreams: cleanList('dreams', list).list,
    symbols: stored.symbols || DEFAULT_SYMS.map((n) => ({ name: n, evoc: '', source: 'default' })),
    people: stored.people || DEFAULT_PEOPLE.map((n) => ({ name: n, source: 'default' })),
    reference: stored.reference || [],
    cfg: stored.cfg ? { ...defaultCfg(), ...stored.cfg } : defaultCfg(),
    seqs,
    foreign,
    top,
  };
}

async function _restoredData(doc, current) {
  const next = {};
  next.dreams = Array.isArray(doc.dreams) ? cleanList('dreams', doc.dreams).list : current.dreams.slice();
  for (const c of ['symbols', 'people', 'reference']) {
    next[c] = Array.isArray(doc[c]) ? cleanList(c, doc[c]).list : current[c].slice();
  }
  next.cfg = { ...current.cfg };
  const fileCfg = cleanCfg(doc.cfg);
  if (fileCfg) Object.assign(next.cfg, fileCfg);
  return next;
}

async function _storeRestore(target, own, current, next, gen, adopt) {
  const dreamTexts = next.dreams.map((d) => JSON.stringify(d));
  const puts = dreamTexts.map((t, i) => [current.top + i + 1, t]);
  const texts = [
    [profileKey('symbols', target), JSON.stringify(next.symbols)],
    [profileKey('people', target), JSON.stringify(next.people)],
    [profileKey('reference', target), JSON.stringify(next.reference)],
    [profileKey('cfg', target), JSON.stringify(next.cfg)],
  ];
  if (adopt) await adoptProtection(target, adopt.record, adopt.key, { deleteSeqs: current.seqs, puts, texts });
  else await storage.replaceProfile(target, current.seqs, puts, texts, '[' + dreamTexts.join(',') + ']');
  // A switch that began meanwhile has the last word on what is shown; the
  // key of a profile it left is not kept.
  if (gen !== loadGen) {
    if (adopt && activeProfile !== target && heldKey(target)) dropHeldKey();
    return;
  }

  // Stored: the target is now the active profile with exactly that data.
  const left = activeProfile;
  if (!own) stopTrack();
  // The profile left locks, as with any change of profile: its key goes.
  if (!own && heldKey(left)) dropHeldKey();
  activeProfile = target;
  dreams = next.dreams;
  packBodies(dreams);
  symbols = next.symbols;
  people = next.people;
  reference = next.reference;
  cfg = next.cfg;
  const foreign = own ? dreamStore.foreign : new Set(current.foreign);
  resetDreamStore(target);
  dreamStore.foreign = foreign;
  dreams.forEach((d, i) => {
    dreamStore.entries.set(d, { seq: puts[i][0], hash: textHash(dreamTexts[i]), dirty: false });
    dreamStore.bySeq.set(puts[i][0], d);
  });
  dreamStore.maxSeq = current.top + dreams.length;
  dreamStore.list = dreams;
  dreamStore.length = dreams.length;
  dreamsChanged(null, null);
  // The restore removed the profile's summary; the new one follows it.
  const summary = summaryIfNoFailure(currentSummary());
  inTurn(() => storage.writeSummary(target, summary)).catch((e) => console.warn('Resumen no guardado:', e));
  for (const c of ['symbols', 'people', 'reference', 'cfg']) unreadableKeys.delete(profileKey(c, target));
  _holds.delete(target);
  // What the file held is the diary now: no earlier check of it holds it back.
  _checkTokens.delete(target);
  autoBackup();

  // The data is stored; the choice of profile, if it cannot be, holds for this run.
  await storage.set('dj_active_profile', target).catch((e) => console.warn('Perfil activo no guardado:', e));
  renderLockState();
  renderAjustes();
  go('hoy');
  renderSidebar();
}
