// The binaural audio tracks: streamed from an address, or, when that
// address cannot be reached or played, made on this computer.

const AUDIO_BASE = (document.querySelector('meta[name="velune-audio-base"]') || {}).content || '';

const TRACKS = [
  { id: 'alpha', name: 'Relajación consciente', onda: 'Alfa', batido: '10 Hz', rango: '250–260 Hz', cvar: '--paz',
    desc: 'Para entrar en duermevela y meditación ligera. Imaginación, calma alerta.', carriers: [250, 260] },
  { id: 'theta-alto', name: 'Viajes astrales', onda: 'Theta alto', batido: '7 Hz', rango: '210–217 Hz', cvar: '--aqua',
    desc: 'El umbral entre theta y alfa, ideal para el desdoblamiento consciente.', carriers: [210, 217] },
  { id: 'delta-2', name: 'Sueño profundo', onda: 'Delta', batido: '2 Hz', rango: '100–102 Hz', cvar: '--exp',
    desc: 'Descenso a delta para el sueño reparador, curación y regeneración.', carriers: [100, 102] },
];

const DEFAULT_TRACKS = {
  alpha: AUDIO_BASE + 'alpha-250-260.mp3',
  'theta-alto': AUDIO_BASE + 'theta-alto-210-217.mp3',
  'delta-2': AUDIO_BASE + 'delta-100-102.mp3',
};

let audioEl = null;
let audioPlaying = null;
// The track made here when its address fails: the two carriers, one per ear.
let audioTone = null;

function trackUrl(id) {
  const own = cfg && cfg.trackUrls && typeof cfg.trackUrls[id] === 'string' ? cfg.trackUrls[id] : '';
  return own || DEFAULT_TRACKS[id] || '';
}

const _PLAY_ICON = '<svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true"><path fill="currentColor" d="M8 5.5v13l11-6.5z"/></svg>';
const _PAUSE_ICON = '<svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true"><path fill="currentColor" d="M7 5h3.5v14H7zM13.5 5H17v14h-3.5z"/></svg>';

function trackHTML(t) {
  const url = trackUrl(t.id);
  const playing = audioPlaying === t.id;
  const here = playing && audioTone !== null;
  const button = url
    ? '<button type="button" class="play-btn" aria-label="' + (playing ? 'Pausar' : 'Reproducir') + '" aria-pressed="' + playing + '"' +
      ' data-action="toggleTrack" ' + argsAttr(t.id) + '>' + (playing ? _PAUSE_ICON : _PLAY_ICON) + '</button>'
    : '<button type="button" class="play-btn off" aria-label="Reproducir" disabled>' + _PLAY_ICON + '</button>';
  return '<div class="card track" style="border-left-color:var(' + t.cvar + ')">' +
    '<div class="track-top">' + button + '<div class="track-id">' +
    '<h2 class="track-name">' + esc(t.name) + '</h2>' +
    '<p class="track-line"><span style="color:var(' + t.cvar + '-ink)">' + esc(t.onda) + '</span> · batido ' + esc(t.batido) + ' · ' + esc(t.rango) + '</p>' +
    '</div></div>' +
    '<p class="track-desc">' + esc(t.desc) + '</p>' +
    (here ? '<p class="track-here">sonando desde este equipo</p>' : '') +
    (url && _playsAfterRestart[t.id] === url ? '<p class="track-later">Este enlace sonará cuando vuelvas a abrir Velune.</p>' : '') +
    '<details class="track-link"><summary>' + (url ? 'Cambiar enlace' : 'Pegar enlace del mp3') + '</summary>' +
    '<div class="add-row"><input id="url-' + t.id + '" class="field" type="url" value="' + esc(url) + '"' +
    ' placeholder="https://tu-hosting.com/audios/' + t.id + '.mp3" aria-label="Enlace del mp3 de ' + esc(t.name) + '">' +
    '<button type="button" class="btn" data-action="setTrackUrl" ' + argsAttr(t.id) + '>Guardar</button></div></details>' +
    '</div>';
}

function renderAudios() {
  const box = document.getElementById('audios-body');
  // An address being typed, and an open link section, outlive a redraw
  // (a track that starts or fails redraws the cards).
  const typed = {};
  const open = new Set();
  for (const t of TRACKS) {
    const field = document.getElementById('url-' + t.id);
    if (field && field.value !== field.defaultValue) typed[t.id] = field.value;
    if (field && field.closest('details').open) open.add(t.id);
  }
  setHTML(box,
    '<p class="audios-note">Cada pista llega del servidor de audio de Velune (o del enlace que le pongas) y, si no llega, se crea en este mismo equipo: suena igual, sin conexión.</p>' +
    TRACKS.map(trackHTML).join(''));
  for (const t of TRACKS) {
    const field = document.getElementById('url-' + t.id);
    if (!field) continue;
    if (t.id in typed) field.value = typed[t.id];
    if (open.has(t.id)) field.closest('details').open = true;
  }
}

function toggleTrack(id) {
  if (audioPlaying === id) {
    stopTrack();
    renderAudios();
    return;
  }
  stopTrack();
  const track = TRACKS.find((t) => t.id === id);
  const url = trackUrl(id);
  if (!track || !url) return;
  const el = new Audio(url);
  el.loop = true;
  audioEl = el;
  audioPlaying = id;
  // An address that cannot be reached or played (no connection, a broken
  // file, an address the page may not load) does not leave a pause icon
  // over silence: the track is made here instead.
  const fail = () => {
    if (audioEl !== el) return;
    _releaseElement(el);
    audioEl = null;
    _playHere(track);
    renderAudios();
  };
  el.addEventListener('error', fail);
  el.play().catch((e) => { if (e && e.name !== 'AbortError') fail(); });
  renderAudios();
}

