// The page's bridge object, window.__VELUNE__. Not a page script (the
// index page must not list it): the host installs it in the page's own
// world at document start, before any script of the page runs, and it
// cannot reach the host by itself; it hands each call to the bridge's own
// world. Kept free of page globals: it runs before the page defines
// anything.
//
// Every operation named in call('...') is one of the host's list in
// host/core/bridge.cpp, and every one there is called here: the host tests
// check both.
(() => {
  'use strict';
  if (location.protocol !== 'velune:') return;

  // Each call goes to the bridge world as one event holding its number and
  // the JSON message; the answer comes back the same way. A piece of a long
  // file follows its message after a NUL, as it is: escaping it as JSON,
  // and parsing it again, would cost more than all the rest of its way.
  const pending = new Map();
  let next = 0;
  const call = (op, args, text) => new Promise((resolve, reject) => {
    const id = ++next;
    pending.set(id, [resolve, reject]);
    const message = id + ':' + JSON.stringify({ op, args });
    document.dispatchEvent(new CustomEvent('velune:call', { detail: text === undefined ? message : message + '\u0000' + text }));
  });
  // "<id>:<kind>:<rest>": kind "j" a JSON result, "s" a text result as it
  // is (a piece of a long file is never encoded twice), "e" an error:
  // "<CODE>\u001f<text>", the code a stable name the page can act on (an
  // errno name such as ENOSPC, or OUTSIDE_SCOPE, TOO_LARGE, ...), the text
  // for the log. An error without one has the code FAILED.
  const failure = (rest) => {
    const m = /^([A-Z][A-Z0-9_]*)\u001f/.exec(rest);
    const error = new Error(m ? rest.slice(m[0].length) : rest);
    error.code = m ? m[1] : 'FAILED';
    return error;
  };
  document.addEventListener('velune:reply', (ev) => {
    const detail = ev.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    const id = Number(detail.slice(0, colon));
    const waiting = pending.get(id);
    if (colon < 1 || !waiting) return;
    const kind = detail.slice(colon + 1, colon + 3);
    const rest = detail.slice(colon + 3);
    let value;
    if (kind === 'j:') {
      try { value = JSON.parse(rest); } catch (e) { return; }
    } else if (kind === 's:') {
      value = rest;
    } else if (kind !== 'e:') {
      return;
    }
    pending.delete(id);
    if (kind === 'e:') waiting[1](failure(rest));
    else waiting[0](value);
  });

  const options = (o) => (o && typeof o === 'object' ? o : {});

  // A whole diary would hold the page for as long as it takes to turn it
  // into one message; a long text goes in pieces instead, one at a time,
  // and the page runs between them. The host writes each piece as it comes
  // and puts the file in place only when the last one is in, as it does a
  // short one. The text may also come as a list of strings, so that a
  // caller never has to join a long one, or as an async iterable of
  // strings, made as they are sent.
  // Half a million characters: at most 1 MiB in the engine even when the
  // text needs two bytes a character. Twice that costs the page four times
  // as long to send once the page holds a large diary (19 against 4 ms,
  // measured at 100,000 dreams), all of it on its main thread.
  const PIECE = 512 * 1024;
  // Pieces are sent without waiting for each answer: the host takes them in
  // the order sent, and a few on their way keep it busy while the next one
  // is made.
  const IN_FLIGHT = 8;
  const writeText = async (path, text, o) => {
    const streamed = text && typeof text === 'object' && typeof text[Symbol.asyncIterator] === 'function';
    let parts = null;
    if (!streamed) {
      parts = Array.isArray(text) ? text.map(String) : [String(text)];
      let length = 0;
      for (const part of parts) length += part.length;
      if (length <= PIECE) return call('fs.writeTextFile', [path, parts.join(''), o]);
    }
    const id = await call('fs.writeTextFile.begin', [path, o]);
    const sent = [];
    try {
      let held = [], size = 0;
      const send = async (last) => {
        let piece = held.join('');
        held = [];
        size = 0;
        // Never between the two halves of one character: a leading half
        // waits for the next piece.
        const code = piece.charCodeAt(piece.length - 1);
        if (!last && code >= 0xD800 && code <= 0xDBFF) {
          held.push(piece.slice(-1));
          size = 1;
          piece = piece.slice(0, -1);
        }
        const answer = call('fs.writeTextFile.append', [id], piece);
        answer.catch(() => {});
        sent.push(answer);
        if (sent.length >= IN_FLIGHT) await sent.shift();
      };
      const take = async (part) => {
        for (let i = 0; i < part.length;) {
          const end = Math.min(i + PIECE - size, part.length);
          const bit = i === 0 && end === part.length ? part : part.slice(i, end);
          held.push(bit);
          size += bit.length;
          i = end;
          if (size >= PIECE) await send(false);
        }
      };
      if (streamed) {
        for await (const part of text) await take(String(part));
      } else {
        for (const part of parts) await take(part);
      }
      if (size) await send(true);
      while (sent.length) await sent.shift();
    } catch (e) {
      call('fs.writeTextFile.abort', [id]).catch(() => {});
      throw e;
    }
    return call('fs.writeTextFile.finish', [id]);
  };

  // A long file comes back in pieces too, one at a time, and is joined
  // here only when the last one is in.
  const readText = async (path, o) => {
    const id = await call('fs.readTextFile.begin', [path, o]);
    const pieces = [];
    try {
      for (;;) {
        const piece = await call('fs.readTextFile.next', [id]);
        if (piece === null) break;
        pieces.push(piece);
      }
    } catch (e) {
      call('fs.readTextFile.abort', [id]).catch(() => {});
      throw e;
    }
    return pieces.join('');
  };

  const BaseDirectory = Object.freeze({ Document: 'Document' });
  const fs = Object.freeze({
    BaseDirectory,
    exists: (path, o) => call('fs.exists', [String(path), options(o)]),
    mkdir: (path, o) => call('fs.mkdir', [String(path), options(o)]),
    writeTextFile: (path, text, o) => writeText(String(path), text, options(o)),
    readDir: (path, o) => call('fs.readDir', [String(path), options(o)]),
    readTextFile: (path, o) => readText(String(path), options(o)),
    remove: (path, o) => call('fs.remove', [String(path), options(o)]),
    copyFile: (from, to, o) => call('fs.copyFile', [String(from), String(to), options(o)]),
    syncData: () => call('fs.syncData', []),
  });
  const dialog = Object.freeze({
    save: (o) => call('dialog.save', [options(o)]),
    pickFolder: (o) => call('dialog.pickFolder', [options(o)]),
  });
  const crypto = Object.freeze({
    deriveKey: (passphrase, o) => call('crypto.deriveKey', [String(passphrase), options(o)]),
  });
  const print = Object.freeze({
    toPdf: (path) => call('print.toPdf', [String(path)]),
  });
  const media = Object.freeze({
    allow: (url) => call('media.allow', [String(url)]),
  });
  // The folder a profile syncs through: its files are reached with fs, with
  // absolute paths; the host watches it and answers changes() when it moves.
  const sync = Object.freeze({
    setFolder: (profile, folder) => call('sync.setFolder', [String(profile), folder === null || folder === undefined ? null : String(folder)]),
    folder: (profile) => call('sync.folder', [String(profile)]),
    changes: (since) => call('sync.changes', [Math.max(0, Math.floor(Number(since) || 0))]),
  });
  const syncthing = Object.freeze({
    status: (folder) => call('syncthing.status', [String(folder)]),
    addFolder: (folder, id, label) => call('syncthing.addFolder', [String(folder), String(id), String(label)]),
    share: (folder, device, name) => call('syncthing.share', [String(folder), String(device), String(name)]),
  });
  const appWindow = Object.freeze({
    setBackground: (colour) => call('window.setBackground', [String(colour)]),
  });
  const opener = Object.freeze({
    openUrl: (url) => call('opener.openUrl', [String(url)]),
  });
  const updater = Object.freeze({
    check: () => call('updater.check', []),
    download: () => call('updater.download', []),
    install: () => call('updater.install', []),
    downloadAndInstall: () => call('updater.downloadAndInstall', []),
  });
  Object.defineProperty(window, '__VELUNE__', {
    value: Object.freeze({ crypto, dialog, fs, media, opener, print, sync, syncthing, updater, window: appWindow }),
    enumerable: false, configurable: false, writable: false,
  });
})();
