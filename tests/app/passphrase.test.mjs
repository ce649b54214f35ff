// A profile under a passphrase: the keys, the sealed texts, the encrypted
// backup file against a fixed file made without the page's code, and the
// passphrase set, changed, removed, locked and unlocked. In the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, launch, makeHome, removeHome, ROOT } from '../support/app.mjs';
import { tracesOf } from '../support/traces.mjs';
import { run, started, startFlow, answer, flowEnd, readDatabase, advance, holdClock, UI_WAIT } from '../support/page.mjs';

const VECTOR = JSON.parse(readFileSync(join(ROOT, 'tests/app/fixtures/encrypted-backup-v1.json'), 'utf8'));
const PASS = 'noche de búhos 🌙';

// Page code: the data key of the fixed file, as a non-extractable key.
const VECTOR_KEY = `const hex = ${JSON.stringify(VECTOR.dataKeyHex)};
  const vectorKey = await crypto.subtle.importKey('raw', new Uint8Array(hex.match(/../g).map((h) => parseInt(h, 16))),
    'AES-GCM', false, ['encrypt', 'decrypt']);`;

let app;
let driver;
before(async () => {
  app = await launch();
  driver = app.driver;
  await started(driver);
});
after(async () => {
  await app.quit();
  removeHome(app.dirs);
});

describe('the encrypted backup file', () => {
  it('has the host derive the fixed passphrase key with Argon2id', async () => {
    const hex = await run(driver, `const r = await __VELUNE__.crypto.deriveKey(args[0], { salt: args[1].salt, opsLimit: args[1].opsLimit, memLimit: args[1].memLimit });
      return [...Uint8Array.from(atob(r.key), (c) => c.charCodeAt(0))].map((b) => b.toString(16).padStart(2, '0')).join('');`,
    VECTOR.passphrase, VECTOR.record.kdf);
    assert.equal(hex, VECTOR.passphraseKeyHex);
  });

  it('writes exactly the fixed file from the fixed values, whatever the pieces of the document', async () => {
    for (const cut of [1, 7, 64, 100000]) {
      const text = await run(driver, `${VECTOR_KEY}
        const queue = args[0].map((b) => diaryCrypto.fromB64(b));
        diaryCrypto.useRandomSource((n) => {
          const next = queue.shift();
          if (!next || next.length !== n) throw new Error('unexpected draw of ' + n + ' bytes');
          return next;
        });
        try {
          const pieces = args[1].match(new RegExp('[\\\\s\\\\S]{1,' + args[2] + '}', 'gu'));
          return (await diaryCrypto.sealBackup(pieces, { record: args[3], key: vectorKey, profile: args[4], chunkBytes: 64 })).join('');
        } finally {
          diaryCrypto.useRandomSource(null);
        }`, VECTOR.randomInOrder, VECTOR.plaintext, cut, VECTOR.record, VECTOR.profile);
      assert.equal(text, VECTOR.file, `pieces of ${cut} characters`);
    }
  });

  it('opens the fixed file with the passphrase or the recovery key, however the key is typed', async () => {
    const rk = VECTOR.recoveryKey;
    const secrets = [
      ['the passphrase', VECTOR.passphrase],
      ['the recovery key', rk],
      ['the recovery key in lower case, without hyphens', rk.toLowerCase().replace(/-/g, '')],
      ['the recovery key with spaces, O for 0 and L for 1', rk.replace(/-/g, ' ').replace(/0/g, 'O').replace(/1/g, 'L')],
    ];
    for (const [what, secret] of secrets) {
      const got = await run(driver, `const env = diaryCrypto.envelopeOf(JSON.parse(args[0]));
        const key = await diaryCrypto.unlock(env.record, args[1]);
        if (!key) return null;
        return { extractable: key.extractable, text: await diaryCrypto.openBackup(env, key) };`, VECTOR.file, secret);
      assert.deepEqual(got, { extractable: false, text: VECTOR.plaintext }, what);
    }
  });

  it('opens nothing with a wrong passphrase or recovery key', async () => {
    const rk = VECTOR.recoveryKey;
    const flip = rk[0] === 'A' ? 'B' + rk.slice(1) : 'A' + rk.slice(1);
    const secrets = [
      ['a wrong passphrase', 'luna de ámbar sobre el rio'],
      ['the passphrase with a space more', VECTOR.passphrase + ' '],
      ['the recovery key with one symbol changed', flip],
      ['a well-formed recovery key of another file', await run(driver, 'return diaryCrypto.formatRecoveryKey(crypto.getRandomValues(new Uint8Array(20)));')],
    ];
    for (const [what, secret] of secrets) {
      const got = await run(driver, `const env = diaryCrypto.envelopeOf(JSON.parse(args[0]));
        return (await diaryCrypto.unlock(env.record, args[1])) === null;`, VECTOR.file, secret);
      assert.equal(got, true, what);
    }
  });

  it('finds every change made to a file: a chunk changed, dropped, repeated, moved, cut short, or the file renamed', async () => {
    const doc = () => JSON.parse(VECTOR.file);
    const flipB64 = (s, at) => s.slice(0, at) + (s[at] === 'A' ? 'B' : 'A') + s.slice(at + 1);
    const cases = [
      ['a byte of a chunk changed', (d) => { d.chunks[2].ciphertext = flipB64(d.chunks[2].ciphertext, 5); }],
      ['a tag changed', (d) => { const c = d.chunks[0].ciphertext; d.chunks[0].ciphertext = flipB64(c, c.length - 6); }],
      ['a nonce changed', (d) => { d.chunks[1].nonce = flipB64(d.chunks[1].nonce, 0); }],
      ['the last chunk dropped', (d) => { d.chunks.pop(); }],
      ['the first chunk dropped', (d) => { d.chunks.shift(); }],
      ['two chunks swapped', (d) => { [d.chunks[0], d.chunks[1]] = [d.chunks[1], d.chunks[0]]; }],
      ['a chunk repeated at the end', (d) => { d.chunks.push(d.chunks[0]); }],
      ['the profile renamed', (d) => { d.profile = 'Otro'; }],
      ['the file id of another file', (d) => { d.fileId = 'AAAAAAAAAAAAAAAAAAAAAA=='; }],
      ['no chunks at all', (d) => { d.chunks = []; }],
      ['a version this program does not know', (d) => { d.version = 2; }],
      ['a chunk that is not Base64', (d) => { d.chunks[3].ciphertext = 'no es base64!'; }],
    ];
    for (const [what, change] of cases) {
      const d = doc();
      change(d);
      const got = await run(driver, `${VECTOR_KEY}
        try {
          const env = diaryCrypto.envelopeOf(JSON.parse(args[0]));
          return await diaryCrypto.openBackup(env, vectorKey);
        } catch (e) { return e.name; }`, JSON.stringify(d, null, 2));
      assert.equal(got, 'SealError', what);
    }
  });

  it('seals and opens a large document in chunks of 1 MiB, the last one marked', async () => {
    const got = await run(driver, `${VECTOR_KEY}
      const big = ['{"dreams": [', ...Array.from({ length: 3000 }, (_, i) => (i ? ',' : '') + JSON.stringify({ id: 'd' + i, body: 'ñ'.repeat(300) + '🌙' })), ']}'];
      const text = (await diaryCrypto.sealBackup(big, { record: args[0], key: vectorKey, profile: 'Ana' })).join('');
      const file = JSON.parse(text);
      const env = diaryCrypto.envelopeOf(file);
      const back = await diaryCrypto.openBackup(env, vectorKey);
      const bytes = new TextEncoder().encode(big.join('')).length;
      return { same: back === big.join(''), chunks: file.chunks.length, expected: Math.ceil(bytes / 1048576), size: file.chunkSize };`, VECTOR.record);
    assert.deepEqual(got, { same: true, chunks: got.expected, expected: got.expected, size: 1048576 });
    assert.ok(got.chunks >= 2);
  });
});

