// The restore of a backup file chosen by the person, or of the one the
// silent backup holds back: checked whole, confirmed, a safety copy first,
// then stored in one move and put in memory.

// Every file this program writes can be read back: the host writes up to
// this much. A test may lower it.
let RESTORE_LIMIT = 512 * 1024 * 1024;

const _MB = 1024 * 1024;
const _sizeText = (n) => (n >= _MB ? Math.ceil(n / _MB) + ' MB' : Math.max(1, Math.ceil(n / 1024)) + ' KB');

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
  const say = sayOfData;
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
    await restoreText(text, { invalid });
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
async function restoreText(text, { invalid = 0 } = {}) {
  const say = sayOfData;
  if (_restoring) {
    say('Ya se está restaurando una copia; espera a que termine.');
    return false;
  }
  const run = { gen: null };
  let restored = false;
  _restoring = (async () => {
    await whenLoaded();
    if (!diaryWhole()) {
      say(READING_TEXT);
      await whenWhole();
      say('');
    }
    const file = await _readRestoreFile(text, invalid, say);
    if (!file) return false;
    const target = await _restoreTarget(file.doc, say);
    if (target === null) return false;
    const data = await _restoreBeforeAfter(file.doc, target, run, say);
    if (!data) return false;
    if (!(await _restoreConfirmed(file.doc, target, data, invalid, say))) return false;
    if (!(await _safetyCopy(target, data.current, say))) return false;
    const joined = await _joinProfileList(target, data.own, say);
    if (!joined) return false;
    restored = await _storeRestored(target, file, data, run.gen, joined.listBefore, say);
    if (restored) run.done = { target, dreams: Array.isArray(file.doc.dreams) ? data.next.dreams.length : null };
    return restored;
  })();
  try {
    return await _restoring;
  } finally {
    _restoring = null;
    if (run.gen !== null) endLoading(run.gen);
    if (restored && run.done) {
      // The restore leaves Ajustes for Today: what it did is said there too.
      const said = restoredSentence(run.done.target, run.done.dreams, invalid);
      say(said);
      alert(said);
    }
  }
}

// What a restore did, in one sentence: how many dreams the profile holds
// now, or that the file brought none (|dreams| null) and the diary's stayed;
// and the characters of the file that were not UTF-8.
function restoredSentence(target, dreams, invalid = 0) {
  const where = '«' + profileShownName(target) + '»';
  const what = dreams === null ? 'Restaurada la copia en ' + where + '; no traía sueños, así que los del diario siguen como estaban.'
    : dreams === 0 ? 'Restaurada la copia en ' + where + '; no tenía ningún sueño, así que el diario queda sin sueños.'
      : dreams === 1 ? 'Restaurado 1 sueño en ' + where + '.'
        : 'Restaurados ' + dreams.toLocaleString('es-ES') + ' sueños en ' + where + '.';
  if (!invalid) return what;
  return what + ' ' + (invalid === 1 ? '1 carácter del archivo no era' : invalid + ' caracteres del archivo no eran') +
    ' texto UTF-8 válido y se lee' + (invalid === 1 ? '' : 'n') + ' como «\uFFFD».';
}

// The document of the file, opened when it is encrypted, and checked:
// { doc, envelope, key }, or null (already said).
async function _readRestoreFile(text, invalid, say) {
  let doc;
  try {
    doc = JSON.parse(text);
    if (doc === null) throw new Error('documento vacío');
  } catch (e) {
    console.warn('Restauración fallida:', e);
    say(invalid ? 'No se pudo leer el archivo: no es texto UTF-8, y Velune escribe sus copias en UTF-8. No se ha cambiado nada.'
      : 'No se pudo leer el archivo.');
    return null;
  }
  let envelope = null;
  try {
    envelope = diaryCrypto.envelopeOf(doc);
  } catch (e) {
    say('Esta copia cifrada está dañada o incompleta: no se ha cambiado nada.');
    return null;
  }
  let key = null;
  if (envelope) {
    const opened = await _openEnvelope(envelope, say);
    if (!opened) return null;
    ({ doc, key } = opened);
  }
  const problem = restoreDocProblem(doc);
  if (problem) {
    console.warn('Restauración rechazada:', problem);
    say(problem + ' No se ha cambiado nada.');
    return null;
  }
  return { doc, envelope, key };
}

