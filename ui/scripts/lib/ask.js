// The page's questions, in Velune's own window: a modal <dialog> in the top
// layer, above every screen and overlay (the lock screen included), with
// the rest of the page inert while it is open. Each resolves a promise, so
// the page goes on running (its timers, its writes) while the person
// thinks. One question at a time: a later one waits for the one shown.
//
//   askQuestion(text, { accept, danger, other })
//       → true (accept), false (Cancelar, Escape), or other.value
//   askText(text, { accept, danger, value, required })
//       → the text typed (accept), or null (Cancelar, Escape)
//
// |text| is plain text, never markup; its line breaks are kept. Cancelar
// and Escape always mean the safe answer, and Cancelar has the focus (a
// prompt gives it to its field instead).

const _askWaiting = []; // { spec, resolve }
let _askShown = null;   // the question on screen: { spec, resolve, back, backKey }
let _askDialog = null;

function askQuestion(text, { accept = 'Aceptar', danger = false, other = null } = {}) {
  return _askInTurn({ text, accept, danger, other, field: null, cancelValue: false });
}

// |required|: the accept button (and Enter) waits for something other than
// blanks in the field.
function askText(text, { accept = 'Aceptar', danger = false, value = '', required = true } = {}) {
  return _askInTurn({ text, accept, danger, other: null, field: { value, required }, cancelValue: null });
}

// Answers Cancelar to the question shown and to every one waiting: what
// they asked about has gone from the screen (a profile that locked).
function cancelQuestions() {
  const waiting = _askWaiting.splice(0);
  for (const q of waiting) q.resolve(q.spec.cancelValue);
  if (_askShown) _askSettle(_askShown, _askShown.spec.cancelValue);
}

function _askInTurn(spec) {
  return new Promise((resolve) => {
    _askWaiting.push({ spec: { ...spec, text: String(spec.text ?? '') }, resolve });
    _askNext();
  });
}

function _askNext() {
  if (_askShown || !_askWaiting.length) return;
  _askShown = _askWaiting.shift();
  _askShow(_askShown);
}

function _askElement() {
  if (_askDialog && _askDialog.isConnected) return _askDialog;
  const dialog = document.createElement('dialog');
  dialog.className = 'ask';
  dialog.setAttribute('role', 'alertdialog');
  dialog.setAttribute('aria-labelledby', 'ask-title');
  dialog.setAttribute('aria-describedby', 'ask-text');
  // Escape is Cancelar; the dialog is closed by the answer, not by the key.
  dialog.addEventListener('cancel', (ev) => {
    ev.preventDefault();
    if (_askShown) _askSettle(_askShown, _askShown.spec.cancelValue);
  });
  // Closed some other way: that is no answer but Cancelar. (The event of
  // an answer's own close comes later, when the dialog may be open again
  // with the next question.)
  dialog.addEventListener('close', () => {
    if (_askShown && !dialog.open) _askSettle(_askShown, _askShown.spec.cancelValue);
  });
  // Keys meant for the question never reach the page below it (its own
  // Escape, Enter and Tab handlers).
  dialog.addEventListener('keydown', (ev) => {
    ev.stopPropagation();
    if (ev.key !== 'Enter' || ev.isComposing || ev.target.tagName !== 'INPUT') return;
    ev.preventDefault();
    const q = _askShown;
    if (q && _askValid(q, ev.target.value)) _askSettle(q, ev.target.value);
  });
  document.body.appendChild(dialog);
  _askDialog = dialog;
  return dialog;
}

// What names a control across a redraw: its id, or its action and arguments.
function _askKeyOf(el) {
  if (!el || el === document.body || !(el instanceof Element)) return null;
  return { id: el.id, action: el.getAttribute('data-action'), args: el.getAttribute('data-args') ?? el.getAttribute('data-arg') };
}

function _askFind(key) {
  if (!key) return null;
  if (key.id) return document.getElementById(key.id);
  if (key.action === null) return null;
  return [...document.querySelectorAll('[data-action]')].find((e) => e.getAttribute('data-action') === key.action &&
    (e.getAttribute('data-args') ?? e.getAttribute('data-arg')) === key.args) || null;
}

const _askValid = (q, value) => !q.spec.field.required || value.trim() !== '';

function _askButton(label, kind, onPress) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'btn' + (kind ? ' ' + kind : '');
  b.textContent = label;
  b.addEventListener('click', onPress);
  return b;
}

function _askShow(q) {
  const { spec } = q;
  const dialog = _askElement();
  q.back = document.activeElement;
  q.backKey = _askKeyOf(q.back);
  const title = document.createElement('h2');
  title.id = 'ask-title';
  title.className = 'ask-title';
  title.textContent = 'Velune';
  const text = document.createElement('p');
  text.id = 'ask-text';
  text.className = 'ask-text';
  text.textContent = spec.text;
  const parts = [title, text];
  let field = null;
  const accept = _askButton(spec.accept, spec.danger ? 'btn-danger' : 'btn-primary',
    () => _askSettle(q, field ? field.value : true));
  accept.dataset.answer = 'accept';
  if (spec.field) {
    field = document.createElement('input');
    field.type = 'text';
    field.id = 'ask-field';
    field.className = 'field';
    field.autocomplete = 'off';
    field.spellcheck = false;
    field.value = spec.field.value;
    field.setAttribute('aria-labelledby', 'ask-text');
    const check = () => { accept.disabled = !_askValid(q, field.value); };
    field.addEventListener('input', check);
    check();
    parts.push(field);
  }
  const cancel = _askButton('Cancelar', '', () => _askSettle(q, spec.cancelValue));
  cancel.dataset.answer = 'cancel';
  const buttons = document.createElement('div');
  buttons.className = 'ask-btns';
  buttons.append(cancel);
  if (spec.other) {
    const other = _askButton(spec.other.label, '', () => _askSettle(q, spec.other.value));
    other.dataset.answer = 'other';
    buttons.append(other);
  }
  buttons.append(accept);
  parts.push(buttons);
  dialog.replaceChildren(...parts);
  dialog.showModal();
  (field || cancel).focus({ preventScroll: true });
  text.scrollTop = 0;
}

function _askSettle(q, value) {
  if (_askShown !== q) return;
  _askShown = null;
  const dialog = _askDialog;
  if (dialog && dialog.open) dialog.close();
  if (dialog) dialog.replaceChildren();
  // Back where the person was, or to the same control drawn anew meanwhile.
  const back = q.back && q.back.isConnected ? q.back : _askFind(q.backKey);
  if (back && back !== document.body && typeof back.focus === 'function') back.focus({ preventScroll: true });
  q.resolve(value);
  _askNext();
}
