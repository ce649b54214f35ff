// The beacons ("Faros") of the diary screen: the symbols, people or
// elements that return most, each a filter and a way to its own page.

let _diarioHubMode = 'sym';
let _farosDrawn = null;

function setDiarioHub(mode) {
  _diarioHubMode = mode === 'person' || mode === 'elem' ? mode : 'sym';
  for (const [id, m] of [['df-hub-sym', 'sym'], ['df-hub-person', 'person'], ['df-hub-elem', 'elem']]) {
    const b = document.getElementById(id);
    b.classList.toggle('active', m === _diarioHubMode);
    b.setAttribute('aria-pressed', String(m === _diarioHubMode));
  }
  renderDiarioFaros();
}

function renderDiarioFaros() {
  const box = document.getElementById('diario-beacons');
  if (!diaryWhole()) {
    box.innerHTML = readingHTML();
    _farosDrawn = null;
    return;
  }
  const stats = diaryStats();
  // Unchanged diary and mode: the rows drawn are still right.
  const key = _diarioHubMode + ':' + dreamsVersion + ':' + dreams.length;
  if (_farosDrawn && _farosDrawn.key === key && _farosDrawn.list === dreams && box.childElementCount) return;
  let html;
  if (_diarioHubMode === 'elem') {
    const rows = TIPOS5.filter((t) => stats.elements[t.key] > 0);
    html = rows.length ? rows.map((t) =>
      '<button type="button" class="beacon elem" data-action="filterByTipo5" ' + argsAttr(t.key) + '>' +
      '<span class="beacon-dot" style="background:var(' + t.cvar + ');box-shadow:0 0 8px var(' + t.cvar + '-bd)"></span>' +
      '<span class="beacon-name">' + esc(t.name) + '</span><span class="beacon-el">' + esc(t.element) + '</span>' +
      '<span class="beacon-count">' + stats.elements[t.key] + '</span></button>').join('')
      : '<p class="beacons-empty">Marca el tipo en cada sueño y aquí verás qué elementos predominan.</p>';
  } else {
    const person = _diarioHubMode === 'person';
    const groups = person ? stats.persons : stats.syms;
    const fn = person ? 'filterByPerson' : 'filterBySym';
    html = groups.length ? groups.map((g) =>
      '<button type="button" class="beacon' + (person ? ' person' : '') + '" data-action="' + fn + '" ' + argsAttr(g.name) + '>' +
      '<span class="beacon-dot"></span><span class="beacon-name">' + esc(g.name) + '</span>' +
      '<span class="beacon-count">' + g.count + '</span></button>').join('')
      : '<p class="beacons-empty">' + (person ? 'Añade personajes en tus sueños y aquí verás quiénes regresan.'
        : 'Marca símbolos en tus sueños y aquí verás los que más regresan.') + '</p>';
  }
  box.innerHTML = html;
  addSymbolPageLinks(box, _diarioHubMode);
  _farosDrawn = { key, list: dreams };
}

// A locked profile leaves no faros drawn.
function forgetFaros() {
  _farosDrawn = null;
}