const _unreadableTarget = (target, say) => say('No se ha podido leer el perfil «' + profileShownName(target) +
  '», así que no se puede guardar su copia antes de restaurar: no se ha cambiado nada.');

// The profile the file goes to: the active one, or the one it names when
// the person says so. Null when it cannot be (already said).
async function _restoreTarget(doc, say) {
  let target = activeProfile;
  const named = typeof doc.profile === 'string' ? doc.profile : '';
  if (named && named !== activeProfile) {
    const theirs = '«' + profileShownName(named) + '»';
    const ours = '«' + profileShownName(activeProfile) + '»';
    const answer = await askQuestion('Este archivo es del perfil ' + theirs + '.\n¿Restaurarlo en ese perfil, o en el perfil activo, ' + ours + '?',
      { accept: 'Restaurar en ' + theirs, other: { label: 'Restaurar en ' + ours, value: 'active' } });
    if (!answer) {
      say('Restauración cancelada: no se ha cambiado nada.');
      return null;
    }
    if (answer === true) target = named;
  }
  // Another profile under a passphrase is only ever changed from inside,
  // open: a restore never opens it, nor replaces its key.
  if (target !== activeProfile) {
    let record;
    try {
      record = await readLockRecord(target);
    } catch (e) {
      console.warn('Restauración fallida:', e);
      _unreadableTarget(target, say);
      return null;
    }
    if (record) {
      say('«' + profileShownName(target) + '» tiene contraseña: ábrelo primero y restaura la copia desde él. No se ha cambiado nada.');
      return null;
    }
  }
  return target;
}

// What the target holds now and what it will hold: { own, current, next },
// or null (already said). From here saves wait: |run.gen| is the load the
// restore holds.
async function _restoreBeforeAfter(doc, target, run, say) {
  await whenWhole();
  // What was waiting for the backup of the profile in use goes now.
  flushBackup();
  if (!profileReadable(target)) {
    _unreadableTarget(target, say);
    return null;
  }
  run.gen = beginLoading();
  const own = target === activeProfile;
  let current;
  try {
    current = await _targetData(target, own);
  } catch (e) {
    console.warn('Restauración fallida:', e);
    _unreadableTarget(target, say);
    return null;
  }
  return { own, current, next: await _restoredData(doc, current) };
}

// The person hears, in numbers, what will be replaced, and what of the
// file cannot be read as it was; false when they cancel.
async function _restoreConfirmed(doc, target, { current, next }, invalid, say) {
  const before = current.dreams.length;
  const replaces = Array.isArray(doc.dreams) && before > 0;
  if (!replaces && !invalid) return true;
  const lines = [];
  if (invalid) {
    lines.push((invalid === 1 ? 'Este archivo tiene 1 carácter que no es' : 'Este archivo tiene ' + invalid + ' caracteres que no son') +
      ' texto UTF-8 válido: se restaurará' + (invalid === 1 ? '' : 'n') + ' como «\uFFFD», y lo que decía' + (invalid === 1 ? '' : 'n') + ' se perderá.');
  }
  if (replaces) {
    const after = next.dreams.length;
    const what = (before === 1 ? 'Se sustituirá 1 sueño' : 'Se sustituirán ' + before + ' sueños') + ' de «' + profileShownName(target) + '» ' +
      (after === 0 ? 'por el archivo, que no tiene ningún sueño.' : after === 1 ? 'por el único sueño del archivo.' : 'por los ' + after + ' del archivo.');
    lines.push(what + (bridgeFs() ? '\nAntes se guardará una copia de lo que hay ahora en Documentos/Velune.' : ''));
  }
  lines.push(invalid ? '¿Restaurar de todos modos?' : '¿Restaurar?');
  if (await askQuestion(lines.join('\n'), { accept: 'Restaurar' })) return true;
  say('Restauración cancelada: no se ha cambiado nada.');
  return false;
}

