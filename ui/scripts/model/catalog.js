// The libraries by name: an element by its key, a symbol or a person by
// name in any letter case.

function t5(key) {
  return TIPOS5.find((t) => t.key === key);
}

function _sameName(a, b) {
  return String(a ?? '').toLowerCase() === String(b ?? '').toLowerCase();
}

function findSym(name) {
  return symbols.find((s) => _sameName(s.name, name));
}

function findPerson(name) {
  return people.find((p) => _sameName(p.name, name));
}

// Adds a symbol, or gives an existing one (any letter case) a new note. The
// caller stores the library.
function upsertSymbol(name, note, source) {
  const n = String(name ?? '').trim();
  if (!n) return;
  const existing = findSym(n);
  if (existing) {
    if (note) existing.evoc = note;
    return;
  }
  symbols.push({ name: n, evoc: note || '', source: source || 'custom' });
}
