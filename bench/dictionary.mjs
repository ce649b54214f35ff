// Searching the dictionary: the glossary and 2,000 notes of the user's own,
// a keystroke in the search field to the first frame with the results, in
// WebKitGTK; and the empty query (the letter groups).
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/dictionary.mjs [notes]

import { launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';

const notes = Number(process.argv[2] || 2000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (max ${Math.max(...xs).toFixed(1)}, ${xs.length} samples)`;

const app = await launch();
const { driver } = app;
try {
  await started(driver);
  await run(driver, `
    const words = ['agua', 'puerta', 'sombra', 'lámpara', 'río', 'nube', 'umbral', 'escalera', 'máscara', 'ciudad'];
    reference = Array.from({ length: args[0] }, (_, i) => ({ termino: words[i % 10] + ' ' + i,
      texto: 'Una nota propia sobre ' + words[(i * 7) % 10] + ', que vuelve en los sueños de otoño — número ' + i + '.' }));
    await saveReference(); go('diccionario');`, notes);
  const times = await run(driver, `
    const field = document.getElementById('dict-search');
    const out = [];
    for (const word of ['agua', 'sombra del río', 'zzz', 'lám', '']) {
      for (let n = 0; n <= word.length; n++) {
        const t0 = performance.now();
        field.value = word.slice(0, n);
        field.dispatchEvent(new Event('input'));
        await new Promise((r) => requestAnimationFrame(r));
        out.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 30));
      }
    }
    return out;`);
  const terms = await driver.executeScript('return referenceBase.length');
  console.log(`glossary ${terms} terms + ${notes} notes`);
  console.log(`keystroke → first frame with the results: ${fmt(times)}`);
} finally {
  await app.quit();
  removeHome(app.dirs);
}
