// The glossary as shipped, read as data: its base terms in their order, the
// entries added after them, and a prose that reads as written for each word
// (no sentence met twice, no stock verb everywhere, a careful typography).

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(fileURLToPath(import.meta.url), '..', '..', '..');
const GLOSSARY = JSON.parse(readFileSync(join(ROOT, 'ui', 'content', 'diccionario.json'), 'utf8'));

const BASE = ['Abuelos', 'Aeropuerto', 'Adicción', 'Adoptar', 'Actor', 'Adornos', 'Agua', 'Águila', 'Alegría', 'Alimentos',
  'Altar', 'Amor', 'Amputación', 'Ancla', 'Anillo', 'Animales', 'Año nuevo', 'Apocalipsis', 'Arco iris', 'Arena',
  'Arrepentimiento', 'Armas', 'Armadura', 'Armario', 'Ascensor', 'Aseo', 'Avión', 'Avispa', 'Balcón', 'Barco', 'Baño',
  'Basura', 'Bebé', 'Biblioteca', 'Bosque', 'Buitre', 'Caballo', 'Cabello', 'Cable', 'Caer', 'Cadáver / muerto', 'Caja',
  'Calculadora', 'Calendario', 'Camellos', 'Camino', 'Cáncer', 'Canibalismo', 'Canoa', 'Casa', 'Castración', 'Cárcel',
  'Carta', 'Ceguera', 'Cementerio', 'Centauro', 'Chicle', 'Ciencia', 'Cocodrilo', 'Color', 'Contrato', 'Copa', 'Corazón',
  'Cuarzo', 'Cuervo', 'Cueva', 'Cuchillo', 'Dado', 'Danza', 'Dedos', 'Deformidades', 'Desmayo', 'Desnudo', 'Dientes',
  'Difunto', 'Dinero', 'Dolor', 'Dormir', 'Droga', 'Dormitorio', 'Embarazo', 'Electricidad', 'Elefante', 'Elevarse',
  'Escaleras', 'Escuela', 'Espalda', 'Espejo', 'Estatua', 'Este', 'Estrellas', 'Enfermedad', 'Entierro', 'Examen',
  'Excavar', 'Fama / Famosos', 'Familia', 'Fantasma', 'Faro', 'Fecha', 'Foca', 'Firma', 'Fotografía', 'Frío', 'Fruta',
  'Fuego', 'Fuente', 'Fuegos artificiales', 'Gafas', 'Garaje', 'Garganta', 'Gatos', 'Género', 'Goteras / Humedades',
  'Guantes', 'Hermano', 'Herida', 'Hielo', 'Hormigas', 'Hospital', 'Huevo', 'Ideas', 'Iglesia', 'Infidelidad',
  'Inmigrantes / extranjeros', 'Insectos', 'Invisible', 'Isla', 'Jardín', 'Jaula', 'Joroba', 'Juego', 'Justicia', 'Madre',
  'Maquillaje', 'Manos', 'Manzana', 'Mar', 'Marea', 'Mariposa', 'Matrimonio', 'Médico / Medicina', 'Mentira', 'Miel',
  'Monstruo', 'Morder / Mordisco', 'Muerte', 'Muñeca', 'Música', 'Nariz', 'Necesidades', 'Nombre', 'Norte', 'Noticia',
  'Novio / Novia / Pareja', 'Nube', 'Nudo', 'Números', 'Oca', 'Oeste', 'Ojos', 'Olor', 'Orilla de mar', 'Oro', 'Oscuridad',
  'Rabia', 'Radio', 'Realeza', 'Recuerdos', 'Río', 'Rosa', 'Tacones', 'Tatuaje', 'Tejado', 'Teléfono', 'Terremoto',
  'Tiempo', 'Tierra', 'Tormenta', 'Tornillo / tuerca', 'Tren', 'Tridente / Tenedor', 'Tsunami', 'Unicornio', 'Uniforme',
  'Uñas', 'Uvas', 'Vaca', 'Vehículo', 'Velero', 'Vista', 'Volar', 'Volcán', 'Zapatos', 'Zoo'];

// Texts given word for word, the only ones allowed to be short.
const FIXED = new Map([
  ['Adornos', 'Muestran superficialidad'],
  ['Faro', 'Un faro es un símbolo de que encontramos luz en nuestro interior; por fin hay claridad, hay un camino, una guía que nos ayudará a encontrar sentido en estos momentos de nuestra vida.'],
]);

const ADDED = GLOSSARY.slice(BASE.length);
const share = (pred) => GLOSSARY.filter(pred).length / GLOSSARY.length;
// Sentences end in . ! ? or … before a capital, an opening mark or a dash.
const sentences = (text) => text.split(/(?<=[.!?…])\s+(?=[A-ZÁÉÍÓÚÑ¿¡«—])/u);