describe('sealed texts', () => {
  it('open again only at their own place, with their own key, untouched', async () => {
    const got = await run(driver, `${VECTOR_KEY}
      const other = await crypto.subtle.importKey('raw', crypto.getRandomValues(new Uint8Array(32)), 'AES-GCM', false, ['encrypt', 'decrypt']);
      const place = 'kv:dj_Ana_symbols';
      const out = {};
      for (const text of ['', 'ñandú «comillas» — 夢 🌙', 'x'.repeat(200000)]) {
        const sealed = await diaryCrypto.seal(vectorKey, place, text);
        if ((await diaryCrypto.open(vectorKey, place, sealed)) !== text) return 'round trip failed for ' + text.length;
      }
      const sealed = await diaryCrypto.seal(vectorKey, place, '{"secreto":"búho"}');
      const bytes = diaryCrypto.fromB64(sealed.slice(5));
      bytes[20] ^= 1;
      const attempts = {
        'another place': () => diaryCrypto.open(vectorKey, 'kv:dj_Otro_symbols', sealed),
        'a dream record place': () => diaryCrypto.open(vectorKey, 'dream:["Ana",1]', sealed),
        'another key': () => diaryCrypto.open(other, place, sealed),
        'a flipped bit': () => diaryCrypto.open(vectorKey, place, 'vlc1.' + diaryCrypto.toB64(bytes)),
        'cut short': () => diaryCrypto.open(vectorKey, place, sealed.slice(0, 30)),
        'plain text': () => diaryCrypto.open(vectorKey, place, '{"secreto":"búho"}'),
      };
      for (const [what, attempt] of Object.entries(attempts)) {
        try { await attempt(); out[what] = 'opened'; } catch (e) { out[what] = e.name; }
      }
      const twice = [await diaryCrypto.seal(vectorKey, place, 'igual'), await diaryCrypto.seal(vectorKey, place, 'igual')];
      out.freshNonce = twice[0] !== twice[1] && twice[0].slice(5, 21) !== twice[1].slice(5, 21);
      out.noPlainText = !sealed.includes('búho') && !atob(sealed.slice(5)).includes('secreto');
      return out;`);
    assert.deepEqual(got, {
      'another place': 'SealError', 'a dream record place': 'SealError', 'another key': 'SealError',
      'a flipped bit': 'SealError', 'cut short': 'SealError', 'plain text': 'SealError', freshNonce: true, noPlainText: true,
    });
  });
});

