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
const _bridgeFs = () => (_bridge() && _bridge().fs) || null;
const _docBase = (fs) => ({ baseDir: fs.BaseDirectory.Document });
const _reason = (e) => String((e && e.message) || e || 'error desconocido');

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
  const record = _lockRecords.get(profile);
  return { record, key: heldKey(profile) };
}

// What goes into a file: the document itself or, for a profile under a
// passphrase, the document sealed with its data key (docs/encrypted-backup.md).
async function _filePieces(snap) {
  if (snap.seal && (!snap.seal.key || snap.seal.record.damaged)) throw new Error('el perfil está bloqueado');
  const pieces = _piecesOf(snap);
  if (!snap.seal) return pieces;
  return diaryCrypto.sealBackup(pieces, { record: snap.seal.record, key: snap.seal.key, profile: snap.profile });
}

// A backup file's facts (backupDreamFacts); for an encrypted one, only
// when |seal| opens it, else null.
async function _factsOfFile(text, seal) {
  if (!diaryCrypto.isEnvelopeText(text)) return backupDreamFacts(text);
  try {
    const envelope = diaryCrypto.envelopeOf(JSON.parse(text));
    if (!seal || !seal.key || envelope.record.keyId !== seal.record.keyId) return null;
    return backupDreamFacts(await diaryCrypto.openBackup(envelope, seal.key));
  } catch (e) {
    return null;
  }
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

// What a backup file holds, without building the whole document in memory
// when it is one this program wrote: the count of its dreams and each
// dream's id as JSON text. |ids| is null when some dream has no id that can
// be told apart.
function backupDreamFacts(text) {
  if (text.includes('\n  "dreams": [],\n')) return { count: 0, ids: [] };
  const start = text.indexOf('\n  "dreams": [\n');
  const end = start < 0 ? -1 : text.indexOf('\n  ],\n  "', start);
  if (start >= 0 && end > start) {
    const section = text.slice(start, end);
    const count = (section.match(/\n {4}\{/g) || []).length;
    const ids = [];
    for (const m of section.matchAll(/\n {6}"id": ([^\n]*?),?(?=\n)/g)) ids.push(m[1]);
    return { count, ids: ids.length === count ? ids : null };
  }
  const doc = JSON.parse(text);
  const list = doc && Array.isArray(doc.dreams) ? doc.dreams : [];
  const ids = list.map((d) => (d && (typeof d.id === 'string' || typeof d.id === 'number') ? JSON.stringify(d.id) : null));
  return { count: list.length, ids: ids.includes(null) ? null : ids };
}

// ---- The silent backup -----------------------------------------------------------

// Schedules the silent backup: one, 1500 ms after the last change.
function autoBackup() {
  if (!_bridgeFs()) return;
  clearTimeout(backupTimer);
  backupTimer = setTimeout(_runBackup, 1500);
}

// Whatever was waiting is taken now, while the data in memory is still the
// active profile's: called before a switch or a restore replaces it.
function flushBackup() {
  // A diary not yet read whole has no backup to take: its change reaches
  // the files with the next backup of that profile.
  if (backupTimer === null || _profileLoading || !diaryWhole()) return null;
  clearTimeout(backupTimer);
  backupTimer = null;
  const snap = _takeBackup();
  return snap ? _enqueueBackup(snap) : null;
}

async function _runBackup() {
  backupTimer = null;
  if (!_bridgeFs()) return;
  // The profile's data and the file name are taken together, after every
  // wait, never while a profile is half-loaded.
  for (;;) {
    await whenLoaded();
    const check = _emptyChecks.get(activeProfile);
    if (check) await check;
    // Never a backup of a diary half read: it would replace the whole one.
    if (!_profileLoading && !diaryWhole()) await whenWhole();
    if (!_profileLoading && diaryWhole()) break;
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
const _backupQueue = new Map(); // profile → { running, next }

function _enqueueBackup(snap) {
  let q = _backupQueue.get(snap.profile);
  if (!q) {
    q = { running: null, next: null };
    _backupQueue.set(snap.profile, q);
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

async function _writeBackup(snap) {
  const fs = _bridgeFs();
  const base = _docBase(fs);
  try {
    if (!(await fs.exists('Velune', base))) await fs.mkdir('Velune', { ...base, recursive: true });
    const pieces = await _filePieces(snap);
    const dated = datedBackupFile(snap.profile, snap.date);
    const newDay = !(await fs.exists(dated, base));
    if (newDay && typeof fs.copyFile === 'function') {
      // The day's first backup is also its dated copy: the document crosses
      // once, and the host copies the file it became.
      await fs.writeTextFile(backupFile(snap.profile), pieces, base);
      _writtenThisRun.add(snap.profile);
      await fs.copyFile(backupFile(snap.profile), dated, base);
    } else if (newDay) {
      // Without a copy on the host: one document made, both files written
      // from it as it is made.
      // A sealed document is already made whole, and is read twice as it is.
      const [own, day] = Array.isArray(pieces) ? [pieces, pieces] : _twoReaders(pieces);
      // A write refused at once must not leave its reader holding every
      // piece the other one is given.
      const write = (path, reader) => fs.writeTextFile(path, reader, base).catch((e) => { reader.stop?.(); throw e; });
      const written = await Promise.allSettled([write(backupFile(snap.profile), own), write(dated, day)]);
      if (written[0].status === 'fulfilled') _writtenThisRun.add(snap.profile);
      const failed = written.find((w) => w.status === 'rejected');
      if (failed) throw failed.reason;
    } else {
      await fs.writeTextFile(backupFile(snap.profile), pieces, base);
      _writtenThisRun.add(snap.profile);
    }
    _backupDone(snap);
    if (newDay) await rotateBackups(snap).catch((e) => console.warn('Rotación de copias falló:', e));
  } catch (e) {
    console.warn('Auto-backup falló:', e);
    _backupFailed(snap.profile, e);
  }
}

// ---- What the person sees of the backups ------------------------------------------

const _backupState = new Map(); // profile → { lastOk: { at, count }, failingSince, reason }
const _stateOf = (profile) => {
  if (!_backupState.has(profile)) _backupState.set(profile, { lastOk: null, failingSince: null, reason: null, looked: false, earlier: false });
  return _backupState.get(profile);
};

function _backupDone(snap) {
  const st = _stateOf(snap.profile);
  st.lastOk = { at: Date.now(), count: snap.dreams.length };
  st.failingSince = null;
  st.reason = null;
  renderBackupStatus();
}

function _backupFailed(profile, e) {
  const st = _stateOf(profile);
  if (!st.failingSince) st.failingSince = Date.now();
  st.reason = _reason(e);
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
  if (!_bridgeFs()) return { kind: 'off', text: 'Sin copias automáticas: esta ventana no puede escribir en tus Documentos.' };
  const file = _shown(backupFile(profile));
  const failure = profileReadFailure();
  if (failure && failure.profile === profile) {
    return { kind: 'unread', text: 'No se ha podido leer este perfil (' + failure.reason + '): no se guarda nada ni se hace ninguna copia hasta leerlo, y lo seguimos intentando. Su última copia está en ' + file + '.' };
  }
  const hold = _holds.get(profile);
  if (hold) {
    return {
      kind: 'held',
      text: 'Copia automática en pausa: ' + file + (hold.count === null ? ' guarda una copia anterior' : ' guarda ' + _dreamCount(hold.count)) +
        ' que no están en este diario, y no se sustituirá sin tu permiso.',
      actions: [['restoreFromBackupFile', 'Recuperar esa copia'], ['startBackupsAfresh', 'Empezar de cero']],
    };
  }
  const st = _stateOf(profile);
  if (st.failingSince) return { kind: 'failing', text: 'No se pudo guardar la copia automática desde ' + _when(st.failingSince) + ': ' + st.reason };
  if (st.lastOk) {
    return { kind: 'ok', text: 'Última copia: ' + _when(st.lastOk.at) + (st.lastOk.count === null ? '' : ' · ' + _dreamCount(st.lastOk.count)) };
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
  const fs = _bridgeFs();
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
  const fs = _bridgeFs();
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
  if (count > 0 || !_bridgeFs() || _justWiped || _writtenThisRun.has(profile)) return;
  const check = _checkEmptyAgainstFile(profile)
    .catch((e) => console.warn('Copia de ' + profile + ' no comprobada:', e))
    .finally(() => _emptyChecks.delete(profile));
  _emptyChecks.set(profile, check);
}

async function _readBackupText(path) {
  const fs = _bridgeFs();
  if (!fs || typeof fs.readTextFile !== 'function') return null;
  return fs.readTextFile(path, _docBase(fs));
}

async function _checkEmptyAgainstFile(profile) {
  const fs = _bridgeFs();
  const file = backupFile(profile);
  if (!(await fs.exists(file, _docBase(fs)))) return;
  const text = await _readBackupText(file);
  let count = null;
  if (text !== null) {
    try { count = (await _factsOfFile(text, _sealOf(profile))).count; } catch (e) { count = null; }
    if (count === 0) return;
  } else if (!storage.created) {
    // Without a way to read the file, only a database made new by this run
    // (lost, damaged, moved) is taken for one that lost its dreams.
    return;
  }
  if (activeProfile !== profile || dreams.length) return;
  _holds.set(profile, { file, count });
  renderBackupStatus();
  alert('Tu diario «' + _label(profile) + '» está vacío en este equipo, pero ' + _shown(file) +
    (count === null ? ' guarda una copia anterior' : ' guarda ' + _dreamCount(count)) +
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
    if (stat) stat.textContent = 'No se pudo leer ' + _shown(hold.file) + ': ' + _reason(e) + '.';
    return;
  }
  if (text === null) {
    if (stat) stat.textContent = 'Pulsa «Restaurar copia» y elige ' + _shown(hold.file) + '.';
    return;
  }
  await _restoreText(text);
}

// The person's word to start afresh: the held file is first kept aside as
// a safety copy, then the backups go on with the diary as it is.
async function startBackupsAfresh() {
  const profile = activeProfile;
  const hold = _holds.get(profile);
  if (!hold) return;
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  const aside = _safetyCopyFile(profile, stamp);
  let text = null;
  try { text = await _readBackupText(hold.file); } catch (e) { text = null; }
  const keeps = text !== null ? 'se guardará aparte como ' + _shown(aside) : 'seguirá en las copias con fecha de Documentos/Velune';
  if (!confirm('Las copias automáticas de «' + _label(profile) + '» seguirán con el diario tal como está ahora. Lo que guarda ' +
      _shown(hold.file) + ' ' + keeps + '. ¿Empezar de cero?')) return;
  if (text !== null) {
    try {
      const fs = _bridgeFs();
      await fs.writeTextFile(aside, text, _docBase(fs));
    } catch (e) {
      alert('No se pudo guardar aparte ' + _shown(hold.file) + ': ' + _reason(e) + '. La copia automática sigue en pausa.');
      return;
    }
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

async function rotateBackups(snap) {
  const fs = _bridgeFs();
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
  const live = new Set(snap.dreams.map((d) => JSON.stringify(d.id)));
  const facts = new Map();
  const idsOf = async (date) => {
    if (!facts.has(date)) {
      const got = await _factsOfFile(await fs.readTextFile(byDate.get(date), base), snap.seal);
      facts.set(date, got ? got.ids : null);
    }
    return facts.get(date);
  };
  for (const date of plan.drop) {
    const ids = await idsOf(date);
    if (ids === null) { plan.keep.add(date); continue; }
    let missing = ids.filter((id) => !live.has(id));
    // The nearest kept copies first: they are the likeliest to hold them.
    const others = [...plan.keep].sort((a, b) => Math.abs(_dayNumber(a) - _dayNumber(date)) - Math.abs(_dayNumber(b) - _dayNumber(date)));
    for (const other of others) {
      if (!missing.length) break;
      const held = await idsOf(other);
      if (held) {
        const there = new Set(held);
        missing = missing.filter((id) => !there.has(id));
      }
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
    _exportSaid('No se pudo preparar la copia: ' + _reason(e) + '.');
    return false;
  }
  const b = _bridge();
  if (b && b.dialog && b.fs) {
    let path;
    try {
      path = await b.dialog.save({ defaultPath: name, filters: [{ name: 'JSON', extensions: ['json'] }] });
    } catch (e) {
      console.warn('Error al guardar con el diálogo nativo:', e);
      _exportSaid('No se pudo abrir el diálogo para guardar la copia: ' + _reason(e) + '.');
      return false;
    }
    if (path === null || path === undefined) return false;
    try {
      await b.fs.writeTextFile(path, pieces);
    } catch (e) {
      console.warn('Error al guardar con el diálogo nativo:', e);
      _exportSaid('No se pudo guardar la copia en ' + path + ': ' + _reason(e) + '.');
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

// Larger than any diary this program can hold (100,000 dreams are ~130 MB).
const RESTORE_LIMIT = 300 * 1024 * 1024;

function openRestorePicker() {
  document.getElementById('restore-file').click();
}

// Reads a chosen backup file back.
async function restoreData(ev) {
  const input = ev && ev.target;
  const file = input && input.files && input.files[0];
  if (!file) return;
  try {
    if (file.size > RESTORE_LIMIT) {
      const stat = document.getElementById('data-stat');
      if (stat) stat.textContent = 'No se pudo leer el archivo.';
      return;
    }
    let text;
    try {
      text = await file.text();
    } catch (e) {
      const stat = document.getElementById('data-stat');
      if (stat) stat.textContent = 'No se pudo leer el archivo.';
      return;
    }
    await _restoreText(text);
  } finally {
    if (input) input.value = '';
  }
}

let _restoring = null;

// The restore itself. The file's collections are checked like stored ones;
// what the file lacks comes from the target profile's own data. Before
// anything is replaced the person hears, in numbers, what will be; a safety
// copy of the target (not of the profile in use, when they differ) is
// written, and without it nothing is replaced. All five collections are
// stored in one transaction, so a failure leaves the target as it was.
// Saves wait while it runs.
async function _restoreText(text) {
  const stat = document.getElementById('data-stat');
  const say = (message) => { if (stat) stat.textContent = message; };
  if (_restoring) {
    say('Ya se está restaurando una copia; espera a que termine.');
    return false;
  }
  let gen = null;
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
      say('No se pudo leer el archivo.');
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
    let target = activeProfile;
    const named = typeof doc.profile === 'string' ? doc.profile : '';
    if (named && named !== activeProfile) {
      const toTheirs = confirm('Este archivo es del perfil "' + named + '".\n¿Importarlo a ese perfil?\n' +
        '(Cancelar para importar al perfil activo "' + activeProfile + '")');
      if (toTheirs) target = named;
    }
    await whenWhole();
    // What was waiting for the backup of the profile in use goes now.
    flushBackup();
    if (!profileReadable(target)) {
      say('No se ha podido leer el perfil «' + _label(target) + '», así que no se puede guardar su copia antes de restaurar: no se ha cambiado nada.');
      return false;
    }
    gen = _beginLoading();
    const own = target === activeProfile;
    let current;
    try {
      current = await _targetData(target, own);
    } catch (e) {
      console.warn('Restauración fallida:', e);
      say('No se ha podido leer el perfil «' + _label(target) + '», así que no se puede guardar su copia antes de restaurar: no se ha cambiado nada.');
      return false;
    }
    const next = await _restoredData(doc, current);

    const before = current.dreams.length;
    if (Array.isArray(doc.dreams) && before > 0) {
      const after = next.dreams.length;
      const what = (before === 1 ? 'Se sustituirá 1 sueño' : 'Se sustituirán ' + before + ' sueños') + ' de «' + _label(target) + '» ' +
        (after === 0 ? 'por el archivo, que no tiene ningún sueño.' : after === 1 ? 'por el único sueño del archivo.' : 'por los ' + after + ' del archivo.');
      const copy = _bridgeFs() ? '\nAntes se guardará una copia de lo que hay ahora en Documentos/Velune.' : '';
      if (!confirm(what + copy + '\n¿Restaurar?')) {
        say('Restauración cancelada: no se ha cambiado nada.');
        return false;
      }
    }

    const fs = _bridgeFs();
    if (fs) {
      const stamp = new Date().toISOString().replace(/[:.]/g, '-');
      const path = _safetyCopyFile(target, stamp);
      try {
        const base = _docBase(fs);
        await fs.mkdir('Velune', { ...base, recursive: true });
        await fs.writeTextFile(path, await _filePieces(_snapshot({ profile: target, ...current })), base);
      } catch (e) {
        console.warn('Backup pre-importación falló:', e);
        say('No se pudo guardar la copia de seguridad de «' + _label(target) + '» antes de restaurar (' + _reason(e) + '): no se ha cambiado nada.');
        return false;
      }
    }

    // An encrypted copy never lands in the clear: a profile without a
    // passphrase takes the copy's, before anything of it is stored.
    if (envelope && !profileProtected(target)) {
      try {
        await adoptProtection(target, envelope.record, fileKey);
      } catch (e) {
        console.warn('Restauración fallida:', String((e && e.message) || e));
        say('No se pudo cifrar «' + _label(target) + '» con la contraseña de la copia: no se ha cambiado nada.');
        return false;
      }
    }

    try {
      await _storeRestore(target, own, current, next, gen);
    } catch (e) {
      console.warn('Restauración fallida:', e);
      say('No se pudo guardar lo restaurado en este equipo (' + _reason(e) + '): no se ha cambiado nada.');
      return false;
    }
    return true;
  })();
  try {
    return await _restoring;
  } finally {
    _restoring = null;
    if (gen !== null) _endLoading(gen);
  }
}

// The document inside an encrypted backup: with the open profile's key
// when the file is sealed with it, else with the passphrase or recovery key
// the person types. Null when cancelled or damaged (already said).
async function _openEnvelope(envelope, say) {
  const own = _sealOf(activeProfile);
  let key = own && own.key && own.record.keyId === envelope.record.keyId ? own.key : null;
  if (!key) {
    const got = await _call('unlockBackupFile', envelope);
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
      seqs: [..._dreamStore.entries.values()].map((e) => e.seq).concat([..._dreamStore.pendingDeletes]),
      top: _dreamStore.maxSeq,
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
      if (!_isRecord(d)) { foreign.push(got.seqs[i]); return; }
      list.push(d);
      seqs.push(got.seqs[i]);
    });
  }
  const stored = {};
  for (const c of ['symbols', 'people', 'reference', 'cfg']) stored[c] = await _readCollection(target, c);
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

async function _storeRestore(target, own, current, next, gen) {
  const dreamTexts = next.dreams.map((d) => JSON.stringify(d));
  const puts = dreamTexts.map((t, i) => [current.top + i + 1, t]);
  await storage.replaceProfile(target, current.seqs, puts, [
    [profileKey('symbols', target), JSON.stringify(next.symbols)],
    [profileKey('people', target), JSON.stringify(next.people)],
    [profileKey('reference', target), JSON.stringify(next.reference)],
    [profileKey('cfg', target), JSON.stringify(next.cfg)],
  ], '[' + dreamTexts.join(',') + ']');
  // A switch that began meanwhile has the last word on what is shown.
  if (gen !== _loadGen) return;

  // Stored: the target is now the active profile with exactly that data.
  if (!own && typeof stopTrack === 'function') stopTrack();
  activeProfile = target;
  dreams = next.dreams;
  packBodies(dreams);
  symbols = next.symbols;
  people = next.people;
  reference = next.reference;
  cfg = next.cfg;
  const foreign = own ? _dreamStore.foreign : new Set(current.foreign);
  _resetDreamStore(target);
  _dreamStore.foreign = foreign;
  dreams.forEach((d, i) => {
    _dreamStore.entries.set(d, { seq: puts[i][0], hash: textHash(dreamTexts[i]), dirty: false });
    _dreamStore.bySeq.set(puts[i][0], d);
  });
  _dreamStore.maxSeq = current.top + dreams.length;
  _dreamStore.list = dreams;
  _dreamStore.length = dreams.length;
  _dreamsChanged(null, null);
  // The restore removed the profile's summary; the new one follows it.
  const summary = _summaryIfNoFailure(_currentSummary());
  _inTurn(() => storage.writeSummary(target, summary)).catch((e) => console.warn('Resumen no guardado:', e));
  for (const c of ['symbols', 'people', 'reference', 'cfg']) _unreadable.delete(profileKey(c, target));
  _holds.delete(target);
  autoBackup();

  // The data is stored; the choice of profile, if it cannot be, holds for this run.
  await storage.set('dj_active_profile', target).catch((e) => console.warn('Perfil activo no guardado:', e));
  const list = await getProfileList();
  if (!list.includes(target)) {
    list.push(target);
    await saveProfileList(list);
  }
  _call('renderAjustes');
  go('hoy');
  _call('renderSidebar');
}
