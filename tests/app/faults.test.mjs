// A kill at any moment loses nothing the page acknowledged. Each operation
// of more than one step runs in the real program, which is killed whole
// (SIGKILL of its process tree) at a seeded random moment during it or just
// after it ended; the program is then started again on the same folders and
// what it reads back is checked: every dream acknowledged is there byte for
// byte, nothing that was there before is lost, the profile opens, and an
// operation that is all or nothing is either all or nothing.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync, copyFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, removeHome } from '../support/app.mjs';
import { TRIALS, SEED, seeded, startOn, diaryState, runAndKill, runWhole } from '../support/faults.mjs';

const PASS = 'marea de medianoche';
const PASS2 = 'faro entre la niebla';
const PASSES = [PASS, PASS2];

const velune = (dirs) => join(dirs.documents, 'Velune');

// Dreams written through the editor, as a person writes them; each one the
// editor says is saved is acknowledged.
const WRITE = `
  for (let i = 0; i < input.count; i++) {
    document.getElementById('f-title').value = input.tag + ' ' + i;
    document.getElementById('f-body').innerHTML = '<p>Soñé con ' + input.tag + ' y el número ' + i + ' — «mar».</p>';
    await saveEntry();
    const d = dreams.find((x) => x.title === input.tag + ' ' + i);
    if (d && saveState !== 'unsaved') window.__acks.push([d.id, JSON.stringify(d)]);
  }`;

const EDIT = `
  for (const id of input.ids) {
    openEditor(id);
    document.getElementById('f-body').innerHTML = '<p>' + input.tag + ' corrigió este sueño.</p>';
    await saveEntry();
    const d = dreams.find((x) => x.id === id);
    if (d && saveState !== 'unsaved') window.__acks.push([d.id, JSON.stringify(d)]);
  }`;

const DELETE_AND_UNDO = `
  openEditor(input.id);
  await deleteEntry();
  window.__acks.push(['deleted', input.id]);
  document.getElementById('ed-offer-btn').click();
  for (let i = 0; i < 200 && !dreams.some((d) => d.id === input.id); i++) await new Promise((r) => requestAnimationFrame(r));
  await dreamWrites;
  const d = dreams.find((x) => x.id === input.id);
  if (d) window.__acks.push([d.id, JSON.stringify(d)]);`;

const BACKUP = `
  dreams.push({ id: input.id, date: '2024-03-03', title: input.tag, body: '<p>' + input.tag + '</p>' });
  await saveDreams();
  window.__acks.push([input.id, JSON.stringify(dreams[dreams.length - 1])]);
  pageClock.clearTimeout(backupTimer);
  await _runBackup();
  window.__acks.push(['backup', input.id]);`;

const PROTECT = `if (await setProfilePassphrase(null, input.next)) window.__acks.push(['protected', input.next]);`;
const CHANGE = `if (await setProfilePassphrase(input.current, input.next)) window.__acks.push(['protected', input.next]);`;
const UNPROTECT = `if (await setProfilePassphrase(input.current, null)) window.__acks.push(['open', null]);`;

const RESTORE = `
  window.askQuestion = async () => true;
  if (await restoreText(input.text)) window.__acks.push(['restored', input.ids]);`;

const IMPORT = `
  const files = [new File([input.markdown], 'sueños-importados.md', { type: 'text/markdown' })];
  const plan = await planImport(files);
  const added = await commitImport(plan);
  if (added > 0) window.__acks.push(['imported', added]);`;

const EXPORT = `
  if (await exportData()) window.__acks.push(['exported', null]);
  if (await exportMarkdown()) window.__acks.push(['markdown', null]);`;

function seedDreams(n, tag) {
  return Array.from({ length: n }, (_, i) => ({
    id: `${tag}-${i}`, created: 1700000000000 + i, date: `2024-0${(i % 9) + 1}-1${i % 10}`,
    title: `${tag} ${i}`, body: `<p>Un sueño de ${tag}, el ${i}: la casa, el río y la escalera.</p>`, syms: ['casa'], personajes: [],
  }));
}

