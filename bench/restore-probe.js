// For bench/large.mjs (BENCH_PROBE): times the steps of a restore in the
// page, each call's own turn and, for a promise, until it settles.
window.__prof = [];
(() => {
  const P = window.__prof;
  const wrap = (name, fn) => function (...a) {
    const t = performance.now();
    let r;
    try {
      r = fn.apply(this, a);
      return r;
    } finally {
      P.push([name, performance.now() - t, performance.now()]);
      if (r && typeof r.then === 'function') {
        const settled = () => P.push([name + ' (settled)', performance.now() - t, performance.now()]);
        r.then(settled, settled);
      }
    }
  };
  for (const k of ['restoreDocProblem', '_targetData', '_restoredData', 'backupFilePieces', '_storeRestore', 'packBodies',
    'currentSummary', '_sortAll', 'tallyOf', 'cleanList', 'go', 'renderSidebar', 'renderAjustes', '_runBackup', 'writeBackupFiles']) {
    if (typeof window[k] === 'function') window[k] = wrap(k, window[k]);
  }
  for (const k of ['replaceProfile', 'writeSummary', 'set']) storage[k] = wrap('storage.' + k, storage[k]);
  _dreamListeners.forEach((fn, i) => { _dreamListeners[i] = wrap('dreams listener ' + i, fn); });
  const parse = JSON.parse;
  JSON.parse = function (s, r) {
    const t = performance.now();
    try { return parse(s, r); } finally { if (typeof s === 'string' && s.length > 1e6) P.push(['JSON.parse of ' + s.length + ' characters', performance.now() - t, performance.now()]); }
  };
})();
