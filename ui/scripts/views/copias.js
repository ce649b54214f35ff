// What the person sees of the backups: the line in Ajustes and the mark in
// the top bar, drawn from what the storage tells of them (backupStatus).

// The line in Ajustes and the quiet mark in the top bar.
function renderBackupStatus() {
  const status = backupStatus();
  const line = document.getElementById('backup-status');
  if (line) {
    line.dataset.kind = status.kind;
    setHTML(line, '<span class="backup-status-text">' + esc(status.text) + '</span>' +
      (status.actions || []).map(([fn, label]) => '<button type="button" class="btn btn-ghost" data-action="' + fn + '">' + esc(label) + '</button>').join(''));
  }
  const mark = document.getElementById('backup-mark');
  if (mark) {
    const trouble = status.kind === 'failing' || status.kind === 'unread' || status.kind === 'held';
    mark.hidden = !trouble;
    mark.title = trouble ? status.text : '';
  }
  if (status.kind === 'none') lookForLastBackup(activeProfile);
}

function showBackupStatus() {
  go('ajustes');
  const card = document.getElementById('card-datos');
  if (card) card.scrollIntoView({ block: 'start', behavior: 'smooth' });
}


function openRestorePicker() {
  document.getElementById('restore-file').click();
}

// What each status line of Ajustes last said, and of which profile: a line
// never speaks of another profile's diary, and comes back with its own.
const _saidOnLines = new Map();

function sayOnLine(id, text, profile = activeProfile) {
  _saidOnLines.set(id, { profile, text });
  const el = document.getElementById(id);
  if (el && profile === activeProfile) el.textContent = text;
}

function showLinesOfProfile() {
  for (const [id, said] of _saidOnLines) {
    const el = document.getElementById(id);
    if (el) el.textContent = said.profile === activeProfile ? said.text : '';
  }
}

// How an export or a restore went, on the line under its button.
const _DATA_LINES = { data: 'data-stat', export: 'export-stat' };

function showDataLine({ line, text }, profile) {
  sayOnLine(_DATA_LINES[line], text, profile);
}