// The backup files: every one is a whole document (or a whole encrypted one).
function backupFilesWhole(dirs) {
  const dir = velune(dirs);
  if (!existsSync(dir)) return [];
  const broken = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (!name.endsWith('.json') || !statSync(path).isFile()) continue;
    try { JSON.parse(readFileSync(path, 'utf8')); } catch { broken.push(name); }
  }
  return broken;
}

/** |promise|, or a failure named |what| once |ms| have passed. */
function within(ms, promise, what) {
  let timer;
  return Promise.race([promise, new Promise((_, fail) => { timer = setTimeout(() => fail(new Error(what)), ms); })])
    .finally(() => clearTimeout(timer));
}

/** Everything that was in |before| is in |after|, but where |allow| says a
 *  dream may be missing or changed. */
function keptAll(before, after, allow = () => false, what = '') {
  for (const [id, text] of Object.entries(before.dreams)) {
    if (allow(id, text, after.dreams[id])) continue;
    assert.equal(after.dreams[id], text, `${what}: dream ${id} as it was before`);
  }
}

function ackedThere(acks, after, what) {
  for (const [id, text] of acks) {
    if (typeof text !== 'string' || !text.startsWith('{')) continue;
    assert.equal(after.dreams[id], text, `${what}: the acknowledged dream ${id}, byte for byte`);
  }
}

// One home per operation, its trials one after another: each trial starts
// the program on what the last one left.
async function trials(name, { prepare, setup, code, input, check, margin = 900, env = () => ({}) }) {
  const dirs = makeHome('velune-faults-');
  const rand = seeded(SEED ^ [...name].reduce((h, c) => Math.imul(h, 31) + c.charCodeAt(0), 7));
  const lost = [];
  let acked = 0;
  try {
    const options = { env: env(dirs) };
    let app = await startOn(dirs, options);
    if (prepare) await prepare(app, dirs);
    // The passphrase that last opened the profile: once open, the page no
    // longer says which one it was.
    let pass = null;
    const read = async () => {
      const got = await diaryState(app.driver, PASSES);
      if (got.unlockedWith) pass = got.unlockedWith;
      if (got.locked === false && !got.protected) pass = null;
      return { ...got, unlockedWith: pass };
    };
    // How long the operation takes here, run once to its end.
    let state = await read();
    if (setup) await setup(app, state, -1, dirs);
    state = await read();
    const first = await runWhole(app, code, await input(state, -1, dirs));
    const span = first.ms + margin;
    for (let k = 0; k < TRIALS; k++) {
      state = await read();
      assert.equal(state.locked, false, `${name}, trial ${k}: the profile opens`);
      if (setup) {
        await setup(app, state, k, dirs);
        state = await read();
      }
      const delay = Math.floor(rand() * span);
      const given = await input(state, k, dirs);
      const seen = await runAndKill(app, code, given, delay);
      // Every dream there before and every one acknowledged had to survive.
      acked += new Set([...Object.keys(state.dreams), ...seen.acks.filter(([, t]) => typeof t === 'string' && t.startsWith('{')).map(([id]) => id)]).size;
      const what = `${name}, trial ${k} (kill at ${delay} ms of ${span}, seed ${SEED})`;
      app = await startOn(dirs, options);
      const after = await within(60000, read(), `${what}: the restarted program answers`);
      assert.equal(after.locked, false, `${what}: the profile opens`);
      assert.equal(after.readable, true, `${what}: the profile is readable`);
      for (const [id, text] of seen.acks) {
        if (typeof text === 'string' && text.startsWith('{') && after.dreams[id] !== text) lost.push(`${what}: ${id}`);
      }
      ackedThere(seen.acks, after, what);
      await check({ before: state, after, seen, what, dirs, app, input: given });
    }
    await app.quit();
  } finally {
    removeHome(dirs);
  }
  return { acked, lost };
}

const report = [];
after(() => {
  for (const line of report) console.log(line);
});