describe('recovery keys', () => {
  it('read back only when every symbol and the check agree', async () => {
    const got = await run(driver, `const bytes = crypto.getRandomValues(new Uint8Array(20));
      const text = await diaryCrypto.formatRecoveryKey(bytes);
      const same = async (t) => { const b = await diaryCrypto.parseRecoveryKey(t); return b ? [...b].join() === [...bytes].join() : null; };
      const swap = (t, at) => t.slice(0, at) + (t[at] === 'Z' ? 'Y' : 'Z') + t.slice(at + 1);
      return {
        shape: /^([0-9A-HJKMNP-TV-Z]{4}-){8}[0-9A-HJKMNP-TV-Z]{4}$/.test(text),
        asShown: await same(text),
        lowerNoHyphens: await same(text.toLowerCase().replace(/-/g, '')),
        spaced: await same(' ' + text.replace(/-/g, ' ') + ' '),
        oneSymbolChanged: await same(swap(text, 10)),
        checkChanged: await same(swap(text, text.length - 1)),
        oneSymbolShort: await same(text.slice(0, -1)),
        aLetterU: await same('U' + text.slice(1)),
      };`);
    assert.deepEqual(got, { shape: true, asShown: true, lowerNoHyphens: true, spaced: true, oneSymbolChanged: null, checkChanged: null, oneSymbolShort: null, aLetterU: null });
  });
});

describe('the passphrase of a profile', () => {
  const locked = () => driver.executeScript('return isProfileLocked()');
  const shown = (id) => driver.executeScript('const el = document.getElementById(arguments[0]); return !!el && !el.hidden && el.getClientRects().length > 0', id);

  it('is set with a recovery key shown once, and stores no secret', async () => {
    assert.equal(await run(driver, 'return setProfilePassphrase(null, args[0]);', PASS), true);
    await driver.wait(async () => driver.executeScript("return document.getElementById('recovery-modal').classList.contains('open')"), UI_WAIT);
    const recovery = await driver.executeScript("return document.getElementById('recovery-key').textContent");
    assert.notEqual(await run(driver, 'return diaryCrypto.parseRecoveryKey(args[0]);', recovery), null);
    const record = (await readDatabase(driver)).dj_default_lock;
    for (const secret of [PASS, recovery, recovery.replace(/-/g, '')]) assert.ok(!record.includes(secret), 'a secret in the stored record');
    const parsed = JSON.parse(record);
    assert.deepEqual(Object.keys(parsed).sort(), ['idleMinutes', 'kdf', 'keyId', 'passphrase', 'recovery', 'v']);
    assert.equal(parsed.kdf.alg, 'argon2id13');
    assert.ok(parsed.kdf.memLimit >= 64 * 1024 * 1024, `memLimit ${parsed.kdf.memLimit}`);
    assert.equal(parsed.idleMinutes, 15);
    assert.equal(await locked(), false);
    assert.equal(await shown('lock-btn'), true);
    await driver.findElement({ css: '#recovery-card .btn-primary' }).click();
    assert.equal(await driver.executeScript("return document.getElementById('recovery-modal').classList.contains('open') || document.getElementById('recovery-card').textContent.includes(arguments[0])", recovery), false);
    app.recovery = recovery;
  });

  it('locks, unlocks, changes and is removed, each step refusing a wrong secret and changing nothing then', async () => {
    const NEXT = 'otra frase, más larga';
    const steps = [
      ['lock', 'return lockProfile();', true, true],
      ['unlock with a wrong passphrase', 'return unlockProfile("no es esta");', false, true],
      ['unlock with the recovery key', 'return unlockProfile(args[1]);', true, false],
      ['change with a wrong passphrase', 'return setProfilePassphrase("no es esta", args[2]);', false, false],
      ['change only the passphrase, with the recovery key', 'return setProfilePassphrase(args[1], args[2], { newKey: false });', true, false],
      ['lock again', 'return lockProfile();', true, true],
      ['unlock with the old passphrase', 'return unlockProfile(args[0]);', false, true],
      ['unlock with the recovery key, which still opens it', 'return unlockProfile(args[1]);', true, false],
      ['change to a new key', 'const ok = await setProfilePassphrase(args[2], args[0]); closeRecoveryKey(); return ok;', true, false],
      ['lock once more', 'return lockProfile();', true, true],
      ['unlock with the old recovery key', 'return unlockProfile(args[1]);', false, true],
      ['unlock with the passphrase of the new key', 'return unlockProfile(args[0]);', true, false],
      ['remove with a wrong passphrase', 'return setProfilePassphrase(args[2], null);', false, false],
      ['remove with the passphrase', 'return setProfilePassphrase(args[0], null);', true, false],
    ];
    for (const [what, code, result, lockedAfter] of steps) {
      assert.equal(await run(driver, code, PASS, app.recovery, NEXT), result, what);
      assert.equal(await locked(), lockedAfter, what + ': locked afterwards');
      assert.equal(await shown('lock-screen'), lockedAfter, what + ': lock screen');
    }
    assert.equal((await readDatabase(driver)).dj_default_lock, undefined);
    assert.equal(await shown('lock-btn'), false);
  });

  it('is set and used through Ajustes and the lock screen', async () => {
    // Typed through the keyboard: WebDriver types no characters beyond the basic plane.
    const TYPED = 'noche de búhos y lunas';
    await driver.executeScript("go('ajustes')");
    await driver.findElement({ css: '#lock-ui [data-action="openLockForm"]' }).click();
    await driver.findElement({ id: 'lock-new' }).sendKeys(TYPED);
    await driver.findElement({ id: 'lock-repeat' }).sendKeys(TYPED + 'x', '\uE007');
    await driver.wait(async () => (await driver.executeScript("return document.getElementById('lock-note').textContent")) === 'Las dos contraseñas no coinciden.', UI_WAIT);
    await driver.executeScript("document.getElementById('lock-repeat').value = ''");
    assert.equal(await driver.executeScript("return document.getElementById('lock-new').value"), TYPED, 'the first field kept what was typed');
    await driver.findElement({ id: 'lock-repeat' }).sendKeys(TYPED, '\uE007');
    await driver.wait(async () => driver.executeScript("return document.getElementById('recovery-modal').classList.contains('open')"), UI_WAIT);
    await driver.findElement({ css: '#recovery-card .btn-primary' }).click();
    assert.equal(await driver.executeScript("return document.getElementById('lock-note').textContent"), 'Este perfil ya está cifrado.');

    await driver.findElement({ id: 'lock-btn' }).click();
    await driver.wait(async () => shown('lock-screen'), UI_WAIT);
    assert.equal(await shown('main'), false, 'the screens are hidden');
    assert.equal(await shown('sidebar'), false, 'the sidebar is hidden');
    assert.equal(await driver.executeScript("return document.getElementById('lock-title').textContent"), '«Principal» está bloqueado');
    await driver.findElement({ id: 'lock-secret' }).sendKeys('equivocada', '\uE007');
    await driver.wait(async () => (await driver.executeScript("return document.getElementById('lock-error').textContent")) === 'Esa contraseña no abre este diario. Inténtalo de nuevo.', UI_WAIT);
    assert.equal(await locked(), true);
    await driver.findElement({ id: 'lock-secret' }).sendKeys(TYPED, '\uE007');
    await driver.wait(async () => shown('main'), UI_WAIT, 'the screens did not come back');
    assert.equal(await locked(), false);
    assert.equal(await shown('lock-screen'), false);
    assert.equal(await run(driver, 'return setProfilePassphrase(args[0], null);', TYPED), true);
  });

  it('locks by itself after the chosen time without use', async () => {
    assert.equal(await run(driver, 'return setProfilePassphrase(null, args[0]);', PASS), true);
    await run(driver, 'closeRecoveryKey();');
    // 0.05 minutes: three seconds by the page's clock after the last use
    // (a key pressed here).
    await holdClock(driver);
    try {
      assert.equal(await run(driver, 'return setLockIdleMinutes(0.05);'), true);
      await advance(driver, 1000);
      await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));");
      await advance(driver, 2999);
      assert.equal(await locked(), false, 'locked before its time');
      await advance(driver, 1);
      await driver.wait(async () => locked(), UI_WAIT, 'did not lock by itself');
    } finally {
      await driver.executeScript('pageClock.release();');
    }
    assert.equal(await run(driver, 'return unlockProfile(args[0]);', PASS), true);
    assert.equal(await run(driver, 'return setProfilePassphrase(args[0], null);', PASS), true);
  });
});