function _releaseElement(el) {
  try {
    el.pause();
    el.removeAttribute('src');
    el.load();
  } catch (e) { /* already gone */ }
}

function _playHere(track) {
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return;
  try {
    const ctx = new Context();
    const merger = ctx.createChannelMerger(2);
    const gain = ctx.createGain();
    const now = ctx.currentTime;
    gain.gain.setValueAtTime(0, now);
    gain.gain.linearRampToValueAtTime(0.16, now + 3);
    const left = ctx.createOscillator();
    const right = ctx.createOscillator();
    left.frequency.value = track.carriers[0];
    right.frequency.value = track.carriers[1];
    left.connect(merger, 0, 0);
    right.connect(merger, 0, 1);
    merger.connect(gain);
    gain.connect(ctx.destination);
    left.start(now);
    right.start(now);
    audioTone = { id: track.id, ctx, left, right, gain };
  } catch (e) {
    audioTone = null;
  }
}

// Stops whatever plays; a made track fades out instead of cutting off.
function stopTrack() {
  if (audioEl) {
    _releaseElement(audioEl);
    audioEl = null;
  }
  if (audioTone) {
    const { ctx, gain, left, right } = audioTone;
    audioTone = null;
    try {
      const now = ctx.currentTime;
      gain.gain.cancelScheduledValues(now);
      gain.gain.setValueAtTime(gain.gain.value, now);
      gain.gain.linearRampToValueAtTime(0, now + 0.4);
      left.stop(now + 0.45);
      right.stop(now + 0.45);
      pageClock.setTimeout(() => ctx.close().catch(() => {}), 600);
    } catch (e) { /* already closed */ }
  }
  audioPlaying = null;
}

async function setTrackUrl(id) {
  await whenLoaded();
  const field = document.getElementById('url-' + id);
  const value = field ? field.value.trim() : '';
  if (!cfg.trackUrls || typeof cfg.trackUrls !== 'object') cfg.trackUrls = {};
  cfg.trackUrls[id] = value;
  // What was typed is saved: the field shows the address now in force.
  if (field) field.value = field.defaultValue;
  await saveCfg();
  if (value) await _allowOwnAddress(id, value);
  if (audioPlaying === id) stopTrack();
  renderAudios();
}

// ---- A person's own addresses and the page's policy ----------------------------
// The policy the page is served with names the addresses that may play. The
// host can add a person's own address to it, for the pages it serves from
// then on: this one keeps the policy it was loaded with until Velune starts
// again.

// Addresses saved this run that the page's policy does not let play yet,
// by track.
const _playsAfterRestart = {};

// The host's side of it, where this build has one.
function _mediaBridge() {
  const bridge = window.__VELUNE__;
  return bridge && bridge.media && typeof bridge.media.allow === 'function' ? bridge.media : null;
}

let _loadedSources = null;

// The media sources of the policy this page was loaded with; null where it
// sets none. Read once, before this run asks the host to allow any address.
function _documentMediaSources() {
  if (!_loadedSources) {
    _loadedSources = fetch(location.pathname, { cache: 'no-store' })
      .then((r) => _mediaSourcesOf(r.headers.get('content-security-policy') || ''))
      .catch(() => null);
  }
  return _loadedSources;
}

function _mediaSourcesOf(policy) {
  const directives = new Map();
  for (const part of policy.split(';')) {
    const [name, ...sources] = part.trim().split(/\s+/);
    if (name && !directives.has(name.toLowerCase())) directives.set(name.toLowerCase(), sources);
  }
  return directives.get('media-src') || directives.get('default-src') || null;
}

// Whether |sources| (a policy's source list) let |address| load.
function _sourcesAllow(sources, address) {
  if (!sources) return true;
  let url;
  try { url = new URL(address, location.href); } catch (e) { return false; }
  const defaultPort = (protocol) => ({ 'http:': '80', 'https:': '443' })[protocol] || '';
  return sources.some((source) => {
    const s = source.toLowerCase();
    if (s === "'none'") return false;
    if (s === '*') return /^(https?|wss?|ftp):$/.test(url.protocol);
    if (s === "'self'") return url.protocol === location.protocol && url.host === location.host;
    if (/^[a-z][a-z0-9+.-]*:$/.test(s)) return url.protocol === s;
    const m = /^(?:([a-z][a-z0-9+.-]*):\/\/)?(\*|(?:\*\.)?[^/:*]+)(?::(\d+|\*))?(\/.*)?$/i.exec(source);
    if (!m) return false;
    const [, scheme, host, port, path] = m;
    if (url.protocol !== (scheme ? scheme.toLowerCase() + ':' : location.protocol)) return false;
    const h = host.toLowerCase();
    if (h !== '*' && !(h.startsWith('*.') ? url.hostname.endsWith(h.slice(1)) : url.hostname === h)) return false;
    if (port !== '*' && (url.port || defaultPort(url.protocol)) !== (port || defaultPort(url.protocol))) return false;
    if (!path) return true;
    return path.endsWith('/') ? url.pathname.startsWith(path) : url.pathname === path;
  });
}

// Asks the host to let |address| play from the next start on; the track's
// card says so when this page could not play it yet. A refusal changes
// nothing and says nothing: the address stays saved as it is.
async function _allowOwnAddress(id, address) {
  const media = _mediaBridge();
  if (!media) return;
  const sources = await _documentMediaSources();
  try {
    await media.allow(address);
  } catch (e) {
    return;
  }
  if (!_sourcesAllow(sources, address)) _playsAfterRestart[id] = address;
}
