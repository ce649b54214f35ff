// The book of a period: a PDF to print, with a cover, a table of contents by
// month, and each dream with its date, title, tags and text. The page lays
// the book out itself, in pages of a fixed size, because the print engine
// draws no page numbers of its own: every page box carries its number, and
// the contents name the page on which each month begins.

// One page, in CSS pixels. WebKit lays a printed document out at a width
// of its own (about 714 to 744 pixels on A4, depending on the margins) and
// scales it to the sheet; a box narrower than that, in the proportions of
// the sheet, always fits on one sheet whatever the margins.
const BOOK_PAGE = { width: 680, height: 961, top: 62, side: 72, bottom: 80 };
// Kept free at the foot of every page, in case printing measures a line a
// hair taller than the screen did.
const BOOK_SLACK = 10;
const BOOK_CONTENT = BOOK_PAGE.height - BOOK_PAGE.top - BOOK_PAGE.bottom - BOOK_SLACK;

const _bookDayFormat = new Intl.DateTimeFormat('es-ES', { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
const _bookMonthFormat = new Intl.DateTimeFormat('es-ES', { month: 'long', year: 'numeric' });

const _bookCap = (s) => s.charAt(0).toLocaleUpperCase('es-ES') + s.slice(1);
const _bookDayOf = (iso) => { const [y, m, d] = iso.split('-').map(Number); return new Date(y, m - 1, d); };

function _bookEl(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Every face the book uses, loaded before anything is measured.
function _bookFonts() {
  const faces = ['400 15px Spectral', 'italic 400 15px Spectral', '500 15px Spectral', '600 20px "Cormorant Garamond"',
    '500 20px "Cormorant Garamond"', 'italic 500 20px "Cormorant Garamond"', '500 11px Inter', '600 11px Inter'];
  return Promise.all(faces.map((f) => document.fonts.load(f, 'aáÁñÑ').catch(() => null)));
}

function removeBook() {
  document.documentElement.classList.remove('bk-printing');
  for (const id of ['book-print', 'book-measure']) {
    const old = document.getElementById(id);
    if (old) old.remove();
  }
}

// ---- The dream as blocks -------------------------------------------------------------

// Each dream becomes a header (date, title, tags) and its body's blocks,
// each in a wrapper that holds its own margins, so that the heights of
// stacked wrappers simply add up.
function _bookDreamHeader(d) {
  const head = _bookEl('div', 'bk-blk bk-head');
  head.append(_bookEl('div', 'bk-date', _bookDayFormat.format(_bookDayOf(d.date))));
  head.append(_bookEl('h2', 'bk-title' + (d.title ? '' : ' bk-untitled'), d.title || 'Sin título'));
  const kinds = [
    ...TIPOS_ONIRICOS.filter((o) => d[o.key] === true).map((o) => o.label),
    ...NATURALEZAS.filter((n) => d[n.key] === true).map((n) => n.label),
  ];
  const mix = Array.isArray(d.tipo5mix) && d.tipo5mix.length ? d.tipo5mix : d.tipo5 ? [d.tipo5] : [];
  mix.forEach((k, i) => {
    const t = t5(k);
    if (!t) return;
    const polo = mix.length === 1 && i === 0 && (d.polo === 'pura' || d.polo === 'bloqueo') ? (d.polo === 'pura' ? ' (cualidad pura)' : ' (bloqueo kármico)') : '';
    kinds.push(t.name + polo);
  });
  if (d.claridad >= 1 && d.claridad <= 3) kinds.push('claridad ' + CLAR[d.claridad].toLowerCase());
  if (d.impacto >= 1 && d.impacto <= 3) kinds.push('impacto ' + IMP[d.impacto].toLowerCase());
  if (d.lucidez >= 1 && d.lucidez <= 3) kinds.push('lucidez ' + LUC[d.lucidez].toLowerCase());
  if (kinds.length) head.append(_bookEl('div', 'bk-tags', kinds.join(' · ')));
  const named = [];
  if (Array.isArray(d.syms) && d.syms.length) named.push('Símbolos: ' + d.syms.join(', '));
  if (Array.isArray(d.personajes) && d.personajes.length) named.push('Personajes: ' + d.personajes.join(', '));
  if (named.length) head.append(_bookEl('div', 'bk-tags bk-names', named.join(' · ')));
  return head;
}

const _BOOK_INLINE_TOP = /^(B|STRONG|I|EM|U|S|STRIKE|DEL|SPAN|FONT|A|SUB|SUP|SMALL|BIG|MARK|CODE|IMG|BR|CITE|Q|ABBR|TIME|INS|KBD|VAR|DFN)$/;

function _bookDreamBlocks(d) {
  const tpl = document.createElement('template');
  if (window.DOMPurify) tpl.innerHTML = sanitizeBody(dreamBody(d));
  else String(bodyText(dreamBody(d))).split(/\n+/).forEach((t) => { const p = document.createElement('p'); p.textContent = t; tpl.content.append(p); });
  const blocks = [];
  let line = null;
  for (const node of [...tpl.content.childNodes]) {
    const inline = node.nodeType === 3 || (node.nodeType === 1 && _BOOK_INLINE_TOP.test(node.tagName));
    if (inline) {
      if (node.nodeType === 3 && !node.data.trim() && !line) continue;
      if (!line) { line = _bookEl('div', 'bk-blk bk-body'); blocks.push(line); }
      line.append(node);
      continue;
    }
    line = null;
    if (node.nodeType !== 1) continue;
    const wrap = _bookEl('div', 'bk-blk bk-body');
    wrap.append(node);
    blocks.push(wrap);
  }
  return blocks;
}

const _bookBlank = (wrap) => !wrap.textContent.trim() && !wrap.querySelector('img');

// ---- Splitting a block that does not fit -----------------------------------------------

function _bookHeight(measure, node) {
  measure.append(node);
  const h = node.getBoundingClientRect().height;
  node.remove();
  return h;
}

// A list or quote splits between its items; anything else between words.
// Returns { head, headHeight, tail } with a head that fits in |room|, or
// null when not even a line does.
function _bookSplitBlock(wrap, room, measure) {
  const only = wrap.childNodes.length === 1 && wrap.firstChild.nodeType === 1 ? wrap.firstChild : null;
  if (only && /^(UL|OL|BLOCKQUOTE|DIV)$/.test(only.tagName) && only.children.length > 1 && only.children.length === only.childNodes.length) {
    const kids = [...only.children];
    const part = (from, to) => {
      const shell = only.cloneNode(false);
      if (only.tagName === 'OL' && from > 0) {
        const start = Number.parseInt(only.getAttribute('start'), 10);
        shell.setAttribute('start', String((Number.isFinite(start) ? start : 1) + from));
      }
      for (const k of kids.slice(from, to)) shell.append(k.cloneNode(true));
      const w = wrap.cloneNode(false);
      w.append(shell);
      return w;
    };
    let lo = 0;
    let hi = kids.length - 1;
    let best = null;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      const head = part(0, mid);
      const h = _bookHeight(measure, head);
      if (h <= room) { lo = mid; best = { head, headHeight: h }; } else hi = mid - 1;
    }
    if (best) return { ...best, tail: part(lo, kids.length) };
    // Not even the first item: it splits between words below.
  }
  const ends = [];
  const walker = document.createTreeWalker(wrap, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    const re = /\s+(?=\S)/g;
    let m;
    while ((m = re.exec(t.data))) ends.push([t, m.index + m[0].length]);
  }
  const cut = ([node, offset], which) => {
    const r = document.createRange();
    if (which === 'head') { r.setStart(wrap, 0); r.setEnd(node, offset); } else { r.setStart(node, offset); r.setEnd(wrap, wrap.childNodes.length); }
    const w = wrap.cloneNode(false);
    w.append(r.cloneContents());
    return w;
  };
  let lo = -1;
  let hi = ends.length - 1;
  let best = null;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    const head = cut(ends[mid], 'head');
    const h = _bookHeight(measure, head);
    if (h <= room) { lo = mid; best = { head, headHeight: h }; } else hi = mid - 1;
  }
  return best ? { ...best, tail: cut(ends[lo], 'tail') } : null;
}

// ---- Laying the book out ---------------------------------------------------------------

// Lays out the book of |list| (dreams in the order of their nights) in a
// print-only container. Resolves { root, pages, months } once every page
// box is in the document. |progress| hears the share done, 0 to 1.
//
// Blocks are measured, a few dreams at a time, in a column as wide as a
// page's text; the page boxes themselves are never laid out on screen
// (printing lays the document out again anyway), so a long book costs the
// page no more than its measuring.
async function layoutBook(list, info, progress) {
  await _bookFonts();
  removeBook();
  const { root, measure } = _bookContainers();
  let until = performance.now() + 8;
  const breathe = async () => {
    if (performance.now() < until) return;
    await new Promise((r) => setTimeout(r, 0));
    until = performance.now() + 8;
  };
  const months = _bookMonths(list);
  const pages = await _bookFlow(months, measure, (done) => progress && progress(0.8 * done / list.length), breathe);
  const toc = _bookContents(months, measure);
  // Pages are numbered from the cover; the contents follow it.
  const firstContent = 1 + toc.length + 1;
  months.forEach((m, k) => {
    m.page = firstContent + m.first;
    toc.rows[k].querySelector('.bk-toc-page').textContent = String(m.page);
  });
  root.append(_bookPage(1, 'cover', [_bookCover(list, info)]));
  toc.forEach((items, k) => root.append(_bookPage(2 + k, 'toc', items)));
  for (let k = 0; k < pages.length; k++) {
    const p = pages[k];
    const opensMonth = p.items[0] && p.items[0].classList.contains('bk-month');
    root.append(_bookPage(firstContent + k, 'text', p.items, opensMonth ? '' : p.month.label));
    if (progress && (k & 31) === 31) progress(0.8 + 0.2 * k / pages.length);
    await breathe();
  }
  measure.remove();
  if (progress) progress(1);
  return { root, pages: firstContent - 1 + pages.length, months: months.map((m) => ({ label: m.label, page: m.page, count: m.dreams.length })) };
}

// The print-only container of the book, and the column its blocks are
// measured in.
function _bookContainers() {
  const root = _bookEl('div', 'bk');
  root.id = 'book-print';
  root.setAttribute('aria-hidden', 'true');
  // The dreams' own text: nothing in it is a control.
  root.setAttribute('data-stored', '');
  document.body.append(root);
  const measure = _bookEl('div', 'bk bk-measure');
  measure.id = 'book-measure';
  measure.setAttribute('aria-hidden', 'true');
  document.body.append(measure);
  return { root, measure };
}

// The dreams by month, in order.
function _bookMonths(list) {
  const months = [];
  for (const d of list) {
    const key = String(d.date).slice(0, 7);
    if (!months.length || months[months.length - 1].key !== key) {
      months.push({ key, label: _bookCap(_bookMonthFormat.format(_bookDayOf(key + '-01'))), dreams: [] });
    }
    months[months.length - 1].dreams.push(d);
  }
  return months;
}

// The content pages: lists of blocks, numbered later. Each month opens a
// page (its first page is kept as month.first); |done| hears how many
// dreams are placed.
async function _bookFlow(months, measure, done, breathe) {
  const flow = { pages: [], page: null, used: 0 };
  flow.line = _bookHeight(measure, (() => { const w = _bookEl('div', 'bk-blk bk-body'); w.append(_bookEl('p', '', 'x')); return w; })());
  let placed = 0;
  for (const month of months) {
    _bookNewPage(flow, month);
    month.first = flow.pages.length - 1;
    const opener = _bookEl('div', 'bk-blk bk-month');
    opener.append(_bookEl('h1', 'bk-month-title', month.label));
    opener.append(_bookEl('div', 'bk-month-count', plural(month.dreams.length, 'sueño', 'sueños')));
    _bookPut(flow, opener, _bookHeight(measure, opener));
    for (let b = 0; b < month.dreams.length;) {
      // One layout measures a batch: as many dreams as a few milliseconds
      // of building allow.
      const batch = [];
      const started = performance.now();
      while (b < month.dreams.length && (batch.length < 2 || (batch.length < 16 && performance.now() - started < 3))) {
        const d = month.dreams[b++];
        batch.push([_bookDreamHeader(d), ..._bookDreamBlocks(d)]);
      }
      for (const parts of batch) measure.append(...parts);
      const images = [...measure.querySelectorAll('img')].map((img) => (img.decode ? img.decode().catch(() => {}) : null));
      if (images.length) await Promise.all(images);
      const heights = batch.map((parts) => parts.map((p) => p.getBoundingClientRect().height));
      measure.replaceChildren();
      batch.forEach((parts, n) => _bookPlaceDream(flow, month, parts, heights[n], measure));
      placed += batch.length;
      done(placed);
      await breathe();
    }
  }
  return flow.pages;
}

function _bookNewPage(flow, month) {
  flow.page = { month, items: [] };
  flow.pages.push(flow.page);
  flow.used = 0;
}

function _bookPut(flow, el, h) {
  flow.page.items.push(el);
  flow.used += h;
}

// One dream's blocks (its header first, |hs| their heights) onto the pages:
// a block that does not fit is split at a line, or starts a page.
function _bookPlaceDream(flow, month, parts, hs, measure) {
  // A title never stands alone at the foot of a page.
  const withNext = parts.length > 1 ? Math.min(hs[1], 2 * flow.line) : 0;
  const onlyOpener = flow.page.items.length === 1 && flow.page.items[0].classList.contains('bk-month');
  if (flow.used + hs[0] + withNext > BOOK_CONTENT && flow.used > 0 && !onlyOpener) _bookNewPage(flow, month);
  _bookPut(flow, parts[0], hs[0]);
  for (let k = 1; k < parts.length; k++) {
    let blk = parts[k];
    let h = hs[k];
    while (blk) {
      if (_bookBlank(blk) && flow.used === 0) break;
      if (flow.used + h <= BOOK_CONTENT) { _bookPut(flow, blk, h); break; }
      const split = _bookSplitBlock(blk, BOOK_CONTENT - flow.used, measure);
      if (split) {
        _bookPut(flow, split.head, split.headHeight);
        blk = split.tail;
        h = _bookHeight(measure, blk);
        _bookNewPage(flow, month);
      } else if (flow.used === 0) {
        // Taller than a page and not splittable (a picture): alone.
        _bookPut(flow, blk, h);
        break;
      } else {
        _bookNewPage(flow, month);
      }
    }
  }
}

// The contents: one row per month, as many pages as they need. A list of
// pages (each a list of blocks), with |rows| the months' rows in order.
function _bookContents(months, measure) {
  const toc = [];
  const tocTitle = _bookEl('div', 'bk-blk bk-toc-head');
  tocTitle.append(_bookEl('h1', 'bk-toc-title', 'Índice'));
  const rows = months.map((m) => {
    const row = _bookEl('div', 'bk-blk bk-toc-row');
    row.append(_bookEl('span', 'bk-toc-label', m.label));
    row.append(_bookEl('span', 'bk-toc-count', plural(m.dreams.length, 'sueño', 'sueños')));
    row.append(_bookEl('span', 'bk-toc-dots'));
    row.append(_bookEl('span', 'bk-toc-page'));
    return row;
  });
  measure.append(tocTitle, ...rows);
  const tocHeights = [tocTitle, ...rows].map((r) => r.getBoundingClientRect().height);
  measure.replaceChildren();
  let tocPage = [tocTitle];
  let tocUsed = tocHeights[0];
  toc.push(tocPage);
  rows.forEach((row, k) => {
    if (tocUsed + tocHeights[k + 1] > BOOK_CONTENT) { tocPage = []; toc.push(tocPage); tocUsed = 0; }
    tocPage.push(row);
    tocUsed += tocHeights[k + 1];
  });
  toc.rows = rows;
  return toc;
}

// A page box: its number at the foot (not on the cover), the running
// title of its month at the head.
function _bookPage(number, kind, items, running) {
  const p = _bookEl('div', 'bk-page bk-page-' + kind);
  if (number === 1) p.classList.add('bk-first');
  if (running) p.append(_bookEl('div', 'bk-run', running));
  const content = _bookEl('div', 'bk-content');
  content.append(...items);
  p.append(content);
  if (number > 1) p.append(_bookEl('div', 'bk-foot', String(number)));
  p.dataset.page = String(number);
  return p;
}

function _bookCover(list, info) {
  const cover = _bookEl('div', 'bk-cover');
  cover.append(_bookEl('div', 'bk-cover-mark', '☾'));
  cover.append(_bookEl('h1', 'bk-cover-title', 'Libro de sueños'));
  cover.append(_bookEl('div', 'bk-cover-name', info.profileLabel));
  cover.append(_bookEl('div', 'bk-cover-dates', _bookRange(info.from, info.to)));
  cover.append(_bookEl('div', 'bk-cover-count', plural(list.length, 'sueño', 'sueños')));
  return cover;
}

// "del 1 de enero al 31 de diciembre de 2024", or with both years when
// they differ.
function _bookRange(from, to) {
  const long = new Intl.DateTimeFormat('es-ES', { day: 'numeric', month: 'long', year: 'numeric' });
  const short = new Intl.DateTimeFormat('es-ES', { day: 'numeric', month: 'long' });
  if (from === to) return long.format(_bookDayOf(from));
  const sameYear = from.slice(0, 4) === to.slice(0, 4);
  return 'del ' + (sameYear ? short : long).format(_bookDayOf(from)) + ' al ' + long.format(_bookDayOf(to));
}

// ---- Making the PDF ---------------------------------------------------------------------

const _bookProfileLabelOf = (name) => (name === 'default' ? 'Principal' : name);
const _bookValidDay = (s) => typeof s === 'string' && CARRY_ISO_DAY.test(s) && carryIsoDay(+s.slice(0, 4), +s.slice(5, 7), +s.slice(8, 10)) === s;

// Makes the book of the nights from |from| to |to| (AAAA-MM-DD, both
// included) and writes it as a PDF where the save dialog says. Resolves
// the number of pages written; 0 when nothing was written.
async function exportBook(from, to) {
  // What it says belongs to the profile it was made from, whatever is shown by then.
  const owner = activeProfile;
  const say = (text) => carrySay(text, 'carry-stat', owner);
  if (!_bookValidDay(from) || !_bookValidDay(to)) { say('Elige las dos fechas del libro.'); return 0; }
  if (from > to) { say('La fecha «Desde» es posterior a «Hasta».'); return 0; }
  if (carryBusy) { say('Espera a que termine ' + carryBusy + '.'); return 0; }
  carryBusy = 'el libro';
  try {
    await whenWhole();
    const list = carryByNight(dreams.filter((d) => typeof d.date === 'string' && d.date >= from && d.date <= to));
    if (!list.length) {
      say('No hay sueños ' + _bookRange(from, to).replace(/^(?!del )/, 'del ') + '.');
      return 0;
    }
    const b = carryBridge();
    const native = b && b.dialog && b.print && typeof b.print.toPdf === 'function';
    let path = null;
    if (native) {
      const stem = activeProfile === 'default' ? 'umbral' : activeProfile;
      path = await b.dialog.save({ defaultPath: 'Libro de sueños ' + stem + ' ' + from + ' a ' + to + '.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
      if (path === null || path === undefined) { say(''); return 0; }
    }
    say('Componiendo el libro…');
    let book;
    try {
      book = await layoutBook(list, { profileLabel: _bookProfileLabelOf(activeProfile), from, to },
        (share) => say('Componiendo el libro… ' + Math.round(share * 100) + ' %'));
    } catch (e) {
      console.warn('Libro de sueños:', e);
      removeBook();
      say('No se pudo componer el libro; no se ha escrito nada.');
      return 0;
    }
    // While it prints, the book is all the document shows.
    document.documentElement.classList.add('bk-printing');
    if (!native) {
      // In a browser the print dialog saves the PDF; the book goes once it closes.
      window.addEventListener('afterprint', removeBook, { once: true });
      say('Elige «Guardar como PDF» en el cuadro de impresión.');
      window.print();
      return book.pages;
    }
    say('Escribiendo el PDF…');
    try {
      await b.print.toPdf(path);
    } catch (e) {
      console.warn('Libro de sueños:', e);
      say('No se pudo escribir el PDF del libro. Prueba en otra carpeta.');
      return 0;
    } finally {
      removeBook();
    }
    say('Libro guardado: ' + plural(book.pages, 'página', 'páginas') + ', ' + plural(list.length, 'sueño', 'sueños') + '.');
    return book.pages;
  } finally {
    carryBusy = null;
  }
}

function exportBookFromForm() {
  return exportBook(document.getElementById('book-from').value, document.getElementById('book-to').value);
}

// The period offered: the whole diary, or its last twelve months when it is
// longer. Offered again for each profile until the person picks dates.
async function offerBookPeriod() {
  await whenWhole();
  const from = document.getElementById('book-from');
  const to = document.getElementById('book-to');
  if (!from || !to) return;
  const today = todayISO();
  const [y, m, d] = today.split('-').map(Number);
  const yearAgo = localISODate(new Date(y - 1, m - 1, d + 1));
  let first = today;
  for (const dream of dreams) if (_bookValidDay(dream.date) && dream.date < first) first = dream.date;
  for (const [field, value] of [[from, first > yearAgo ? first : yearAgo], [to, today]]) {
    if (field.value && field.value !== field.dataset.offered) continue; // the person's own choice
    field.value = value;
    field.dataset.offered = value;
  }
}