describe(`a kill at any moment (${TRIALS} trials an operation, seed ${SEED})`, () => {
  it('saving new dreams keeps every dream the editor said was saved', async () => {
    const r = await trials('save', {
      code: WRITE,
      input: (state, k) => ({ tag: `Noche ${k}`, count: 4 }),
      check: ({ before, after, what }) => keptAll(before, after, () => false, what),
    });
    report.push(`save: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });

  it('editing keeps every dream, each either as it was or as it was saved', async () => {
    const r = await trials('edit', {
      prepare: (app) => runWhole(app, WRITE, { tag: 'Base', count: 3 }),
      code: EDIT,
      input: (state, k) => ({ tag: `Corrección ${k}`, ids: Object.keys(state.dreams).slice(0, 3) }),
      check: ({ before, after, what, input }) => {
        // A dream edited but not acknowledged is there, as it was or as edited.
        keptAll(before, after, (id, text, now) => input.ids.includes(id) && typeof now === 'string' && JSON.parse(now).id === id, what);
      },
    });
    report.push(`edit: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });

  it('deleting and undoing leaves the dream deleted or back, and every other dream as it was', async () => {
    const r = await trials('delete and undo', {
      prepare: (app) => runWhole(app, WRITE, { tag: 'Base', count: 3 }),
      code: DELETE_AND_UNDO,
      input: (state) => ({ id: Object.keys(state.dreams)[0] }),
      check: ({ before, after, what, input }) => {
        keptAll(before, after, (id, text, now) => id === input.id && (now === undefined || now === text), what);
      },
    });
    report.push(`delete and undo: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });

  it('the silent backup and the thinning of dated copies leave every file whole and every dream in the main one', async () => {
    const r = await trials('backup', {
      prepare: async (app, dirs) => {
        await runWhole(app, WRITE, { tag: 'Base', count: 3 });
        await runWhole(app, 'pageClock.clearTimeout(backupTimer); await _runBackup();');
        // Old dated copies, so that every first backup of a day thins them.
        const main = join(velune(dirs), 'default.json');
        for (let d = 20; d < 200; d += 3) {
          const day = new Date(Date.now() - d * 86400000).toISOString().slice(0, 10);
          copyFileSync(main, join(velune(dirs), `default-${day}.json`));
        }
      },
      setup: async (app) => {
        // Today's dated copy goes, so the next backup is a first of the day.
        await runWhole(app, `const fs = __VELUNE__.fs; const p = datedBackupFile('default', todayISO());
          if (await fs.exists(p, { baseDir: fs.BaseDirectory.Document })) await fs.remove(p, { baseDir: fs.BaseDirectory.Document });`);
      },
      code: BACKUP,
      input: (state, k) => ({ id: `copia-${k}`, tag: `Copia ${k}` }),
      check: ({ before, after, seen, what, dirs }) => {
        keptAll(before, after, () => false, what);
        assert.deepEqual(backupFilesWhole(dirs), [], `${what}: every backup file is a whole document`);
        if (seen.acks.some(([k]) => k === 'backup')) {
          const doc = JSON.parse(readFileSync(join(velune(dirs), 'default.json'), 'utf8'));
          const ids = new Set(doc.dreams.map((d) => d.id));
          for (const id of Object.keys(after.dreams)) assert.ok(ids.has(id), `${what}: ${id} in the main backup`);
        }
      },
    });
    report.push(`backup: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });

  it('turning a passphrase on keeps the whole diary, under the passphrase once it said so', async () => {
    const r = await trials('passphrase on', {
      prepare: (app) => runWhole(app, WRITE, { tag: 'Antes', count: 3 }),
      setup: async (app, state) => {
        if (state.protected) await runWhole(app, UNPROTECT, { current: state.unlockedWith });
      },
      code: PROTECT,
      input: () => ({ next: PASS }),
      check: ({ before, after, seen, what }) => {
        keptAll(before, after, () => false, what);
        if (seen.acks.length) assert.equal(after.protected, true, `${what}: under the passphrase`);
      },
    });
    report.push(`passphrase on: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });

  it('changing the passphrase keeps the whole diary, opened by the old or, once it said so, the new one', async () => {
    const r = await trials('passphrase change', {
      prepare: async (app) => {
        await runWhole(app, WRITE, { tag: 'Antes', count: 3 });
        await runWhole(app, PROTECT, { next: PASS });
      },
      code: CHANGE,
      input: (state) => ({ current: state.unlockedWith || PASS, next: state.unlockedWith === PASS ? PASS2 : PASS }),
      check: ({ before, after, seen, what }) => {
        keptAll(before, after, () => false, what);
        assert.equal(after.protected, true, `${what}: still under a passphrase`);
        const next = seen.acks.find(([k]) => k === 'protected')?.[1];
        if (next) assert.equal(after.unlockedWith, next, `${what}: opened by the new passphrase`);
      },
    });
    report.push(`passphrase change: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });

  it('removing the passphrase keeps the whole diary, open once it said so', async () => {
    const r = await trials('passphrase off', {
      prepare: (app) => runWhole(app, WRITE, { tag: 'Antes', count: 3 }),
      setup: async (app, state) => {
        if (!state.protected) await runWhole(app, PROTECT, { next: PASS });
      },
      code: UNPROTECT,
      input: (state) => ({ current: state.unlockedWith || PASS }),
      check: ({ before, after, seen, what }) => {
        keptAll(before, after, () => false, what);
        if (seen.acks.length) assert.equal(after.protected, false, `${what}: no longer under a passphrase`);
      },
    });
    report.push(`passphrase off: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });

  it('a restore leaves the diary as it was or exactly as the file, never between', async () => {
    const r = await trials('restore', {
      prepare: (app) => runWhole(app, WRITE, { tag: 'Antes', count: 4 }),
      code: RESTORE,
      input: (state, k) => {
        const list = seedDreams(5, `restaurado${k}`);
        const doc = { version: 7, profile: 'default', exported: new Date().toISOString(), dreams: list, symbols: [], people: [], reference: [], cfg: {} };
        return { text: JSON.stringify(doc, null, 2), ids: list.map((d) => d.id) };
      },
      check: ({ before, after, seen, what, input }) => {
        const ids = Object.keys(after.dreams).sort();
        if (seen.acks.length || ids.join() !== Object.keys(before.dreams).sort().join()) {
          assert.deepEqual(ids, input.ids.slice().sort(), `${what}: exactly the file's dreams`);
        } else {
          keptAll(before, after, () => false, what);
        }
      },
    });
    report.push(`restore: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });

  it('an import adds all of its dreams or none, and keeps the rest', async () => {
    const r = await trials('import', {
      prepare: (app) => runWhole(app, WRITE, { tag: 'Antes', count: 2 }),
      code: IMPORT,
      input: (state, k) => ({
        markdown: Array.from({ length: 6 }, (_, i) => `## 2023-0${(i % 9) + 1}-0${(i % 9) + 1} — Importado ${k}.${i}\n\nAgua, barcas y una voz que llamaba ${k}.${i}.\n`).join('\n'),
      }),
      check: ({ before, after, what }) => {
        keptAll(before, after, () => false, what);
        const added = Object.keys(after.dreams).length - Object.keys(before.dreams).length;
        assert.ok(added === 0 || added === 6, `${what}: all or none of the import (${added})`);
      },
    });
    report.push(`import: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });

  it('exporting a copy and Markdown leaves the diary as it was and every file written whole', async () => {
    const r = await trials('export', {
      env: (dirs) => ({ VELUNE_AUTOMATION_SAVE_DIALOG: join(dirs.home, 'export.json') }),
      prepare: (app) => runWhole(app, WRITE, { tag: 'Antes', count: 4 }),
      code: EXPORT,
      input: () => null,
      check: ({ before, after, what, dirs }) => {
        keptAll(before, after, () => false, what);
        const md = join(velune(dirs), 'markdown', 'default');
        if (existsSync(md)) {
          for (const name of readdirSync(md)) {
            const text = readFileSync(join(md, name), 'utf8');
            assert.ok(text.startsWith('---\n') && /\n---\n/.test(text.slice(4)), `${what}: ${name} is whole`);
          }
        }
        const exported = join(dirs.home, 'export.json');
        if (existsSync(exported)) JSON.parse(readFileSync(exported, 'utf8'));
      },
    });
    report.push(`export: ${TRIALS} trials, ${r.acked} dreams acknowledged or kept, ${r.lost.length} lost`);
  });
});
