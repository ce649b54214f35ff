// The look of every screen, state and theme, as the real window shows it,
// to compare two builds pixel by pixel after a change that must not show.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/looks.mjs take DIR
//   node bench/looks.mjs compare DIR_BEFORE DIR_AFTER
// VELUNE_BINARY picks the build to photograph. The diary is fixed, so two
// builds of the same day draw the same pixels unless their styles differ.

import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

// Place, page code that brings it up, and whether it is also taken narrow.
const PLACES = [
  ['hoy-vacio', "go('hoy'); _clearForm();", true],
  ['hoy-lleno', "go('hoy'); openEditor(dreams[0].id); document.getElementById('main').scrollTop = 0;", false],
  ['hoy-lista', "go('hoy'); _clearForm(); document.getElementById('hoy-list').scrollIntoView();", false],
  ['diario', "go('diario');", true],
  ['diario-filtro', "filterBySym(symbols[0].name); toggleFilter('lucidos');", false],
  ['diario-elementos', "clearFilter('sym'); toggleFilter('lucidos'); setDiarioHub('elem'); go('diario');", false],
  ['audios', "setDiarioHub('sym'); go('audios'); document.querySelector('#audios-body details').open = true;", true],
  ['ensenanzas', "go('ensenanzas'); await new Promise((r) => setTimeout(r, 150));", true],
  ['ensenanzas-articulo', "openContent('art-ejercicios');", false],
  ['ensenanzas-elementos', "openContent('elementos');", false],
  ['trotaluna', "setEnsTab('trotaluna'); setEnsLevel('lucido');", false],
  ['trotaluna-capitulo', "openTrotalunaTrabajando();", false],
  ['ajustes', "go('ajustes'); document.querySelectorAll('#ajustes details').forEach((d) => d.open = true);", true],
  ['ajustes-abajo', "document.getElementById('ajustes').scrollTop = 1e6;", false],
  ['diccionario', "document.getElementById('dict-search').value = ''; go('diccionario'); renderDictSearch(); document.querySelector('.dict-group').open = true;", true],
  ['diccionario-nota', "openRef('Faro');", false],
  ['perfiles', "closeRef(); go('hoy'); toggleProfileDropdown();", false],
  ['legal', "toggleProfileDropdown(); await mostrarLegal('privacidad');", false],
];

async function take(dir) {
  const { launch, removeHome } = await import('../tests/support/app.mjs');
  const { run, started } = await import('../tests/support/page.mjs');
  const { makeDreams } = await import('../tests/support/fixtures.mjs');
  mkdirSync(dir, { recursive: true });
  const app = await launch();
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1200, height: 750 });
    await started(driver);
    await run(driver, `dreams = args[0]; await saveDreams();
      symbols[0].evoc = 'una nota'; await saveSymbols();
      reference = [{ termino: 'Faro', texto: 'Mi faro.' }]; await saveReference();
      await createProfile('Segundo'); await switchProfile('default');
      renderHoy(); renderSidebar(); await document.fonts.ready;`, makeDreams(12, 4));
    const shoot = async (name, code) => {
      await run(driver, `${code}
        await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
        if (document.activeElement) document.activeElement.blur();`);
      await app.screenshot(join(dir, name + '.png'));
    };
    for (const theme of ['dark', 'light']) {
      await run(driver, `setAppTheme('${theme}', false);`);
      for (const [place, code] of PLACES) await shoot(`${theme}-${place}`, code);
      await run(driver, "cerrarLegal();");
    }
    await driver.manage().window().setRect({ width: 850, height: 700 });
    await driver.wait(async () => (await driver.executeScript('return innerWidth')) === 850, 5000);
    await run(driver, "setAppTheme('dark', false);");
    for (const [place, code, narrow] of PLACES) if (narrow) await shoot(`narrow-${place}`, code);
  } finally {
    await app.quit();
    removeHome(app.dirs);
  }
}

// The pixels of an 8-bit RGB or RGBA PNG without interlacing (what the
// window grabber writes), as RGBA.
function decodePng(path) {
  const buf = readFileSync(path);
  let at = 8;
  let width = 0, height = 0, depth = 0, type = 0;
  const data = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const kind = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + len);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4); depth = body[8]; type = body[9];
      if (depth !== 8 || (type !== 2 && type !== 6) || body[12] !== 0) throw new Error(path + ': PNG kind not handled');
    } else if (kind === 'IDAT') data.push(body);
    else if (kind === 'IEND') break;
    at += 12 + len;
  }
  const bpp = type === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * bpp;
  const px = Buffer.alloc(width * height * bpp);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? px[y * stride + x - bpp] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? px[(y - 1) * stride + x - bpp] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + x] = v & 255;
    }
  }
  const rgba = Buffer.alloc(width * height * 4, 255);
  for (let i = 0; i < width * height; i++) px.copy(rgba, i * 4, i * bpp, i * bpp + 3);
  return { width, height, rgba };
}

function compare(before, after) {
  let differing = 0;
  for (const name of readdirSync(before).filter((f) => f.endsWith('.png')).sort()) {
    const a = decodePng(join(before, name));
    let b;
    try { b = decodePng(join(after, name)); } catch { console.log(`${name}: missing after`); differing++; continue; }
    if (a.width !== b.width || a.height !== b.height) {
      console.log(`${name}: ${a.width}×${a.height} before, ${b.width}×${b.height} after`);
      differing++;
      continue;
    }
    let n = 0, x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
    for (let i = 0; i < a.width * a.height; i++) {
      const o = i * 4;
      if (a.rgba[o] !== b.rgba[o] || a.rgba[o + 1] !== b.rgba[o + 1] || a.rgba[o + 2] !== b.rgba[o + 2]) {
        n++;
        const x = i % a.width, y = Math.floor(i / a.width);
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
      }
    }
    if (n) differing++;
    console.log(`${name}: ${n ? `${n} pixels differ, within x ${x0}–${x1}, y ${y0}–${y1}` : 'same'}`);
  }
  console.log(differing ? `${differing} pictures differ` : 'every picture is the same');
  return differing;
}

const [mode, ...dirs] = process.argv.slice(2);
if (mode === 'take' && dirs.length === 1) await take(dirs[0]);
else if (mode === 'compare' && dirs.length === 2) process.exitCode = compare(dirs[0], dirs[1]) ? 1 : 0;
else {
  console.error('usage: looks.mjs take DIR | compare DIR_BEFORE DIR_AFTER');
  process.exitCode = 2;
}
