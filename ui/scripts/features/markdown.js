// Dreams as plain text: the stored markup to Markdown and back, and the
// YAML front matter that carries the rest of a dream. Pure functions; the
// export and import flows live in carry.js.

// ---- Markup → Markdown -------------------------------------------------------
//
// Paragraphs, line breaks, bold, italic, struck text, headings, lists and
// quotes keep their form; everything else becomes its plain text. The text
// itself is escaped, so that a "*" or a "# " the dreamer typed comes back as
// typed, not as formatting.

const _MD_BLOCKS = new Set(['P', 'DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'BLOCKQUOTE', 'PRE',
  'TABLE', 'THEAD', 'TBODY', 'TFOOT', 'TR', 'HR', 'SECTION', 'ARTICLE', 'HEADER', 'FOOTER', 'ASIDE', 'NAV',
  'ADDRESS', 'CENTER', 'FIGURE', 'FIGCAPTION', 'DL', 'DT', 'DD', 'DETAILS', 'SUMMARY', 'MAIN']);
const _MD_SKIP = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'SVG', 'MATH',
  'HEAD', 'TITLE', 'META', 'LINK', 'AUDIO', 'VIDEO', 'CANVAS', 'INPUT', 'SELECT', 'TEXTAREA', 'BUTTON']);

// The marks an element adds to (or takes from) those around it; |o| lists
// them outermost first, as the markup nests them.
function _mdMarks(el, marks) {
  const tag = el.tagName;
  const style = el.getAttribute('style') || '';
  let { b, i, s } = marks;
  if (tag === 'B' || tag === 'STRONG' || /font-weight\s*:\s*(bold|bolder|[6-9]00)\b/i.test(style)) b = true;
  if (/font-weight\s*:\s*(normal|lighter|[1-5]00)\b/i.test(style)) b = false;
  if (tag === 'I' || tag === 'EM' || tag === 'CITE' || tag === 'DFN' || tag === 'VAR' || /font-style\s*:\s*(italic|oblique)/i.test(style)) i = true;
  if (/font-style\s*:\s*normal/i.test(style)) i = false;
  if (tag === 'S' || tag === 'STRIKE' || tag === 'DEL' || /text-decoration[-\w]*\s*:[^;]*line-through/i.test(style)) s = true;
  const now = { b, i, s };
  const o = (marks.o || []).filter((m) => now[m]);
  for (const m of ['b', 'i', 's']) if (now[m] && !o.includes(m)) o.push(m);
  return { b, i, s, o };
}

