// Small helpers of the device: identifiers and vibration.

function uid() {
  if (window.crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  let hex = '';
  for (let i = 0; i < 12; i++) hex += Math.floor(Math.random() * 16).toString(16);
  return 'id' + Date.now() + hex;
}

function vibrate(pattern) {
  try {
    if (cfg && cfg.sound && navigator.vibrate) navigator.vibrate(pattern);
  } catch (e) { /* no vibration here */ }
}

// A count with its noun: "1 sueño", "2 sueños", "12.000 sueños".
function plural(n, one, many) {
  return n === 1 ? '1 ' + one : Number(n).toLocaleString('es-ES') + ' ' + many;
}
