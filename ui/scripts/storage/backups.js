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

// Each dream's text as it stands in the document, kept between backups and
// made again only for the dreams that changed.
let _pretty = new WeakMap();
listenToDreams((touched, removed) => {
  if (!touched) _pretty = new WeakMap();
  else for (const d of [...touched, ...removed]) _pretty.delete(d);
});

const _indent = (json, pad) => json.replace(/\n/g, '\n' + pad);
const _prettyDream = (d) => '    ' + _indent(JSON.stringify(d, null, 2), '    ');

// The document for |profile| and its collections, as the list of strings
// whose concatenation is exactly JSON.stringify(document, null, 2). The
// dreams are written a slice at a time, and the page goes on between
// slices; nothing joins the whole diary into one string, which for a large
// diary would hold the page (and the collector) for a long moment.
async function backupPieces(parts) {
  const p = parts || { profile: activeProfile, dreams, symbols, people, reference, cfg };
  const exported = new Date().toISOString();
  const list = p.dreams.slice();
  const field = (key, value) => '  ' + JSON.stringify(key) + ': ' + _indent(JSON.stringify(value, null, 2), '  ');
  const out = ['{\n' + [field('version', 7), field('profile', p.profile), field('exported', exported)].join(',\n') +
    ',\n  "dreams": ' + (list.length ? '[\n' : '[]')];
  let until = performance.now() + 8;
  for (let i = 0; i < list.length; i++) {
    const d = list[i];
    let t = _pretty.get(d);
    if (t === undefined) {
      t = _prettyDream(d);
      _pretty.set(d, t);
    }
    if (i) out.push(',\n');
    out.push(t);
    if ((i & 63) === 63 && performance.now() > until) {
      await new Promise((r) => setTimeout(r, 0));
      until = performance.now() + 8;
    }
  }
  out.push((list.length ? '\n  ]' : '') + ',\n' +
    [field('symbols', p.symbols), field('people', p.people), field('reference', p.reference), field('cfg', p.cfg)].join(',\n') +
    '\n}');
  return out;
}

// The same document as one string, for the rare caller that needs it whole.
async function backupDocument(parts) {
  return (await backupPieces(parts)).join('');
}

// Schedules the silent backup: one, 1500 ms after the last change.
function autoBackup() {
  if (!_bridgeFs()) return;
  clearTimeout(backupTimer);
  backupTimer = setTimeout(_runBackup, 1500);
}

async function _runBackup() {
  backupTimer = null;
  const fs = _bridgeFs();
  try {
    // Never while a profile is half-loaded: its backup would be empty.
    await whenLoaded();
    const base = { baseDir: fs.BaseDirectory.Document };
    if (!(await fs.exists('Velune', base))) await fs.mkdir('Velune', { ...base, recursive: true });
    const profile = activeProfile;
    const pieces = await backupPieces();
    await fs.writeTextFile('Velune/' + profile + '.json', pieces, base);
    const dated = 'Velune/' + profile + '-' + todayISO() + '.json';
    if (!(await fs.exists(dated, base))) await fs.writeTextFile(dated, pieces, base);
  } catch (e) {
    console.warn('Auto-backup falló:', e);
  }
}

