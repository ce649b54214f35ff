// One diary on two computers through Syncthing, for real: two Syncthing
// daemons on loopback (each in its own computer's configuration folder, no
// discovery, relays or NAT) and two Velune programs with homes of their own.
// The computers write apart and meet again, one with its clock three days
// behind, one killed half way, one whose folder is emptied; a copy Syncthing
// made of a file changed in two places; a profile under a passphrase whose
// folder holds no readable word and opens on the other computer.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, removeHome } from '../support/app.mjs';
import { run, started, UI_WAIT } from '../support/page.mjs';
import { Syncthing, syncthingInstalled } from '../support/syncthing.mjs';
import { waitFor } from '../support/wait.mjs';

// Syncthing carries a change in a second or two; a loaded machine may take
// several times that.
const CARRIED = 90000;
const FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';

if (!syncthingInstalled()) throw new Error('syncthing is not installed: scripts/deps.sh --test installs it');

const computers = {};

// One computer: its home, its Syncthing, its Velune, its sync folder.
async function computer(name, env = {}) {
  const dirs = makeHome(`velune-sync-${name.toLowerCase()}-`);
  const st = await new Syncthing(dirs, name).start();
  const folder = join(dirs.home, 'Sync', 'Velune', 'default');
  mkdirSync(folder, { recursive: true });
  const app = new App(dirs, { env });
  await app.start();
  await started(app.driver);
  return { name, dirs, st, folder, app };
}

const page = (c, body, ...args) => run(c.app.driver, body, ...args);

// Waits in the page until |body| answers true.
function until(c, body, what, ms = CARRIED, ...args) {
  return c.app.driver.wait(async () => !!(await page(c, body, ...args)), ms, `${c.name}: ${what}`);
}

async function addDreams(c, list) {
  await page(c, `for (const d of args[0]) dreams.push(d); await saveDreams(args[0].length < 50 ? dreams.slice(-args[0].length) : undefined);`, list);
}

async function edit(c, id, fields) {
  await page(c, `const d = dreams.find((x) => x.id === args[0]); Object.assign(d, args[1]); await saveDreams([d]); await syncNow();`, id, fields);
}

const dreamOf = (c, id) => page(c, `const d = dreams.find((x) => x.id === args[0]); return d ? JSON.parse(JSON.stringify({ ...d, sync: undefined })) : null;`, id);

function dream(id, title, extra = {}) {
  return { id, created: 1714550400000, date: '2024-05-01', title, body: '<p>' + title + ', soñado.</p>', syms: ['agua'], personajes: [],
    claridad: 2, impacto: 1, tipo5: null, tipo5mix: [], polo: null, ...extra };
}

// Both computers apart: neither Syncthing speaks to the other.
async function apart(a, b) {
  await a.st.setPaused(b.st, true);
  await b.st.setPaused(a.st, true);
  await waitFor(async () => !(await a.st.connectedTo(b.st)) && !(await b.st.connectedTo(a.st)), 30000, 'still connected');
}

async function together(a, b) {
  await a.st.setPaused(b.st, false);
  await b.st.setPaused(a.st, false);
  await waitFor(() => a.st.connectedTo(b.st), 60000, 'not connected again');
}

// Every file of a sync folder, with its path.
function filesIn(folder) {
  const out = [];
  for (const dev of readdirSync(folder)) {
    const dir = join(folder, dev);
    if (dev.startsWith('.') || !statSync(dir).isDirectory()) continue;
    for (const name of readdirSync(dir)) if (!name.startsWith('.')) out.push(join(dir, name));
  }
  return out;
}