// ---- At rest ------------------------------------------------------------------------

describe('nothing readable at rest', () => {
  // Unique words, one in a dream, one in a symbol's note, one as a person's name.
  const WORDS = ['Zorbalindequix', 'Quelmiriafont', 'Ostravinkaya'];
  const plant = `dreams.push({ id: 'secreto', created: Date.now(), date: todayISO(), title: 'Un sueño',
      body: '<p>Anoche ' + args[0] + ' cruzaba el río.</p>', syms: ['faro'], personajes: [args[2]] });
    upsertSymbol('faro', 'el faro es ' + args[1], 'custom');
    people.push({ name: args[2], source: 'custom' });
    return (await saveDreams()) && (await saveSymbols()) && (await savePeople());`;

  it('keeps no word of an encrypted profile in any file, closed and after a restart, and reads it back once unlocked', async () => {
    const dirs = makeHome();
    const where = [dirs.data, dirs.cache, dirs.config, dirs.documents];
    let own = new App(dirs);
    try {
      await own.start();
      await started(own.driver);
      assert.equal(await run(own.driver, plant, ...WORDS), true);
      await own.driver.wait(() => existsSync(join(dirs.documents, 'Velune', 'default.json')), UI_WAIT, 'no plain backup');
      await own.quit();
      // The search finds the words while they are stored in the clear.
      assert.deepEqual([...new Set(tracesOf(WORDS, [dirs.data]).map(([, w]) => w))].sort(), [...WORDS].sort(), 'the plain diary is found by the search');

      own = new App(dirs);
      await own.start();
      await started(own.driver);
      assert.equal(await run(own.driver, 'return setProfilePassphrase(null, args[0]);', PASS), true);
      await run(own.driver, 'closeRecoveryKey();');
      // The copies written before the passphrase: listed and deleted on the person's word.
      await startFlow(own.driver, 'window.__deleted = await deletePlainBackups()');
      assert.match(await answer(own.driver), /^¿Borrar (la copia sin cifrar|las \d+ copias sin cifrar) de «Principal» de Documentos\/Velune\?/);
      assert.equal(await flowEnd(own.driver), 'done');
      const deleted = await own.driver.executeScript('return window.__deleted');
      assert.ok(deleted >= 1, `deleted ${deleted}`);
      const copy = join(dirs.documents, 'Velune', 'default.json');
      const sealedCopy = () => { try { return JSON.parse(readFileSync(copy, 'utf8')).format === 'velune-encrypted-backup'; } catch { return false; } };
      await own.driver.wait(async () => sealedCopy(), UI_WAIT, 'no encrypted backup');
      await own.quit();
      assert.deepEqual(tracesOf(WORDS, where), [], 'a word left readable once closed');

      own = new App(dirs);
      await own.start();
      await started(own.driver);
      assert.deepEqual(await own.driver.executeScript('return [isProfileLocked(), dreams.length, symbols.length, people.length]'), [true, 0, 0, 0]);
      assert.deepEqual(tracesOf(WORDS, where), [], 'a word readable after a restart');
      assert.equal(await run(own.driver, 'return unlockProfile(args[0]);', PASS), true);
      const back = await own.driver.executeScript(`return [dreams.find((d) => d.id === 'secreto').body, findSym('faro').evoc, people.some((p) => p.name === arguments[0])]`, WORDS[2]);
      assert.deepEqual(back, [`<p>Anoche ${WORDS[0]} cruzaba el río.</p>`, `el faro es ${WORDS[1]}`, true]);
      assert.ok(sealedCopy(), 'the copy in Documents is the encrypted one');
      await own.quit();
      assert.deepEqual(tracesOf(WORDS, where), [], 'a word left readable after the unlocked run');
    } finally {
      await own.quit();
      removeHome(dirs);
    }
  });
});

