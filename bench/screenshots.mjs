// Takes the README's and the store listing's screenshots from the real
// window, with a small diary written for the purpose.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/screenshots.mjs
import { join } from 'node:path';
import { launch, removeHome, ROOT } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';

const OUT = join(ROOT, 'docs', 'screenshots');

function dream(n, date, title, paragraphs, extra) {
  return {
    id: `5c0ffee${n}-0000-4000-8000-${String(n).padStart(12, '0')}`,
    created: Date.parse(date) + 7 * 3600000, date, title,
    body: paragraphs.map((p) => '<p>' + p + '</p>').join(''),
    syms: [], personajes: [], claridad: 2, impacto: 1, tipo5: null, tipo5mix: [], polo: null,
    karmico: false, luminoso: false, recurrente: false, pesadilla: false,
    sueno: true, astral: false, vision: false, vidapasada: false, mensaje: false, experiencia: false,
    ...extra,
  };
}

const DREAMS = [
  dream(1, '2026-12-15', 'El faro de la abuela', [
    'Estaba en la casa de la abuela, pero la casa tenía un faro en lugar de tejado. Subía la escalera de caracol sin cansarme y arriba ella limpiaba la lente con un paño de lino.',
    'Me dijo: «la luz no es para ti, es para los que vienen». Desde allí se veía el mar <b>muy quieto</b>, y en el agua flotaban llaves doradas.',
  ], { syms: ['faro', 'escalera', 'mar', 'llave'], personajes: ['abuela'], claridad: 3, impacto: 2, tipo5: 'luzclara', luminoso: true }),
  dream(2, '2026-12-14', 'Un tren que no paraba', [
    'Viajaba en un tren nocturno que atravesaba estaciones vacías sin detenerse. En cada andén había alguien esperándome con una maleta igual a la mía.',
    'Quise tirar del freno y la palanca se convertía en una rama de olivo.',
  ], { syms: ['tren', 'estación', 'maleta'], personajes: ['desconocido'], claridad: 2, impacto: 1, tipo5: 'expansion', recurrente: true }),
  dream(3, '2026-12-12', 'Vuelo sobre Granada', [
    'Me di cuenta de que soñaba al ver que el reloj de la plaza tenía trece horas. Salté y el aire me sostuvo; volé sobre los tejados de una ciudad que era Granada y a la vez otra.',
  ], { syms: ['vuelo', 'reloj', 'ciudad'], claridad: 3, impacto: 3, tipo5: 'expansion', astral: true }),
  dream(4, '2026-12-10', 'La puerta del sótano', [
    'Había una puerta en el sótano que nunca había visto. Al otro lado se oía agua corriendo y la voz de mi madre cantando una canción de cuna.',
  ], { syms: ['puerta', 'sótano', 'agua'], personajes: ['madre'], claridad: 1, impacto: 2, tipo5: 'paz', karmico: true }),
  dream(5, '2026-12-08', 'El lobo blanco', [
    'Un lobo blanco caminaba a mi lado por un bosque nevado. No me miraba, pero sabía que me protegía. Cuando llegamos al claro, se sentó y esperó a que yo hablara.',
  ], { syms: ['lobo', 'bosque', 'nieve'], claridad: 2, impacto: 2, tipo5: 'poder', vision: true }),
  dream(6, '2026-12-05', 'Examen sin preguntas', [
    'Volvía al instituto para un examen. La hoja estaba en blanco y el profesor era mi padre, que me sonreía como diciendo que no hacía falta escribir nada.',
  ], { syms: ['examen', 'escuela'], personajes: ['padre'], claridad: 2, impacto: 1, tipo5: 'ira', pesadilla: false, karmico: true }),
  dream(7, '2026-12-02', 'Ballenas en la plaza', [
    'La plaza del pueblo estaba inundada y dos ballenas nadaban despacio entre los bancos. La gente las miraba desde los balcones sin miedo.',
  ], { syms: ['ballena', 'agua', 'plaza'], personajes: ['vecinos'], claridad: 3, impacto: 3, tipo5: 'paz', luminoso: true }),
  dream(8, '2026-11-28', 'La máscara de barro', [
    'Alguien me daba una máscara de barro todavía húmeda. Al ponérmela, todos los espejos de la casa se quedaban en blanco.',
  ], { syms: ['máscara', 'espejo'], personajes: ['desconocido'], claridad: 1, impacto: 2, tipo5: 'poder', pesadilla: true }),
];

const app = await launch();
try {
  await started(app.driver);
  await run(app.driver, `dreams = args[0]; await saveDreams();
    for (const d of dreams) for (const s of d.syms) upsertSymbol(s);
    await saveSymbols(); renderHoy(); renderSidebar();`, DREAMS);
  const shots = [
    ['hoy', "go('hoy'); openEditor(dreams[0].id); document.getElementById('main').scrollTop = 0;"],
    ['diario', "go('diario');"],
    ['diccionario', "document.getElementById('dict-search').value = ''; go('diccionario'); renderDictSearch(); document.querySelector('.dict-group').open = true;"],
    ['ensenanzas', "go('ensenanzas');"],
  ];
  for (const [name, code] of shots) {
    await run(app.driver, code + ' await new Promise((r) => setTimeout(r, 200));');
    await app.screenshot(join(OUT, name + '.png'));
    console.log('docs/screenshots/' + name + '.png');
  }
} finally { await app.quit(); removeHome(app.dirs); }
