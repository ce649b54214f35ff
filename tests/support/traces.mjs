// Words found on disk: a scan of every file below some folders for words
// that must not be readable there.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

// Every regular file below |dir|.
export function filesBelow(dir) {
  const out = [];
  const walk = (d) => {
    let entries = [];
    try { entries = readdirSync(d, { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) out.push(p);
    }
  };
  walk(dir);
  return out;
}

// Where any of |words| lies in the bytes of a file below |dirs|, as UTF-8
// (also Latin-1 for these ASCII words) or UTF-16 (how the engine may keep a
// string): [file, word] pairs.
export function tracesOf(words, dirs) {
  const hits = [];
  for (const dir of dirs) {
    for (const file of filesBelow(dir)) {
      let bytes;
      try { bytes = readFileSync(file); } catch { continue; }
      for (const w of words) {
        if (bytes.includes(Buffer.from(w, 'utf8')) || bytes.includes(Buffer.from(w, 'utf16le'))) hits.push([file.slice(dir.length), w]);
      }
    }
  }
  return hits;
}
