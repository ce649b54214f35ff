// Journals that other apps export: Day One (its JSON, alone or inside the
// zip it makes) and jrnl (its JSON export). Each entry becomes a found
// dream, dated on the person's own calendar, and goes through the same
// preview, duplicate check and one-transaction save as every other import.

// ---- Zip archives ------------------------------------------------------------------

const _ZIP_ENTRIES_MAX = 10000;

// The files of a zip archive, read from its central directory, without
// reading the rest of it: a Day One archive is mostly photos.
async function zipEntries(blob) {
  const tailSize = Math.min(blob.size, 65557); // the end record and its longest comment
  const tail = new DataView(await blob.slice(blob.size - tailSize).arrayBuffer());
  let end = -1;
  for (let i = tailSize - 22; i >= 0; i--) if (tail.getUint32(i, true) === 0x06054b50) { end = i; break; }
  if (end < 0) throw new Error('no es un zip');
  const count = tail.getUint16(end + 10, true);
  const size = tail.getUint32(end + 12, true);
  const offset = tail.getUint32(end + 16, true);
  if (count > _ZIP_ENTRIES_MAX || offset + size > blob.size) throw new Error('zip roto o demasiado grande');
  const dir = new DataView(await blob.slice(offset, offset + size).arrayBuffer());
  const decoder = new TextDecoder();
  const out = [];
  let p = 0;
  for (let k = 0; k < count; k++) {
    if (p + 46 > dir.byteLength || dir.getUint32(p, true) !== 0x02014b50) throw new Error('zip roto');
    const nameLength = dir.getUint16(p + 28, true);
    if (p + 46 + nameLength > dir.byteLength) throw new Error('zip roto');
    out.push({
      name: decoder.decode(new Uint8Array(dir.buffer, dir.byteOffset + p + 46, nameLength)),
      encrypted: (dir.getUint16(p + 8, true) & 1) !== 0,
      method: dir.getUint16(p + 10, true),
      packed: dir.getUint32(p + 20, true),
      unpacked: dir.getUint32(p + 24, true),
      local: dir.getUint32(p + 42, true),
    });
    p += 46 + nameLength + dir.getUint16(p + 30, true) + dir.getUint16(p + 32, true);
  }
  return out;
}

// The bytes of one entry, or null when it is not one Velune can read or
// would come to more than |limit| bytes: a small archive can unpack into a
// huge file, so the stream stops as soon as it passes the limit.
async function zipRead(blob, entry, limit) {
  if (entry.encrypted || entry.unpacked > limit || (entry.method !== 0 && entry.method !== 8)) return null;
  const head = new DataView(await blob.slice(entry.local, entry.local + 30).arrayBuffer());
  if (head.byteLength < 30 || head.getUint32(0, true) !== 0x04034b50) throw new Error('zip roto');
  const start = entry.local + 30 + head.getUint16(26, true) + head.getUint16(28, true);
  const packed = blob.slice(start, start + entry.packed);
  if (entry.method === 0) return entry.packed > limit ? null : new Uint8Array(await packed.arrayBuffer());
  const reader = packed.stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const parts = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) { bytes.set(part, at); at += part.length; }
  return bytes;
}

// ---- The journals --------------------------------------------------------------------

// Which journal |data| (a parsed JSON file) comes from: 'dayone', 'jrnl' or null.
function journalKind(data) {
  if (!data || typeof data !== 'object' || !Array.isArray(data.entries)) return null;
  const first = data.entries.find((e) => e && typeof e === 'object');
  if (!first) return data.metadata && typeof data.metadata === 'object' ? 'dayone' : null;
  if ('creationDate' in first && ('text' in first || 'richText' in first || 'uuid' in first)) return 'dayone';
  if ('date' in first && ('body' in first || 'title' in first)) return 'jrnl';
  return null;
}

// An instant as a night on this computer's calendar, and the instant itself.
function _journalInstant(text) {
  const t = typeof text === 'string' && /^\d{4}-\d\d-\d\dT/.test(text) ? Date.parse(text) : NaN;
  return Number.isFinite(t) ? { date: localISODate(new Date(t)), created: t } : null;
}

