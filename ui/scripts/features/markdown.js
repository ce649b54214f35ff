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

function _mdMarks(el, marks) {
  const tag = el.tagName;
  const style = el.getAttribute('style') || '';
  let { b, i, s } = marks;
  if (tag === 'B' || tag === 'STRONG' || /font-weight\s*:\s*(bold|bolder|[6-9]00)\b/i.test(style)) b = true;
  if (/font-weight\s*:\s*(normal|lighter|[1-5]00)\b/i.test(style)) b = false;
  if (tag === 'I' || tag === 'EM' || tag === 'CITE' || tag === 'DFN' || tag === 'VAR' || /font-style\s*:\s*(italic|oblique)/i.test(style)) i = true;
  if (/font-style\s*:\s*normal/i.test(style)) i = false;
  if (tag === 'S' || tag === 'STRIKE' || tag === 'DEL' || /text-decoration[-\w]*\s*:[^;]*line-through/i.test(style)) s = true;
  return { b, i, s };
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

// Runs of text with their marks → Markdown. Bold wraps italic wraps
// struck; spaces at the edge of a mark go outside it, since "** x**" is
// not bold in Markdown.
function _mdRuns(runs, order = ['b', 'i', 's']) {
  if (!order.length) return _mdEscape(runs.map((r) => r.t).join(''));
  const [mark, ...rest] = order;
  const delim = { b: '**', i: '*', s: '~~' }[mark];
  let out = '';
  for (let k = 0; k < runs.length;) {
    let end = k;
    while (end < runs.length && !!runs[end][mark] === !!runs[k][mark]) end++;
    const inner = _mdRuns(runs.slice(k, end), rest);
    if (runs[k][mark]) {
      const core = inner.trim();
      if (core) {
        const lead = inner.slice(0, inner.length - inner.trimStart().length);
        const trail = inner.slice(inner.trimEnd().length);
        out += lead + delim + core + delim + trail;
      } else {
        out += inner;
      }
    } else {
      out += inner;
    }
    k = end;
  }
  return out;
}

function _mdRenderLine(runs, lineStart = true) {
  // Trim the line's edges across runs.
  const list = runs.map((r) => ({ ...r }));
  while (list.length && !list[0].t.trimStart()) list.shift();
  while (list.length && !list[list.length - 1].t.trimEnd()) list.pop();
  if (!list.length) return '';
  list[0].t = list[0].t.trimStart();
  list[list.length - 1].t = list[list.length - 1].t.trimEnd();
  const text = _mdRuns(list);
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
      const list = _mdList(el, m);
      if (list) this.blocks.push(list);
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

function _mdList(list, marks) {
  const ordered = list.tagName.toUpperCase() === 'OL';
  let n = Number.parseInt(list.getAttribute('start'), 10);
  if (!Number.isFinite(n) || n < 0) n = 1;
  const items = [];
  const indent = (text, pad) => text.split('\n').map((l, k) => (k && l ? pad + l : l)).join('\n');
  for (const child of list.childNodes) {
    if (child.nodeType !== 1) {
      if (child.nodeType === 3 && child.data.trim()) items.push((ordered ? n++ + '.' : '-') + ' ' + _mdEscape(child.data.trim()));
      continue;
    }
    const tag = child.tagName.toUpperCase();
    if ((tag === 'UL' || tag === 'OL') && items.length) {
      // A list right inside a list belongs to the item before it.
      const nested = _mdList(child, marks);
      const last = items.length - 1;
      const pad = ' '.repeat(items[last].indexOf(' ') + 1);
      if (nested) items[last] += '\n' + pad + indent(nested, pad);
      continue;
    }
    const marker = ordered ? n++ + '.' : '-';
    const pad = ' '.repeat(marker.length + 1);
    const blocks = tag === 'LI' ? _mdBlocks(child, _mdMarks(child, marks)) : _mdBlocks({ childNodes: [child] }, marks);
    let text = '';
    blocks.forEach((b, k) => {
      const nestedList = /^(-|\d+\.) /.test(b) && k > 0;
      text += (k ? (nestedList ? '\n' : '\n\n') : '') + b;
    });
    items.push(marker + (text ? ' ' + indent(text, pad) : ''));
  }
  return items.join('\n');
}

// The stored markup of a body → Markdown. Read through an inert template:
// nothing in it runs or loads.
function markupToMarkdown(html) {
  const tpl = document.createElement('template');
  tpl.innerHTML = String(html || '');
  return _mdBlocks(tpl.content, { b: false, i: false, s: false }).join('\n\n');
}

// ---- Markdown → markup ---------------------------------------------------------
//
// A small reader for what journals write: paragraphs (a single line break is
// kept as a break), ATX headings, "-", "*", "+" and numbered lists, nested by
// indentation, quotes, fenced text, emphasis with "*", "_" and "~~". Links
// keep their text and address, images their description; raw HTML is never
// taken as markup (a <br> is a line break; other tags are dropped and their
// text kept). The result holds only the formatting the editor makes, with
// every text escaped.

const _MD_ENTITY_TEXT = document.createElement('textarea');

function _mdDecodeEntity(ent) {
  _MD_ENTITY_TEXT.innerHTML = ent;
  const v = _MD_ENTITY_TEXT.value;
  _MD_ENTITY_TEXT.textContent = '';
  return v;
}

const _MD_ASCII_PUNCT = /[!-/:-@[-`{-~]/;
const _MD_PLAIN = /[^\n\\`[!<&*_~]+/y;
const _mdIsSpace = (c) => c === undefined || /\s/.test(c);
const _mdIsPunct = (c) => c !== undefined && (/[\p{P}\p{S}]/u.test(c));

// A line's inline Markdown as markup: its tokens, the emphasis paired up,
// then written out.
function _mdInline(src) {
  const tokens = _mdInlineTokens(src);
  _mdEmphasis(tokens);
  return _mdInlineMarkup(tokens);
}

// Text, markup already made (line breaks, links) and runs of emphasis
// characters still to pair.
function _mdInlineTokens(src) {
  const tokens = [];
  let buf = '';
  const text = () => { if (buf) tokens.push({ type: 'text', v: buf }); buf = ''; };
  const html = (v) => { text(); tokens.push({ type: 'html', v }); };
  let i = 0;
  let link;
  // Runs of backticks known to have no closing run further on.
  const unclosed = new Map();
  while (i < src.length) {
    const c = src[i];
    if (c === '\n') {
      html('<br>');
      i++;
    } else if (c === '\\' && i + 1 < src.length && _MD_ASCII_PUNCT.test(src[i + 1])) {
      buf += src[i + 1];
      i += 2;
    } else if (c === '`') {
      const span = _mdCodeSpan(src, i, unclosed);
      buf += span.text;
      i = span.end;
    } else if ((c === '[' || (c === '!' && src[i + 1] === '[')) && (link = _mdLinkAt(src, i))) {
      text();
      if (link.image) {
        buf += link.label;
      } else {
        tokens.push({ type: 'html', v: _mdInline(link.label) });
        if (/^(https?:|mailto:)/i.test(link.url) && link.url !== link.label) buf += ' (' + link.url + ')';
      }
      i = link.end;
    } else if (c === '<') {
      const angle = _mdAngleAt(src, i);
      if (angle.br) html('<br>');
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
// backticks with no closing run are text.
function _mdCodeSpan(src, i, unclosed) {
  let k = i;
  while (src[k] === '`') k++;
  const ticks = src.slice(i, k);
  let close = unclosed.has(ticks.length) ? -1 : src.indexOf(ticks, k);
  while (close >= 0 && (src[close + ticks.length] === '`' || src[close - 1] === '`')) {
    close = src.indexOf(ticks, close + 1);
  }
  if (close < 0) {
    unclosed.set(ticks.length, true);
    return { text: ticks, end: k };
  }
  let code = src.slice(k, close);
  if (code.length > 2 && code[0] === ' ' && code[code.length - 1] === ' ') code = code.slice(1, -1);
  return { text: code, end: close + ticks.length };
}

// What a "<" at |i| starts: an autolink (its address as text), a comment or
// a tag (dropped; a <br> is a line break), or else the character itself.
function _mdAngleAt(src, i) {
  // A tag or comment is looked for only so far ahead.
  const rest = src.slice(i, i + 2048);
  let m;
  if ((m = /^<((?:https?:\/\/|mailto:)[^\s<>]+)>/i.exec(rest))) return { text: m[1], end: i + m[0].length };
  if ((m = /^<!--[\s\S]*?-->/.exec(rest))) return { text: '', end: i + m[0].length };
  if ((m = /^<\/?([A-Za-z][A-Za-z0-9-]*)(?:\s(?:[^<>"']|"[^"]*"|'[^']*')*)?\/?>/.exec(rest))) {
    return { text: '', br: m[1].toLowerCase() === 'br', end: i + m[0].length };
  }
  return { text: '<', end: i + 1 };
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
// pair stays as the characters it was written with.
function _mdInlineMarkup(tokens) {
  let out = '';
  const shown = [];
  const marks = (t, tag) => esc(t.ch.repeat(tag === 'i' ? 1 : 2));
  for (const t of tokens) {
    if (t.type === 'text') out += esc(t.v);
    else if (t.type === 'html') out += t.v;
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

// [label](address) or ![description](address) starting at |i|.
function _mdLinkAt(src, i) {
  const image = src[i] === '!';
  let k = i + (image ? 2 : 1);
  let depth = 1;
  // A label is at most 999 characters long.
  const end = Math.min(src.length, k + 1000);
  for (; k < end; k++) {
    if (src[k] === '\\') { k++; continue; }
    if (src[k] === '[') depth++;
    else if (src[k] === ']' && --depth === 0) break;
  }
  if (k >= end || src[k + 1] !== '(') return null;
  const m = /^\(\s*(<[^<>\n]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)(?:\s+("[^"]*"|'[^']*'|\([^)]*\)))?\s*\)/.exec(src.slice(k + 1, k + 2049));
  if (!m) return null;
  const url = m[1].replace(/^<|>$/g, '');
  return { image, label: src.slice(i + (image ? 2 : 1), k), url, end: k + 1 + m[0].length };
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

const _MD_FENCE = /^ {0,3}(`{3,}|~{3,})/;
const _MD_HEADING = /^ {0,3}(#{1,6})(?:[ \t]+|$)(.*?)(?:[ \t]+#+)?[ \t]*$/;
const _MD_QUOTE = /^ {0,3}> ?/;
const _MD_ITEM = /^( {0,3})([-+*]|\d{1,9}[.)])(?:( +)(.*)|$)/;
const _MD_RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;

const _mdBlank = (l) => !l.trim();

// Deeper than this, quotes and lists are read as plain lines: no diary
// needs more, and a hostile file would otherwise cost time in the square of
// its depth.
const _MD_DEPTH = 12;

// Lines → block markup.
function mdParseBlocks(lines, depth = 0) {
  if (depth > _MD_DEPTH) {
    const text = lines.map((l) => l.trim()).filter(Boolean).map((l) => esc(l));
    return text.length ? ['<p>' + text.join('<br>') + '</p>'] : [];
  }
  const out = [];
  let para = [];
  const endPara = () => {
    if (!para.length) return;
    const parts = para.map((l, k) => {
      let line = l.trim();
      // A line ending in a backslash or two spaces is a hard break too.
      if (k < para.length - 1 && line.endsWith('\\') && !line.endsWith('\\\\')) line = line.slice(0, -1);
      return line;
    });
    // One paragraph, read as one: emphasis may run over its line breaks.
    out.push('<p>' + _mdInline(parts.join('\n')) + '</p>');
    para = [];
  };
  for (let i = 0; i < lines.length;) {
    const line = lines[i];
    let m;
    if (_mdBlank(line)) { endPara(); i++; continue; }
    if ((m = _MD_FENCE.exec(line))) {
      endPara();
      const fence = m[1];
      const text = [];
      i++;
      while (i < lines.length && !new RegExp('^ {0,3}' + fence[0] + '{' + fence.length + ',}\\s*$').test(lines[i])) text.push(lines[i++]);
      i++;
      if (text.length) out.push('<p>' + text.map((t) => esc(t)).join('<br>') + '</p>');
      continue;
    }
    if ((m = _MD_HEADING.exec(line))) {
      endPara();
      const body = _mdInline(m[2].trim());
      if (body) out.push('<h' + m[1].length + '>' + body + '</h' + m[1].length + '>');
      i++;
      continue;
    }
    if (para.length && /^ {0,3}(=+|-+)[ \t]*$/.test(line)) {
      // The line under a paragraph makes it a heading.
      const level = line.trim()[0] === '=' ? 1 : 2;
      out.push('<h' + level + '>' + _mdInline(para.map((l) => l.trim()).join(' ')) + '</h' + level + '>');
      para = [];
      i++;
      continue;
    }
    if (_MD_RULE.test(line)) { endPara(); i++; continue; }
    if (_MD_QUOTE.test(line)) {
      endPara();
      const inner = [];
      while (i < lines.length && _MD_QUOTE.test(lines[i])) inner.push(lines[i++].replace(_MD_QUOTE, ''));
      const blocks = mdParseBlocks(inner, depth + 1);
      if (blocks.length) out.push('<blockquote>' + blocks.join('') + '</blockquote>');
      continue;
    }
    m = _MD_ITEM.exec(line);
    // Inside a paragraph only a bullet or a "1." with text starts a list.
    if (m && (!para.length || ((/^[-+*]$/.test(m[2]) || /^1[.)]$/.test(m[2])) && (m[4] || '').trim()))) {
      endPara();
      const parsed = _mdParseList(lines, i, depth);
      out.push(parsed.html);
      i = parsed.end;
      continue;
    }
    para.push(line);
    i++;
  }
  endPara();
  return out;
}

// One list from line |start|: its items, each item's own lines (indented
// under it) read as blocks of their own.
function _mdParseList(lines, start, depth) {
  const first = _MD_ITEM.exec(lines[start]);
  const ordered = /\d/.test(first[2]);
  const kind = ordered ? first[2].slice(-1) : first[2];
  const items = [];
  let i = start;
  let loose = false;
  while (i < lines.length) {
    const m = _MD_ITEM.exec(lines[i]);
    if (!m || /\d/.test(m[2]) !== ordered || (ordered ? m[2].slice(-1) : m[2]) !== kind) break;
    const width = m[1].length + m[2].length + Math.min((m[3] || ' ').length, 4);
    const own = [m[4] === undefined ? '' : ((m[3] || '').length > 4 ? ' '.repeat(m[3].length - 1) : '') + m[4]];
    i++;
    let sawBlank = false;
    while (i < lines.length) {
      const l = lines[i];
      if (_mdBlank(l)) { sawBlank = true; own.push(''); i++; continue; }
      const lead = l.length - l.trimStart().length;
      if (lead >= width) { own.push(l.slice(width)); sawBlank = false; i++; continue; }
      // A line that is not indented continues the item's paragraph, unless
      // it starts something else.
      if (!sawBlank && !_MD_ITEM.test(l) && !_MD_HEADING.test(l) && !_MD_QUOTE.test(l) && !_MD_FENCE.test(l) && !_MD_RULE.test(l)) {
        own.push(l.trim());
        i++;
        continue;
      }
      break;
    }
    while (own.length > 1 && own[own.length - 1] === '') own.pop();
    if (own.includes('')) loose = true;
    items.push({ own, n: ordered ? Number.parseInt(m[2], 10) : 0 });
    // A blank line followed by something that is not an item ends the list.
    let j = i;
    while (j < lines.length && _mdBlank(lines[j])) j++;
    if (j > i && (j >= lines.length || !_MD_ITEM.test(lines[j]))) break;
    if (j > i) loose = true;
    i = j;
  }
  const tag = ordered ? 'ol' : 'ul';
  const startAttr = ordered && items[0].n !== 1 ? ' start="' + items[0].n + '"' : '';
  const html = '<' + tag + startAttr + '>' + items.map((it) => {
    const blocks = mdParseBlocks(it.own, depth + 1);
    // Tight items hold their text without a paragraph around it.
    const inner = loose ? blocks.join('') : blocks.map((b) => b.replace(/^<p>([\s\S]*)<\/p>$/, '$1')).join('');
    return '<li>' + inner + '</li>';
  }).join('') + '</' + tag + '>';
  return { html, end: i };
}

// The text of one line of Markdown ("**El** río" → "El río"), for titles.
function markdownToText(md) {
  return bodyText(_mdInline(String(md || '').replace(/\s+/g, ' ').trim()));
}

// Markdown → the stored markup, cleaned like any body the editor takes in.
function markdownToMarkup(md) {
  const lines = String(md || '').replace(/\r\n?/g, '\n').replace(/\t/g, '    ').split('\n');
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