async function exportData() {
  await whenLoaded();
  const stem = activeProfile === 'default' ? 'umbral' : activeProfile;
  const name = stem + '-' + todayISO() + '.json';
  const pieces = await backupPieces();
  const b = _bridge();
  if (b && b.dialog && b.fs) {
    try {
      const path = await b.dialog.save({ defaultPath: name, filters: [{ name: 'JSON', extensions: ['json'] }] });
      if (path === null || path === undefined) return;
      await b.fs.writeTextFile(path, pieces);
      return;
    } catch (e) {
      console.warn('Error al guardar con el diálogo nativo:', e);
    }
  }
  const url = URL.createObjectURL(new Blob(pieces, { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.target = '_self';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// Larger than any diary this program can hold (100,000 dreams are ~130 MB).
const RESTORE_LIMIT = 300 * 1024 * 1024;

// Reads a chosen backup file back. The file's collections are checked like
// stored ones; what the file lacks comes from the target profile's own
// data; and all five are stored in one transaction, so a failure leaves the
// target as it was (the safety copy stays in Documents either way).
async function restoreData(ev) {
  const input = ev && ev.target;
  const file = input && input.files && input.files[0];
  if (!file) return;
  const stat = document.getElementById('data-stat');
  try {
    await whenLoaded();
    const fs = _bridgeFs();
    if (fs) {
      try {
        const base = { baseDir: fs.BaseDirectory.Document };
        await fs.mkdir('Velune', { ...base, recursive: true });
        const stamp = new Date().toISOString().replace(/[:.]/g, '-');
        await fs.writeTextFile('Velune/' + activeProfile + '-preimport-' + stamp + '.json', await backupPieces(), base);
      } catch (e) {
        console.warn('Backup pre-importación falló:', e);
      }
    }
    if (file.size > RESTORE_LIMIT) throw new Error('archivo demasiado grande');
    const doc = JSON.parse(await file.text());
    if (doc === null) throw new Error('documento vacío');
    await _applyRestore(doc);
  } catch (e) {
    console.warn('Restauración fallida:', e);
    if (stat) stat.textContent = 'No se pudo leer el archivo.';
  } finally {
    if (input) input.value = '';
  }
}

async function _applyRestore(doc) {
  let target = activeProfile;
  const named = typeof doc.profile === 'string' ? doc.profile : '';
  if (named && named !== activeProfile) {
    const toTheirs = confirm('Este archivo es del perfil "' + named + '".\n¿Importarlo a ese perfil?\n' +
      '(Cancelar para importar al perfil activo "' + activeProfile + '")');
    if (toTheirs) target = named;
  }
  await whenLoaded();
  const own = target === activeProfile;

  // What the target holds now: in memory when it is the active profile,
  // else as stored. Its records that cannot be read stay where they are.
  let stored = null;
  if (own) {
    stored = { dreams, seqs: [..._dreamStore.entries.values()].map((e) => e.seq).concat([..._dreamStore.pendingDeletes]), top: _dreamStore.maxSeq };
  } else {
    const got = await storage.loadDreams(target);
    const list = [];
    const seqs = [];
    let top = 0;
    if ('whole' in got) {
      const whole = got.whole ? JSON.parse(got.whole) : [];
      if (Array.isArray(whole)) list.push(...whole);
    } else {
      got.texts.forEach((t, i) => {
        top = Math.max(top, got.seqs[i]);
        let d;
        try { d = JSON.parse(t); } catch (e) { return; }
        if (!_isRecord(d)) return;
        list.push(d);
        seqs.push(got.seqs[i]);
      });
    }
    stored = { dreams: cleanList('dreams', list).list, seqs, top };
  }
  const from = async (collection) => {
    if (own) return { symbols, people, reference, cfg }[collection];
    const v = await _readCollection(target, collection);
    if (collection === 'cfg') return v || defaultCfg();
    return v || (collection === 'symbols' ? DEFAULT_SYMS.map((n) => ({ name: n, evoc: '', source: 'default' }))
      : collection === 'people' ? DEFAULT_PEOPLE.map((n) => ({ name: n, source: 'default' })) : []);
  };
  const next = {};
  next.dreams = Array.isArray(doc.dreams) ? cleanList('dreams', doc.dreams).list : stored.dreams.slice();
  for (const c of ['symbols', 'people', 'reference']) {
    next[c] = Array.isArray(doc[c]) ? cleanList(c, doc[c]).list : (await from(c)).slice();
  }
  next.cfg = { ...(await from('cfg')) };
  const fileCfg = cleanCfg(doc.cfg);
  if (fileCfg) Object.assign(next.cfg, fileCfg);

  const dreamTexts = next.dreams.map((d) => JSON.stringify(d));
  const puts = dreamTexts.map((t, i) => [stored.top + i + 1, t]);
  await storage.replaceProfile(target, stored.seqs, puts, [
    [profileKey('symbols', target), JSON.stringify(next.symbols)],
    [profileKey('people', target), JSON.stringify(next.people)],
    [profileKey('reference', target), JSON.stringify(next.reference)],
    [profileKey('cfg', target), JSON.stringify(next.cfg)],
  ], '[' + dreamTexts.join(',') + ']');

  // Stored: the target is now the active profile with exactly that data.
  if (!own && typeof stopTrack === 'function') stopTrack();
  activeProfile = target;
  dreams = next.dreams;
  symbols = next.symbols;
  people = next.people;
  reference = next.reference;
  cfg = next.cfg;
  const foreign = own ? _dreamStore.foreign : new Set();
  _resetDreamStore(target);
  _dreamStore.foreign = foreign;
  dreams.forEach((d, i) => {
    _dreamStore.entries.set(d, { seq: puts[i][0], text: dreamTexts[i], dirty: false });
    _dreamStore.bySeq.set(puts[i][0], d);
  });
  _dreamStore.maxSeq = stored.top + dreams.length;
  _dreamStore.list = dreams;
  _dreamStore.length = dreams.length;
  _dreamsChanged(null, null);
  for (const c of ['symbols', 'people', 'reference', 'cfg']) _unreadable.delete(profileKey(c, target));
  autoBackup();

  await storage.set('dj_active_profile', target);
  const list = await getProfileList();
  if (!list.includes(target)) {
    list.push(target);
    await saveProfileList(list);
  }
  _call('renderAjustes');
  go('hoy');
  _call('renderSidebar');
}