describe('one diary on two computers through Syncthing', { timeout: 15 * 60000 }, () => {
  let A;
  let B;

  before(async () => {
    A = computers.A = await computer('A');
    B = computers.B = await computer('B');
    // No discovery here: each daemon is told where the other listens.
    await A.st.know(B.st);
    await B.st.know(A.st);
  });

  after(async () => {
    for (const c of Object.values(computers)) {
      await c.app.quit().catch(() => {});
      await c.st.stop().catch(() => {});
      removeHome(c.dirs);
    }
  });

  it('sets the folder up in Syncthing from Ajustes, shares it with the ID pasted, and says what Syncthing sees', async () => {
    for (const [c, other] of [[A, B], [B, A]]) {
      const kept = await page(c, 'return await setSyncFolder(args[0]);', c.folder);
      assert.equal(kept, c.folder);
      await page(c, "go('ajustes');");
      const add = await c.app.driver.wait(async () => {
        const found = await c.app.driver.findElements({ css: '#sync-ui [data-action="addSyncFolderToSyncthing"]' });
        return found[0] || null;
      }, UI_WAIT, `${c.name}: no button to add the folder to Syncthing`);
      await add.click();
      const field = await c.app.driver.wait(async () => (await c.app.driver.findElements({ css: '#sync-share-id' }))[0] || null,
        UI_WAIT, `${c.name}: no field for the other computer's ID`);
      await field.sendKeys(other.st.id.toLowerCase());
      await (await c.app.driver.findElement({ css: '#sync-ui [data-action="shareSyncFolderFromInput"]' })).click();
      await until(c, `return (document.getElementById('sync-card-note')?.textContent || '').startsWith('Compartida.');`, 'not shared', UI_WAIT);
    }
    // Syncthing keeps the folder under one ID on both, shared with the other.
    for (const [c, other] of [[A, B], [B, A]]) {
      const folders = await c.st.rest('GET', '/rest/config/folders');
      const f = folders.find((x) => x.path === c.folder);
      assert.ok(f, `${c.name}: Syncthing does not keep the folder`);
      assert.ok(f.devices.some((d) => d.deviceID === other.st.id), `${c.name}: the folder is not shared with ${other.name}`);
      c.folderId = f.id;
    }
    assert.equal(A.folderId, B.folderId);
    await waitFor(() => A.st.connectedTo(B.st), 60000, 'the daemons did not connect');
    await page(A, 'await refreshSyncthing();');
    const said = await page(A, "return document.getElementById('sync-ui').textContent;");
    assert.match(said, /Compartida con «B» · 1 conectado/);
    // The key Velune used never reaches the page.
    assert.ok(!said.includes(A.st.apiKey));
    assert.ok(!(await page(A, 'return JSON.stringify(await __VELUNE__.syncthing.status(args[0]));', A.folder)).includes(A.st.apiKey));
  });

  it('carries 200 dreams written on A to B, and B says with whom and how many', async () => {
    const list = Array.from({ length: 200 }, (_, i) => dream('d' + i, 'Sueño ' + i, { syms: ['agua', 'luna ' + (i % 7)] }));
    await addDreams(A, list);
    await until(B, "return dreams.filter((d) => /^d\\d+$/.test(d.id)).length === 200;", 'the 200 dreams did not arrive');
    assert.deepEqual(await dreamOf(B, 'd137'), list[137]);
    // The libraries came too, merged by name: nothing twice.
    const syms = await page(B, 'return symbols.map((s) => s.name.toLowerCase());');
    assert.equal(new Set(syms).size, syms.length);
    await page(B, 'await setSyncLabel("casa");');
    await page(A, 'await setSyncLabel("portátil");');
    await until(B, "return syncStatus().devices.some((d) => d.label === 'portátil');", 'A\'s name did not arrive');
    const status = await page(B, 'return syncStatus();');
    assert.equal(status.folder, B.folder);
    assert.equal(status.conflicts, 0);
    assert.match(await page(B, 'return syncStatusText();'), /^Sincronizado con «portátil» hace un momento · 200 sueños/);
  });

  it('merges a title changed apart on A with the symbols changed on B', async () => {
    await apart(A, B);
    await edit(A, 'd1', { title: 'El río, ahora crecido' });
    await edit(B, 'd1', { syms: ['agua', 'puente'] });
    await together(A, B);
    for (const c of [A, B]) {
      await until(c, "const d = dreams.find((x) => x.id === 'd1'); return d.title === 'El río, ahora crecido' && d.syms.join() === 'agua,puente';",
        'the title and the symbols did not merge');
      assert.equal(await page(c, 'return dreamConflicts().length;'), 0);
    }
  });

  it('keeps both bodies of a dream changed apart, marks it "Editado en dos equipos", and takes the person\'s choice', async () => {
    const today = await page(A, 'return todayISO();');
    await edit(A, 'd2', { date: today });
    await until(B, `return dreams.find((x) => x.id === 'd2').date === args[0];`, 'the date did not arrive', CARRIED, today);
    await apart(A, B);
    await edit(A, 'd2', { body: '<p>Lo que recordé en el portátil.</p>' });
    await edit(B, 'd2', { body: '<p>Lo que recordé en casa.</p>' });
    await together(A, B);
    for (const c of [A, B]) {
      await until(c, "return dreamConflicts().some((x) => x.id === 'd2');", 'the conflict did not show');
      const [conflict] = await page(c, "return dreamConflicts().filter((x) => x.id === 'd2');");
      assert.deepEqual(conflict.versions.map((v) => v.body).sort(), ['<p>Lo que recordé en casa.</p>', '<p>Lo que recordé en el portátil.</p>']);
      assert.deepEqual(conflict.versions.map((v) => v.label).sort(), ['casa', 'portátil']);
      await page(c, "go('hoy'); renderHoy();");
      await until(c, "return [...document.querySelectorAll('#hoy-list .chip.conflict')].some((e) => e.textContent === 'Editado en dos equipos');",
        'the card is not marked', UI_WAIT);
    }
    // In the editor: the note, then the choice, on B.
    await page(B, "openEditor('d2');");
    await until(B, "const n = document.getElementById('sync-conflict-note'); return !n.hidden && n.textContent.includes('Editado en dos equipos');",
      'the editor does not say it', UI_WAIT);
    await (await B.app.driver.findElement({ css: '#sync-conflict-note [data-action="openSyncConflict"]' })).click();
    const choices = await B.app.driver.wait(async () => {
      const found = await B.app.driver.findElements({ css: '#sync-modal.open [data-action="chooseSyncVersion"]' });
      return found.length === 3 ? found : null;
    }, UI_WAIT, 'no versions to choose from');
    const index = (await page(B, "return dreamConflicts().find((x) => x.id === 'd2').versions.findIndex((v) => v.label === 'portátil');"));
    await choices[index].click();
    for (const c of [A, B]) {
      await until(c, "const d = dreams.find((x) => x.id === 'd2'); return !dreamConflicts().length && d.body === '<p>Lo que recordé en el portátil.</p>';",
        'the choice did not hold');
    }
  });

  it('keeps a dream deleted on one computer while the other edits it', async () => {
    await apart(A, B);
    await page(A, "const d = dreams.find((x) => x.id === 'd3'); dreams.splice(dreams.indexOf(d), 1); await saveDreams({ changed: [], removed: [d] }); await syncNow();");
    assert.equal(await dreamOf(A, 'd3'), null);
    await edit(B, 'd3', { title: 'Lo sigo escribiendo' });
    await together(A, B);
    for (const c of [A, B]) {
      await until(c, "const d = dreams.find((x) => x.id === 'd3'); return !!d && d.title === 'Lo sigo escribiendo' && d.body === '<p>Sueño 3, soñado.</p>';",
        'the edited dream was not kept');
    }
    // A deletion made having seen everything deletes, on both.
    await page(B, "const d = dreams.find((x) => x.id === 'd4'); dreams.splice(dreams.indexOf(d), 1); await saveDreams({ changed: [], removed: [d] });");
    await until(A, "return !dreams.some((x) => x.id === 'd4');", 'the deletion did not arrive');
  });

  it('reads a copy Syncthing made of a file changed in two places, passes it on and removes it', async () => {
    // A file of A's, changed on B's side: Syncthing would keep the other
    // version beside it under this name.
    const ownA = join(B.folder, await page(A, 'return syncStatus().device;'));
    const log = readdirSync(ownA).find((n) => /^log-\d{12}\.vsync$/.test(n));
    const doc = JSON.parse(readFileSync(join(ownA, log), 'utf8'));
    const stranger = 'z'.repeat(26);
    doc.revisions = [{ id: stranger + '.1', item: 'd:copia', parents: [], clock: { [stranger]: 1 },
      set: { created: 1, date: '2024-05-02', title: 'Solo en la copia', body: '<p>Esto estaba en la copia.</p>', syms: [], personajes: [] } }];
    const copy = join(ownA, log.replace('.vsync', '.sync-conflict-20240502-101010-ABCDEFG.vsync'));
    writeFileSync(copy, JSON.stringify(doc));
    for (const c of [B, A]) await until(c, "return dreams.some((x) => x.id === 'copia' && x.title === 'Solo en la copia');", 'the copy was not read');
    await waitFor(() => !existsSync(copy), CARRIED, 'the copy was not removed once merged');
  });

  it('writes a computer\'s edit over the other\'s whatever its clock says: B three days behind', async () => {
    await B.app.quit();
    B.app = new App(B.dirs, { env: { LD_PRELOAD: FAKETIME, FAKETIME: '-3d', FAKETIME_DONT_FAKE_MONOTONIC: '1', FAKETIME_DONT_RESET: '1' } });
    await B.app.start();
    await started(B.app.driver);
    const behind = Date.now() - (await page(B, 'return Date.now();'));
    assert.ok(behind > 2.9 * 86400000 && behind < 3.1 * 86400000, 'B\'s clock is not three days behind: ' + behind);
    await edit(A, 'd5', { title: 'Escrito en A' });
    await until(B, "return dreams.find((x) => x.id === 'd5').title === 'Escrito en A';", 'A\'s edit did not arrive');
    // B writes later, with a clock that says three days earlier.
    await edit(B, 'd5', { title: 'Escrito después en B' });
    for (const c of [A, B]) {
      await until(c, "return dreams.find((x) => x.id === 'd5').title === 'Escrito después en B' && !dreamConflicts().length;",
        'the later edit did not stand');
    }
    await edit(B, 'd6', { title: 'Primero en B' });
    await until(A, "return dreams.find((x) => x.id === 'd6').title === 'Primero en B';", 'B\'s edit did not arrive');
    await edit(A, 'd6', { title: 'Luego en A' });
    await until(B, "return dreams.find((x) => x.id === 'd6').title === 'Luego en A' && !dreamConflicts().length;", 'A\'s later edit did not stand');
  });

  it('loses nothing when A is killed half way through a sync', async () => {
    const list = Array.from({ length: 300 }, (_, i) => dream('k' + i, 'Antes del corte ' + i));
    const own = join(A.folder, await page(A, 'return syncStatus().device;'));
    const before = new Set(readdirSync(own));
    await addDreams(A, list);
    await page(A, 'syncNow();');
    await waitFor(() => readdirSync(own).some((n) => !before.has(n)), 30000, 'A wrote nothing');
    await A.app.kill();
    A.app = new App(A.dirs);
    await A.app.start();
    await started(A.app.driver);
    await until(A, "return dreams.filter((d) => /^k\\d+$/.test(d.id)).length === 300;", 'A lost its own dreams', UI_WAIT);
    await until(B, "return dreams.filter((d) => /^k\\d+$/.test(d.id)).length === 300;", 'the dreams did not reach B');
    for (const c of [A, B]) {
      assert.equal(await page(c, 'return dreamConflicts().length;'), 0, `${c.name} has conflicts`);
      assert.equal(await page(c, 'return new Set(dreams.map((d) => d.id)).size === dreams.length;'), true, `${c.name} has a dream twice`);
    }
    const ids = async (c) => (await page(c, 'return dreams.map((d) => d.id).sort();')).join();
    assert.equal(await ids(A), await ids(B));
  });

  it('deletes nothing when the folder is emptied on one side, and fills it again', async () => {
    const count = async (c) => page(c, 'return dreams.length;');
    const [na, nb] = [await count(A), await count(B)];
    assert.equal(na, nb);
    for (const f of filesIn(A.folder)) rmSync(f);
    // Syncthing empties B's copy too.
    await waitFor(() => filesIn(B.folder).length === 0 || filesIn(B.folder).every((f) => /snapshot|device/.test(f)), CARRIED,
      'the emptying did not reach B');
    for (const c of [A, B]) await page(c, 'await syncNow();');
    assert.equal(await count(A), na);
    assert.equal(await count(B), nb);
    // Each computer wrote everything it knows again.
    await waitFor(() => filesIn(A.folder).filter((f) => /snapshot-\d{12}\.vsync$/.test(f)).length === 2, CARRIED, 'the folder was not filled again');
    await addDreams(A, [dream('tras-vaciar', 'Después de vaciar la carpeta')]);
    await until(B, "return dreams.some((x) => x.id === 'tras-vaciar');", 'a new dream did not arrive after the emptying');
    assert.equal(await count(B), nb + 1);
  });

  it('compacts many small files into one, which a computer joining late reads with the logs after it', async () => {
    const own = join(A.folder, await page(A, 'return syncStatus().device;'));
    for (let i = 0; i < 34; i++) await edit(A, 'd7', { title: 'Vuelta ' + i });
    const names = readdirSync(own);
    assert.equal(names.filter((n) => /^snapshot-\d{12}\.vsync$/.test(n)).length, 1, names.join());
    assert.ok(names.filter((n) => /^log-\d{12}\.vsync$/.test(n)).length < 32, names.join());
    await until(B, "return dreams.find((x) => x.id === 'd7').title === 'Vuelta 33';", 'the last turn did not arrive');
    // A third computer finds the folder as Syncthing would bring it to it.
    const dirs = makeHome('velune-sync-c-');
    const folder = join(dirs.home, 'Sync');
    cpSync(B.folder, folder, { recursive: true, preserveTimestamps: true });
    const C = computers.C = { name: 'C', dirs, st: { stop: async () => {} }, app: new App(dirs) };
    await C.app.start();
    await started(C.app.driver);
    await page(C, 'await setSyncFolder(args[0]); await syncNow();', folder);
    const diary = async (c) => JSON.parse(await page(c, 'return JSON.stringify(dreams.map((d) => ({ ...d, sync: undefined })).sort((a, b) => (a.id < b.id ? -1 : 1)));'));
    const [onC, onA] = [await diary(C), await diary(A)];
    assert.equal(onC.length, onA.length);
    assert.deepEqual(onC, onA);
    // C has no Syncthing: Ajustes says how to get it, and syncs all the same.
    await page(C, "go('ajustes'); await refreshSyncthing();");
    const said = await page(C, "return document.getElementById('sync-ui').textContent;");
    assert.match(said, /Syncthing no está en este equipo\. Para instalarlo: sudo apt install syncthing/);
    assert.match(said, /Velune sincroniza cualquier carpeta que otro programa lleve de un equipo a otro/);
    await C.app.quit();
  });

  it('syncs a profile under a passphrase as files with no readable word, which open on B with it', async () => {
    const PASS = 'luna de ámbar sobre el río';
    const words = ['zanfonía', 'murciélago', 'Anacleto', 'bosque'];
    const fa = join(A.dirs.home, 'Sync', 'Velune', 'Ana');
    const fb = join(B.dirs.home, 'Sync', 'Velune', 'Ana');
    mkdirSync(fa, { recursive: true });
    mkdirSync(fb, { recursive: true });
    await page(A, "await createProfile('Ana');");
    await addDreams(A, [dream('z1', 'La zanfonía', { body: '<p>Un murciélago tocaba la zanfonía.</p>', personajes: ['Anacleto'] })]);
    await page(A, 'await setSyncFolder(args[0]); await syncNow();', fa);
    // Written plain first, then the passphrase: the files are written again, sealed.
    assert.ok(filesIn(fa).some((f) => readFileSync(f, 'utf8').includes('zanfonía')));
    assert.equal(await page(A, 'return await setProfilePassphrase(null, args[0]);', PASS), true);
    await page(A, 'closeRecoveryKey(); await syncNow();');
    const sealed = (f) => JSON.parse(readFileSync(f, 'utf8')).format === 'velune-encrypted-backup';
    await waitFor(() => filesIn(fa).length > 0 && filesIn(fa).every(sealed), CARRIED, 'A\'s files are not all sealed');

    for (const [c, folder, other] of [[A, fa, B], [B, fb, A]]) {
      if (c === B) await page(B, "await createProfile('Ana'); await setSyncFolder(args[0]);", fb);
      const id = await page(c, "return 'velune-' + (await syncFolderIdOf('Ana'));");
      await page(c, "await __VELUNE__.syncthing.addFolder(args[0], args[1], 'Velune · Ana'); await __VELUNE__.syncthing.share(args[0], args[2], args[3]);",
        folder, id, other.st.id, other.name);
    }
    await until(B, 'return isProfileLocked();', 'B did not hold the profile locked');
    assert.equal(await page(B, 'return dreams.length;'), 0);
    assert.equal(await page(B, 'return await unlockProfile("no es esta");'), false);
    assert.equal(await page(B, 'return await unlockProfile(args[0]);', PASS), true);
    assert.equal(await page(B, 'return profileProtected();'), true);
    await until(B, "return dreams.some((x) => x.id === 'z1' && x.title === 'La zanfonía');", 'the sealed diary did not open on B');
    assert.deepEqual(await page(B, "return dreams.find((x) => x.id === 'z1').personajes;"), ['Anacleto']);
    // Every file in both folders is sealed, B's own too: no word of the diary anywhere.
    await waitFor(() => [...filesIn(fa), ...filesIn(fb)].every(sealed) && filesIn(fb).length >= 2, CARRIED, 'a file is still readable');
    for (const f of [...filesIn(fa), ...filesIn(fb)]) {
      const text = readFileSync(f, 'utf8');
      for (const w of words) assert.ok(!text.includes(w), `${f} holds «${w}»`);
    }
    // And B's diary on disk is sealed too: it opens locked after a restart.
    await B.app.quit();
    B.app = new App(B.dirs);
    await B.app.start();
    await started(B.app.driver);
    assert.equal(await page(B, 'return isProfileLocked();'), true);
  });
});
