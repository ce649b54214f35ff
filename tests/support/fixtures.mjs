// Realistic diaries for tests and benchmarks: Spanish prose with accents, dashes,
// guillemets and the odd emoji, in the shape the editor stores.

import { readFileSync } from 'node:fs';

/** This file's generator as page code, so a large diary can be made inside
 *  the page instead of crossing the WebDriver connection:
 *  run(driver, `${FIXTURES_IN_PAGE}; dreams = makeDreams(100000); ...`). */
export const FIXTURES_IN_PAGE = readFileSync(new URL(import.meta.url), 'utf8')
  .split('// ---- ' + 'generator ----').pop().replace(/^export /gm, '');

// ---- generator ----
const WORDS = ('agua río bosque puerta llave camino casa espejo luz oscuridad niño madre umbral máscara ' +
  'escalera océano ballena tren estación abuela jardín faro tormenta vuelo pájaro campana reloj ' +
  'pasillo ventana montaña nieve fuego lobo luna estrella barco isla desierto ciudad sótano árbol').split(' ');
const SENTENCES = [
  'Estaba en una casa que no era la mía, pero yo sabía que sí lo era.',
  'El agua subía despacio por la escalera — sin ruido, como si respirara.',
  'Mi abuela me daba una llave dorada y me decía: «no la pierdas esta vez».',
  'Volaba sobre la ciudad dormida; las luces eran peces en un río negro.',
  'Había una puerta al fondo del pasillo y detrás se oía el mar.',
  'Un lobo blanco me acompañaba sin mirarme, y yo no tenía miedo.',
  'Sabía que estaba soñando y aun así no podía abrir los ojos ✦.',
  'El reloj marcaba una hora que no existe, las trece y media 🌙.',
  'Caminé por un bosque de árboles de cristal que sonaban como campanas.',
  'Alguien sin rostro me hablaba en una lengua que entendía a medias: 夢の中で.',
];

// Diaries kept in other scripts, for the capacity benchmark.
const NON_LATIN = [
  'Я шла по длинному коридору, и каждая дверь открывалась в другое море.',
  'Στο όνειρο η θάλασσα ανέβαινε τις σκάλες χωρίς να κάνει θόρυβο.',
  '夢の中で、祖母が金色の鍵をくれて「今度はなくさないで」と言った。',
  'كنت أطير فوق مدينة نائمة، وكانت الأضواء أسماكًا في نهر أسود.',
  '我在一片玻璃树林里行走，树叶碰撞的声音像钟声一样。',
  'הייתי בבית שלא היה שלי, אבל ידעתי שכן.',
];

function pick(rand, list) { return list[Math.floor(rand() * list.length)]; }

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

/** |n| dreams of about 1.2 KB of body each, over the last few years; with
 *  |nonLatin|, half their sentences in other scripts. */
export function makeDreams(n, seed = 7, options = {}) {
  return [...dreamStream(n, seed, options)];
}

/** Fills the active profile of the page with |n| dreams, saved a slice at a
 *  time as the editor saves them, so a very large diary is made without
 *  holding every record's text at once; their bodies are then held as a
 *  start holds them (a build without that holds them as made). */
export async function fillDiary(n, seed = 7, options = {}) {
  let batch = [];
  const flush = async () => {
    dreams.push(...batch);
    if (!(await saveDreams(batch))) throw new Error('not saved');
    if (typeof packBodies === 'function') packBodies(batch);
    batch = [];
  };
  for (const d of dreamStream(n, seed, options)) {
    batch.push(d);
    if (batch.length === 2000) await flush();
  }
  if (batch.length) await flush();
}

export function* dreamStream(n, seed = 7, { nonLatin = false } = {}) {
  const rand = rng(seed);
  const start = Date.UTC(2019, 0, 1);
  for (let i = 0; i < n; i++) {
    const paragraphs = [];
    const count = 2 + Math.floor(rand() * 3);
    for (let p = 0; p < count; p++) {
      const s = [];
      for (let k = 0; k < 3 + Math.floor(rand() * 3); k++) s.push(pick(rand, nonLatin && rand() < 0.5 ? NON_LATIN : SENTENCES));
      paragraphs.push('<p>' + s.join(' ').replace('mar', '<b>mar</b>') + '</p>');
    }
    const day = new Date(start + Math.floor(rand() * 7 * 365) * 86400000).toISOString().slice(0, 10);
    const syms = [...new Set([pick(rand, WORDS), pick(rand, WORDS), pick(rand, WORDS)])];
    const d = {
      id: `${Math.floor(rand() * 0xffffffff).toString(16).padStart(8, '0')}-0000-4000-8000-${String(i).padStart(12, '0')}`,
      created: Date.parse(day) + 7 * 3600000,
      date: day,
      title: `${pick(rand, WORDS)} y ${pick(rand, WORDS)} — noche ${i}`,
      body: paragraphs.join(''),
      syms,
      personajes: rand() < 0.5 ? ['madre'] : ['desconocido', 'amigo'],
      claridad: Math.floor(rand() * 4),
      impacto: Math.floor(rand() * 4),
      tipo5: rand() < 0.6 ? pick(rand, ['paz', 'expansion', 'poder', 'ira', 'luzclara']) : null,
      tipo5mix: [],
      polo: null,
      karmico: rand() < 0.3, luminoso: rand() < 0.1, recurrente: rand() < 0.2, pesadilla: rand() < 0.1,
      sueno: rand() < 0.7, astral: rand() < 0.1, vision: rand() < 0.1, vidapasada: false, mensaje: rand() < 0.05, experiencia: false,
    };
    if (d.tipo5) d.tipo5mix = [d.tipo5];
    yield d;
  }
}
