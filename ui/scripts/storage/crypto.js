// Keeping a profile unreadable at rest: keys from the passphrase (Argon2id,
// in the host) or from the recovery key (HKDF), one random data key per
// profile wrapped by both, texts sealed with AES-256-GCM bound to where they
// are stored, and the file format of encrypted backups. The layout of every
// value written here is described in docs/encrypted-backup.md.
//
// Keys live only as non-extractable CryptoKey objects. Raw key bytes exist
// for the moment they are wrapped or imported and are zeroed at once; the
// passphrase and the recovery key are never logged, stored or kept.

const diaryCrypto = (() => {
  const FORMAT = 'velune-encrypted-backup';
  const FORMAT_VERSION = 1;
  const RECORD_VERSION = 1;
  const SEALED = 'vlc1.';
  const KEY_BYTES = 32;
  const NONCE_BYTES = 12;
  const SALT_BYTES = 16;
  const ID_BYTES = 16;
  const RECOVERY_BYTES = 20;
  const CHUNK_BYTES = 1024 * 1024;
  const RECOVERY_INFO = 'velune recovery key v1';
  const utf8 = new TextEncoder();

  const subtle = () => (window.crypto && window.crypto.subtle) || null;
  const bridgeCrypto = () => (window.__VELUNE__ && window.__VELUNE__.crypto) || null;

  // Tests replace this to make a file from fixed values; nothing else does.
  let randomBytes = (n) => crypto.getRandomValues(new Uint8Array(n));

  // A failure of authentication or of the format: the text was changed,
  // cut, moved from another place, or sealed with another key.
  class SealError extends Error {
    constructor(message) {
      super(message);
      this.name = 'SealError';
    }
  }

  // ---- Base64 (standard alphabet, padded) -----------------------------------

  // A plain character class: a pattern of groups of four was seconds slower
  // over a diary's worth of records.
  const B64 = /^[A-Za-z0-9+/]*={0,2}$/;

  function toB64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let out = '';
    for (let i = 0; i < bytes.length; i += 0x6000) {
      out += btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x6000)));
    }
    return out;
  }

  function fromB64(text) {
    if (typeof text !== 'string' || text.length % 4 !== 0 || !B64.test(text)) throw new SealError('base64 no válido');
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const bin = atob(text);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  const wipe = (bytes) => { if (bytes) bytes.fill(0); };

  function concat(a, b) {
    const out = new Uint8Array(a.length + b.length);
    out.set(a, 0);
    out.set(b, a.length);
    return out;
  }

  // ---- AES-256-GCM ----------------------------------------------------------

  async function encrypt(key, aad, plain) {
    const nonce = randomBytes(NONCE_BYTES);
    const ct = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv: nonce, additionalData: aad, tagLength: 128 }, key, plain));
    return { nonce, ct };
  }

  async function decrypt(key, aad, nonce, ct) {
    if (nonce.length !== NONCE_BYTES || ct.length < 16) throw new SealError('cifrado incompleto');
    try {
      return new Uint8Array(await subtle().decrypt({ name: 'AES-GCM', iv: nonce, additionalData: aad, tagLength: 128 }, key, ct));
    } catch (e) {
      throw new SealError('no se pudo autenticar');
    }
  }

  const importAes = (raw) => subtle().importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);

  // ---- Keys that open the data key ------------------------------------------

  // The key from a passphrase, through the host's Argon2id. |kdf| gives the
  // salt and limits of an existing profile; without limits the host picks
  // those that take about half a second on this machine.
  async function passphraseKey(passphrase, kdf) {
    const bridge = bridgeCrypto();
    if (!bridge || typeof bridge.deriveKey !== 'function') throw new Error('este equipo no puede derivar claves');
    if (typeof passphrase !== 'string' || passphrase === '') throw new Error('contraseña vacía');
    const options = { salt: kdf && kdf.salt ? kdf.salt : toB64(randomBytes(SALT_BYTES)) };
    if (kdf && kdf.opsLimit !== undefined) {
      options.opsLimit = kdf.opsLimit;
      options.memLimit = kdf.memLimit;
    }
    let got = await bridge.deriveKey(passphrase, options);
    let raw = null;
    try {
      if (!got || got.alg !== 'argon2id13' || got.salt !== options.salt) throw new Error('derivación inesperada');
      raw = fromB64(got.key);
      if (raw.length !== KEY_BYTES) throw new Error('derivación inesperada');
      const key = await importAes(raw);
      return { key, kdf: { alg: got.alg, salt: got.salt, opsLimit: got.opsLimit, memLimit: got.memLimit } };
    } finally {
      wipe(raw);
      if (got) got.key = null;
      got = null;
    }
  }

  // The key from a recovery key's bytes: they are random and long, so HKDF
  // is enough.
  async function recoveryKeyKey(bytes, salt) {
    const base = await subtle().importKey('raw', bytes, 'HKDF', false, ['deriveKey']);
    return subtle().deriveKey({ name: 'HKDF', hash: 'SHA-256', salt, info: utf8.encode(RECOVERY_INFO) },
      base, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  }

  // ---- The recovery key -------------------------------------------------------
  //
  // 160 random bits in Crockford's base32 (no I, L, O or U; read back with
  // either case and with O, I or L taken for 0, 1 and 1), then 20 bits of
  // SHA-256 of those bytes as a check, in nine groups of four:
  // "7K2M-9QXH-…-C4TR". A mistyped character is caught before any key is
  // tried.

  const B32 = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

  function base32(bytes, symbols) {
    let out = '';
    let acc = 0;
    let bits = 0;
    for (const b of bytes) {
      acc = (acc << 8) | b;
      bits += 8;
      while (bits >= 5 && out.length < symbols) {
        out += B32[(acc >>> (bits - 5)) & 31];
        bits -= 5;
      }
      acc &= (1 << bits) - 1;
    }
    if (out.length < symbols && bits > 0) out += B32[(acc << (5 - bits)) & 31];
    return out;
  }

  async function checkSymbols(bytes) {
    const digest = new Uint8Array(await subtle().digest('SHA-256', bytes));
    return base32(digest.subarray(0, 3), 4);
  }

  async function formatRecoveryKey(bytes) {
    const text = base32(bytes, 32) + (await checkSymbols(bytes));
    return text.match(/.{4}/g).join('-');
  }

  // The bytes of a recovery key as typed, or null when it is not one (a
  // wrong length or a failed check).
  async function parseRecoveryKey(text) {
    if (typeof text !== 'string') return null;
    const clean = text.toUpperCase().replace(/[\s-]/g, '').replace(/O/g, '0').replace(/[IL]/g, '1');
    if (clean.length !== 36 || /[^0-9A-HJKMNP-TV-Z]/.test(clean)) return null;
    const bytes = new Uint8Array(RECOVERY_BYTES);
    let acc = 0;
    let bits = 0;
    let at = 0;
    for (const ch of clean.slice(0, 32)) {
      acc = (acc << 5) | B32.indexOf(ch);
      bits += 5;
      if (bits >= 8) {
        bytes[at++] = (acc >>> (bits - 8)) & 255;
        bits -= 8;
        acc &= (1 << bits) - 1;
      }
    }
    if ((await checkSymbols(bytes)) !== clean.slice(32)) { wipe(bytes); return null; }
    return bytes;
  }

  // ---- Wrapping the data key ---------------------------------------------------

  const wrapAad = (purpose, keyId) => utf8.encode('velune-key-v1:' + purpose + ':' + keyId);

  async function wrap(kek, purpose, keyId, raw) {
    const { nonce, ct } = await encrypt(kek, wrapAad(purpose, keyId), raw);
    return { nonce: toB64(nonce), ciphertext: toB64(ct) };
  }

  // The data key as a CryptoKey, or null when |kek| does not open the wrap.
  async function unwrap(kek, purpose, keyId, wrapped) {
    let raw = null;
    try {
      raw = await decrypt(kek, wrapAad(purpose, keyId), fromB64(wrapped.nonce), fromB64(wrapped.ciphertext));
      if (raw.length !== KEY_BYTES) return null;
      return await importAes(raw);
    } catch (e) {
      if (e instanceof SealError) return null;
      throw e;
    } finally {
      wipe(raw);
    }
  }

  // The raw data key for the moment it is wrapped again; the caller wipes it.
  async function unwrapRaw(kek, purpose, keyId, wrapped) {
    try {
      const raw = await decrypt(kek, wrapAad(purpose, keyId), fromB64(wrapped.nonce), fromB64(wrapped.ciphertext));
      if (raw.length === KEY_BYTES) return raw;
      wipe(raw);
      return null;
    } catch (e) {
      if (e instanceof SealError) return null;
      throw e;
    }
  }

  // ---- A profile's key record -----------------------------------------------------
  //
  // Readable metadata only: the KDF's parameters and salt, the recovery
  // salt, the data key wrapped twice, and the key's id. No key and no
  // secret is in it.

  function checkRecord(record) {
    const ok = record && typeof record === 'object' && record.v === RECORD_VERSION && typeof record.keyId === 'string' &&
      record.kdf && record.kdf.alg === 'argon2id13' && typeof record.kdf.salt === 'string' &&
      Number.isInteger(record.kdf.opsLimit) && Number.isInteger(record.kdf.memLimit) &&
      record.passphrase && typeof record.passphrase.nonce === 'string' && typeof record.passphrase.ciphertext === 'string' &&
      record.recovery && typeof record.recovery.salt === 'string' && typeof record.recovery.nonce === 'string' &&
      typeof record.recovery.ciphertext === 'string';
    if (!ok) throw new SealError('registro de clave no válido');
    return record;
  }

  // A new data key for a profile. Resolves { record, key, recoveryKey }:
  // the record to store, the data key (non-extractable), and the recovery
  // key's text, to be shown once and then dropped.
  async function createProtection(passphrase, kdf) {
    const raw = randomBytes(KEY_BYTES);
    let recovery = null;
    try {
      const keyId = toB64(randomBytes(ID_BYTES));
      const pass = await passphraseKey(passphrase, kdf);
      recovery = randomBytes(RECOVERY_BYTES);
      const recoverySalt = randomBytes(SALT_BYTES);
      const rkek = await recoveryKeyKey(recovery, recoverySalt);
      const record = {
        v: RECORD_VERSION,
        keyId,
        kdf: pass.kdf,
        passphrase: await wrap(pass.key, 'passphrase', keyId, raw),
        recovery: { kdf: 'HKDF-SHA-256', salt: toB64(recoverySalt), ...(await wrap(rkek, 'recovery', keyId, raw)) },
      };
      const recoveryKey = await formatRecoveryKey(recovery);
      const key = await importAes(raw);
      return { record, key, recoveryKey };
    } finally {
      wipe(raw);
      wipe(recovery);
    }
  }

  // What |secret| is: a recovery key (its bytes) when it reads as one,
  // else a passphrase.
  async function keyFor(record, secret) {
    const bytes = await parseRecoveryKey(secret);
    if (bytes) {
      try {
        return { purpose: 'recovery', kek: await recoveryKeyKey(bytes, fromB64(record.recovery.salt)) };
      } finally {
        wipe(bytes);
      }
    }
    return { purpose: 'passphrase', kek: (await passphraseKey(secret, record.kdf)).key };
  }

  // The data key of |record| opened with a passphrase or the recovery key;
  // null when |secret| opens neither.
  async function unlock(record, secret) {
    checkRecord(record);
    if (typeof secret !== 'string' || secret === '') return null;
    const first = await keyFor(record, secret);
    const key = await unwrap(first.kek, first.purpose, record.keyId, record[first.purpose]);
    if (key || first.purpose === 'passphrase') return key;
    // Shaped like a recovery key but not this profile's: a passphrase of
    // that shape is still tried.
    const pass = await passphraseKey(secret, record.kdf);
    return unwrap(pass.key, 'passphrase', record.keyId, record.passphrase);
  }

  // The same data key under a new passphrase (new salt; the limits of this
  // machine). |current| is the passphrase or the recovery key. Resolves the
  // new record, or null when |current| opens nothing. The recovery wrap is
  // kept as it is.
  async function changePassphrase(record, current, next) {
    checkRecord(record);
    if (typeof current !== 'string' || current === '') return null;
    let raw = null;
    try {
      const first = await keyFor(record, current);
      raw = await unwrapRaw(first.kek, first.purpose, record.keyId, record[first.purpose]);
      if (!raw && first.purpose === 'recovery') {
        const pass = await passphraseKey(current, record.kdf);
        raw = await unwrapRaw(pass.key, 'passphrase', record.keyId, record.passphrase);
      }
      if (!raw) return null;
      const pass = await passphraseKey(next, null);
      return { ...record, kdf: pass.kdf, passphrase: await wrap(pass.key, 'passphrase', record.keyId, raw) };
    } finally {
      wipe(raw);
    }
  }

  // ---- Sealed texts --------------------------------------------------------------
  //
  // "vlc1." and the Base64 of nonce ‖ ciphertext ‖ tag. |place| names where
  // the text is stored (the storage key, or the dream record's key), and is
  // authenticated with it, so a sealed text moved to another place, or to
  // another profile, does not open.

  const placeAad = (place) => utf8.encode('velune-record-v1:' + place);

  async function seal(key, place, text) {
    const { nonce, ct } = await encrypt(key, placeAad(place), utf8.encode(text));
    return SEALED + toB64(concat(nonce, ct));
  }

  const isSealed = (text) => typeof text === 'string' && text.startsWith(SEALED);
  const decoder = new TextDecoder('utf-8', { fatal: true });

  // The text sealed at |place|; throws SealError when it does not open.
  async function open(key, place, sealed) {
    if (!isSealed(sealed)) throw new SealError('texto sin cifrar');
    const bytes = fromB64(sealed.slice(SEALED.length));
    const plain = await decrypt(key, placeAad(place), bytes.subarray(0, NONCE_BYTES), bytes.subarray(NONCE_BYTES));
    try {
      return decoder.decode(plain);
    } catch (e) {
      throw new SealError('texto no válido');
    } finally {
      wipe(plain);
    }
  }

  // ---- Encrypted backups --------------------------------------------------------------
  //
  // A JSON file: the format and version, the profile's name, the key record
  // (KDF parameters and salt, both wraps of the data key), a random file id,
  // and the backup document as UTF-8 cut into chunks of 1 MiB, each sealed on
  // its own with its index and whether it is the last one, so a chunk
  // dropped, cut, repeated or moved is found.

  const chunkAad = (fileId, profile, index, last) =>
    utf8.encode(JSON.stringify([FORMAT, FORMAT_VERSION, fileId, profile, index, last]));

  const yieldNow = () => new Promise((r) => setTimeout(r, 0));

  // The file as a list of strings whose concatenation is exactly
  // JSON.stringify(file, null, 2).
  // |pieces|: the plain document as a list of strings (never joined here).
  async function sealBackup(pieces, { record, key, profile, chunkBytes = CHUNK_BYTES }) {
    checkRecord(record);
    const fileId = toB64(randomBytes(ID_BYTES));
    const head = {
      format: FORMAT,
      version: FORMAT_VERSION,
      profile,
      cipher: 'AES-256-GCM',
      kdf: record.kdf,
      keyId: record.keyId,
      keys: { passphrase: record.passphrase, recovery: record.recovery },
      fileId,
      chunkSize: chunkBytes,
    };
    const headText = JSON.stringify(head, null, 2);
    const out = [headText.slice(0, -2) + ',\n  "chunks": [\n'];
    const buffer = new Uint8Array(chunkBytes);
    let filled = 0;
    let index = 0;
    const emit = async (bytes, last) => {
      const { nonce, ct } = await encrypt(key, chunkAad(fileId, profile, index, last), bytes);
      out.push((index ? ',\n' : '') + '    {\n      "nonce": "' + toB64(nonce) + '",\n      "ciphertext": "' + toB64(ct) + '"\n    }');
      index++;
      await yieldNow();
    };
    for await (const piece of pieces) {
      let bytes = utf8.encode(piece);
      while (bytes.length) {
        // A full chunk goes out only once more bytes follow, so the last
        // chunk is never empty unless the whole document is.
        if (filled === chunkBytes) {
          await emit(buffer, false);
          filled = 0;
        }
        const take = Math.min(bytes.length, chunkBytes - filled);
        buffer.set(bytes.subarray(0, take), filled);
        filled += take;
        bytes = bytes.subarray(take);
      }
    }
    await emit(buffer.subarray(0, filled), true);
    wipe(buffer);
    out.push('\n  ]\n}');
    return out;
  }

  // A parsed file of this format, or null when |doc| is not one at all.
  // Throws SealError when it claims the format but cannot be one.
  function envelopeOf(doc) {
    if (!doc || typeof doc !== 'object' || doc.format !== FORMAT) return null;
    if (doc.version !== FORMAT_VERSION || doc.cipher !== 'AES-256-GCM' || typeof doc.profile !== 'string' ||
        typeof doc.fileId !== 'string' || !Array.isArray(doc.chunks) || !doc.chunks.length || !doc.keys) {
      throw new SealError('copia cifrada no válida');
    }
    return {
      profile: doc.profile,
      record: checkRecord({ v: RECORD_VERSION, keyId: doc.keyId, kdf: doc.kdf, passphrase: doc.keys.passphrase, recovery: doc.keys.recovery }),
      doc,
    };
  }

  const isEnvelopeText = (text) => typeof text === 'string' && /^\s*\{\s*"format"\s*:\s*"velune-encrypted-backup"/.test(text);

  // The plain document of an encrypted backup, as one string. |key| is the
  // data key, already opened (unlock() with the file's record). Throws
  // SealError when any chunk fails, is missing or is out of place.
  async function openBackup(envelope, key) {
    const { doc, profile } = envelope;
    const chunks = doc.chunks;
    const text = new TextDecoder('utf-8', { fatal: true });
    const parts = [];
    for (let i = 0; i < chunks.length; i++) {
      const c = chunks[i];
      if (!c || typeof c !== 'object') throw new SealError('copia cifrada incompleta');
      const last = i === chunks.length - 1;
      const plain = await decrypt(key, chunkAad(doc.fileId, profile, i, last), fromB64(c.nonce), fromB64(c.ciphertext));
      try {
        parts.push(text.decode(plain, { stream: !last }));
      } catch (e) {
        throw new SealError('copia cifrada no válida');
      }
      wipe(plain);
      if ((i & 7) === 7) await yieldNow();
    }
    return parts.join('');
  }

  return {
    FORMAT,
    FORMAT_VERSION,
    SealError,
    available: () => !!(subtle() && bridgeCrypto() && typeof bridgeCrypto().deriveKey === 'function'),
    toB64,
    fromB64,
    formatRecoveryKey,
    parseRecoveryKey,
    checkRecord,
    createProtection,
    unlock,
    changePassphrase,
    seal,
    open,
    isSealed,
    sealBackup,
    envelopeOf,
    isEnvelopeText,
    openBackup,
    // automation-only {
    // For the tests of the file format: fixed bytes instead of random ones.
    useRandomSource(fn) { randomBytes = fn || ((n) => crypto.getRandomValues(new Uint8Array(n))); },
    // automation-only }
  };
})();
