// Local calendar dates: the day the person lives in, never the day in UTC.

// A local calendar date as YYYY-MM-DD: the day the person lives in, not
// the day in UTC.
function localISODate(date) {
  return String(date.getFullYear()).padStart(4, '0') + '-' + String(date.getMonth() + 1).padStart(2, '0') + '-' +
    String(date.getDate()).padStart(2, '0');
}

// Today, on the person's own calendar, by the page's clock.
function todayISO() {
  return localISODate(new Date(pageClock.now()));
}

const _fmtDateFormat = new Intl.DateTimeFormat('es-ES', { weekday: 'long', day: 'numeric', month: 'long' });

// "2024-05-01" → "miércoles, 1 de mayo"
function fmtDate(iso) {
  if (iso === undefined || iso === null || iso === '') return iso;
  const [y, m, d] = String(iso).split('-').map(Number);
  const date = new Date(y, m - 1, d);
  if (Number.isNaN(date.getTime())) return String(iso);
  return _fmtDateFormat.format(date);
}