// ---- What does not open -----------------------------------------------------------

describe('what does not open', () => {
  const openDb = `const db = await new Promise((ok, fail) => { const r = indexedDB.open(storage.databaseName); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    const req = (q) => new Promise((ok, fail) => { q.onsuccess = () => ok(q.result); q.onerror = () => fail(q.error); });`;
  // The dream records on disk, place → stored text.
  const records = (driver) => run(driver, `${openDb}
    try {
      const st = db.transaction('dreams').objectStore('dreams');
      const [keys, values] = await Promise.all([req(st.getAllKeys()), req(st.getAll())]);
      return Object.fromEntries(keys.map((k, i) => [k[1], values[i]]));
    } finally { db.close(); }`);
  const putRecords = (driver, entries) => run(driver, `${openDb}
    try {
      const tx = db.transaction('dreams', 'readwrite');
      for (const [seq, text] of args[0]) tx.objectStore('dreams').put(text, ['default', Number(seq)]);
      await new Promise((ok, fail) => { tx.oncomplete = ok; tx.onerror = () => fail(tx.error); });
    } finally { db.close(); }`, entries);
  const flip = (text, at) => text.slice(0, at) + (text[at] === 'A' ? 'B' : 'A') + text.slice(at + 1);
  const ids = (driver) => driver.executeScript('return dreams.map((d) => d.id).sort()');

  it('keeps a changed or moved record aside, refuses a changed or cut encrypted copy, and restores one on another computer', async () => {
    const dirs = makeHome();
    const elsewhere = makeHome();
    const own = new App(dirs);
    const fresh = new App(elsewhere);
    try {
      await own.start();
      await started(own.driver);
      const d = own.driver;
      assert.equal(await run(d, `for (const [id, t] of [['a', 'Uno'], ['b', 'Dos'], ['c', 'Tres'], ['d', 'Cuatro']]) {
          dreams.push({ id, created: Date.now(), date: todayISO(), title: t, body: '<p>' + t + '</p>' });
        }
        return saveDreams();`), true);
      assert.equal(await run(d, 'return setProfilePassphrase(null, args[0]);', PASS), true);
      await run(d, 'closeRecoveryKey();');
      // The encrypted copy as the backups make it, in chunks of 64 bytes so that it has several.
      const file = JSON.parse(await run(d, `return (await diaryCrypto.sealBackup(await backupPieces(),
        { record: lockRecords.get(activeProfile), key: heldKey(), profile: activeProfile, chunkBytes: 64 })).join('');`));
      assert.ok(file.chunks.length > 3);

      // The records: a's text changed, b's and c's swapped, d's left alone.
      const stored = await records(d);
      const bySeq = Object.keys(stored).sort((x, y) => x - y);
      assert.equal(bySeq.length, 4);
      const [a, b, c] = bySeq;
      const tampered = { [a]: flip(stored[a], 40), [b]: stored[c], [c]: stored[b] };
      await putRecords(d, Object.entries(tampered));
      assert.equal(await run(d, 'return lockProfile();'), true);
      await startFlow(d, `window.__opened = await unlockProfile(${JSON.stringify(PASS)})`);
      assert.equal(await flowEnd(d), 'done');
      await d.wait(async () => own.alerts().some((m) => m.startsWith('Una parte de tu diario no se ha podido leer')), UI_WAIT, 'the person was not told');
      assert.equal(await d.executeScript('return window.__opened'), true);
      assert.deepEqual(await ids(d), ['d'], 'only the record left alone is read');
      assert.equal(await run(d, "dreams[0].title = 'Cuatro bis'; return saveDreams();"), true);
      const after = await records(d);
      for (const seq of [a, b, c]) assert.equal(after[seq], tampered[seq], 'a record that did not open is never written over');

      // The copy: each row is refused and changes nothing.
      const text = JSON.stringify(file, null, 2);
      const variant = (fn) => { const f = structuredClone(file); fn(f); return JSON.stringify(f, null, 2); };
      const rows = [
        ['a chunk changed', variant((f) => { f.chunks[1].ciphertext = flip(f.chunks[1].ciphertext, 8); }), 'Esta copia cifrada está dañada o incompleta: no se ha cambiado nada.'],
        ['two chunks swapped', variant((f) => { [f.chunks[0], f.chunks[1]] = [f.chunks[1], f.chunks[0]]; }), 'Esta copia cifrada está dañada o incompleta: no se ha cambiado nada.'],
        ['the last chunk dropped', variant((f) => { f.chunks.pop(); }), 'Esta copia cifrada está dañada o incompleta: no se ha cambiado nada.'],
        ['another file id', variant((f) => { f.fileId = flip(f.fileId, 2); }), 'Esta copia cifrada está dañada o incompleta: no se ha cambiado nada.'],
        ['the file cut in half', text.slice(0, text.length >> 1), 'No se pudo leer el archivo.'],
      ];
      for (const [what, body, said] of rows) {
        assert.equal(await run(d, 'return restoreText(args[0]);', body), false, what);
        assert.equal(await d.executeScript("return document.getElementById('data-stat').textContent"), said, what);
        assert.deepEqual(await ids(d), ['d'], what + ': nothing changed');
      }

      // Another computer: the copy asks for its passphrase, refuses a wrong
      // one, and the profile it lands in is kept under the same passphrase.
      await fresh.start();
      await started(fresh.driver);
      const f = fresh.driver;
      await f.executeScript('window.__file = arguments[0];', text);
      await startFlow(f, 'window.__restored = await restoreText(window.__file)');
      const ask = async (secret) => {
        await f.wait(async () => f.executeScript("return document.getElementById('secret-modal').classList.contains('open') && !document.getElementById('secret-open').disabled"), UI_WAIT);
        await f.executeScript("document.getElementById('secret-input').value = arguments[0]; submitBackupSecret();", secret);
      };
      await ask('no es esta');
      await f.wait(async () => (await f.executeScript("return document.getElementById('secret-error').textContent")) === 'Esa contraseña o clave no abre esta copia. Inténtalo de nuevo.', UI_WAIT);
      await ask(PASS);
      assert.equal(await flowEnd(f), 'done');
      assert.equal(await f.executeScript('return window.__restored'), true);
      assert.deepEqual(await ids(f), ['a', 'b', 'c', 'd']);
      assert.deepEqual(await f.executeScript('return [profileProtected(), isProfileLocked()]'), [true, false]);
      const kept = JSON.stringify(await readDatabase(f));
      for (const word of ['Uno', 'Dos', 'Tres', 'Cuatro']) assert.ok(!kept.includes(word), word + ' stored in the clear');
      assert.equal(await run(f, 'return lockProfile();'), true);
      assert.equal(await run(f, 'return unlockProfile(args[0]);', PASS), true);
      assert.deepEqual(await ids(f), ['a', 'b', 'c', 'd']);
    } finally {
      await own.quit();
      await fresh.quit();
      removeHome(dirs);
      removeHome(elsewhere);
    }
  });
});