const _journalTags = (tags, strip) => (Array.isArray(tags) ? tags : [])
  .filter((t) => typeof t === 'string')
  .map((t) => (strip ? t.replace(/^[@#]+(?=\S)/, '') : t).trim())
  .filter(Boolean);

// Day One: an entry's text is Markdown whose first heading, when it opens
// the text, is the title; its moment is an instant, dated where the person
// lives. Photos stay behind, and the preview says so.
function _journalDayOne(where, data, plan) {
  let photos = 0;
  for (const [k, e] of data.entries.entries()) {
    if (!e || typeof e !== 'object') continue;
    const at = _journalInstant(e.creationDate);
    let text = typeof e.text === 'string' ? e.text.replace(/\r\n?/g, '\n') : '';
    // Day One's own links to a photo of the entry: the photo is not carried.
    text = text.replace(/!\[[^\]]*\]\(dayone-moment:\/\/[^)]*\)\n?/g, () => { photos++; return ''; });
    let title = '';
    const heading = carryLeadingHeading(text);
    if (heading) { title = heading.text; text = heading.rest; }
    const place = where + ', ' + (at ? fmtLongDate(at.date) : 'entrada ' + (k + 1));
    const fields = { symbols: _journalTags(e.tags, false) };
    carryFound(plan, place, { date: at && at.date, title, markdown: text, fields, undated: 'row',
      badDate: e.creationDate && !at ? String(e.creationDate) : null });
    if (at) plan.found[plan.found.length - 1].created = at.created;
    if (Array.isArray(e.photos)) photos += e.photos.length;
  }
  if (photos) plan.notes.push(where + ': ' + (photos === 1 ? 'la foto de Day One no se importa' : 'las fotos de Day One no se importan') + '; solo el texto.');
}

// jrnl: a date and a time of the person's own day, a title, a body of
// plain text and tags written with their "@".
function _journalJrnl(where, data, plan) {
  for (const [k, e] of data.entries.entries()) {
    if (!e || typeof e !== 'object') continue;
    const raw = typeof e.date === 'string' ? e.date.trim() : '';
    const date = /^\d{4}-\d\d-\d\d$/.test(raw) ? parseLooseDate(raw) : null;
    const place = where + ', ' + (date ? fmtLongDate(date) : 'entrada ' + (k + 1));
    const body = typeof e.body === 'string' ? e.body.replace(/\r\n?/g, '\n') : '';
    const markdown = plainTextMarkdown(body); // plain text: each character stays what it is
    carryFound(plan, place, { date, title: typeof e.title === 'string' ? e.title : '', markdown,
      fields: { symbols: _journalTags(e.tags, true) }, undated: 'row', badDate: raw && !date ? raw : null });
    const time = typeof e.time === 'string' && /^(\d\d):(\d\d)$/.exec(e.time.trim());
    if (date && time) {
      const [y, m, d] = date.split('-').map(Number);
      plan.found[plan.found.length - 1].created = new Date(y, m - 1, d, Number(time[1]), Number(time[2])).getTime();
    }
  }
}

// A parsed JSON file, if it is a journal Velune knows: true once its
// entries are among the found dreams.
function carryFromJournal(where, data, plan) {
  const kind = journalKind(data);
  if (kind === 'dayone') _journalDayOne(where, data, plan);
  else if (kind === 'jrnl') _journalJrnl(where, data, plan);
  else return false;
  return true;
}

// A Day One zip: every journal file in it (one per journal), each read
// within the limit of one file.
async function carryFromZip(file, plan, limit) {
  const where = carryWhere(file.name);
  let entries;
  try {
    entries = await zipEntries(file);
  } catch (e) {
    plan.skipped.push(where + ' no es un archivo zip que se pueda leer.');
    return;
  }
  const journals = entries.filter((e) => /\.json$/i.test(e.name) && !/(^|\/)(__MACOSX|\.)/.test(e.name));
  let read = 0;
  for (const entry of journals) {
    const inner = where + ' (' + entry.name + ')';
    let bytes;
    try {
      bytes = await zipRead(file, entry, limit);
    } catch (e) {
      bytes = undefined;
    }
    if (bytes === null) { plan.skipped.push(inner + ' es demasiado grande o está cifrado.'); continue; }
    if (bytes === undefined) { plan.skipped.push(inner + ' no se pudo leer.'); continue; }
    let data;
    try {
      data = JSON.parse(decodeFileText(bytes).text);
    } catch (e) {
      plan.skipped.push(inner + ' no es un JSON válido.');
      continue;
    }
    if (carryFromJournal(inner, data, plan)) read++;
  }
  if (!read && !plan.skipped.some((s) => s.startsWith(where))) plan.skipped.push(where + ' no contiene ningún diario de Day One.');
}
