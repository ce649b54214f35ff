// Vocabularies of the diary: rating scales, the five elements, natures,
// experience kinds and the first-run libraries. Constant for every profile.

const LUC = ['Ninguna', 'Leve', 'Media', 'Alta'];
const CLAR = ['Difusa', 'Vaga', 'Clara', 'Nítida'];
const IMP = ['Suave', 'Notable', 'Intenso', 'Sobrecogedor'];

const TIPOS5 = [
  {
    key: 'paz', name: 'Paz', element: 'Agua', chakra: 'garganta', cvar: '--paz',
    pura: 'Paz, claridad, tranquilidad profunda.',
    bloqueo: 'Ansiedad, agitación, necesidad constante de defenderse.',
    proposito: 'Sanar los conflictos internos y calmar la mente.',
  },
  {
    key: 'expansion', name: 'Expansión', element: 'Tierra', chakra: 'ombligo-raíz', cvar: '--exp',
    pura: 'Creatividad, abundancia, sabiduría, visión panorámica.',
    bloqueo: 'Estancamiento, limitación, escasez, visión de túnel.',
    proposito: 'Desarrollar el potencial latente y expandir la mente.',
  },
  {
    key: 'poder', name: 'Compasión', element: 'Fuego', chakra: 'corazón', cvar: '--pod',
    pura: 'Compasión, poder, conexión profunda; atraer las energías sanadoras y a los maestros.',
    bloqueo: 'Impotencia, soledad, sentirse invisible, debilidad.',
    proposito: 'Despertar la confianza indestructible y abrir el corazón.',
  },
  {
    key: 'ira', name: 'Valentía', element: 'Aire', chakra: 'secreto', cvar: '--ira',
    pura: 'Superación, fuerza, valentía; cortar de raíz la ignorancia.',
    bloqueo: 'Pánico paralizante, pesadillas de persecución, terror, desamparo.',
    proposito: 'Transmutar el miedo en poder espiritual y protección.',
  },
  {
    key: 'luzclara', name: 'Luz Clara', element: 'Espacio', chakra: 'corona · base', cvar: '--luz',
    pura: 'Lucidez total, vacuidad, presencia sin historias ni ego.',
    bloqueo: 'Inconsciencia, oscuridad mental, letargo, pesadez.',
    proposito: 'Romper la ilusión del samsara — Rigpa, la liberación.',
  },
];

// Inline 24 × 24 icons, drawn in the current text colour.
const _icon = (paths) =>
  '<svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" ' +
  'stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + paths + '</svg>';

const _SUN_RAYS = 'M12 2.2v2.6M12 19.2v2.6M2.2 12h2.6M19.2 12h2.6M5.1 5.1l1.8 1.8M17.1 17.1l1.8 1.8M5.1 18.9l1.8-1.8M17.1 6.9l1.8-1.8';

const NATURALEZAS = [
  { key: 'karmico', label: 'Kármico', cls: 'k',
    // three-quarter circle ending in an arrowhead
    icon: _icon('<path d="M19.5 12A7.5 7.5 0 1 1 12 4.5"/><path d="M9.5 2l2.5 2.5L9.5 7"/>') },
  { key: 'luminoso', label: 'Luminoso', cls: 'lm',
    // sun: a filled disc with eight short rays
    icon: _icon('<circle cx="12" cy="12" r="4" fill="currentColor"/><path d="' + _SUN_RAYS + '"/>') },
  { key: 'recurrente', label: 'Recurrente',
    // two curved arrows forming a cycle
    icon: _icon('<path d="M19.5 10.5A7.7 7.7 0 0 0 6 7.2"/><path d="M5.5 3.5v4h4"/>' +
                '<path d="M4.5 13.5A7.7 7.7 0 0 0 18 16.8"/><path d="M18.5 20.5v-4h-4"/>') },
  { key: 'pesadilla', label: 'Pesadilla', cls: 'pe',
    // flame outline
    icon: _icon('<path d="M12 2.5c.6 3 5.5 5.6 5.5 11a5.5 5.5 0 0 1-11 0c0-2.3 1.1-4 2.4-5.1.1 1.9.9 3.1 2.1 3.4-.4-3.4-.2-6.4 1-9.3z"/>') },
];