// ---- What a lock leaves in the page ------------------------------------------------

describe('a locked profile in the page', () => {
  // A title, a body, symbols, a person, a symbol's note and a dictionary
  // note: each word is found in no text of this program.
  const WORDS = ['Vexmoralind', 'Brevintola', 'Quorvathian', 'Plinthorax', 'Cormelusk', 'Ostrevanda', 'Zandeluvia', 'Murgathesc', 'Ydrestalon'];
  const plant = `const [title, title2, word, sym, sym2, sym3, person, evoc, note] = args[0];
    dreams.push({ id: 'l1', created: Date.now(), date: todayISO(), title: title + ' en la orilla', tipo5: 'paz', tipo5mix: ['paz'],
      body: '<p>Anoche ' + word + ' cruzaba el río — despacio, con ' + sym3 + ' y una lámpara encendida entre las manos.</p>',
      syms: [sym, sym2], personajes: [person] });
    dreams.push({ id: 'l2', created: Date.now(), date: '2024-03-05', title: title2,
      // Long enough to be held in a buffer of its own: the lock wipes every one.
      body: '<p>Otra vez ' + word + ' en la escalera de caracol, bajando hacia un mar que no hacía ruido.</p>' +
        '<p>' + 'La marea subía sin ruido. '.repeat(14000) + '</p>', syms: [sym], personajes: [person] });
    upsertSymbol(sym, evoc + ', la puerta', 'custom');
    upsertSymbol(sym3, '', 'custom');
    people.push({ name: person, source: 'custom' });
    reference.push({ termino: sym, texto: note + ' del umbral' });
    return (await saveDreams()) && (await saveSymbols()) && (await savePeople()) && (await saveReference());`;
  // Every view that shows the diary drawn, the hidden ones left as they were.
  const drawAll = `const [, , word, sym] = args[0];
    go('diario');
    setDiaryMode('patrones');
    openSymbolPage('sym', sym);
    closeSymbolPage();
    filterBySym(sym);
    setDiarioHub('sym');
    document.getElementById('search').value = word.toLowerCase();
    go('diccionario');
    document.getElementById('dict-search').value = sym;
    renderDictSearch();
    document.querySelector('#dict-results .dict-entry').open = true;
    openRef(sym);
    closeRef();
    go('ajustes');
    openEditor('l1');
    document.getElementById('f-sym').value = sym.slice(0, 4);
    renderPalette();`;
  const missing = (driver) => driver.executeScript(
    'const html = document.documentElement.outerHTML; return arguments[0].filter((w) => !html.includes(w));', WORDS);

  it('leaves none of its words in any screen, cache or body buffer, and unlocking brings them back', async () => {
    const own = await launch();
    const d = own.driver;
    try {
      await started(d);
      assert.equal(await run(d, plant, WORDS), true);
      assert.equal(await run(d, 'return setProfilePassphrase(null, args[0]);', PASS), true);
      await run(d, 'closeRecoveryKey();');
      // Opened again, the bodies are read back from the database as a start reads them.
      assert.equal(await run(d, 'return lockProfile();'), true);
      assert.equal(await run(d, 'return unlockProfile(args[0]);', PASS), true);
      await run(d, drawAll, WORDS);
      await d.wait(async () => (await missing(d)).length === 0, UI_WAIT, 'not every word was drawn before the lock');

      const held = await run(d, `
        const buffers = new Set(dreams.map((x) => x.body && x.body.bytes).filter(Boolean));
        for (const ref of _packBuffers) if (ref.deref()) buffers.add(ref.deref());
        window.__held = { dreams: dreams.slice(), bodies: dreams.map((x) => x.body), texts: dreams.map(dreamBody), buffers: [...buffers] };
        return { packed: dreams.every((x) => x.body instanceof PackedBody), buffers: buffers.size,
          readable: window.__held.buffers.some((b) => new TextDecoder().decode(b).includes(args[0])) };`, WORDS[2]);
      assert.deepEqual(held, { packed: true, buffers: held.buffers, readable: true });
      assert.ok(held.buffers >= 2, `${held.buffers} buffers`);

      assert.equal(await run(d, 'return lockProfile();'), true);
      assert.deepEqual(await missing(d), WORDS, 'a word is still in the page');
      const left = await run(d, `
        const h = window.__held;
        const lower = args[0].map((w) => w.toLowerCase());
        // What the views keep to draw and search the diary quickly.
        const kept = JSON.stringify({
          fields: [...document.querySelectorAll('input, textarea')].map((e) => e.value),
          names: [_nameBook.view, _nameBook.groups && _nameBook.groups.map((g) => [...g.keys()])],
          order: (_order.sorted || []).map((x) => x.title), shown: _diaryShown.source.map((x) => x.title),
          faros: _farosDrawn, filter, symbolPage, symbolBack: _symbolBack,
          suggestions: [..._suggestIndex.index.keys()], dismissed: [..._dismissed.entries()].map(([k, v]) => [k, [...v]]),
          tags: [..._tagIndex.map.keys()], merged: _merged.list, groups: [..._dictGroups.values()],
          regions: [...document.querySelectorAll('*')].map((e) => e.__html).filter(Boolean),
        }).toLowerCase();
        let oldBody;
        try { oldBody = String(h.bodies[0]); } catch (e) { oldBody = 'refused'; }
        return {
          cached: lower.filter((w) => kept.includes(w)),
          facts: h.dreams.filter((x) => _factsOf.has(x)).length,
          zeroed: h.buffers.every((b) => b.length > 0 && b.every((byte) => byte === 0)),
          oldBody,
          inMemory: [dreams.length, symbols.length, people.length, reference.length],
        };`, WORDS);
      assert.deepEqual(left, { cached: [], facts: 0, zeroed: true, oldBody: 'refused', inMemory: [0, 0, 0, 0] });

      assert.equal(await run(d, 'return unlockProfile(args[0]);', PASS), true);
      await run(d, drawAll, WORDS);
      await d.wait(async () => (await missing(d)).length === 0, UI_WAIT, 'the diary did not come back whole');
      assert.deepEqual(await run(d, 'return dreams.map(dreamBody);'), await run(d, 'return window.__held.texts;'));
    } finally {
      await own.quit();
      removeHome(own.dirs);
    }
  });
});

