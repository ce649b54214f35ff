// The legal documents, in a dialog of their own, and the links that lead
// out of the page, opened by the system.

let _legalReturnFocus = null;

async function mostrarLegal(tipo) {
  const modal = document.getElementById('modal-legal');
  const content = document.getElementById('legal-content');
  content.innerHTML = '<p class="legal-wait">Invocando documento...</p>';
  if (!modal.classList.contains('open')) _legalReturnFocus = document.activeElement;
  modal.classList.add('open');
  document.getElementById('legal-title').textContent = 'Velune - Diario de sueños';
  modal.querySelector('.legal-close').focus();
  const file = tipo === 'condiciones' ? 'condiciones.html' : 'privacidad.html';
  try {
    const res = await fetch('./' + file);
    if (!res.ok) throw new Error('No se pudo acceder al documento.');
    content.innerHTML = await res.text();
  } catch (e) {
    content.innerHTML = '<p class="legal-error">' + esc('Error en la carga: ' + (e && e.message)) + '</p>';
  }
}

function cerrarLegal() {
  document.getElementById('modal-legal').classList.remove('open');
  if (_legalReturnFocus && _legalReturnFocus.isConnected) _legalReturnFocus.focus();
  _legalReturnFocus = null;
}

// While the legal window is open, Tab stays inside it; it closes only with
// "Cerrar".
document.addEventListener('keydown', (ev) => {
  const modal = document.getElementById('modal-legal');
  if (!modal.classList.contains('open') || ev.key !== 'Tab') return;
  const items = [...modal.querySelectorAll('button, a[href], [tabindex]:not([tabindex="-1"])')];
  const at = items.indexOf(document.activeElement);
  if (ev.shiftKey && at <= 0) { ev.preventDefault(); items[items.length - 1].focus(); }
  else if (!ev.shiftKey && at === items.length - 1) { ev.preventDefault(); items[0].focus(); }
  else if (at < 0) { ev.preventDefault(); items[0].focus(); }
});

// The reference modal: Escape closes it, Tab stays inside it.
document.addEventListener('keydown', (ev) => {
  const modal = document.getElementById('ref-modal');
  if (!modal.classList.contains('open')) return;
  if (ev.key === 'Escape') {
    ev.preventDefault();
    closeRef();
  } else if (ev.key === 'Tab') {
    const items = [...modal.querySelectorAll('button, a[href], [tabindex]')];
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    if (ev.shiftKey && at <= 0) { ev.preventDefault(); items[items.length - 1].focus(); }
    else if (!ev.shiftKey && at === items.length - 1) { ev.preventDefault(); items[0].focus(); }
  }
});

// External links open in the system browser, never inside the diary.
document.addEventListener('click', (ev) => {
  const start = ev.target instanceof Element ? ev.target : null;
  const a = start && start.closest('a[href]');
  if (!a) return;
  const href = a.getAttribute('href') || '';
  if (!/^https?:\/\//i.test(href) || a.getAttribute('target') !== '_blank') return;
  ev.preventDefault();
  const opener = window.__VELUNE__ && window.__VELUNE__.opener;
  if (opener && typeof opener.openUrl === 'function') opener.openUrl(href).catch(() => {});
  else window.open(href, '_blank', 'noopener,noreferrer');
});
