// The Today screen: the greeting of the hour and tonight's dreams, or the
// latest ones, above the editor.

function _greeting(hour) {
  if (hour < 11) return 'Al despertar';
  if (hour < 19) return 'Lo que quedó de la noche';
  return 'Antes de volver a dormir';
}

// Said wherever a view needs the whole diary while its rest is still
// being read.
const READING_TEXT = 'Leyendo el diario…';

function readingHTML() {
  return '<p class="reading-line" role="status">' + esc(READING_TEXT) + '</p>';
}

const HOY_SHOWN = 12;

function showTonightInDiary() {
  filterByDay(todayISO());
}

function renderHoy() {
  document.getElementById('hoy-greeting').textContent = _greeting(new Date().getHours());
  const list = document.getElementById('hoy-list');
  list.setAttribute('aria-busy', String(!todayInMemory()));
  if (!todayInMemory()) {
    setHTML(list, readingHTML());
  } else if (diaryCounts().length === 0) {
    setHTML(list, emptyHTML('Aún no hay sueños aquí. El primero espera al otro lado del umbral.'));
  } else {
    const all = sortedView();
    const today = todayISO();
    let tonight;
    if (orderPlain()) {
      // Newest first by date and id: tonight's dreams come together, after
      // any dated later, and nothing after a key below today's date is tonight's.
      tonight = [];
      for (const d of all) {
        if (sortKey(d) < today) break;
        if (d.date === today) tonight.push(d);
      }
    } else {
      tonight = all.filter((d) => d.date === today);
    }
    // A night of many dreams (an import, say) shows its first ones here and
    // the rest in the diary: Today stays as quick to draw as one card.
    const shown = tonight.length ? tonight.slice(0, HOY_SHOWN) : all.slice(0, 3);
    setHTML(list, shown.map(entryHTML).join('') + (tonight.length > shown.length
      ? '<button type="button" class="btn btn-ghost hoy-more" data-action="showTonightInDiary">' +
        esc('Ver los ' + plural(tonight.length, 'sueño', 'sueños') + ' de esta noche en el diario') + '</button>' : ''));
    // Each card knows its dream, so the one just saved can be found.
    const cards = list.children;
    for (let i = 0; i < shown.length && i < cards.length; i++) cards[i].dataset.id = shown[i].id;
  }
  renderClassification();
}