// The safety copy of what the target holds now; without it nothing is
// replaced. True where there are no files to write.
async function _safetyCopy(target, current, say) {
  const fs = bridgeFs();
  if (!fs) return true;
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  const path = safetyCopyFile(target, stamp);
  try {
    const base = documentsBase(fs);
    await fs.mkdir('Velune', { ...base, recursive: true });
    await fs.writeTextFile(path, await backupFilePieces(backupSnapshot({ profile: target, ...current })), base);
    return true;
  } catch (e) {
    console.warn('Backup pre-importación falló:', e);
    say('No se pudo guardar la copia de seguridad de «' + profileShownName(target) + '» antes de restaurar (' +
      plainReason(e, { folder: BACKUP_FOLDER }) + '): no se ha cambiado nada.');
    return false;
  }
}

// A new profile joins the list first, so that its dreams are never stored
// where no list leads: { listBefore } (the list to go back to if the
// restore fails, or null), or null when it cannot join (already said).
async function _joinProfileList(target, own, say) {
  if (own) return { listBefore: null };
  let list;
  try {
    list = await _storedProfileList();
  } catch (e) {
    console.warn('Restauración fallida:', e);
    say('No se pudo leer la lista de perfiles de este equipo, así que no se puede añadir «' + profileShownName(target) + '»: no se ha cambiado nada.');
    return null;
  }
  if (list.includes(target)) return { listBefore: null };
  if (!(await saveProfileList([...list, target]))) {
    say('No se pudo añadir «' + profileShownName(target) + '» a la lista de perfiles de este equipo: no se ha cambiado nada.');
    return null;
  }
  return { listBefore: list };
}

// Stores the restored data; a failure takes a joined profile out of the
// list again. An encrypted copy never lands in the clear: a profile without
// a passphrase takes the copy's, in the same move that stores the copy.
async function _storeRestored(target, file, { own, current, next }, gen, listBefore, say) {
  const adopt = file.envelope && !profileProtected(target) ? { record: file.envelope.record, key: file.key } : null;
  try {
    await _storeRestore(target, own, current, next, gen, adopt);
    return true;
  } catch (e) {
    console.warn('Restauración fallida:', String((e && e.message) || e));
    if (listBefore) await saveProfileList(listBefore);
    say(adopt ? 'No se pudo cifrar «' + profileShownName(target) + '» con la contraseña de la copia (' + storeReason(e) + '): no se ha cambiado nada.'
      : 'No se pudo guardar lo restaurado en este equipo (' + storeReason(e) + '): no se ha cambiado nada.');
    return false;
  }
}

// The document inside an encrypted backup: with the open profile's key
// when the file is sealed with it, else with the passphrase or recovery key
// the person types. Null when cancelled or damaged (already said).
async function _openEnvelope(envelope, say) {
  const own = backupSeal(activeProfile);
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
  if (!own) profileChanged('leaving', left);
  // The profile left locks, as with any change of profile: its key goes.
  if (!own && heldKey(left)) dropHeldKey();
  packBodies(next.dreams);
  installProfile(target, {
    ...next,
    places: puts.map(([seq], i) => [seq, textHash(dreamTexts[i])]),
    foreign: own ? dreamStore.foreign : new Set(current.foreign),
    maxSeq: current.top + next.dreams.length,
  });
  // The restore removed the profile's summary; the new one follows it.
  const summary = summaryIfNoFailure(currentSummary());
  inTurn(() => storage.writeSummary(target, summary)).catch((e) => console.warn('Resumen no guardado:', e));
  for (const c of ['symbols', 'people', 'reference', 'cfg']) unreadableKeys.delete(profileKey(c, target));
  // What the file held is the diary now: no earlier check of it holds it back.
  releaseBackupHold(target);
  autoBackup();

  // The data is stored; the choice of profile, if it cannot be, holds for this run.
  await storage.set('dj_active_profile', target).catch((e) => console.warn('Perfil activo no guardado:', e));
  profileChanged('restored', target);
}
