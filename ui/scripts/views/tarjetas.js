// A dream as a card, wherever the diary is shown (Today, the diary list, a
// symbol's page), and the plain text of a stored body that cards and
// searches read.

// ---- Plain text of a stored body -------------------------------------------

// Decodes character references without parsing markup: a textarea's
// content is text, so nothing in it becomes an element or runs.
const _entityDecoder = document.createElement('textarea');

// The body's text with all markup removed and character references shown
// as the characters they stand for; a non-breaking space reads as a space.
function bodyText(html) {
  const stripped = String(html || '')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/<(script|style)\b[\s\S]*?<\/\1\s*>/gi, ' ')
    .replace(/<br\s*\/?>|<\/(p|div|h1|h2|li)>/gi, ' ')
    // a tag, with quoted attribute values that may hold ">"
    .replace(/<(?:[^>"']|"[^"]*"|'[^']*')*>/g, '');
  let text = stripped;
  if (text.includes('&')) {
    _entityDecoder.innerHTML = text;
    text = _entityDecoder.value;
  }
  return text.replace(/\u00a0/g, ' ').replace(/\s+/g, ' ').trim();
}

// ---- Entry cards -------------------------------------------------------------

function oniricoBadgesHTML(d) {
  const on = TIPOS_ONIRICOS.filter((o) => d && d[o.key]);
  const kinds = on.length ? on : [TIPOS_ONIRICOS[0]];
  return '<span class="e-onirico-badges">' + kinds.map((o) =>
    '<span class="e-onirico" title="' + esc(o.label) + '" style="color:' + o.fg +
    ';filter:drop-shadow(0 0 5px ' + o.fg + ') drop-shadow(0 0 2px ' + o.fg + ')">' + o.icon + '</span>').join('') +
    '</span>';
}

// A night of another year says which; the nights of this year (on the
// person's own calendar, by the page's clock) need no year.
const _cardDateWithYear = new Intl.DateTimeFormat('es-ES', { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });

function cardDate(iso) {
  const [y, m, d] = String(iso ?? '').split('-').map(Number);
  if (!Number.isInteger(y) || y === new Date(pageClock.now()).getFullYear()) return fmtDate(iso);
  const date = new Date(2000, m - 1, d);
  date.setFullYear(y);
  return Number.isNaN(date.getTime()) ? fmtDate(iso) : _cardDateWithYear.format(date);
}

// The tags a card has no room for, as "+N"; their names on the pointer.
function _moreTagsHTML(cls, hidden) {
  if (!hidden.length) return '';
  return '<span class="chip more ' + cls + '" title="' + esc('También: ' + hidden.join(', ')) + '">+' + hidden.length + '</span>';
}

const _scaleLabel = (scale, value) => scale[Math.min(Math.max(Math.trunc(value), 0), scale.length - 1)];

// A card shows two lines of the text: the start is enough, and a long
// word of megabytes laid out whole, only to be clipped, holds the page for
// minutes.
const EXCERPT_CHARS = 600;

function excerptOf(text) {
  if (text.length <= EXCERPT_CHARS) return text;
  const end = /[\ud800-\udbff]/.test(text[EXCERPT_CHARS - 1]) ? EXCERPT_CHARS - 1 : EXCERPT_CHARS;
  return text.slice(0, end) + '…';
}

function entryHTML(dream) {
  const d = readDream(dream);
  const chips = [];
  const chip = (cls, text) => chips.push('<span class="chip ' + cls + '">' + esc(text) + '</span>');
  // A tag leads to its own page: a button of its own inside the card.
  const tag = (cls, text, kind, name, label) => chips.push('<button type="button" class="chip ' + cls + '" data-tag="' + kind +
    '" data-name="' + esc(name) + '" title="' + esc('Todo sobre «' + label + '»') + '">' + esc(text) + '</button>');
  const element = t5(d.tipo5);
  if (element) {
    tag('c-' + element.key, element.name + (d.polo === 'bloqueo' ? ' · bloqueo' : d.polo === 'pura' ? ' · pura' : ''),
      'tipo5', element.key, element.name);
  }
  if (dreamInConflict(dream)) chip('conflict', 'Editado en dos equipos');
  if (d.astral) chip('astral', 'viaje astral');
  if (d.karmico) chip('karmic', 'kármico');
  if (d.luminoso) chip('lumin', 'luminoso');
  if (d.recurrente) chip('tag', 'recurrente');
  if (d.pesadilla) chip('nightmare', 'pesadilla');
  if (d.lucidez >= 1) chip('lucid', 'lucidez ' + _scaleLabel(LUC, d.lucidez).toLowerCase());
  if (d.claridad >= 3) chip('clar', 'nítido');
  if (d.impacto >= 2) chip('impact', _scaleLabel(IMP, d.impacto).toLowerCase());
  d.personajes.slice(0, 2).forEach((p) => tag('person', p, 'person', p, p));
  chips.push(_moreTagsHTML('person', d.personajes.slice(2)));
  d.syms.slice(0, 3).forEach((s) => tag('sym', s, 'sym', s, s));
  chips.push(_moreTagsHTML('sym', d.syms.slice(3)));

  const body = dreamBody(d);
  const excerpt = body ? excerptOf(bodyText(body)) : '';
  // A link to the dream, since it holds the tags' buttons (a button may hold no other control).
  return '<div class="card entry" role="link" tabindex="0" data-action="openEditor" ' + argsAttr(d.id) + '>' +
    '<div class="e-date"><span>' + esc(cardDate(d.date)) + '</span>' + oniricoBadgesHTML(d) + '</div>' +
    '<h3 class="e-title" data-stored>' + esc(d.title || 'Sin título') + '</h3>' +
    (body ? '<p class="e-excerpt" data-stored>' + esc(excerpt) + '</p>' : '') +
    '<div class="e-meta">' + chips.join('') + '</div>' +
    '</div>';
}

const _FLAME = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" ' +
  'stroke-linejoin="round" aria-hidden="true"><path d="M12 2.5c.6 3 5.5 5.6 5.5 11a5.5 5.5 0 0 1-11 0c0-2.3 1.1-4 ' +
  '2.4-5.1.1 1.9.9 3.1 2.1 3.4-.4-3.4-.2-6.4 1-9.3z"/></svg>';

function emptyHTML(message) {
  return '<div class="empty">' + _FLAME + '<p>' + esc(message) + '</p></div>';
}