// Text as Markdown shows it literally: every character that could start
// formatting is backslash-escaped.
function _mdEscape(text) {
  return text.replace(/[\\`*_[\]<~]/g, '\\$&').replace(/&(?=#?\w+;)/g, '\\&');
}

// A line that would read as a heading, quote, list item or rule starts
// with an escape instead.
function _mdEscapeLineStart(line) {
  if (/^(#{1,6}(\s|$)|[+-](\s|$)|>|-+\s*$|=+\s*$)/.test(line)) return '\\' + line;
  const m = /^(\d{1,9})([.)])(\s|$)/.exec(line);
  return m ? m[1] + '\\' + line.slice(m[1].length) : line;
}

const _MD_DELIMS = { b: '**', i: '*', s: '~~' };
const _mdIsWordChar = (c) => c !== undefined && c !== '' && !/\s/.test(c) && !_mdIsPunct(c);
const _mdFirstChar = (t) => String.fromCodePoint(t.codePointAt(0));
const _mdLastChar = (t) => (t.length > 1 && /[\udc00-\udfff]/.test(t[t.length - 1]) ? t.slice(-2) : t.slice(-1));

// Runs of text with their marks → Markdown, nested as the markup nests
// them; spaces at the edge of a
// mark go outside it, since "** x**" is not bold in Markdown. |before| and
// |after|: the characters written on either side.
function _mdRuns(runs, marks = ['b', 'i', 's'], before = undefined, after = undefined) {
  let out = '';
  const marked = (r) => marks.some((m) => r[m]);
  for (let k = 0; k < runs.length;) {
    const r = runs[k];
    let end = k + 1;
    if (!marked(r)) {
      let text = r.t;
      while (end < runs.length && !marked(runs[end])) text += runs[end++].t;
      out += _mdEscape(text);
      k = end;
      continue;
    }
    const mark = (r.o || []).find((m) => r[m] && marks.includes(m)) || marks.find((m) => r[m]);
    while (end < runs.length && runs[end][mark]) end++;
    const group = runs.slice(k, end);
    const delim = _MD_DELIMS[mark];
    const inner = _mdRuns(group, marks.filter((m) => m !== mark), delim[0], delim[0]);
    const core = inner.trim();
    const prev = out ? _mdLastChar(out) : before;
    k = end;
    if (!core) { out += inner; continue; }
    const lead = inner.slice(0, inner.length - inner.trimStart().length);
    const trail = inner.slice(inner.trimEnd().length);
    // Bold around italic of the same extent: "***x***" would read back
    // the other way round, "**_x_**" does not, where no letter stands
    // beside it.
    const next = k < runs.length ? (marked(runs[k]) ? '*' : _mdEscape(_mdFirstChar(runs[k].t))[0]) : after;
    if (mark === 'b' && !lead && !trail && group.every((x) => x.i) && /^\*(?!\*)[^]*\*$/.test(core) &&
        !_mdIsWordChar(prev) && !_mdIsWordChar(next)) {
      out += '**_' + core.slice(1, -1) + '_**';
    } else {
      out += lead + delim + core + delim + trail;
    }
  }
  return out;
}

// A mark that would begin with punctuation right after a letter, or end
// with it right before one, cannot be written in Markdown ('a**"b"**' is
// not bold): that punctuation is left out of the mark.
function _mdFlank(runs) {
  const list = runs.filter((r) => r.t);
  for (const m of ['b', 'i', 's']) {
    for (let k = 0; k < list.length; k++) {
      const r = list[k];
      if (!r[m]) continue;
      const unmarked = (t) => ({ ...r, t, [m]: false, o: (r.o || []).filter((x) => x !== m) });
      const prev = list[k - 1];
      const first = _mdFirstChar(r.t);
      if (prev && !prev[m] && _mdIsWordChar(_mdLastChar(prev.t)) && _mdIsPunct(first)) {
        list.splice(k, 1, ...(first === r.t ? [unmarked(first)] : [unmarked(first), { ...r, t: r.t.slice(first.length) }]));
        continue;
      }
      const next = list[k + 1];
      const last = _mdLastChar(r.t);
      if (next && !next[m] && _mdIsWordChar(_mdFirstChar(next.t)) && _mdIsPunct(last)) {
        list.splice(k, 1, ...(last === r.t ? [unmarked(last)] : [{ ...r, t: r.t.slice(0, -last.length) }, unmarked(last)]));
      }
    }
  }
  return list;
}

function _mdRenderLine(runs, lineStart = true) {
  // Trim the line's edges across runs.
  const list = runs.map((r) => ({ ...r }));
  while (list.length && !list[0].t.trimStart()) list.shift();
  while (list.length && !list[list.length - 1].t.trimEnd()) list.pop();
  if (!list.length) return '';
  list[0].t = list[0].t.trimStart();
  list[list.length - 1].t = list[list.length - 1].t.trimEnd();
  const text = _mdRuns(list.some((r) => r.b || r.i || r.s) ? _mdFlank(list) : list);
  return lineStart ? _mdEscapeLineStart(text) : text;
}

// The walk over a body: inline content gathers into lines, lines into
// paragraphs; block elements close the paragraph and add blocks of their own.
class _MdWriter {
  constructor() {
    this.blocks = [];
    this.lines = [];
    this.cur = [];
  }

  text(t, marks) {
    const clean = t.replace(/\u00a0/g, ' ').replace(/[ \t\n\r\f]+/g, ' ');
    if (clean) this.cur.push({ t: clean, ...marks });
  }

  endLine() {
    this.lines.push(this.cur);
    this.cur = [];
  }

  endLineIfAny() {
    if (this.cur.some((r) => r.t.trim())) this.endLine();
    else this.cur = [];
  }

  // Closes the paragraph: an empty line inside it (two breaks in a row)
  // splits it, as Markdown would read it anyway.
  flush() {
    this.endLineIfAny();
    let para = [];
    const out = () => {
      if (para.length) this.blocks.push(para.join('\n'));
      para = [];
    };
    for (const runs of this.lines) {
      const line = _mdRenderLine(runs);
      if (line) para.push(line);
      else out();
    }
    out();
    this.lines = [];
  }

  walk(node, marks) {
    for (const child of node.childNodes) {
      if (child.nodeType === 3) this.text(child.data, marks);
      else if (child.nodeType === 1) this.element(child, marks);
    }
  }

  element(el, marks) {
    const tag = el.tagName.toUpperCase();
    if (_MD_SKIP.has(tag)) return;
    if (tag === 'BR') { this.endLine(); return; }
    if (tag === 'IMG') { const alt = el.getAttribute('alt'); if (alt) this.text(alt, marks); return; }
    if (!_MD_BLOCKS.has(tag)) { this.walk(el, _mdMarks(el, marks)); return; }
    const m = _mdMarks(el, marks);
    if (tag === 'DIV' || tag === 'DT' || tag === 'DD' || tag === 'SUMMARY' || tag === 'FIGCAPTION') {
      // The editor writes each line as a div; an empty one is a blank line.
      if (!el.textContent.trim() && !el.querySelector('img[alt]')) { this.flush(); return; }
      this.endLineIfAny();
      this.walk(el, m);
      this.endLineIfAny();
      return;
    }
    this.flush();
    if (/^H[1-6]$/.test(tag)) {
      const w = new _MdWriter();
      w.walk(el, m);
      w.endLineIfAny();
      // After "# " nothing reads as a block; a closing run of "#" would be
      // taken for the heading's own end.
      const text = w.lines.map((l) => _mdRenderLine(l, false)).filter(Boolean).join(' ').replace(/(\s)(#+)$/, '$1\\$2');
      if (text) this.blocks.push('#'.repeat(Number(tag[1])) + ' ' + text);
    } else if (tag === 'UL' || tag === 'OL') {
      // A list right after one of its kind takes the other marker, or the
      // two would read back as one.
      const after = this.list && this.list.at === this.blocks.length && this.list.tag === tag ? this.list : null;
      const alt = after ? !after.alt : false;
      const list = _mdList(el, m, alt);
      if (list) {
        this.blocks.push(list);
        this.list = { tag, alt, at: this.blocks.length };
      }
    } else if (tag === 'BLOCKQUOTE') {
      const inner = _mdBlocks(el, m);
      if (inner.length) this.blocks.push(inner.join('\n\n').split('\n').map((l) => (l ? '> ' + l : '>')).join('\n'));
    } else if (tag === 'PRE') {
      for (const line of el.textContent.split('\n')) {
        this.cur.push({ t: line.replace(/\s+/g, ' '), ...m });
        this.endLine();
      }
      this.flush();
    } else if (tag === 'TR') {
      const cells = [...el.children].map((c) => c.textContent.replace(/\s+/g, ' ').trim()).filter(Boolean);
      if (cells.length) { this.text(cells.join(' · '), m); this.flush(); }
    } else if (tag !== 'HR') {
      this.walk(el, m);
      this.flush();
    }
  }
}

function _mdBlocks(el, marks) {
  const w = new _MdWriter();
  w.walk(el, marks);
  w.flush();
  return w.blocks;
}

// A list as Markdown: "-" or "1." items ("*" or "1)" when |alt|), apart
// by blank lines when its items hold paragraphs (a loose list), their
// blocks indented under them.
function _mdList(list, marks, alt = false) {
  const ordered = list.tagName.toUpperCase() === 'OL';
  let n = Number.parseInt(list.getAttribute('start'), 10);
  if (!Number.isFinite(n) || n < 0) n = 1;
  const bullet = () => (ordered ? n++ + (alt ? ')' : '.') : alt ? '*' : '-');
  const loose = [...list.children].some((li) => li.tagName === 'LI' && [...li.children].some((c) => c.tagName === 'P'));
  const gap = loose ? '\n\n' : '\n';
  const items = [];
  const indent = (text, pad) => text.split('\n').map((l, k) => (k && l ? pad + l : l)).join('\n');
  let nestedAfter = null;
  for (const child of list.childNodes) {
    if (child.nodeType !== 1) {
      if (child.nodeType === 3 && child.data.trim()) items.push(bullet() + ' ' + _mdEscape(child.data.trim()));
      continue;
    }
    const tag = child.tagName.toUpperCase();
    if ((tag === 'UL' || tag === 'OL') && items.length) {
      // A list right inside a list belongs to the item before it.
      const last = items.length - 1;
      const nestedAlt = nestedAfter && nestedAfter.item === last && nestedAfter.tag === tag ? !nestedAfter.alt : false;
      const nested = _mdList(child, marks, nestedAlt);
      const pad = ' '.repeat(items[last].indexOf(' ') + 1);
      if (nested) {
        items[last] += gap + pad + indent(nested, pad);
        nestedAfter = { item: last, tag, alt: nestedAlt };
      }
      continue;
    }
    const marker = bullet();
    const pad = ' '.repeat(marker.length + 1);
    const blocks = tag === 'LI' ? _mdBlocks(child, _mdMarks(child, marks)) : _mdBlocks({ childNodes: [child] }, marks);
    const text = blocks.join(gap);
    items.push(marker + (text ? ' ' + indent(text, pad) : ''));
  }
  return items.join(gap);
}

// The stored markup of a body → Markdown. Read through an inert template:
// nothing in it runs or loads.
function markupToMarkdown(html) {
  const tpl = document.createElement('template');
  tpl.innerHTML = String(html || '');
  return _mdBlocks(tpl.content, { b: false, i: false, s: false, o: [] }).join('\n\n');
}

// ---- Markdown → markup ---------------------------------------------------------
//
// A reader of CommonMark, which is what journals write: first the blocks
// (quotes, lists, headings, code, HTML, paragraphs, with their lazy lines
// and link definitions), then each block's own text (emphasis, links, code
// spans). What it writes holds only the formatting the editor makes:
// paragraphs, a line break for each line break, headings, lists, quotes,
// bold, italic and struck text ("~~", as many journals write it). Code is
// its text as written; a link is its text, followed by a web or mail address
// in brackets; an image is its description; raw HTML is the text a browser
// would show of it, never markup. Every text is escaped.

const _MD_ENTITY_TEXT = document.createElement('textarea');

function _mdDecodeEntity(ent) {
  _MD_ENTITY_TEXT.innerHTML = ent;
  const v = _MD_ENTITY_TEXT.value;
  _MD_ENTITY_TEXT.textContent = '';
  return v;
}

const _MD_ASCII_PUNCT = /[!-/:-@[-`{-~]/;
const _MD_PLAIN = /[^\n\\`[\]!<&*_~]+/y;
const _MD_ENTITIES = /&(?:#\d{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});/g;
const _MD_ESCAPED = /\\([!-/:-@[-`{-~])|&(?:#\d{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});/g;
const _mdIsSpace = (c) => c === undefined || /\s/.test(c);
const _mdIsPunct = (c) => c !== undefined && (/[\p{P}\p{S}]/u.test(c));
const _mdUnescape = (s) => s.replace(_MD_ESCAPED, (m, p) => p ?? _mdDecodeEntity(m));
const _MD_NO_REFS = new Map();

// A block's inline Markdown as markup: its tokens, the emphasis paired up,
// then written out. |refs|: the document's link definitions by label.
function _mdInline(src, refs = _MD_NO_REFS) {
  const tokens = _mdInlineTokens(src, refs);
  _mdEmphasis(tokens);
  return _mdInlineMarkup(tokens);
}

// Text, markup already made (line breaks, links) and runs of emphasis
// characters still to pair. Brackets wait on a stack for the "]" that may
// close them into a link; what a code span, an autolink or a tag holds is
// taken whole first, so a bracket inside one never counts.
function _mdInlineTokens(src, refs) {
  const tokens = [];
  let buf = '';
  const text = () => { if (buf) tokens.push({ type: 'text', v: buf }); buf = ''; };
  const html = (v) => { text(); tokens.push({ type: 'html', v }); };
  const brackets = [];
  // Runs of backticks, and ends of comments and the like, known to be
  // missing further on: later searches need not look again.
  const unclosed = new Map();
  const noEnd = new Set();
  let i = 0;
  let tagOnly = false;
  const lineBreak = (skip) => {
    buf = buf.replace(/[ \t]+$/, '');
    // A <br> written at the end of a line is that line's break, and a line
    // that held only tags leaves no empty line behind.
    const last = tokens[tokens.length - 1];
    if (buf || (last && !(last.br || (tagOnly && last.v === '<br>')))) html('<br>');
    tagOnly = false;
    i += skip;
    while (src[i] === ' ' || src[i] === '\t') i++;
  };
  while (i < src.length) {
    const c = src[i];
    if (c === '\n') {
      lineBreak(1);
    } else if (c === '\\') {
      const next = src[i + 1];
      if (next === '\n') lineBreak(2);
      else if (next !== undefined && _MD_ASCII_PUNCT.test(next)) { buf += next; i += 2; }
      else { buf += c; i++; }
    } else if (c === '`') {
      const span = _mdCodeSpan(src, i, unclosed);
      buf += span.text;
      i = span.end;
    } else if (c === '[' || (c === '!' && src[i + 1] === '[')) {
      text();
      const image = c === '!';
      // A bracket inside another keeps the outer one from being a label.
      if (brackets.length) brackets[brackets.length - 1].inner = true;
      i += image ? 2 : 1;
      brackets.push({ at: tokens.length, from: i, image, active: true, inner: false });
      tokens.push({ type: 'text', v: image ? '![' : '[' });
    } else if (c === ']') {
      const opener = brackets.pop();
      const link = opener && opener.active && _mdLinkAfter(src, i + 1, refs, opener.inner || i - opener.from > 999 ? null : src.slice(opener.from, i));
      if (!link) { buf += c; i++; continue; }
      text();
      const inner = tokens.splice(opener.at);
      inner.shift();
      _mdEmphasis(inner);
      // A description is plain text; its lines stay lines.
      const plain = _mdInlineMarkup(inner, true);
      if (opener.image) {
        tokens.push({ type: 'html', v: plain, plain });
      } else {
        const address = /^(https?:|mailto:)/i.test(link.url) && link.url !== src.slice(opener.from, i) ? esc(' (' + link.url + ')') : '';
        tokens.push({ type: 'html', v: _mdInlineMarkup(inner) + address, plain: plain + address });
        // No link inside a link.
        for (const b of brackets) if (!b.image) b.active = false;
      }
      i = link.end;
    } else if (c === '<') {
      const angle = _mdAngleAt(src, i, noEnd);
      if (angle.br) { html('<br>'); tokens[tokens.length - 1].br = true; }
      else if (!angle.text) tagOnly = true;
      buf += angle.text;
      i = angle.end;
    } else if (c === '&') {
      const m = /^&(?:#\d{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});/.exec(src.slice(i, i + 40));
      if (m) { buf += _mdDecodeEntity(m[0]); i += m[0].length; }
      else { buf += c; i++; }
    } else if (c === '*' || c === '_' || c === '~') {
      let k = i;
      while (src[k] === c) k++;
      if (c === '~' && k - i !== 2) { buf += src.slice(i, k); i = k; continue; }
      text();
      tokens.push(_mdDelimiterRun(src, i, k));
      i = k;
    } else {
      // Ordinary text up to the next character that could mean something.
      _MD_PLAIN.lastIndex = i;
      const m = _MD_PLAIN.exec(src);
      const end = m ? i + Math.max(1, m[0].length) : i + 1;
      buf += src.slice(i, end);
      i = end;
    }
  }
  text();
  return tokens;
}

// The code span whose backticks start at |i|: its text and where it ends;
// backticks with no closing run of the same length are text.
function _mdCodeSpan(src, i, unclosed) {
  let k = i;
  while (src[k] === '`') k++;
  const n = k - i;
  let close = unclosed.has(n) ? -1 : src.indexOf('`'.repeat(n), k);
  while (close >= 0) {
    let end = close;
    while (src[end] === '`') end++;
    if (end - close === n) break;
    close = src.indexOf('`'.repeat(n), end);
  }
  if (close < 0) {
    unclosed.set(n, true);
    return { text: src.slice(i, k), end: k };
  }
  let code = src.slice(k, close).replace(/\n/g, ' ');
  if (code.length > 1 && code[0] === ' ' && code[code.length - 1] === ' ' && /[^ ]/.test(code)) code = code.slice(1, -1);
  return { text: code, end: close + n };
}

const _MD_TAG_OPEN = '<[A-Za-z][A-Za-z0-9-]*(?:\\s+[A-Za-z_:][A-Za-z0-9_.:-]*(?:\\s*=\\s*(?:[^\\s"\'=<>`]+|\'[^\']*\'|"[^"]*"))?)*\\s*/?>';
const _MD_TAG_CLOSE = '</[A-Za-z][A-Za-z0-9-]*\\s*>';
const _MD_TAG = new RegExp('^(?:' + _MD_TAG_OPEN + '|' + _MD_TAG_CLOSE + ')');
const _MD_URI = /<([A-Za-z][A-Za-z0-9+.-]{1,31}:[^<>\x00-\x20]*)>/y;
const _MD_EMAIL = /<([A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)>/y;

// Where |end| next occurs from |from|, remembering when it does not.
function _mdFind(src, end, from, noEnd) {
  if (noEnd.has(end)) return -1;
  const k = src.indexOf(end, from);
  if (k < 0) noEnd.add(end);
  return k;
}

// What a "<" at |i| starts: an autolink (its address as text), a comment,
// a processing instruction, a declaration or a tag (dropped; a <br> is a
// line break), or else the character itself.
function _mdAngleAt(src, i, noEnd) {
  let m;
  _MD_URI.lastIndex = i;
  if ((m = _MD_URI.exec(src))) return { text: m[1], end: i + m[0].length };
  _MD_EMAIL.lastIndex = i;
  if ((m = _MD_EMAIL.exec(src))) return { text: m[1], end: i + m[0].length };
  let end = -1;
  let shown = false;
  if (src.startsWith('<!--', i)) {
    end = src.startsWith('<!-->', i) ? i + 5 : src.startsWith('<!--->', i) ? i + 6 : _mdFind(src, '-->', i + 4, noEnd) + 3;
  } else if (src.startsWith('<?', i)) {
    end = _mdFind(src, '?>', i + 2, noEnd) + 2;
    shown = true;
  } else if (src.startsWith('<![CDATA[', i)) {
    end = _mdFind(src, ']]>', i + 9, noEnd) + 3;
    shown = true;
  } else if (src[i + 1] === '!' && /[A-Za-z]/.test(src[i + 2] || '')) {
    end = _mdFind(src, '>', i + 2, noEnd) + 1;
  } else if ((m = _MD_TAG.exec(src.slice(i, i + 2048)))) {
    // A tag is looked for only so far ahead.
    return { text: '', br: /^<\/?br[\s/>]/i.test(m[0]), end: i + m[0].length };
  }
  if (end <= i) return { text: '<', end: i + 1 };
  // A browser ends these at their first ">" and shows the rest as text.
  const rest = shown ? src.slice(i, end) : '';
  return { text: rest.includes('>') ? rest.slice(rest.indexOf('>') + 1).replace(_MD_ENTITIES, _mdDecodeEntity) : '', end };
}

// A run of "*", "_" or "~" from |i| to |k|, and whether it may open or close
// emphasis (by what stands on either side).
function _mdDelimiterRun(src, i, k) {
  const c = src[i];
  const n = k - i;
  const before = i > 0 ? src[i - 1] : undefined;
  const after = src[k];
  const left = !_mdIsSpace(after) && (!_mdIsPunct(after) || _mdIsSpace(before) || _mdIsPunct(before));
  const right = !_mdIsSpace(before) && (!_mdIsPunct(before) || _mdIsSpace(after) || _mdIsPunct(after));
  let open = left;
  let close = right;
  if (c === '_') {
    open = left && (!right || _mdIsPunct(before));
    close = right && (!left || _mdIsPunct(after));
  }
  return { type: 'delim', ch: c, n, orig: n, open, close, opens: [], closes: [] };
}

// The tokens written out. Pairs nest; past _MD_INLINE_DEPTH open at once, a
// pair stays as the characters it was written with. |plain|: the text
// alone, with its line breaks.
function _mdInlineMarkup(tokens, plain = false) {
  let out = '';
  const shown = [];
  const marks = (t, tag) => esc(t.ch.repeat(tag === 'i' ? 1 : 2));
  for (const t of tokens) {
    if (t.type === 'text') out += esc(t.v);
    else if (t.type === 'html') out += plain ? t.plain ?? t.v : t.v;
    else if (plain) out += esc(t.ch.repeat(t.n));
    else {
      for (const tag of t.closes) out += shown.pop() ? '</' + tag + '>' : marks(t, tag);
      out += esc(t.ch.repeat(t.n));
      for (let k = t.opens.length - 1; k >= 0; k--) {
        const tag = t.opens[k];
        shown.push(shown.length < _MD_INLINE_DEPTH);
        out += shown[shown.length - 1] ? '<' + tag + '>' : marks(t, tag);
      }
    }
  }
  return out;
}

const _MD_INLINE_DEPTH = 12;

const _MD_LABEL = /\[((?:[^\\[\]]|\\[\s\S]){0,999})\]/y;
const _mdLabelKey = (s) => s.replace(/[ \t\r\n]+/g, ' ').trim().toLowerCase().toUpperCase();

// After the "]" of a link's text, at |k|: an address in brackets, or a
// label ("[text][label]", "[text][]", or the text itself, |shortcut|) that
// the document defines. Its address and where it ends, or null.
function _mdLinkAfter(src, k, refs, shortcut) {
  if (src[k] === '(') {
    const inline = _mdInlineLink(src, k + 1);
    if (inline) return inline;
  }
  let label = shortcut;
  let end = k;
  _MD_LABEL.lastIndex = k;
  const m = src[k] === '[' && _MD_LABEL.exec(src);
  if (m) {
    end = k + m[0].length;
    if (m[1]) label = m[1];
  }
  if (label === null) return null;
  const url = refs.get(_mdLabelKey(label));
  return url === undefined ? null : { url, end };
}

// Spaces and tabs, with at most one line break among them.
function _mdSpaceNl(src, k) {
  while (src[k] === ' ' || src[k] === '\t') k++;
  if (src[k] === '\n') {
    k++;
    while (src[k] === ' ' || src[k] === '\t') k++;
  }
  return k;
}

// "(address "title")" from just after its "(".
function _mdInlineLink(src, k) {
  let j = _mdSpaceNl(src, k);
  let url = '';
  if (src[j] !== ')') {
    const dest = _mdDestination(src, j);
    if (!dest) return null;
    url = dest.url;
    j = _mdSpaceNl(src, dest.end);
    if (j > dest.end && (src[j] === '"' || src[j] === "'" || src[j] === '(')) {
      const title = _mdTitleEnd(src, j);
      if (title < 0) return null;
      j = _mdSpaceNl(src, title);
    }
  }
  return src[j] === ')' ? { url, end: j + 1 } : null;
}

// A link's address at |j|: in angle brackets, or a run without spaces
// whose brackets balance.
function _mdDestination(src, j) {
  if (src[j] === '<') {
    for (let k = j + 1; k < src.length; k++) {
      const c = src[k];
      if (c === '\\' && _MD_ASCII_PUNCT.test(src[k + 1] || '')) k++;
      else if (c === '>') return { url: _mdUnescape(src.slice(j + 1, k)), end: k + 1 };
      else if (c === '<' || c === '\n') return null;
    }
    return null;
  }
  let depth = 0;
  let k = j;
  for (; k < src.length; k++) {
    const c = src[k];
    if (c === '\\' && _MD_ASCII_PUNCT.test(src[k + 1] || '')) k++;
    else if (c === '(') { if (++depth > 32) return null; }
    else if (c === ')') { if (!depth) break; depth--; }
    else if (c <= ' ' || c === '\x7f') break;
  }
  if (depth || k === j) return null;
  return { url: _mdUnescape(src.slice(j, k)), end: k };
}

// Where a link's title that opens at |j| ends, or -1. Titles are looked
// for only so far ahead.
function _mdTitleEnd(src, j) {
  const open = src[j];
  const close = open === '(' ? ')' : open;
  for (let k = j + 1, end = Math.min(src.length, j + 4096); k < end; k++) {
    const c = src[k];
    if (c === '\\' && _MD_ASCII_PUNCT.test(src[k + 1] || '')) k++;
    else if (c === close) return k + 1;
    else if (open === '(' && c === '(') return -1;
  }
  return -1;
}

// A link definition ("[label]: address "title"") at |i| of a paragraph's
// text, stored in |refs| unless its label already is; where the next line
// starts, or -1 when there is none.
function _mdDefinition(src, i, refs) {
  _MD_LABEL.lastIndex = i;
  const m = _MD_LABEL.exec(src);
  if (!m || src[i + m[0].length] !== ':') return -1;
  const key = _mdLabelKey(m[1]);
  if (!key) return -1;
  const dest = _mdDestination(src, _mdSpaceNl(src, i + m[0].length + 1));
  if (!dest) return -1;
  let end = -1;
  const t = _mdSpaceNl(src, dest.end);
  if (t > dest.end && (src[t] === '"' || src[t] === "'" || src[t] === '(')) {
    const title = _mdTitleEnd(src, t);
    if (title >= 0) end = _mdLineEnd(src, title);
  }
  if (end < 0) end = _mdLineEnd(src, dest.end);
  if (end < 0) return -1;
  if (!refs.has(key)) refs.set(key, dest.url);
  return end;
}

// Past |k| only spaces to the end of its line: where the next line starts.
function _mdLineEnd(src, k) {
  while (src[k] === ' ' || src[k] === '\t') k++;
  if (k >= src.length) return k;
  return src[k] === '\n' ? k + 1 : -1;
}

// Pairs the delimiter runs into emphasis, the way CommonMark does: each
// closer takes the nearest opener of its kind; runs left between them stay
// text; "the rule of three" keeps "*a**b*" readable.
function _mdEmphasis(tokens) {
  const delims = tokens.filter((t) => t.type === 'delim');
  // Where a search for an opener already failed, for closers of one kind:
  // later ones of that kind need not look further down (keeps long texts
  // full of stray asterisks linear).
  const bottom = new Map();
  // The runs still in play, each linked to the one before it: a pair takes
  // the runs between its two out of the chain, so a closer never walks past
  // them again (keeps deep nesting linear).
  const prev = delims.map((_, k) => k - 1);
  for (let k = 0; k < delims.length; k++) {
    const closer = delims[k];
    if (!closer.close) continue;
    const kind = closer.ch + (closer.open ? '+' : '-') + (closer.orig % 3);
    while (closer.n > 0) {
      const floor = bottom.get(kind) ?? -1;
      let j = prev[k];
      for (; j > floor; j = prev[j]) {
        const o = delims[j];
        if (o.ch !== closer.ch || !o.open || o.n === 0) continue;
        if (o.ch === '~') { if (o.n === 2 && closer.n === 2) break; continue; }
        if ((o.close || closer.open) && (o.orig + closer.orig) % 3 === 0 && !(o.orig % 3 === 0 && closer.orig % 3 === 0)) continue;
        break;
      }
      if (j <= floor) { bottom.set(kind, k - 1); break; }
      const opener = delims[j];
      const use = closer.ch === '~' ? 2 : opener.n >= 2 && closer.n >= 2 ? 2 : 1;
      const tag = closer.ch === '~' ? 'strike' : use === 2 ? 'b' : 'i';
      opener.n -= use;
      closer.n -= use;
      opener.opens.push(tag);
      closer.closes.push(tag);
      // An opener used up can never match again either.
      prev[k] = opener.n === 0 ? prev[j] : j;
    }
  }
}

// ---- The blocks ----------------------------------------------------------------

// Deeper than this, quotes and lists are read as plain lines: no diary
// needs more, and a hostile file would otherwise cost time in the square of
// its depth.
const _MD_DEPTH = 12;

const _MD_SPECIAL = /[#`~*+_=<>0-9-]/;
const _MD_ATX = /#{1,6}(?:[ \t]+|$)/y;
const _MD_FENCE_OPEN = /(?:(`{3,})(?!.*`)|(~{3,}))/y;
const _MD_FENCE_CLOSE = /(?:`{3,}|~{3,})(?=[ \t]*$)/y;
const _MD_SETEXT = /(?:=+|-+)[ \t]*$/y;
const _MD_RULE = /(?:(?:\*[ \t]*){3,}|(?:_[ \t]*){3,}|(?:-[ \t]*){3,})$/y;
const _MD_ORDERED = /(\d{1,9})([.)])/y;
const _MD_HTML_NAMES = 'address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|' +
  'fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|' +
  'noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul';
// How each kind of HTML block starts, and ends (the last two at a blank line).
const _MD_HTML_START = [null, /<(?:script|pre|textarea|style)(?:\s|>|$)/iy, /<!--/y, /<\?/y, /<![A-Za-z]/y, /<!\[CDATA\[/y,
  new RegExp('</?(?:' + _MD_HTML_NAMES + ')(?:\\s|/?>|$)', 'iy'),
  new RegExp('(?!</?(?:script|pre|textarea|style)[\\s/>])(?:' + _MD_TAG_OPEN + '|' + _MD_TAG_CLOSE + ')[ \\t]*$', 'y')];
const _MD_HTML_END = [null, /<\/(?:script|pre|textarea|style)>/i, /-->/, /\?>/, />/, /\]\]>/];
const _MD_HTML_BLOCK_TAGS = new Set([..._MD_HTML_NAMES.replace('h[1-6]', 'h1|h2|h3|h4|h5|h6').split('|'), 'pre', 'textarea']);

const _mdSticky = (re, s, at) => { re.lastIndex = at; return re.exec(s); };

// The blocks of a document, read line by line as CommonMark does: the
// open blocks each line continues, the blocks it starts, and what is left
// of it for the innermost one. A block is { t, kids, parent, depth, start,
// end, open } (the first and last line it holds, by number) and what its
// kind needs.
class _MdBlockReader {
  constructor() {
    this.doc = { t: 'doc', kids: [], parent: null, depth: 0, start: 0, end: 0, open: true };
    this.tip = this.doc;
    this.refs = new Map();
  }

  // Where the next character that is not a space or tab is, and by how
  // many columns (tabs to stops of four) it stands in from here.
  findNext() {
    const s = this.s;
    let i = this.offset;
    let cols = this.column;
    let c;
    while ((c = s[i]) === ' ' || c === '\t') {
      cols += c === ' ' ? 1 : 4 - (cols % 4);
      i++;
    }
    this.blank = c === undefined;
    this.next = i;
    this.nextColumn = cols;
    this.indent = cols - this.column;
    this.indented = this.indent >= 4;
  }

  // Moves on |count| characters, or with |columns| that many columns (a tab
  // may be taken in part).
  advance(count, columns) {
    const s = this.s;
    let c;
    while (count > 0 && (c = s[this.offset]) !== undefined) {
      if (c === '\t') {
        const toTab = 4 - (this.column % 4);
        if (columns) {
          this.partialTab = toTab > count;
          const step = toTab > count ? count : toTab;
          this.column += step;
          this.offset += this.partialTab ? 0 : 1;
          count -= step;
        } else {
          this.partialTab = false;
          this.column += toTab;
          this.offset++;
          count--;
        }
      } else {
        this.partialTab = false;
        this.offset++;
        this.column++;
        count--;
      }
    }
  }

  advanceToNext() {
    this.offset = this.next;
    this.column = this.nextColumn;
    this.partialTab = false;
  }

  add(t) {
    while (!(this.tip.t === 'doc' || this.tip.t === 'quote' || this.tip.t === 'item' || (this.tip.t === 'list' && t === 'item'))) this.close(this.tip);
    const parent = this.tip;
    const depth = parent.depth + (t === 'quote' || t === 'item' ? 1 : 0);
    const b = { t, kids: [], parent, depth, start: this.ln, end: this.ln, open: true };
    parent.kids.push(b);
    this.tip = b;
    return b;
  }

  close(b) {
    b.open = false;
    const last = b.kids[b.kids.length - 1];
    if (last && last.end > b.end) b.end = last.end;
    if (b.t === 'para') {
      this.takeDefinitions(b);
      if (!b.lines.length) b.t = 'def';
    } else if (b.t === 'code' && !b.fence) {
      while (b.lines.length && !/[^ \t]/.test(b.lines[b.lines.length - 1])) b.lines.pop();
    } else if (b.t === 'list') {
      b.tight = _mdTight(b);
    }
    this.tip = b.parent;
  }

  closeUnmatched() {
    if (this.allClosed) return;
    while (this.tip !== this.matched) this.close(this.tip);
    this.allClosed = true;
  }

  // Link definitions at the start of a paragraph are taken out of it.
  takeDefinitions(b) {
    if (!b.lines.length || b.lines[0][0] !== '[') return;
    const src = b.lines.join('\n');
    let at = 0;
    let end;
    while (src[at] === '[' && (end = _mdDefinition(src, at, this.refs)) >= 0) at = end;
    if (at) b.lines = at < src.length ? src.slice(at).split('\n') : [];
  }

  addLine(b) {
    let s = this.s.slice(this.offset);
    if (this.partialTab) s = ' '.repeat(4 - (this.column % 4)) + this.s.slice(this.offset + 1);
    b.lines.push(s);
    // Blank lines count as held only where they are part of the text.
    if (!this.blank || b.fence || b.t === 'html') b.end = this.ln;
  }

  // 0: the open block |b| goes on, 1: it does not, 2: the line was its end.
  continues(b) {
    const s = this.s;
    switch (b.t) {
      case 'quote':
        if (this.indented || s[this.next] !== '>') return 1;
        this.advanceToNext();
        this.advance(1, false);
        if (s[this.offset] === ' ' || s[this.offset] === '\t') this.advance(1, true);
        return 0;
      case 'item':
        if (this.blank) {
          if (!b.kids.length) return 1;
          this.advanceToNext();
        } else if (this.indent >= b.offset) {
          this.advance(b.offset, true);
        } else {
          return 1;
        }
        return 0;
      case 'list':
        return 0;
      case 'code':
        if (b.fence) {
          const m = this.indent <= 3 && s[this.next] === b.fence.ch && _mdSticky(_MD_FENCE_CLOSE, s, this.next);
          if (m && m[0].length >= b.fence.len) {
            b.end = this.ln;
            this.close(b);
            return 2;
          }
          for (let k = b.fence.indent; k > 0 && (s[this.offset] === ' ' || s[this.offset] === '\t'); k--) this.advance(1, true);
          return 0;
        }
        if (this.indent >= 4) this.advance(4, true);
        else if (this.blank) this.advanceToNext();
        else return 1;
        return 0;
      case 'html':
        return this.blank && b.kind >= 6 ? 1 : 0;
      case 'para':
        return this.blank ? 1 : 0;
      default:
        return 1;
    }
  }

  // A block that the rest of the line starts inside |container|: 0 none,
  // 1 a quote or list item (more may follow), 2 any other.
  starts(container) {
    const s = this.s;
    const at = this.next;
    const c = s[at];
    const room = container.depth <= _MD_DEPTH;
    let m;
    if (!this.indented) {
      if (c === '>' && room) {
        this.advanceToNext();
        this.advance(1, false);
        if (s[this.offset] === ' ' || s[this.offset] === '\t') this.advance(1, true);
        this.closeUnmatched();
        this.add('quote');
        return 1;
      }
      if (c === '#' && (m = _mdSticky(_MD_ATX, s, at))) {
        this.advanceToNext();
        this.advance(m[0].length, false);
        this.closeUnmatched();
        const b = this.add('heading');
        b.level = m[0].trim().length;
        b.text = s.slice(this.offset).replace(/^[ \t]*#+[ \t]*$/, '').replace(/[ \t]+#+[ \t]*$/, '').replace(/^[ \t]+|[ \t]+$/g, '');
        this.offset = s.length;
        return 2;
      }
      if ((c === '`' || c === '~') && (m = _mdSticky(_MD_FENCE_OPEN, s, at))) {
        this.closeUnmatched();
        const b = this.add('code');
        b.fence = { ch: c, len: (m[1] || m[2]).length, indent: this.indent };
        b.lines = [];
        this.offset = s.length;
        return 2;
      }
      if (c === '<') {
        for (let kind = 1; kind <= 7; kind++) {
          if (kind === 7 && (container.t === 'para' || (!this.allClosed && !this.blank && this.tip.t === 'para'))) break;
          if (_mdSticky(_MD_HTML_START[kind], s, at)) {
            this.closeUnmatched();
            const b = this.add('html');
            b.kind = kind;
            b.lines = [];
            return 2;
          }
        }
      }
      if (container.t === 'para' && (c === '=' || c === '-') && _mdSticky(_MD_SETEXT, s, at)) {
        this.closeUnmatched();
        this.takeDefinitions(container);
        if (container.lines.length) {
          container.t = 'heading';
          container.level = c === '=' ? 1 : 2;
          container.text = container.lines.join('\n').replace(/[ \t]+$/, '');
          container.end = this.ln;
          this.offset = s.length;
          return 2;
        }
      }
      if ((c === '*' || c === '-' || c === '_') && _mdSticky(_MD_RULE, s, at)) {
        this.closeUnmatched();
        this.add('hr');
        this.offset = s.length;
        return 2;
      }
      if (room && this.listItem(container)) return 1;
    }
    if (this.indented && this.tip.t !== 'para' && !this.blank) {
      this.advance(4, true);
      this.closeUnmatched();
      const b = this.add('code');
      b.lines = [];
      return 2;
    }
    return 0;
  }

  // A list item's marker at the line's next character: the item (and its
  // list, unless it goes on the one open) is added and true returned.
  listItem(container) {
    const s = this.s;
    const at = this.next;
    const c = s[at];
    let m;
    let marker;
    if (c === '-' || c === '+' || c === '*') marker = { ordered: false, mark: c, len: 1 };
    else if ((m = _mdSticky(_MD_ORDERED, s, at)) && (container.t !== 'para' || m[1] === '1')) marker = { ordered: true, mark: m[2], len: m[0].length, n: Number(m[1]) };
    else return false;
    const after = s[at + marker.len];
    if (after !== undefined && after !== ' ' && after !== '\t') return false;
    // An empty item does not break into a paragraph.
    if (container.t === 'para' && !/[^ \t]/.test(s.slice(at + marker.len))) return false;
    const markerIndent = this.indent;
    this.advanceToNext();
    this.advance(marker.len, true);
    const column = this.column;
    const offset = this.offset;
    do this.advance(1, true);
    while (this.column - column < 5 && (s[this.offset] === ' ' || s[this.offset] === '\t'));
    const spaces = this.column - column;
    let pad = marker.len + spaces;
    if (spaces >= 5 || spaces < 1 || s[this.offset] === undefined) {
      // Past four spaces the text is code inside the item; an empty item
      // waits one column after its marker.
      pad = marker.len + 1;
      this.column = column;
      this.offset = offset;
      this.partialTab = false;
      if (s[this.offset] === ' ' || s[this.offset] === '\t') this.advance(1, true);
    }
    this.closeUnmatched();
    const list = this.tip;
    if (list.t !== 'list' || list.ordered !== marker.ordered || list.mark !== marker.mark) {
      const b = this.add('list');
      b.ordered = marker.ordered;
      b.mark = marker.mark;
      b.n = marker.n;
    }
    this.add('item').offset = markerIndent + pad;
    return true;
  }

  line(s, ln) {
    this.s = s;
    this.ln = ln;
    this.offset = 0;
    this.column = 0;
    this.partialTab = false;
    const lineBlank = !/[^ \t]/.test(s);
    // The open blocks this line goes on with.
    let container = this.doc;
    this.allClosed = true;
    const oldTip = this.tip;
    for (;;) {
      const b = container.kids[container.kids.length - 1];
      if (!b || !b.open) break;
      this.findNext();
      const r = this.continues(b);
      if (r === 2) return;
      if (r === 1) break;
      if (!lineBlank && b.t !== 'list') b.end = ln;
      container = b;
    }
    this.allClosed = container === oldTip;
    this.matched = container;
    // The blocks it starts.
    if (container.t !== 'code' && container.t !== 'html') {
      for (;;) {
        this.findNext();
        if (!this.indented && !_MD_SPECIAL.test(s[this.next] || ' ')) { this.advanceToNext(); break; }
        const r = this.starts(container);
        if (!r) { this.advanceToNext(); break; }
        container = this.tip;
        if (r === 2) break;
      }
    }
    // The rest of the line: a lazy line of a paragraph left open, or the
    // text of the innermost block.
    if (!this.allClosed && !this.blank && this.tip.t === 'para') {
      this.addLine(this.tip);
      return;
    }
    this.closeUnmatched();
    if (container.t === 'para' || container.t === 'code' || container.t === 'html') {
      if (container.t === 'code' && container.fence && container.start === ln) return;
      this.addLine(container);
      if (container.t === 'html' && container.kind <= 5 && _MD_HTML_END[container.kind].test(s.slice(this.offset))) this.close(container);
    } else if (this.offset < s.length && !this.blank && container.t !== 'heading' && container.t !== 'hr') {
      const b = this.add('para');
      b.lines = [];
      this.advanceToNext();
      this.addLine(b);
    }
  }

  finish() {
    while (this.tip) this.close(this.tip);
    return this.doc.kids.map((b) => _mdBlockMarkup(b, false, this.refs));
  }
}

// A list is loose when a blank line stands between two of its items, or
// between two blocks directly inside one of them.
function _mdTight(list) {
  const items = list.kids;
  for (let k = 0; k < items.length; k++) {
    if (k + 1 < items.length && items[k].end < items[k + 1].start - 1) return false;
    const kids = items[k].kids;
    for (let j = 0; j + 1 < kids.length; j++) if (kids[j].end < kids[j + 1].start - 1) return false;
  }
  return true;
}

// The text a browser shows of an HTML block, line by line, read through an
// inert template: nothing in it runs or loads.
function _mdHtmlLines(lines) {
  const tpl = document.createElement('template');
  tpl.innerHTML = lines.join('\n');
  let out = '';
  const walk = (node) => {
    for (const n of node.childNodes) {
      if (n.nodeType === 3) {
        out += n.data;
      } else if (n.nodeType === 1) {
        if (n.localName === 'br') { out += '\n'; continue; }
        // What a script, a style or a template holds is not shown.
        if (n.localName === 'script' || n.localName === 'style' || n.localName === 'template') continue;
        const block = _MD_HTML_BLOCK_TAGS.has(n.localName);
        if (block) out += '\n';
        walk(n);
        if (block) out += '\n';
      }
    }
  };
  walk(tpl.content);
  return out.split('\n').map((l) => l.replace(/^\s+|\s+$/g, '')).filter(Boolean);
}

// One block as markup. In a tight list a paragraph's text stands bare in
// its item.
function _mdBlockMarkup(b, tight, refs) {
  const para = (inner) => (!inner ? '' : tight ? inner : '<p>' + inner + '</p>');
  switch (b.t) {
    case 'para':
      return para(_mdInline(b.lines.join('\n').replace(/[ \t]+$/, ''), refs));
    case 'heading': {
      const inner = _mdInline(b.text, refs);
      return inner ? '<h' + b.level + '>' + inner + '</h' + b.level + '>' : '';
    }
    case 'code':
      return b.lines.some((l) => /[^ \t]/.test(l)) ? para(b.lines.map((l) => esc(l)).join('<br>')) : '';
    case 'html':
      return para(_mdHtmlLines(b.lines).map((l) => esc(l)).join('<br>'));
    case 'quote': {
      const inner = b.kids.map((k) => _mdBlockMarkup(k, false, refs)).join('');
      return inner ? '<blockquote>' + inner + '</blockquote>' : '';
    }
    case 'list': {
      const tag = b.ordered ? 'ol' : 'ul';
      const start = b.ordered && b.n !== 1 ? ' start="' + b.n + '"' : '';
      return '<' + tag + start + '>' + b.kids.map((item) => {
        let inner = '';
        let bare = false;
        for (const k of item.kids) {
          const part = _mdBlockMarkup(k, b.tight, refs);
          if (!part) continue;
          const isBare = part[0] !== '<' || /^<(?:b|i|strike|br)>/.test(part);
          // Two texts standing bare in one item keep to their own lines.
          if (bare && isBare) inner += '<br>';
          inner += part;
          bare = isBare;
        }
        return '<li>' + inner + '</li>';
      }).join('') + '</' + tag + '>';
    }
    default:
      return '';
  }
}

// Lines → block markup, one text per block of the document.
function mdParseBlocks(lines) {
  const reader = new _MdBlockReader();
  for (let k = 0; k < lines.length; k++) reader.line(lines[k], k);
  return reader.finish();
}

// The text of one line of Markdown ("**El** río" → "El río"), for titles.
function markdownToText(md) {
  return bodyText(_mdInline(String(md || '').replace(/\s+/g, ' ').trim()));
}

// Markdown → the stored markup, cleaned like any body the editor takes in.
function markdownToMarkup(md) {
  const lines = String(md || '').replace(/\r\n?/g, '\n').replace(/\t/g, '    ').replace(/\0/g, '\ufffd').split('\n');
  const html = mdParseBlocks(lines).join('');
  return window.DOMPurify ? sanitizeBody(html) : html;
}

// ---- YAML front matter -------------------------------------------------------
//
// Written as a small, strict subset: every text double-quoted (JSON's
// escapes are YAML's), lists in brackets, dates and times bare. Read
// leniently, as other journals write it: plain, single- and double-quoted
// texts, bracketed and dashed lists, comments.

function yamlString(s) {
  return JSON.stringify(String(s ?? '')).replace(/[\u007f-\u009f\u2028\u2029\ufeff\ufffe\uffff]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

function yamlList(list) {
  return '[' + (list || []).map(yamlString).join(', ') + ']';
}

// |fields|: [key, value] pairs; a value is a text (quoted), a list of texts,
// or { bare } for a date or number written as it is. Undefined values are
// left out.
function frontMatter(fields) {
  const lines = ['---'];
  for (const [key, value] of fields) {
    if (value === undefined) continue;
    if (Array.isArray(value)) lines.push(key + ': ' + yamlList(value));
    else if (value && typeof value === 'object' && 'bare' in value) lines.push(key + ': ' + value.bare);
    else lines.push(key + ': ' + yamlString(value));
  }
  lines.push('---');
  return lines.join('\n') + '\n';
}

const _MD_YAML_ESC = { 0: '\0', a: '\x07', b: '\b', t: '\t', '\t': '\t', n: '\n', v: '\v', f: '\f', r: '\r', e: '\x1b',
  ' ': ' ', '"': '"', '/': '/', '\\': '\\', N: '\u0085', _: '\u00a0', L: '\u2028', P: '\u2029' };

// One double-quoted text from |s| at |i| (the opening quote): its value
// and where it ends, or null when it is not closed.
function _yamlDouble(s, i) {
  let out = '';
  for (let k = i + 1; k < s.length; k++) {
    const c = s[k];
    if (c === '"') return { value: out, end: k + 1 };
    if (c !== '\\') { out += c; continue; }
    const e = s[++k];
    const hex = { x: 2, u: 4, U: 8 }[e];
    if (hex) {
      const code = Number.parseInt(s.slice(k + 1, k + 1 + hex), 16);
      if (!/^[0-9a-fA-F]+$/.test(s.slice(k + 1, k + 1 + hex)) || code > 0x10ffff) return null;
      out += String.fromCodePoint(code);
      k += hex;
    } else if (e in _MD_YAML_ESC) {
      out += _MD_YAML_ESC[e];
    } else {
      return null;
    }
  }
  return null;
}

function _yamlSingle(s, i) {
  let out = '';
  for (let k = i + 1; k < s.length; k++) {
    if (s[k] === "'") {
      if (s[k + 1] === "'") { out += "'"; k++; continue; }
      return { value: out, end: k + 1 };
    }
    out += s[k];
  }
  return null;
}

const _yamlPlain = (s) => s.replace(/(^|\s)#.*$/, '').trim();

// A scalar or a bracketed list, as written after "key:".
function _yamlValue(raw) {
  const s = raw.trim();
  if (s.startsWith('"')) { const q = _yamlDouble(s, 0); return q ? q.value : _yamlPlain(s); }
  if (s.startsWith("'")) { const q = _yamlSingle(s, 0); return q ? q.value : _yamlPlain(s); }
  if (s.startsWith('[')) {
    const items = [];
    let k = 1;
    while (k < s.length) {
      while (k < s.length && /[\s,]/.test(s[k])) k++;
      if (s[k] === ']' || k >= s.length) break;
      let q = null;
      if (s[k] === '"') q = _yamlDouble(s, k);
      else if (s[k] === "'") q = _yamlSingle(s, k);
      if (q) { items.push(q.value); k = q.end; continue; }
      let end = k;
      while (end < s.length && s[end] !== ',' && s[end] !== ']') end++;
      const item = s.slice(k, end).trim();
      if (item) items.push(item);
      k = end;
    }
    return items;
  }
  return _yamlPlain(s);
}

// Keys compared as a person would: no case, no accents.
const foldKey = (s) => String(s ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().trim();

// The front matter at the start of |text|: { data, body } with the keys
// folded, or null when the text has none.
function parseFrontMatter(text) {
  const src = String(text || '').replace(/^\ufeff/, '').replace(/\r\n?/g, '\n');
  if (!/^---[ \t]*\n/.test(src)) return null;
  const lines = src.split('\n');
  let end = -1;
  for (let k = 1; k < lines.length; k++) if (/^(---|\.\.\.)[ \t]*$/.test(lines[k])) { end = k; break; }
  if (end < 0) return null;
  const data = {};
  for (let k = 1; k < end; k++) {
    const line = lines[k];
    if (!line.trim() || /^\s*#/.test(line) || /^\s/.test(line)) continue;
    let key;
    let rest;
    const quoted = line[0] === '"' ? _yamlDouble(line, 0) : line[0] === "'" ? _yamlSingle(line, 0) : null;
    if (quoted) {
      const after = line.slice(quoted.end);
      if (!/^\s*:(\s|$)/.test(after)) continue;
      key = quoted.value;
      rest = after.replace(/^\s*:/, '');
    } else {
      const m = /^([^:#][^:]*?)\s*:(?:\s(.*)|$)/.exec(line);
      if (!m) continue;
      key = m[1];
      rest = m[2] || '';
    }
    let value = _yamlValue(rest);
    if (value === '' || /^[|>][-+]?\d*\s*$/.test(rest.trim())) {
      // A dashed list or a block of text on the lines below.
      const block = [];
      while (k + 1 < end && (/^\s/.test(lines[k + 1]) || /^-(\s|$)/.test(lines[k + 1]) || !lines[k + 1].trim())) block.push(lines[++k]);
      const items = block.filter((l) => l.trim());
      if (items.length && items.every((l) => /^\s*-(\s|$)/.test(l))) value = items.map((l) => _yamlValue(l.replace(/^\s*-\s?/, ''))).filter((v) => v !== '');
      else if (items.length) value = rest.trim().startsWith('>') ? items.map((l) => l.trim()).join(' ') : items.map((l) => l.trim()).join('\n');
    }
    data[foldKey(key)] = value;
  }
  return { data, body: lines.slice(end + 1).join('\n') };
}
