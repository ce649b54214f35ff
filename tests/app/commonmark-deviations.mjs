// Where Velune's import of Markdown differs from CommonMark's HTML on
// purpose, and the page code that brings both to the same ground: what the
// dream editor can hold. Each entry names a difference and why it is there;
// EDITOR_FORM_IN_PAGE applies exactly these, to both sides of the measure
// (CommonMark's expected HTML and Velune's markup), and nothing else.

export const DEVIATIONS = [
  ['links become their text',
    'A dream is read, not followed: nothing in a body navigates. A web or mail address is kept after the text, in brackets, so it is not lost; the measure sets such brackets aside on both sides.'],
  ['autolinks become their address as text', 'As links: the address is the text.'],
  ['images become their description', 'A body never loads anything from elsewhere; the description is what the dreamer wrote.'],
  ['one line break is a line break',
    'Journals are written line by line; CommonMark joins such lines with a space, Velune keeps them as the dreamer laid them out. A hard break is a line break too.'],
  ['code is plain text', 'The editor has no code spans or code blocks: their text is kept as written, a block line by line as one paragraph.'],
  ['thematic breaks are left out', 'The editor has no rule; the blocks on either side stay apart.'],
  ['raw HTML is the text a browser shows of it',
    'Stored content never runs code and tags from a file are not formatting: of an HTML block Velune keeps what a browser would show (not what a script or style holds), line by line, without empty lines; of a tag inside a paragraph, nothing, while the text around it stays.'],
  ['marks are flags on the text', 'The editor holds bold, italic and struck text as marks of each character: how they nest, or "<strong>" against "<b>", makes no difference to it.'],
  ['whitespace is collapsed', 'A run of spaces shows as one; spaces and line breaks at the edges of a block show as nothing, and so does an empty paragraph, heading or quote.'],
];