describe('a forgotten passphrase', () => {
  it('opens with the recovery key typed on the lock screen, whose new-passphrase card is then on top, focused and takes a new one; the lock screen of a start has the field focused', async () => {
    const NEW = 'luna de agosto';
    const own = await launch();
    let d = own.driver;
    const active = () => d.executeScript('return document.activeElement && document.activeElement.id');
    // The element a click at the middle of |id| reaches.
    const onTop = (id) => d.executeScript(`const el = document.getElementById(arguments[0]);
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit === el || el.contains(hit) || [hit && hit.outerHTML.slice(0, 200), r.top, r.left, innerHeight];`, id);
    try {
      await started(d);
      await run(d, "dreams.push({ id: 'r1', created: Date.now(), date: todayISO(), title: 'La casa de las tarjetas', tipo5: 'paz', tipo5mix: ['paz'], body: '<p>Una tarjeta.</p>' }); await saveDreams(); go('diario');");
      assert.equal(await run(d, 'return setProfilePassphrase(null, args[0]);', PASS), true);
      const recovery = await d.executeScript("return document.getElementById('recovery-key').textContent");
      await run(d, 'closeRecoveryKey();');
      await d.findElement({ id: 'lock-btn' }).click();
      await d.findElement({ css: '#lock-box .lock-switch' }).click();
      await d.findElement({ id: 'lock-secret' }).sendKeys(recovery, '\uE007');
      await d.wait(async () => (await d.executeScript("return document.getElementById('lock-title').textContent")) === 'Pon una contraseña nueva', UI_WAIT);
      assert.equal(await active(), 'lock-new', 'the new passphrase field has the focus');
      for (const id of ['lock-new', 'lock-repeat']) assert.deepEqual(await onTop(id), true, `${id} is under the diary`);
      assert.equal(await d.executeScript("return document.getElementById('main').getClientRects().length"), 0, 'the diary shows beside the card');
      // Typed as a person types: into whatever has the focus.
      await d.switchTo().activeElement().sendKeys(NEW);
      await d.findElement({ id: 'lock-repeat' }).click();
      await d.switchTo().activeElement().sendKeys(NEW, '\uE007');
      await d.wait(async () => d.executeScript("return document.getElementById('lock-screen').hidden"), UI_WAIT, 'the card stayed');
      assert.equal(await d.executeScript("return document.getElementById('main').getClientRects().length > 0"), true);

      await own.quit();
      d = await own.start();
      await d.wait(async () => (await active()) === 'lock-secret', UI_WAIT, 'the lock screen of a start has no focus in its field');
      await d.switchTo().activeElement().sendKeys(NEW, '\uE007');
      await d.wait(async () => !(await run(d, 'return isProfileLocked();')), UI_WAIT, 'the new passphrase does not open it');
      assert.deepEqual(await run(d, 'return dreams.map((x) => x.title);'), ['La casa de las tarjetas']);
    } finally {
      await own.quit();
      removeHome(own.dirs);
    }
  });
});

