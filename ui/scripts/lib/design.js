// The theme and the interface scale, shared by every profile. Run as soon as
// the page's markup is parsed, before the other scripts, so the first frame
// already has the stored look.

const UI_SCALES = { sm: 0.9, md: 1, lg: 1.12 };

function _markDesignButtons(selector, attr, value) {
  document.querySelectorAll(selector).forEach((b) => b.classList.toggle('active', b.dataset[attr] === value));
}

function setAppTheme(theme, store = true) {
  const t = theme === 'light' || theme === 'dark' ? theme : 'dark';
  document.documentElement.setAttribute('data-theme', t);
  scheduleBackdrop();
  _markDesignButtons('.design-theme-btn', 'theme', t);
  if (store) {
    try { localStorage.setItem('appTheme', t); } catch (e) { /* lasts this run only */ }
  }
}

function setAppScale(size, store = true) {
  const s = Object.prototype.hasOwnProperty.call(UI_SCALES, size) ? size : 'md';
  document.documentElement.style.setProperty('--ui-scale', String(UI_SCALES[s]));
  _markDesignButtons('.design-size-btn', 'size', s);
  if (store) {
    try { localStorage.setItem('appUiScale', s); } catch (e) { /* lasts this run only */ }
  }
}

// The window's backdrop (two soft glows over the fall of the night's
// colour) is painted once into a canvas. As a background of the page it was
// painted again under every change, all of it gradients worked out pixel by
// pixel: a fifth of the frame after a save in a large diary.
let _backdropQueued = false;

function scheduleBackdrop() {
  if (_backdropQueued) return;
  _backdropQueued = true;
  requestAnimationFrame(() => {
    _backdropQueued = false;
    paintBackdrop();
  });
}

// The same colour, fully transparent: a glow fades in its own hue.
function _clearOf(ctx, color) {
  ctx.fillStyle = color;
  const c = String(ctx.fillStyle);
  if (c.startsWith('#')) return `rgba(${parseInt(c.slice(1, 3), 16)}, ${parseInt(c.slice(3, 5), 16)}, ${parseInt(c.slice(5, 7), 16)}, 0)`;
  const [r, g, b] = c.match(/[\d.]+/g) || [0, 0, 0];
  return `rgba(${r}, ${g}, ${b}, 0)`;
}

function paintBackdrop() {
  const canvas = document.getElementById('backdrop');
  const ctx = canvas && canvas.getContext && canvas.getContext('2d');
  if (!ctx) return;
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(window.innerWidth * dpr));
  const h = Math.max(1, Math.round(window.innerHeight * dpr));
  canvas.width = w;
  canvas.height = h;
  const css = getComputedStyle(document.documentElement);
  const token = (name) => css.getPropertyValue(name).trim();
  const fade = Math.min(1, Math.max(0, parseFloat(token('--glow-fade')) / 100 || 0.38));
  const fall = ctx.createLinearGradient(0, 0, 0, h);
  fall.addColorStop(0, token('--night2'));
  fall.addColorStop(fade, token('--night'));
  // Below the fall the night is one colour, which fills fastest.
  const fallen = Math.min(h, Math.ceil(fade * h));
  ctx.fillStyle = fall;
  ctx.fillRect(0, 0, w, fallen);
  ctx.fillStyle = token('--night');
  ctx.fillRect(0, fallen, w, h - fallen);
  // An elliptical glow: a circle of radius rx, squeezed to ry. Centre,
  // radii and the stop where it has faded are fractions of the window.
  const glow = (color, x, y, rx, ry, end) => {
    const cx = x * w, cy = y * h, radius = rx * w, squeeze = (ry * h) / radius;
    ctx.save();
    ctx.translate(cx, cy);
    ctx.scale(1, squeeze);
    const g = ctx.createRadialGradient(0, 0, 0, 0, 0, radius);
    g.addColorStop(0, color);
    g.addColorStop(end, _clearOf(ctx, color));
    ctx.fillStyle = g;
    // Only the square the glow reaches before it has faded: beyond it the
    // gradient is clear, and working it out over the whole window made this
    // a tenth of the start's frame.
    const reach = radius * end;
    const left = Math.max(-cx, -reach), top = Math.max(-cy / squeeze, -reach);
    const right = Math.min(w - cx, reach), bottom = Math.min((h - cy) / squeeze, reach);
    if (right > left && bottom > top) ctx.fillRect(left, top, right - left, bottom - top);
    ctx.restore();
  };
  glow(token('--glow-b'), 0.92, -0.04, 0.38, 0.32, 0.72);
  glow(token('--glow-a'), 0.46, -0.10, 0.60, 0.42, 0.70);
  ctx.fillStyle = token('--night');
  _keepWindowBackground(String(ctx.fillStyle));
}

// The host fills the window with the theme's night before the page paints,
// from the next start's very first frame: it hears of every change.
let _windowBackground = '';

function _keepWindowBackground(colour) {
  const host = window.__VELUNE__ && window.__VELUNE__.window;
  if (!host || !/^#[0-9a-f]{6}$/i.test(colour) || colour === _windowBackground) return;
  _windowBackground = colour;
  host.setBackground(colour).catch((e) => { _windowBackground = ''; console.warn('El fondo de la ventana no se guardó:', e); });
}

window.addEventListener('resize', scheduleBackdrop);

function initAppDesign() {
  let size = null;
  let theme = null;
  try { size = localStorage.getItem('appUiScale'); } catch (e) { /* unreadable: default */ }
  try { theme = localStorage.getItem('appTheme'); } catch (e) { /* unreadable: default */ }
  setAppScale(size || 'md', false);
  setAppTheme(theme || 'dark', false);
}

initAppDesign();