// In the page:
// editorForm(html, raw): the markup as the editor holds it, as a text:
//   blocks (paragraphs, headings with their level, lists with their kind
//   and start, items, quotes), and inside each its runs of text with their
//   marks ({b}…{/b}) and its line breaks (⏎). |raw| (a Set of tag names)
//   marks elements that came from raw HTML in the Markdown.
// visibleText(html): the words a reader sees, in order (an image's
//   description among them).
// textKept(want, got): every word of |want| is in |got|, in order.
// strictForm(html): the elements, attributes and text exactly, only the
//   whitespace between blocks aside.
export const EDITOR_FORM_IN_PAGE = String.raw`
const CM_BLOCK = new Set(['address', 'article', 'aside', 'base', 'basefont', 'blockquote', 'body', 'caption', 'center',
  'col', 'colgroup', 'dd', 'details', 'dialog', 'dir', 'div', 'dl', 'dt', 'fieldset', 'figcaption', 'figure', 'footer',
  'form', 'frame', 'frameset', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'head', 'header', 'hr', 'html', 'iframe', 'legend',
  'li', 'link', 'main', 'menu', 'menuitem', 'nav', 'noframes', 'ol', 'optgroup', 'option', 'p', 'param', 'search',
  'section', 'summary', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'title', 'tr', 'track', 'ul', 'pre', 'textarea']);
const CM_MARK = { b: 'b', strong: 'b', i: 'i', em: 'i', s: 's', strike: 's', del: 's' };
const CM_ADDRESS = / \((?:https?|mailto):[^\s]*?\)(?=[\s.,;:!?)]|$)/gi;

function cmParse(html) {
  const t = document.createElement('template');
  t.innerHTML = html;
  return t.content;
}

function editorForm(html, raw = new Set()) {
  // Blocks: { tag, kids } for containers, { tag, items } for text, where
  // tag '' is text standing bare in a tight list item.
  const root = { tag: '', kids: [] };
  let line = null;
  const endLine = () => { line = null; };
  // The text block in |box| that inline content goes to, opened if need be.
  const textIn = (box, tag) => {
    if (!line) { line = { tag, items: [] }; box.kids.push(line); }
    return line.items;
  };
  const push = (box, ctx, item) => textIn(box, box.li ? (box.tight ? '' : 'p') : 'p').push(item);
  const walk = (node, box, ctx) => {
    for (const n of node.childNodes) {
      if (n.nodeType === 3) {
        let data = n.data;
        // The line end CommonMark writes after a hard break is not a break.
        if (!ctx.raw && n.previousSibling && n.previousSibling.localName === 'br') data = data.replace(/^\n/, '');
        // Outside any paragraph or item, text is raw HTML's own.
        const rawText = ctx.raw || !box.li && !ctx.inText;
        data.split('\n').forEach((p, k) => {
          if (k) push(box, ctx, { br: true, soft: rawText });
          if (p) push(box, ctx, { t: p, m: ctx.marks });
        });
        continue;
      }
      if (n.nodeType !== 1) continue;
      const tag = n.localName;
      if (raw.has(tag) && tag !== 'br' && tag !== 'img') {
        if (tag === 'script' || tag === 'style' || tag === 'template') continue;
        const inner = { ...ctx, raw: true };
        if (CM_BLOCK.has(tag)) push(box, ctx, { br: true, soft: true });
        walk(n, box, inner);
        if (CM_BLOCK.has(tag)) push(box, ctx, { br: true, soft: true });
        continue;
      }
      if (CM_MARK[tag]) { walk(n, box, { ...ctx, marks: { ...ctx.marks, [CM_MARK[tag]]: true } }); continue; }
      if (tag === 'br') { push(box, ctx, { br: true }); continue; }
      if (tag === 'img') { push(box, ctx, { t: n.getAttribute('alt') || '', m: ctx.marks }); continue; }
      if (tag === 'hr') { endLine(); continue; }
      if (tag === 'p' || /^h[1-6]$/.test(tag) || tag === 'pre') {
        endLine();
        textIn(box, tag === 'pre' ? (box.li && box.tight ? '' : 'p') : tag);
        walk(n, box, { ...ctx, inText: true });
        endLine();
        continue;
      }
      if (tag === 'ul' || tag === 'ol' || tag === 'blockquote') {
        endLine();
        const start = tag === 'ol' ? Number.parseInt(n.getAttribute('start') ?? '1', 10) : 1;
        const b = { tag: tag + (start === 1 ? '' : ' start=' + start), kids: [] };
        box.kids.push(b);
        if (tag === 'blockquote') {
          walk(n, b, { ...ctx, inText: false });
        } else {
          const tight = ![...n.children].some((li) => [...li.children].some((c) => c.localName === 'p'));
          for (const li of n.childNodes) {
            if (li.nodeType === 3 && !li.data.trim()) continue;
            endLine();
            if (li.nodeType === 1 && li.localName === 'li') {
              const item = { tag: 'li', kids: [], li: true, tight };
              b.kids.push(item);
              walk(li, item, { ...ctx, inText: false });
              endLine();
            } else {
              walk({ childNodes: [li] }, b, ctx);
            }
          }
        }
        endLine();
        continue;
      }
      if (tag === 'li') { walk(n, box, ctx); continue; }
      walk(n, box, ctx);
    }
  };
  walk(cmParse(html), root, { marks: {}, raw: false, inText: false });
  const write = (kids, pad) => {
    const out = [];
    let bareBefore = false;
    for (const b of kids) {
      if (b.items) {
        const text = cmRuns(b.items);
        if (!text) continue;
        // Two bare texts in one item are two lines of it.
        if (b.tag === '' && bareBefore) out[out.length - 1] += '⏎' + text;
        else out.push(pad + (b.tag ? '<' + b.tag + '>' : '') + text);
        bareBefore = b.tag === '';
        continue;
      }
      bareBefore = false;
      const inner = write(b.kids, pad + '  ');
      if (b.tag === 'blockquote' && !inner) continue;
      out.push(pad + '<' + b.tag + '>' + (inner ? '\n' + inner : ''));
    }
    return out.join('\n');
  };
  return write(root.kids, '');
}

// Runs and breaks → text with the marks written as {b}…{/b}, whitespace
// collapsed, nothing at the edges; a soft break (raw HTML's) merges with
// any break beside it.
function cmRuns(items) {
  const flat = [];
  for (const it of items) {
    if (it.br) { flat.push({ br: true, soft: !!it.soft }); continue; }
    const t = it.t.replace(CM_ADDRESS, '').replace(/\s+/g, ' ');
    const m = ['b', 'i', 's'].filter((k) => it.m[k]).join('');
    for (const ch of t) flat.push({ c: ch, m: ch === ' ' ? '' : m });
  }
  const kept = [];
  for (let k = 0; k < flat.length; k++) {
    const x = flat[k];
    const prev = kept[kept.length - 1];
    if (x.c === ' ') {
      const next = flat[k + 1];
      if (!prev || prev.br || prev.c === ' ' || !next || next.br) continue;
    }
    if (x.br) {
      while (kept.length && kept[kept.length - 1].c === ' ') kept.pop();
      const last = kept[kept.length - 1];
      if (!last) continue;
      if (last.br && (x.soft || last.soft)) { last.soft = last.soft && x.soft; continue; }
    }
    kept.push(x);
  }
  while (kept.length && (kept[kept.length - 1].br || kept[kept.length - 1].c === ' ')) kept.pop();
  let s = '';
  let m = '';
  for (let k = 0; k < kept.length; k++) {
    const x = kept[k];
    // A space takes the marks around it when both sides have them.
    const want = x.br ? m : x.c === ' ' ? (kept[k + 1] && kept[k + 1].m === m ? m : '') : x.m;
    if (want !== m) { if (m) s += '{/' + m + '}'; if (want) s += '{' + want + '}'; m = want; }
    s += x.br ? '⏎' : x.c;
  }
  if (m) s += '{/' + m + '}';
  return s;
}

function visibleText(html) {
  const root = cmParse(html);
  root.querySelectorAll('script, style, template').forEach((e) => e.remove());
  root.querySelectorAll('img').forEach((e) => e.replaceWith(' ' + (e.getAttribute('alt') || '') + ' '));
  root.querySelectorAll('*').forEach((e) => { if (CM_BLOCK.has(e.localName) || e.localName === 'br') { e.before(' '); e.after(' '); } });
  return root.textContent.replace(/\s+/g, ' ').trim();
}

function textKept(want, got) {
  let at = 0;
  for (const w of want.split(' ').filter(Boolean)) {
    const k = got.indexOf(w, at);
    if (k < 0) return false;
    at = k + w.length;
  }
  return true;
}

function strictForm(html) {
  const write = (node) => [...node.childNodes].map((n) => {
    if (n.nodeType === 3) {
      const between = node.nodeType === 11 || (CM_BLOCK.has(node.localName) && !/^(p|h[1-6]|pre|td|th)$/.test(node.localName));
      return between && /^\s*$/.test(n.data) ? '' : JSON.stringify(n.data);
    }
    if (n.nodeType === 8) return '<!--' + n.data + '-->';
    if (n.nodeType !== 1) return '';
    const attrs = [...n.attributes].map((a) => a.name + '=' + JSON.stringify(a.value)).sort().join(' ');
    return '<' + n.localName + (attrs ? ' ' + attrs : '') + '>' + write(n) + '</' + n.localName + '>';
  }).join('');
  return write(cmParse(html));
}
`;