const TIPOS_ONIRICOS = [
  { key: 'sueno', label: 'Sueño', fg: 'var(--bone-dim)', bg: 'var(--veil-08)', bd: 'var(--veil-25)',
    // filled crescent moon
    icon: _icon('<path fill="currentColor" d="M20 14.6A8.4 8.4 0 0 1 9.4 4 8.4 8.4 0 1 0 20 14.6z"/>') },
  { key: 'astral', label: 'Viaje astral', fg: 'var(--aqua)', bg: 'var(--aqua-bg)', bd: 'var(--aqua-bd)',
    // filled five-pointed star
    icon: _icon('<path fill="currentColor" d="M12 2.8l2.8 5.8 6.3.9-4.6 4.5 1.1 6.3L12 17.3l-5.6 3 1.1-6.3-4.6-4.5 6.3-.9z"/>') },
  { key: 'vision', label: 'Visión', fg: 'var(--violet)', bg: 'var(--violet-bg)', bd: 'var(--violet-bd)',
    // eye: a circle inside an almond outline
    icon: _icon('<path d="M2.5 12S6 5.8 12 5.8 21.5 12 21.5 12 18 18.2 12 18.2 2.5 12 2.5 12z"/><circle cx="12" cy="12" r="3"/>') },
  { key: 'vidapasada', label: 'Vida pasada', fg: 'var(--ember-soft)', bg: 'rgba(240,168,80,.13)', bd: 'rgba(240,168,80,.3)',
    // wheel: two circles and eight spokes
    icon: _icon('<circle cx="12" cy="12" r="8.5"/><circle cx="12" cy="12" r="2.4"/>' +
                '<path d="M12 3.5v6.1M12 14.4v6.1M3.5 12h6.1M14.4 12h6.1M6 6l4.3 4.3M13.7 13.7L18 18M6 18l4.3-4.3M13.7 10.3L18 6"/>') },
  { key: 'mensaje', label: 'Mensaje', fg: 'var(--rose)', bg: 'rgba(224,146,143,.13)', bd: 'rgba(224,146,143,.3)',
    // feather with a quill line
    icon: _icon('<path d="M20.5 3.5c-7 .2-12 4.6-12.6 11.6L7.5 17l2-.3c7-.8 11-6.4 11-13.2z"/><path d="M3.5 20.5l10-10"/>') },
  { key: 'experiencia', label: 'Experiencia', fg: 'var(--ira)', bg: 'var(--ira-bg)', bd: 'var(--ira-bd)',
    // sun outline: a circle with eight rays
    icon: _icon('<circle cx="12" cy="12" r="4.2"/><path d="' + _SUN_RAYS + '"/>') },
];

const DEFAULT_SYMS = ['bosque', 'agua', 'fuego', 'puerta', 'llave', 'camino', 'casa', 'animal',
  'muñeca', 'espejo', 'luz', 'oscuridad', 'niño', 'madre', 'umbral', 'máscara'];

const DEFAULT_PEOPLE = ['madre', 'padre', 'pareja', 'amigo', 'desconocido', 'difunto', 'maestro', 'niño/a'];

// A stored dream as every view reads it: records from earlier versions or
// restored files may lack fields. Returns a new object; the stored record
// (with any field this version does not know) is left as it is.
function readDream(d) {
  const r = d || {};
  const list = (v) => (Array.isArray(v) ? v : []);
  const rating = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  const out = {
    id: r.id,
    created: r.created,
    date: r.date,
    title: r.title || '',
    body: r.body || '',
    syms: list(r.syms),
    personajes: list(r.personajes),
    claridad: rating(r.claridad),
    impacto: rating(r.impacto),
    lucidez: rating(r.lucidez),
    tipo5: r.tipo5 || null,
    tipo5mix: Array.isArray(r.tipo5mix) ? r.tipo5mix : (r.tipo5 ? [r.tipo5] : []),
    polo: r.polo === 'pura' || r.polo === 'bloqueo' ? r.polo : null,
  };
  for (const n of NATURALEZAS) out[n.key] = Boolean(r[n.key]);
  for (const o of TIPOS_ONIRICOS) out[o.key] = Boolean(r[o.key]);
  return out;
}