describe('the glossary as shipped', () => {
  it('is a list of {termino, texto}, each trimmed, non-empty and on one line', () => {
    assert.ok(Array.isArray(GLOSSARY));
    const bad = GLOSSARY.filter((e) => Object.keys(e).join() !== 'termino,texto' ||
      !e.termino || e.termino !== e.termino.trim() || !e.texto || e.texto !== e.texto.trim() || /[\n\r]/.test(e.texto));
    assert.deepEqual(bad, []);
  });

  it('keeps the base terms first, in their order, with their spelling mended', () => {
    assert.deepEqual(GLOSSARY.slice(0, BASE.length).map((e) => e.termino), BASE);
    for (const [term, text] of FIXED) assert.equal(GLOSSARY.find((e) => e.termino === term)?.texto, text, term);
  });

  it('adds at least 150 entries after them, each from 300 to 1,200 characters', () => {
    assert.ok(ADDED.length >= 150, `${ADDED.length} added`);
    const off = ADDED.filter((e) => e.texto.length < 300 || e.texto.length > 1200).map((e) => `${e.termino} (${e.texto.length})`);
    assert.deepEqual(off, []);
  });

  it('names every term once, also as one of the names of an "X / Y" term', () => {
    const seen = new Map();
    const twice = [];
    for (const { termino } of GLOSSARY) {
      for (const name of [termino, ...termino.split('/')].map((n) => n.trim().toLowerCase())) {
        if (seen.has(name) && seen.get(name) !== termino) twice.push(`${name}: ${seen.get(name)} & ${termino}`);
        seen.set(name, termino);
      }
    }
    assert.deepEqual(twice, []);
    assert.equal(new Set(GLOSSARY.map((e) => e.termino.toLowerCase())).size, GLOSSARY.length);
  });

  it('has no entry under 150 characters but the two fixed ones', () => {
    assert.deepEqual(GLOSSARY.filter((e) => e.texto.length < 150 && !FIXED.has(e.termino)).map((e) => e.termino), []);
  });

  it('never gives the same sentence of 40 characters or more twice', () => {
    const seen = new Map();
    const repeated = [];
    for (const { termino, texto } of GLOSSARY) {
      for (const s of sentences(texto)) {
        const key = s.toLowerCase().replace(/\s+/g, ' ');
        if (key.length < 40) continue;
        if (seen.has(key)) repeated.push(`${seen.get(key)} / ${termino}: ${s}`);
        else seen.set(key, termino);
      }
    }
    assert.deepEqual(repeated, []);
  });

  it('uses no stock verb or construction in more than a fifth of its entries', () => {
    const stock = {
      'habla de': /\bhabla(n)? de\b/i, refleja: /\brefleja(n)?\b/i, sugiere: /\bsugiere(n)?\b/i, muestra: /\bmuestra(n)?\b/i,
      'señala': /\bseñala(n)?\b/i, revela: /\brevela(n)?\b/i, expresa: /\bexpresa(n)?\b/i, indica: /\bindica(n)?\b/i,
      representa: /\brepresenta(n)?\b/i, simboliza: /\bsimboliza(n)?\b/i, invita: /\binvita(n)?\b/i, pide: /\bpide(n)?\b/i,
      conviene: /\bconviene\b/i,
      // "A refleja X; B, Y": a second case after a semicolon, its verb left out.
      'contraste «; B, Y»': /;\s[^.;]{1,90}?,\s/,
    };
    const over = Object.entries(stock).map(([name, re]) => [name, share((e) => re.test(e.texto))]).filter(([, s]) => s > 0.2)
      .map(([name, s]) => `${name}: ${(100 * s).toFixed(1)} %`);
    assert.deepEqual(over, []);
  });

  it('varies its shapes: no one number of sentences in half the entries', () => {
    const counts = new Map();
    for (const e of GLOSSARY) {
      const n = sentences(e.texto).length;
      counts.set(n, (counts.get(n) || 0) + 1);
    }
    const [n, most] = [...counts].sort((a, b) => b[1] - a[1])[0];
    assert.ok(most / GLOSSARY.length <= 0.5, `${most} of ${GLOSSARY.length} entries have ${n} sentences`);
  });

  it('follows a careful Spanish typography and spelling', () => {
    const count = (text, ch) => text.split(ch).length - 1;
    const faults = [
      ['straight double quotes instead of «comillas»', (t) => /"/.test(t)],
      ['three dots instead of an ellipsis', (t) => /\.\.\./.test(t)],
      ['a hyphen between spaces instead of a dash', (t) => / - /.test(t)],
      ['a doubled or stray space', (t) => / {2}| [,.;:)]|\( /.test(t)],
      ['an old misspelling', (t) => /Apocalípsis|Íris|Cadaver|\bFrio\b|Musicá|ombligo-raiz/i.test(t)],
      ['a question without its opening mark', (t) => count(t, '¿') !== count(t, '?')],
      ['an exclamation without its opening mark', (t) => count(t, '¡') !== count(t, '!')],
      ['unpaired «comillas»', (t) => count(t, '«') !== count(t, '»')],
      ['an inciso opened with a dash and never closed', (t) => sentences(t).some((s) => count(s.replace(/^—/, ''), '—') % 2 !== 0)],
    ];
    const found = [];
    for (const e of GLOSSARY) {
      for (const [what, bad] of faults) if (bad(e.texto) || (what === 'an old misspelling' && bad(e.termino))) found.push(`${e.termino}: ${what}`);
    }
    assert.deepEqual(found, []);
  });

  it('sends a real symptom to a doctor in every entry about health, without dismissing the body', () => {
    const health = ['Cáncer', 'Dolor', 'Enfermedad', 'Médico / Medicina', 'Hospital'];
    const wrong = [];
    for (const term of health) {
      const text = GLOSSARY.find((e) => e.termino === term)?.texto ?? '';
      if (!/diagn[oó]stic/i.test(text)) wrong.push(`${term}: does not say a dream is no diagnosis`);
      if (!/\b(médic[oa]s?|doctor[a]?)\b/i.test(text)) wrong.push(`${term}: does not send a symptom to a doctor`);
      if (/no habla del cuerpo|menos del cuerpo|más que alarmarnos/i.test(text)) wrong.push(`${term}: dismisses the body`);
    }
    assert.deepEqual(wrong, []);
  });
});
