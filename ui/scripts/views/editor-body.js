// The text of a dream in the editor: what a body may hold, filling the
// field and pasting into it, and the formatting buttons.

// A body goes into the editor, and into storage, only as formatting: no
// scripts, handlers, frames, forms or anything that would act on its own,
// nothing that loads from elsewhere, nothing that could cover the window or
// stand in for one of the page's own controls. No data attributes either:
// the page's controls name the functions they call in them (actions.js), and
// a body is text, never a control. Pasted formatting keeps its weight, slant,
// decoration, alignment and size.
const BODY_SANITIZER = {
  USE_PROFILES: { html: true },
  ALLOW_DATA_ATTR: false,
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'option', 'iframe', 'frame',
    'object', 'embed', 'link', 'meta', 'base', 'audio', 'video', 'source', 'track', 'dialog', 'template',
    'label', 'fieldset', 'output', 'picture', 'svg', 'math'],
  FORBID_ATTR: ['id', 'name', 'contenteditable', 'autofocus', 'tabindex', 'srcset', 'action', 'formaction',
    'for', 'form', 'target', 'background', 'bgcolor', 'color', 'face', 'poster', 'ping', 'popover'],
};
const _SAFE_STYLE = new Set(['font-weight', 'font-style', 'text-decoration', 'text-decoration-line', 'text-align', 'font-size']);

if (window.DOMPurify) {
  DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName !== 'style') return;
    const kept = [];
    for (const decl of String(data.attrValue).split(';')) {
      const at = decl.indexOf(':');
      if (at < 0) continue;
      const prop = decl.slice(0, at).trim().toLowerCase();
      const value = decl.slice(at + 1).trim();
      if (_SAFE_STYLE.has(prop) && /^[-\w\s.,%#]+$/.test(value)) kept.push(prop + ': ' + value);
    }
    if (kept.length) data.attrValue = kept.join('; ');
    else data.keepAttr = false;
  });
  // Images only from the body itself (pasted pictures), never fetched.
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeName === 'IMG' && !/^data:image\/(png|jpe?g|gif|webp);/i.test(node.getAttribute('src') || '')) node.remove();
  });
}

function sanitizeBody(html) {
  return DOMPurify.sanitize(String(html || ''), BODY_SANITIZER);
}

// Without the sanitizer (it failed to load), an opened body is shown as
// text; saved untouched, the stored markup is kept as it was.
let bodyAsText = null;

function fillBody(body) {
  const box = editorEl('f-body');
  bodyAsText = null;
  if (window.DOMPurify) {
    box.innerHTML = sanitizeBody(body);
  } else {
    box.textContent = bodyText(body || '');
    bodyAsText = { body, shown: box.innerHTML };
  }
}

// Pasted or dropped markup is cleaned before it reaches the text.
function _insertTransfer(ev, data) {
  if (!data) return;
  const html = data.getData('text/html');
  const text = data.getData('text/plain');
  if (!html && !text) return;
  ev.preventDefault();
  if (html && window.DOMPurify) document.execCommand('insertHTML', false, sanitizeBody(html));
  else document.execCommand('insertText', false, text || bodyText(html));
}
editorEl('f-body').addEventListener('paste', (ev) => _insertTransfer(ev, ev.clipboardData));
editorEl('f-body').addEventListener('drop', (ev) => {
  if (ev.dataTransfer && ev.dataTransfer.getData('text/html')) {
    const range = document.caretRangeFromPoint && document.caretRangeFromPoint(ev.clientX, ev.clientY);
    if (range) { const sel = getSelection(); sel.removeAllRanges(); sel.addRange(range); }
    _insertTransfer(ev, ev.dataTransfer);
  }
});

// ---- Formatting --------------------------------------------------------------

function execCmd(command, value) {
  const body = editorEl('f-body');
  body.focus();
  document.execCommand(command, false, value === undefined ? null : value);
  body.focus();
}

// The size selector applies its choice and shows "Tamaño" again.
function fmtSize(select) {
  if (select.value) execCmd('fontSize', select.value);
  select.value = '';
}

// The formatting bar is one stop of the Tab key; the arrows, Home and End
// move between its controls, and it remembers the last one used.
(() => {
  const bar = document.querySelector('#hoy-editor-wrap .fmt-bar');
  const items = () => [...bar.querySelectorAll('button, select')];
  const rove = (current) => items().forEach((el) => { el.tabIndex = el === current ? 0 : -1; });
  rove(items()[0]);
  // A click on a button leaves the selection in the text where it was.
  bar.addEventListener('mousedown', (ev) => { if (ev.target.closest('button')) ev.preventDefault(); });
  bar.addEventListener('focusin', (ev) => { if (items().includes(ev.target)) rove(ev.target); });
  bar.addEventListener('keydown', (ev) => {
    const list = items();
    const at = list.indexOf(document.activeElement);
    if (at < 0 || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: list.length - 1 }[ev.key];
    if (to === undefined) return;
    ev.preventDefault();
    list[(to + list.length) % list.length].focus();
  });
})();
