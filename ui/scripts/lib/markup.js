// Text into markup: escaping, and replacing a region's markup without
// losing the focus inside it.

// Safe for element text and for double-quoted attribute values.
function esc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// Safe inside a single-quoted string literal of an inline handler; the
// attribute is then esc-escaped as well. Line breaks are escaped too, since
// a raw one would end the literal.
function qesc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n').replace(/\r/g, '\\r');
}

// Replaces a region's markup, unless it already holds exactly that markup
// (every redraw of an unchanged region would otherwise cost a layout and a
// paint). Focus inside the region stays on the control in the same place.
const _FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]';

// A control named by its action and arguments, to be found again after a redraw.
const _controlKey = (e) => (e.hasAttribute('data-action')
  ? e.getAttribute('data-action') + '\u0000' + (e.getAttribute('data-args') ?? e.getAttribute('data-arg') ?? '') : null);

function setHTML(el, html) {
  if (!el || el.__html === html) return;
  const active = document.activeElement;
  const inside = active && active !== el && el.contains(active);
  const at = inside ? [...el.querySelectorAll(_FOCUSABLE)].indexOf(active) : -1;
  const key = inside ? _controlKey(active) : null;
  el.innerHTML = html;
  el.__html = html;
  if (at >= 0) {
    // The same control if it is still there (a tagged chip moves to the
    // front of its palette), else the one in the same place.
    const all = [...el.querySelectorAll(_FOCUSABLE)];
    const again = (key !== null && all.find((e) => _controlKey(e) === key)) || all[at];
    if (again) again.focus({ preventScroll: true });
  }
}