describe('a new passphrase', () => {
  // The first dream record on disk, and whether |record|'s passphrase opens it.
  const opensToday = `const db = await new Promise((ok, fail) => { const r = indexedDB.open(storage.databaseName); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    const st = db.transaction('dreams').objectStore('dreams');
    const [keys, values] = await new Promise((ok) => { const a = st.getAllKeys(); const b = st.getAll(); b.onsuccess = () => ok([a.result, b.result]); });
    db.close();
    const key = await diaryCrypto.unlock(args[0], args[1]);
    if (!key) return 'no key';
    try { await diaryCrypto.open(key, 'dream:' + JSON.stringify(keys[0]), values[0]); return 'opens'; } catch (e) { return 'does not open'; }`;

  it('gives the diary a new key by default, so an old passphrase and an old copy open nothing of it; changing only the passphrase keeps the key', async () => {
    const dirs = makeHome();
    const own = new App(dirs);
    try {
      await own.start();
      const d = own.driver;
      await started(d);
      await run(d, `dreams.push({ id: 'k1', created: 1, date: '2024-02-02', title: 'Llave', body: '<p>Una llave de cobre.</p>' }); await saveDreams();`);
      assert.equal(await run(d, 'const ok = await setProfilePassphrase(null, args[0]); closeRecoveryKey(); return ok;', PASS), true);
      const first = await run(d, 'return lockRecords.get(activeProfile);');
      assert.equal(await run(d, opensToday, first, PASS), 'opens');

      assert.equal(await run(d, 'const ok = await setProfilePassphrase(args[0], args[1], { newKey: false }); closeRecoveryKey(); return ok;', PASS, 'segunda frase larga'), true);
      const same = await run(d, 'return lockRecords.get(activeProfile);');
      assert.equal(same.keyId, first.keyId, 'only the passphrase changed');
      assert.equal(await run(d, opensToday, first, PASS), 'opens', 'the old passphrase with an old copy still opens today\'s diary');

      assert.equal(await run(d, `const ok = await setProfilePassphrase(args[0], args[1]);
        const shown = document.getElementById('recovery-title').textContent; closeRecoveryKey(); return ok && shown;`, 'segunda frase larga', 'tercera frase larga'), 'Tu clave de recuperación nueva');
      const fresh = await run(d, 'return lockRecords.get(activeProfile);');
      assert.notEqual(fresh.keyId, first.keyId);
      assert.equal(await run(d, opensToday, first, PASS), 'does not open', 'an old passphrase and an old copy open nothing of today\'s diary');
      assert.equal(await run(d, opensToday, fresh, 'tercera frase larga'), 'opens');
      assert.deepEqual(await run(d, 'await lockProfile(); await unlockProfile(args[0]); return dreams.map((x) => [x.id, dreamBody(x)]);', 'tercera frase larga'),
        [['k1', '<p>Una llave de cobre.</p>']]);
    } finally {
      await own.quit();
      removeHome(dirs);
    }
  });

  it('waits a little longer after each wrong try past the third, without holding the window', async () => {
    const dirs = makeHome();
    const own = new App(dirs);
    try {
      await own.start();
      const d = own.driver;
      await started(d);
      assert.equal(await run(d, 'const ok = await setProfilePassphrase(null, args[0]); closeRecoveryKey(); return ok && lockProfile();', PASS), true);
      const waits = await run(d, `const out = [];
        for (let i = 0; i < 5; i++) { await unlockProfile('no es esta'); out.push(Math.round(unlockWaitMs() / 1000)); }
        return out;`);
      assert.deepEqual(waits, [0, 0, 1, 2, 4]);
      // The window answers meanwhile, and the right passphrase opens it once its turn comes.
      await holdClock(d);
      try {
        const left = await d.executeScript(`window.__frames = 0; window.__counting = true;
          const count = () => { window.__frames++; if (window.__counting) requestAnimationFrame(count); };
          requestAnimationFrame(count);
          window.__opened = null;
          window.__unlock = unlockProfile(arguments[0]).then((ok) => { window.__opened = ok; });
          return unlockWaitMs();`, PASS);
        assert.ok(left >= 3000, `waits ${left} ms`);
        await d.wait(async () => d.executeScript('return window.__frames >= 10'), UI_WAIT, 'no frames drawn while it waited');
        await advance(d, left - 1);
        assert.equal(await d.executeScript('return window.__opened'), null, 'tried before its turn');
        await advance(d, 1);
        await run(d, 'await window.__unlock; window.__counting = false;');
        assert.equal(await d.executeScript('return window.__opened'), true);
        assert.equal(await d.executeScript('return unlockWaitMs()'), 0, 'a try that opens it clears the count');
      } finally {
        await d.executeScript('pageClock.release();');
      }
      // The count survives a restart.
      await run(d, "await lockProfile(); for (let i = 0; i < 4; i++) await unlockProfile('otra vez no');");
      await own.quit();
      const again = new App(dirs);
      try {
        await again.start();
        await started(again.driver);
        assert.equal(await again.driver.executeScript("return _unlockFailures()[activeProfile].n"), 4, 'the count holds after a restart');
      } finally {
        await again.quit();
      }
    } finally {
      await own.quit();
      removeHome(dirs);
    }
  });
});
