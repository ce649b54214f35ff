// Dreams carried out and brought in: the Markdown of a body and its front
// matter, one file per dream in Documents, imports of what other journals
// write, the round trip, and the printed book. In the real app.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { deflateRawSync } from 'node:zlib';
import { join } from 'node:path';
import { App, launch, makeHome, removeHome, ROOT } from '../support/app.mjs';
import { run, started, startFlow, answer, flowEnd, readDatabase, breakDatabase, settled, UI_WAIT } from '../support/page.mjs';
import { TICKER_IN_PAGE } from '../support/ticker.mjs';

const HOSTILE = '"><img src=x onerror=alert(1)>';

// Hands files to the import field as the file chooser would and waits for
// what the import would do. A file is { name, text } or { name, bytes }
// (an array of byte values) or { name, size } (that many zero bytes).
function chooseFiles(driver, files) {
  return run(driver, `
    const input = document.getElementById('carry-import-file');
    const data = new DataTransfer();
    for (const f of args[0]) {
      const content = 'text' in f ? [f.text] : 'bytes' in f ? [new Uint8Array(f.bytes)] : [new Uint8Array(f.size)];
      data.items.add(new File(content, f.name, f.lastModified ? { lastModified: f.lastModified } : {}));
    }
    input.files = data.files;
    const plan = await importFiles({ target: input });
    const box = document.getElementById('carry-import');
    return { summary: plan && importSummary(plan), add: plan ? plan.add.map((c) => ({ where: c.where, date: c.date, title: c.title,
      body: c.body, syms: c.syms, personajes: c.personajes })) : [], notes: plan ? plan.notes : [],
      left: plan ? [...plan.skipped, ...plan.excluded] : [], shown: box.hidden ? '' : box.textContent,
      images: box.querySelectorAll('img').length, field: input.value };`, files);
}

// A zip archive as Day One writes one: each file stored or deflated.
function zipOf(files) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const locals = [];
  const central = [];
  let offset = 0;
  for (const { name, data, store } of files) {
    const raw = Buffer.isBuffer(data) ? data : Buffer.from(data, 'utf8');
    const packed = store ? raw : deflateRawSync(raw);
    const nameBytes = Buffer.from(name, 'utf8');
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0); head.writeUInt16LE(20, 4); head.writeUInt16LE(0x0800, 6);
    head.writeUInt16LE(store ? 0 : 8, 8); head.writeUInt32LE(crc32(raw), 14);
    head.writeUInt32LE(packed.length, 18); head.writeUInt32LE(raw.length, 22); head.writeUInt16LE(nameBytes.length, 26);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0); entry.writeUInt16LE(20, 4); entry.writeUInt16LE(20, 6); entry.writeUInt16LE(0x0800, 8);
    entry.writeUInt16LE(store ? 0 : 8, 10); entry.writeUInt32LE(crc32(raw), 16); entry.writeUInt32LE(packed.length, 20);
    entry.writeUInt32LE(raw.length, 24); entry.writeUInt16LE(nameBytes.length, 28); entry.writeUInt32LE(offset, 42);
    locals.push(head, nameBytes, packed);
    central.push(entry, nameBytes);
    offset += 30 + nameBytes.length + packed.length;
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(files.length, 8); end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(dir.length, 12); end.writeUInt32LE(offset, 16);
  return [...Buffer.concat([...locals, dir, end])];
}

describe('Markdown from a stored body', () => {
  let app;
  before(async () => { app = await launch({ env: { TZ: 'Europe/Madrid' } }); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('keeps paragraphs, lines, bold, italic, headings, lists and quotes, escapes the rest of the text, and drops what is not text', async () => {
    const cases = [
      ['<p>Hola <b>mundo</b> y <i>luna</i></p><p>Segundo</p>', 'Hola **mundo** y *luna*\n\nSegundo'],
      // The editor writes lines as divs; an empty one is a blank line.
      ['primera línea<div>segunda</div><div><br></div><div>tercera <b>negrita</b></div>', 'primera línea\nsegunda\n\ntercera **negrita**'],
      ['<p>uno<br>dos<br><br>tres</p>', 'uno\ndos\n\ntres'],
      ['<h1>Título</h1><h2>Sub</h2><ul><li>uno</li><li>dos<ul><li>anidado</li></ul></li></ul><ol><li>a</li><li>b</li></ol>',
        '# Título\n\n## Sub\n\n- uno\n- dos\n  - anidado\n\n1. a\n2. b'],
      ['<ul><li>x</li><ul><li>y</li></ul></ul>', '- x\n  - y'],
      ['<ol start="3"><li>c</li><li>d</li></ol>', '3. c\n4. d'],
      ['<blockquote><p>cita</p><p>dos</p></blockquote>', '> cita\n>\n> dos'],
      ['<p>* no es lista, _ni_ esto, ni # esto, 1. ni esto, ni [esto](x) ni `esto` ni ~~esto~~</p>',
        '\\* no es lista, \\_ni\\_ esto, ni # esto, 1. ni esto, ni \\[esto\\](x) ni \\`esto\\` ni \\~\\~esto\\~\\~'],
      ['<p># almohadilla</p><p>- guion</p><p>+ más</p><p>1. uno</p><p>2) dos</p><p>&gt; mayor</p><p>---</p><p>===</p>',
        '\\# almohadilla\n\n\\- guion\n\n\\+ más\n\n1\\. uno\n\n2\\) dos\n\n\\> mayor\n\n\\---\n\n\\==='],
      ['<p><b> espacio </b>fin<i>x</i><b>y</b></p>', '**espacio** fin*x***y**'],
      ['<p>a &amp; b &lt;c&gt; &copy; &amp;copy; c:\\ruta</p>', 'a & b \\<c> © \\&copy; c:\\\\ruta'],
      ['<p><span style="font-weight: bold">peso</span> <u>sub</u> <strike>tachado</strike> <font size="4">grande</font> <span style="font-style: italic">cursiva</span></p>',
        '**peso** sub ~~tachado~~ grande *cursiva*'],
      ['<p>a<script>alert(1)</script>b</p><style>p { color: red }</style><iframe src="x"></iframe>', 'ab'],
      ['<h2>Sueño #</h2>', '## Sueño \\#'],
      ['<p>&nbsp;&nbsp;sangría&nbsp; y espacios</p>', 'sangría y espacios'],
      ['<table><tr><td>uno</td><td>dos</td></tr></table>', 'uno · dos'],
      ['', ''],
    ];
    const got = await run(app.driver, 'return args[0].map(([html]) => markupToMarkdown(html));', cases);
    cases.forEach(([html, md], k) => assert.equal(got[k], md, html));
  });

  it('reads back what other journals write, and never lets markup through', async () => {
    const cases = [
      ['Hola **mundo** y _luna_', '<p>Hola <b>mundo</b> y <i>luna</i></p>'],
      ['línea uno\nlínea dos\r\nlínea tres', '<p>línea uno<br>línea dos<br>línea tres</p>'],
      ['# T\n\nTexto', '<h1>T</h1><p>Texto</p>'],
      ['Título\n===\n\nSub\n---', '<h1>Título</h1><h2>Sub</h2>'],
      ['* a\n* b\n    * c', '<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul>'],
      ['1) uno\n2) dos', '<ol><li>uno</li><li>dos</li></ol>'],
      ['3. tres\n4. cuatro', '<ol start="3"><li>tres</li><li>cuatro</li></ol>'],
      ['- uno\n\n  sigue\n- dos', '<ul><li><p>uno</p><p>sigue</p></li><li><p>dos</p></li></ul>'],
      ['> cita\n> sigue\n>\n> otra', '<blockquote><p>cita<br>sigue</p><p>otra</p></blockquote>'],
      // A line that opens with a script is an HTML block: shown as a browser shows it.
      ['<script>alert(1)</script><img src=x onerror=alert(1)>hola<br>adiós', '<p>hola<br>adiós</p>'],
      ['hola <script>alert(1)</script><img src=x onerror=alert(1)>adiós', '<p>hola alert(1)adiós</p>'],
      ['<b onclick="x()">no</b> <a href="javascript:alert(1)">tampoco</a>', '<p>no tampoco</p>'],
      ['[el río](https://example.org) y ![foto](x.png) y [raro](javascript:alert(1))', '<p>el río (https://example.org) y foto y raro</p>'],
      ['`**no**` y <https://example.org>', '<p>**no** y https://example.org</p>'],
      ['snake_case_name y __negrita__ y ~~tachado~~ y ~uno~', '<p>snake_case_name y <b>negrita</b> y <strike>tachado</strike> y ~uno~</p>'],
      ['***ambos*** y *a **b** c*', '<p><i><b>ambos</b></i> y <i>a <b>b</b> c</i></p>'],
      ['\\*literal\\* y \\# y a\\\nb', '<p>*literal* y # y a<br>b</p>'],
      ['uno\n\n---\n\ndos\n\n* * *', '<p>uno</p><p>dos</p>'],
      ['```\n*x* <b>\n```', '<p>*x* &lt;b&gt;</p>'],
      ['&amp; &copy; &#241; &lt;script&gt; &noexiste;', '<p>&amp; © ñ &lt;script&gt; &amp;noexiste;</p>'],
      ['#etiqueta sin espacio', '<p>#etiqueta sin espacio</p>'],
      ['', ''],
    ];
    const got = await run(app.driver, 'return args[0].map(([md]) => markdownToMarkup(md));', cases);
    cases.forEach(([md, html], k) => assert.equal(got[k], html, md));
  });

  it('reads quotes and lists nested beyond twelve levels as plain lines, so a hostile file cannot hold the page', async () => {
    const r = await run(app.driver, `
      const count = (html, tag) => html.split('<' + tag + '>').length - 1;
      const quotes = markdownToMarkup('>'.repeat(20000) + ' hondo');
      const list = markdownToMarkup(Array.from({ length: 40 }, (_, i) => ' '.repeat(i * 2) + '- nivel ' + i).join('\\n'));
      return { quotes: count(quotes, 'blockquote'), quoteEnd: quotes.endsWith('&gt; hondo</p>' + '</blockquote>'.repeat(13)),
        lists: count(list, 'ul'), last: list.includes('- nivel 39') };`);
    assert.deepEqual(r, { quotes: 13, quoteEnd: true, lists: 13, last: true });
  });

  it('writes any text as a YAML value that reads back exactly, however hostile', async () => {
    const values = ['a: b', '"comillas" y \'simples\'', '# no es un comentario', '- guion', '--- tres', 'línea\nnueva', 'tab\tdentro',
      '[corchetes], {llaves}', 'yes', 'null', '123', '', '  espacios  ', 'barra \\ invertida', '\u2028separador', '\u0085nel',
      'emoji 🌙 夢', '@arroba `tilde` | barra > mayor', '&ancla *alias', '%directiva', '? pregunta', HOSTILE, '\u0000nulo'];
    const r = await run(app.driver, `
      return args[0].map((v) => {
        const text = frontMatter([['title', v], ['symbols', [v, 'otro']], ['date', { bare: '2024-05-01' }]]) + '\\ncuerpo\\n';
        const back = parseFrontMatter(text);
        return { text, title: back.data.title, symbols: back.data.symbols, date: back.data.date, body: back.body };
      });`, values);
    values.forEach((v, k) => {
      assert.equal(r[k].title, v, JSON.stringify(v));
      assert.deepEqual(r[k].symbols, [v, 'otro'], JSON.stringify(v));
      assert.equal(r[k].date, '2024-05-01');
      assert.equal(r[k].body, '\ncuerpo\n');
      // One line per key: no value can open a line of its own.
      assert.equal(r[k].text.split('\n').length, 8, JSON.stringify(v));
    });
    assert.equal(r[0].text.split('\n')[1], 'title: "a: b"');
    assert.equal(r[5].text.split('\n')[1], 'title: "línea\\nnueva"');
    assert.equal(r[14].text.split('\n')[1], 'title: "\\u2028separador"');
  });

  it('reads the front matter other journals write: plain, quoted, dashed lists, comments, block text', async () => {
    const text = ['---', 'title: El río: de noche', 'Fecha: 2024-05-01', 'tags:', '  - agua', "  - 'río'", '- sueño',
      'people: [madre, "el padre", \'la tía\']', '# un comentario', 'mood: bueno   # otro', 'nota: |', '  uno', '  dos',
      '"con comillas": sí', '---', 'Cuerpo'].join('\n');
    const r = await run(app.driver, 'return parseFrontMatter(args[0]);', text);
    assert.deepEqual(r.data, { title: 'El río: de noche', fecha: '2024-05-01', tags: ['agua', 'río', 'sueño'],
      people: ['madre', 'el padre', 'la tía'], mood: 'bueno', nota: 'uno\ndos', 'con comillas': 'sí' });
    assert.equal(r.body, 'Cuerpo');
    assert.equal(await run(app.driver, "return parseFrontMatter('sin front matter\\n---\\n');"), null);
    assert.equal(await run(app.driver, "return parseFrontMatter('---\\nsin cierre: sí\\n');"), null);
  });

  it('reads dates as people write them, on their local calendar', async () => {
    const cases = [
      ['2024-05-01', '2024-05-01'], ['2024/5/1', '2024-05-01'], ['01/05/2024', '2024-05-01'], ['1.5.2024', '2024-05-01'],
      ['05/13/2024', '2024-05-13'], ['20240501', '2024-05-01'], ['1 de mayo de 2024', '2024-05-01'],
      ['miércoles, 1 de mayo de 2024', '2024-05-01'], ['Sábado 1 de junio del 2024', '2024-06-01'], ['1 sept 2024', '2024-09-01'],
      ['May 1, 2024', '2024-05-01'], ['1 May 2024', '2024-05-01'], ['2024-05-01 07:30', '2024-05-01'],
      // A moment with its zone counts where the person is (Madrid here).
      ['2024-05-01T23:30:00Z', '2024-05-02'], ['2024-05-01 23:30:00 +0200', '2024-05-01'],
      ['2024-02-30', null], ['31/02/2024', null], ['2024-13-01', null], ['mayo', null], ['2024', null], ['2024-05-01 y algo más', null], ['', null],
    ];
    const got = await run(app.driver, 'return args[0].map(([s]) => parseLooseDate(s));', cases);
    cases.forEach(([s, want], k) => assert.equal(got[k], want, s));
    const heads = [
      ['2024-05-01 — El río', { date: '2024-05-01', rest: 'El río' }], ['1 de mayo de 2024: Volar', { date: '2024-05-01', rest: 'Volar' }],
      ['Lunes 6 de mayo de 2024', { date: '2024-05-06', rest: '' }], ['2024-05-01 El río', { date: '2024-05-01', rest: 'El río' }],
      ['2024 fue raro', null], ['El 1 de mayo de 2024', null],
    ];
    const gotHeads = await run(app.driver, 'return args[0].map(([s]) => dateAtStart(s));', heads);
    heads.forEach(([s, want], k) => assert.deepEqual(gotHeads[k], want, s));
  });

  it('names files by night and title, safe on any disk, numbered when two would collide', async () => {
    const list = [
      ['2024-05-01', 'La casa del Río'], ['2024-05-01', 'La casa del río'], ['2024-05-01', 'LA CASA DEL RÍO'],
      ['2024-05-01', ''], ['2024-05-01', '   '], ['2024-05-02', '../../etc/passwd'], ['2024-05-02', 'a/b\\c:d*e?f"g<h>i|j'],
      ['2024-05-02', '夢の中で・ballena'], ['2024-05-02', 'Ñandú «comillas» — ¿qué? ¡sí!'], ['', 'Sin noche'], ['2024-5-2', 'Mal fechado'],
      ['2024-05-03', 'una palabra muy larga que sigue y sigue sin terminar nunca jamás hasta el fin del mundo'],
    ];
    const names = await run(app.driver, "return markdownFileNames(args[0].map(([date, title]) => ({ date, title })));", list);
    assert.deepEqual(names, [
      '2024-05-01-la-casa-del-rio.md', '2024-05-01-la-casa-del-rio-2.md', '2024-05-01-la-casa-del-rio-3.md',
      '2024-05-01-sueno.md', '2024-05-01-sueno-2.md', '2024-05-02-etc-passwd.md', '2024-05-02-a-b-c-d-e-f-g-h-i-j.md',
      '2024-05-02-夢の中で-ballena.md', '2024-05-02-nandu-comillas-que-si.md', 'sin-fecha-sin-noche.md', 'sin-fecha-mal-fechado.md',
      '2024-05-03-una-palabra-muy-larga-que-sigue-y-sigue-sin-terminar-nunca.md',
    ]);
    const ok = await run(app.driver, 'return args[0].map((n) => MARKDOWN_FILE.test(n));', names);
    assert.ok(ok.every(Boolean));
    const dirs = await run(app.driver, 'return args[0].map(safeProfileDir);', ['default', 'Ana María', 'a/b', 'a%2Fb', '..', '.oculto', 'c:\\x', ' borde ']);
    assert.deepEqual(dirs, ['default', 'Ana María', 'a%2Fb', 'a%252Fb', '%2E%2E', '%2Eoculto', 'c%3A%5Cx', '%20borde%20']);
  });
});

const FLAGS = { karmico: false, luminoso: false, recurrente: false, pesadilla: false,
  sueno: false, astral: false, vision: false, vidapasada: false, mensaje: false, experiencia: false };
const dream = (fields) => ({ id: fields.id, created: fields.created ?? Date.UTC(2024, 4, 1, 7), date: fields.date, title: fields.title ?? '',
  body: fields.body ?? '', syms: [], personajes: [], claridad: 0, impacto: 0, tipo5: null, tipo5mix: [], polo: null, ...FLAGS, ...fields });

const markdownFolder = (app, profile = 'default') => join(app.dirs.documents, 'Velune', 'markdown', profile);
const status = (driver, id = 'carry-stat') => driver.executeScript(`return document.getElementById('${id}').textContent`);

describe('Markdown export', () => {
  let app;
  let driver;
  before(async () => { app = await launch(); driver = app.driver; await started(driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('writes one file per dream, its front matter and its body, and resolves how many it wrote', async () => {
    const fixture = [
      dream({ id: 'd1', date: '2024-05-01', title: 'La casa: "del agua"', body: '<p>Soñé con <b>agua</b>.</p><ul><li>una</li><li>dos</li></ul>',
        syms: ['agua', '#3'], personajes: ['madre'], claridad: 2, impacto: 1, tipo5: 'paz', tipo5mix: ['paz'], polo: 'pura', karmico: true,
        sueno: true, vision: true }),
      dream({ id: 'd2', date: '2024-04-30', title: '', body: '<p>Solo texto</p>', lucidez: 3, created: 5 }),
      dream({ id: 'd3', date: '2024-05-01', title: 'La casa: «del agua»', body: '' }),
    ];
    await run(driver, 'dreams = args[0]; if (!(await saveDreams())) throw new Error("not stored");', fixture);
    assert.equal(await run(driver, 'return await exportMarkdown();'), 3);
    assert.deepEqual(readdirSync(markdownFolder(app)).sort(),
      ['2024-04-30-sueno.md', '2024-05-01-la-casa-del-agua-2.md', '2024-05-01-la-casa-del-agua.md']);
    assert.equal(readFileSync(join(markdownFolder(app), '2024-05-01-la-casa-del-agua.md'), 'utf8'), [
      '---', 'title: "La casa: \\"del agua\\""', 'date: 2024-05-01', 'kind: ["Sueño", "Visión"]', 'nature: ["Kármico"]',
      'elements: ["Paz"]', 'polarity: "pura"', 'clarity: "Clara"', 'impact: "Notable"', 'symbols: ["agua", "#3"]', 'people: ["madre"]',
      'created: 2024-05-01T07:00:00.000Z', 'id: "d1"', '---', '', 'Soñé con **agua**.', '', '- una', '- dos', ''].join('\n'));
    assert.equal(readFileSync(join(markdownFolder(app), '2024-04-30-sueno.md'), 'utf8'), [
      '---', 'title: ""', 'date: 2024-04-30', 'kind: []', 'nature: []', 'elements: []', 'clarity: "Difusa"', 'impact: "Suave"',
      'lucid: "Alta"', 'symbols: []', 'people: []', 'created: 1970-01-01T00:00:00.005Z', 'id: "d2"', '---', '', 'Solo texto', ''].join('\n'));
    assert.equal(await status(driver), 'Exportados 3 sueños a Documentos › Velune › markdown › default.');
  });

  it('leaves no file of a deleted or renamed dream after a second export, and nothing else is touched', async (t) => {
    if (!(await run(driver, "const fs = window.__VELUNE__.fs; return typeof fs.readDir === 'function' && typeof fs.remove === 'function';"))) {
      t.skip('the bridge cannot list or remove files yet');
      return;
    }
    const folder = markdownFolder(app);
    writeFileSync(join(folder, 'mis notas.md'), 'mías');
    writeFileSync(join(folder, '2024-01-01-mia.txt'), 'mía');
    mkdirSync(join(app.dirs.documents, 'Velune', 'markdown', 'Otro'), { recursive: true });
    writeFileSync(join(app.dirs.documents, 'Velune', 'markdown', 'Otro', '2024-05-01-la-casa-del-agua.md'), 'de otro perfil');
    await run(driver, `dreams.splice(dreams.findIndex((d) => d.id === 'd2'), 1);
      dreams.find((d) => d.id === 'd3').title = 'Otro nombre';
      if (!(await saveDreams())) throw new Error('not stored');`);
    assert.equal(await run(driver, 'return await exportMarkdown();'), 2);
    assert.deepEqual(readdirSync(folder).sort(), ['2024-01-01-mia.txt', '2024-05-01-la-casa-del-agua.md', '2024-05-01-otro-nombre.md', 'mis notas.md']);
    assert.equal(readFileSync(join(app.dirs.documents, 'Velune', 'markdown', 'Otro', '2024-05-01-la-casa-del-agua.md'), 'utf8'), 'de otro perfil');
    assert.match(await status(driver), /Se quitaron 2 archivos de sueños que ya no están en el diario\.$/);
  });

  it('says so when the files cannot be written, claims nothing, and leaves the earlier export in place', async () => {
    const folder = markdownFolder(app);
    const before = readdirSync(folder).sort();
    // A folder where a dream's file should go: that one write fails.
    await run(driver, "dreams.push(args[0]); if (!(await saveDreams())) throw new Error('not stored');",
      dream({ id: 'd4', date: '2024-06-01', title: 'Bloqueado' }));
    mkdirSync(join(folder, '2024-06-01-bloqueado.md'));
    const r = await run(driver, 'try { await exportMarkdown(); return "resolved"; } catch (e) { return "rejected"; }');
    assert.equal(r, 'rejected');
    const count = await driver.executeScript('return dreams.length');
    assert.match(await status(driver), new RegExp(`^No se pudo terminar la exportación: se escribieron \\d+ de ${count} archivos en ` +
      'Documentos › Velune › markdown › default\\. No se ha borrado nada de exportaciones anteriores\\.$'));
    for (const name of before) assert.ok(existsSync(join(folder, name)), name);
    // A file where the profile's folder should be: nothing can be written.
    mkdirSync(join(app.dirs.documents, 'Velune', 'markdown'), { recursive: true });
    writeFileSync(join(app.dirs.documents, 'Velune', 'markdown', 'Bloque'), 'un archivo');
    await run(driver, "await createProfile('Bloque'); dreams.push(args[0]); await saveDreams();", dream({ id: 'b1', date: '2024-01-01', title: 'x' }));
    assert.equal(await run(driver, 'try { await exportMarkdown(); return "resolved"; } catch (e) { return "rejected"; }'), 'rejected');
    assert.equal(await status(driver), 'No se pudo crear la carpeta Documentos › Velune › markdown › Bloque: no se ha exportado nada.');
    await run(driver, "await switchProfile('default');");
  });

  it('gives a profile whose name is not a file name a folder of its own', async () => {
    await run(driver, "await createProfile('../a/b'); dreams.push(args[0]); await saveDreams();", dream({ id: 'p1', date: '2024-02-02', title: 'Dentro' }));
    assert.equal(await run(driver, 'return await exportMarkdown();'), 1);
    assert.deepEqual(readdirSync(markdownFolder(app, '%2E.%2Fa%2Fb')), ['2024-02-02-dentro.md']);
    assert.ok(!existsSync(join(app.dirs.documents, 'Velune', 'a')));
    await run(driver, "await switchProfile('default');");
  });
});

// "Soñé en el río", written by an old Windows program.
const WINDOWS_1252 = [0x53, 0x6f, 0xf1, 0xe9, 0x20, 0x65, 0x6e, 0x20, 0x65, 0x6c, 0x20, 0x72, 0xed, 0x6f];

describe('imports', () => {
  let app;
  let driver;
  let today;
  before(async () => {
    // West of Greenwich: an instant early in the morning in UTC is the night before here.
    app = await launch({ env: { TZ: 'America/Mexico_City' } });
    driver = app.driver;
    await started(driver);
    today = await driver.executeScript('return todayISO()');
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('shows what each layout of file would add, before storing anything', async () => {
    const cases = [
      { what: 'one file per dream, dated and titled by its front matter',
        files: [{ name: 'obsidian.md', text: '---\ntitle: El río\ndate: 2024-05-01\ntags:\n  - agua\n  - río\npeople: [madre]\n---\n\nSoñé con *agua*.\n' }],
        summary: 'Se añadirá 1 sueño.',
        add: [{ date: '2024-05-01', title: 'El río', body: '<p>Soñé con <i>agua</i>.</p>', syms: ['agua', 'río'], personajes: ['madre'] }] },
      { what: 'one file per dream, dated by its name, titled by its first heading or its name',
        files: [{ name: '2024-03-02 Volar.md', text: '# Volar sobre la ciudad\n\nLas luces eran peces.' },
          { name: '2024-03-03-el-tren-nocturno.md', text: 'Nadie bajaba.' }],
        summary: 'Se añadirán 2 sueños.',
        add: [{ date: '2024-03-02', title: 'Volar sobre la ciudad', body: '<p>Las luces eran peces.</p>' },
          { date: '2024-03-03', title: 'el tren nocturno', body: '<p>Nadie bajaba.</p>' }] },
      { what: 'one file with a heading per date, under headings of months',
        files: [{ name: 'diario.md', text: '# Enero\n\n## 2024-01-05 — El faro\ntexto uno\n\n## 6 de enero de 2024\n### Nieve\ntexto **dos**\n\n# Febrero\n\n## 2024-02-07\n' }],
        summary: 'Se añadirán 2 sueños.',
        add: [{ date: '2024-01-05', title: 'El faro', body: '<p>texto uno</p>' }, { date: '2024-01-06', title: 'Nieve', body: '<p>texto <b>dos</b></p>' }],
        left: ['«diario.md», 7 de febrero de 2024: no tiene ni título ni texto.'] },
      { what: 'plain text with a line per date, and text before the first date',
        files: [{ name: 'lineas.txt', text: 'Mis sueños\nde este año\n\n2024-02-01\nSoñé con agua.\n\n2024-02-02 — Lobo\nUn lobo blanco.\n' }],
        summary: 'Se añadirán 2 sueños.',
        add: [{ date: '2024-02-01', title: '', body: '<p>Soñé con agua.</p>' }, { date: '2024-02-02', title: 'Lobo', body: '<p>Un lobo blanco.</p>' }],
        left: ['«lineas.txt»: el texto antes de la primera fecha no tiene fecha y no se ha importado.'] },
      { what: 'files without any date, dated today',
        files: [{ name: 'Sueño raro.txt', text: 'Un sueño sin fecha.' }, { name: 'otro.md', text: '# Sin fecha\nnada' }],
        summary: 'Se añadirán 2 sueños; 2 archivos sin fecha se fecharán hoy.',
        add: [{ date: 'today', title: 'Sueño raro', body: '<p>Un sueño sin fecha.</p>' }, { date: 'today', title: 'Sin fecha', body: '<p>nada</p>' }] },
      { what: 'CSV with Spanish headings, semicolons, quoted fields over two lines and a row without a date',
        files: [{ name: 'datos.csv', text: 'Fecha;Título;Texto;Etiquetas;Personajes\n01/05/2024;La casa;"Con ; y ""comillas""\nen dos líneas";agua, casa;madre\n;Sin fecha;algo;;\n;;;;\n' }],
        summary: 'Se añadirán 2 sueños; 1 fila sin fecha se fechará hoy.',
        add: [{ date: '2024-05-01', title: 'La casa', body: '<p>Con ; y "comillas"<br>en dos líneas</p>', syms: ['agua', 'casa'], personajes: ['madre'] },
          { date: 'today', title: 'Sin fecha', body: '<p>algo</p>' }] },
      { what: 'CSV with English headings, a mark of byte order and hashtags',
        files: [{ name: 'en.csv', text: '\ufeffDate,Title,Body,Tags\r\n2024-05-02,Sea,"Line one",#sea #sky\r\n2024-05-32,Bad,x,\r\n' }],
        summary: 'Se añadirán 2 sueños; 1 fila sin fecha se fechará hoy.',
        add: [{ date: '2024-05-02', title: 'Sea', body: '<p>Line one</p>', syms: ['sea', 'sky'] }, { date: 'today', title: 'Bad', body: '<p>x</p>' }],
        notes: ['Fila 3 de «en.csv»: la fecha «2024-05-32» no es válida; cuenta como sin fecha.'] },
      { what: 'a file from an old Windows program',
        files: [{ name: '2024-07-07.txt', bytes: WINDOWS_1252 }],
        summary: 'Se añadirá 1 sueño.',
        add: [{ date: '2024-07-07', title: '', body: '<p>Soñé en el río</p>' }],
        notes: ['«2024-07-07.txt» no estaba en UTF-8: se ha leído como Windows-1252; revisa las tildes y las eñes.'] },
      { what: 'files that hold no dream, each with its reason',
        files: [{ name: 'columnas.csv', text: 'a,b\n1,2\n' }, { name: 'vacío.md', text: '  \n\n' }, { name: 'foto.md', bytes: [0x89, 0x50, 0x4e, 0x47, 0, 0, 0] },
          { name: 'enorme.md', size: 21 * 1024 * 1024 }, { name: 'solo.csv', text: 'fecha,texto\n' }],
        summary: 'No hay sueños nuevos que añadir.',
        add: [],
        left: ['«columnas.csv» no tiene una columna con el texto ni con el título del sueño (por ejemplo «texto» o «título»).',
          '«vacío.md» está vacío.', '«foto.md» no es un archivo de texto.', '«enorme.md» es demasiado grande (21,0 MB); el límite es de 20 MB por archivo.',
          '«solo.csv» no contiene ningún sueño.'] },
    ];
    for (const c of cases) {
      const r = await chooseFiles(driver, c.files);
      assert.equal(r.summary, c.summary, c.what);
      assert.deepEqual(r.add.map((a) => ({ date: a.date, title: a.title, body: a.body, ...(c.add.find((x) => x.title === a.title)?.syms ? { syms: a.syms } : {}),
        ...(c.add.find((x) => x.title === a.title)?.personajes ? { personajes: a.personajes } : {}) })),
      c.add.map((a) => ({ ...a, date: a.date === 'today' ? today : a.date })), c.what);
      assert.deepEqual(r.left, c.left || [], c.what);
      assert.deepEqual(r.notes, c.notes || [], c.what);
      // The preview says the same, and the field is ready for the same files again.
      assert.ok(r.shown.startsWith(c.summary), c.what);
      assert.equal(r.field, '');
    }
    assert.equal(await driver.executeScript('return dreams.length'), 0);
    assert.deepEqual(Object.keys(await readDatabase(driver)).filter((k) => k.endsWith('_dreams')), []);
  });

  it('reads the journals of Day One (its JSON or its zip) and jrnl, each entry on the night of this computer\'s calendar', async () => {
    // As Day One documents its export: an instant in UTC, Markdown text, tags, photos beside.
    const dayOne = JSON.stringify({ metadata: { version: '1.0' }, entries: [
      { uuid: 'A1B2', creationDate: '2024-03-05T03:30:00Z', timeZone: 'Europe/Madrid', starred: false,
        text: '# El faro\n\nLa luz **giraba** sobre el agua\\.\n\n![](dayone-moment://F00D)', tags: ['faro', 'agua'],
        photos: [{ identifier: 'F00D', md5: 'abc', type: 'jpeg' }] },
      { uuid: 'C3D4', creationDate: '2024-03-06T12:00:00Z', text: 'Sin título, solo el recuerdo de una *puerta*.', tags: [] },
      { uuid: 'E5F6', creationDate: 'ayer', text: 'Fecha rota.' },
    ] });
    // As jrnl writes `jrnl --export json`: the person's own date and time, tags with their "@".
    const jrnl = JSON.stringify({ tags: { '@lobo': 1 }, entries: [
      { title: 'El lobo blanco', body: 'Corría por la nieve.\n* no era una lista\n_nada_ en cursiva', date: '2023-11-02', time: '07:15',
        tags: ['@lobo', '@nieve'], starred: true },
      { title: 'Otra noche', body: '', date: '2023-11-31', time: '08:00', tags: [] },
    ] });
    const today = await driver.executeScript('return todayISO()');
    const cases = [
      { what: 'a Day One JSON file', files: [{ name: 'Journal.json', text: dayOne }],
        summary: 'Se añadirán 3 sueños; 1 fila sin fecha se fechará hoy.',
        add: [{ date: '2024-03-04', title: 'El faro', body: '<p>La luz <b>giraba</b> sobre el agua.</p>', syms: ['faro', 'agua'] },
          { date: '2024-03-06', title: '', body: '<p>Sin título, solo el recuerdo de una <i>puerta</i>.</p>', syms: [] },
          { date: today, title: '', body: '<p>Fecha rota.</p>', syms: [] }],
        notes: ['«Journal.json», entrada 3: la fecha «ayer» no es válida; cuenta como sin fecha.',
          '«Journal.json»: las fotos de Day One no se importan; solo el texto.'] },
      { what: 'a Day One zip: the journal inside, its photos never read', files: [{ name: 'dayone.zip', bytes: zipOf([
        { name: 'Journal.json', data: dayOne }, { name: 'photos/f00d.jpeg', data: Buffer.alloc(4096, 7), store: true }]) }],
        summary: 'Se añadirán 3 sueños; 1 fila sin fecha se fechará hoy.',
        add: [{ date: '2024-03-04', title: 'El faro' }, { date: '2024-03-06', title: '' }, { date: today, title: '' }] },
      { what: 'a jrnl export: text kept as written, a bad date said', files: [{ name: 'jrnl.json', text: jrnl }],
        summary: 'Se añadirán 2 sueños; 1 fila sin fecha se fechará hoy.',
        add: [{ date: '2023-11-02', title: 'El lobo blanco', body: '<p>Corría por la nieve.<br>* no era una lista<br>_nada_ en cursiva</p>', syms: ['lobo', 'nieve'] },
          { date: today, title: 'Otra noche', body: '', syms: [] }],
        notes: ['«jrnl.json», entrada 2: la fecha «2023-11-31» no es válida; cuenta como sin fecha.'] },
      { what: 'broken archives and JSON that is no journal', files: [
        { name: 'roto.zip', bytes: [0x50, 0x4b, 3, 4, 1, 2, 3] },
        { name: 'bomba.zip', bytes: zipOf([{ name: 'Journal.json', data: Buffer.alloc(21 * 1024 * 1024, 0x20) }]) },
        { name: 'fotos.zip', bytes: zipOf([{ name: 'photos/a.jpeg', data: 'x' }]) },
        { name: 'mal.zip', bytes: zipOf([{ name: 'Journal.json', data: '{ "entries": [' }]) }],
        summary: 'No hay sueños nuevos que añadir.', add: [],
        left: ['«roto.zip» no es un archivo zip que se pueda leer.', '«bomba.zip» (Journal.json) es demasiado grande o está cifrado.',
          '«fotos.zip» no contiene ningún diario de Day One.', '«mal.zip» (Journal.json) no es un JSON válido.'] },
    ];
    for (const c of cases) {
      const r = await chooseFiles(driver, c.files);
      assert.equal(r.summary, c.summary, c.what);
      const keys = Object.keys(c.add[0] || {});
      assert.deepEqual(r.add.map((a) => Object.fromEntries(keys.map((k) => [k, a[k]]))), c.add, c.what);
      if (c.notes) assert.deepEqual(r.notes, c.notes, c.what);
      assert.deepEqual(r.left, c.left || [], c.what);
    }
    // A journal read twice adds nothing the second time.
    await run(driver, "go('ajustes');");
    await chooseFiles(driver, [{ name: 'jrnl.json', text: jrnl }]);
    await driver.findElement({ css: '#carry-import [data-action="confirmImport"]' }).click();
    await driver.wait(async () => (await driver.executeScript('return dreams.length')) === 2, UI_WAIT);
    const again = await chooseFiles(driver, [{ name: 'jrnl.json', text: jrnl }]);
    assert.equal(again.summary, 'No hay sueños nuevos que añadir.');
    await run(driver, 'cancelImport(); dreams = []; await saveDreams();');
  });

  it('reads the dates of a file one way, decided by the rows that can only be read so, or asked; keeps a cell\'s text as written', async () => {
    const csv = (dates) => 'fecha,título,texto\n' + dates.map((d, k) => `${d},T${k},x`).join('\n') + '\n';
    const reading = () => driver.executeScript("return [...document.querySelectorAll('#carry-import .carry-reading li')].map((li) => li.textContent)");
    const cases = [
      { what: 'one month-first row decides the whole file', dates: ['06/10/1999', '08/13/1999', '03/04/1999'],
        nights: ['1999-06-10', '1999-08-13', '1999-03-04'],
        says: '«x.csv»: las fechas se leen mes/día/año (1 fecha solo puede leerse así).' },
      { what: 'one day-first row decides it the other way', dates: ['06/10/1999', '13/08/1999', '03/04/1999'],
        nights: ['1999-10-06', '1999-08-13', '1999-04-03'],
        says: '«x.csv»: las fechas se leen día/mes/año (1 fecha solo puede leerse así).' },
      { what: 'a mixed file: the most decide, each other date read the only way it can be',
        dates: ['08/13/1999', '09/14/1999', '25/12/1999', '03/04/1999'], nights: ['1999-08-13', '1999-09-14', '1999-12-25', '1999-03-04'],
        says: '«x.csv»: las fechas se leen mes/día/año (2 fechas solo pueden leerse así; 1 fecha escrita al revés se lee como solo puede).' },
      { what: 'two-digit years and dates followed by words', dates: ['06/10/89 (a los 23 años)', '08/13/24', '1998-09-10 (23.5 años)'],
        nights: ['1989-06-10', '2024-08-13', '1998-09-10'], says: '«x.csv»: las fechas se leen mes/día/año (1 fecha solo puede leerse así).' },
      { what: 'nothing decides: asked, Spanish first', dates: ['06/10/1999', '03/04/1999'], nights: ['1999-10-06', '1999-04-03'],
        says: '«x.csv»: ¿sus fechas, como 05/03/2024, son día/mes o mes/día? Nada en el archivo lo decide.Día/mesMes/día',
        choose: 'Mes/día', after: ['1999-06-10', '1999-03-04'] },
    ];
    for (const c of cases) {
      const r = await chooseFiles(driver, [{ name: 'x.csv', text: csv(c.dates) }]);
      assert.deepEqual(r.add.map((a) => a.date), c.nights, c.what);
      assert.equal((await reading())[0], c.says, c.what);
      if (c.choose) {
        await driver.findElement({ xpath: `//*[@id="carry-import"]//button[normalize-space()="${c.choose}"]` }).click();
        await driver.wait(async () => JSON.stringify(await run(driver, 'return carryByNight(_carryImportPlan ? _carryImportPlan.add : []).map((a) => a.date).reverse();')) ===
          JSON.stringify([...c.after].sort().reverse()), UI_WAIT, `${c.what}: the choice did not read the dates again`);
        assert.match((await reading())[0], /las fechas se leen mes\/día\/año, como has elegido/);
      }
    }
    // Cells: text as written, unless the column says Markdown.
    const text = 'Estrellas *dos*, - un guion, y "which was _______."';
    const cells = [
      ['texto', `<p>${'Estrellas *dos*, - un guion, y "which was _______."'}</p>`, 'se guarda tal como está escrita'],
      ['markdown', '<p>Estrellas <i>dos</i>, - un guion, y "which was _______."</p>', 'se lee como Markdown'],
      ['cuerpo_md', '<p>Estrellas <i>dos</i>, - un guion, y "which was _______."</p>', 'se lee como Markdown'],
    ];
    for (const [column, body, says] of cells) {
      const r = await chooseFiles(driver, [{ name: 'c.csv', text: `fecha,título,${column}\n2024-01-01,Uno,"${text.replace(/"/g, '""')}"\n` }]);
      assert.equal(r.add[0].body, body, column);
      assert.ok((await reading()).some((l) => l.includes(`«${column}» ${says}`)), `${column}: ${await reading()}`);
    }
    await run(driver, 'cancelImport();');
  });

  it('asks what the entries without a date become: the day their file was saved, today, or left out', async () => {
    const today = await driver.executeScript('return todayISO()');
    const saved = new Date(2023, 2, 12, 9, 30).getTime();
    const files = [{ name: 'sin-fecha.csv', text: 'título,texto\nUno,a\nDos,b\n', lastModified: saved }];
    let r = await chooseFiles(driver, files);
    assert.equal(r.summary, 'Se añadirán 2 sueños; 2 filas sin fecha se fecharán el 12 de marzo de 2023, el día en que se guardó su archivo.');
    assert.deepEqual(r.add.map((a) => a.date), ['2023-03-12', '2023-03-12']);
    const pick = async (label, want) => {
      await driver.findElement({ xpath: `//*[@id="carry-import"]//button[normalize-space()="${label}"]` }).click();
      await driver.wait(async () => (await run(driver, 'return _carryImportPlan && importSummary(_carryImportPlan);')) === want, UI_WAIT, label);
    };
    await pick('Hoy', 'Se añadirán 2 sueños; 2 filas sin fecha se fecharán hoy.');
    assert.deepEqual(await run(driver, 'return _carryImportPlan.add.map((a) => a.date);'), [today, today]);
    await pick('Dejarlas fuera', 'No hay sueños nuevos que añadir.');
    assert.deepEqual(await run(driver, 'return _carryImportPlan.excluded;'),
      ['Fila 2 de «sin-fecha.csv»: no tiene fecha y se ha dejado fuera.', 'Fila 3 de «sin-fecha.csv»: no tiene fecha y se ha dejado fuera.']);
    await run(driver, 'cancelImport();');
  });

  it('lists the night and title of the first five dreams it would add, by night, as text, and how many more', async () => {
    const preview = () => driver.executeScript(`const list = document.getElementById('carry-import-adds');
      return list && { items: [...list.children].map((li) => li.textContent), bold: list.querySelectorAll('b, img').length };`);
    const rows = [['2024-01-05', 'Cinco'], ['2024-01-02', '<b>Dos</b>'], ['2024-01-07', 'Siete'], ['2024-01-01', 'Uno'], ['2024-01-04', 'Cuatro'],
      ['2024-01-03', ''], ['2024-01-06', 'Seis']];
    const csv = (list) => 'fecha,título,texto\n' + list.map(([date, title], k) => `${date},"${title}",texto ${k}`).join('\n') + '\n';
    const cases = [
      [rows, ['1 de enero de 2024 — Uno', '2 de enero de 2024 — <b>Dos</b>', '3 de enero de 2024 — Sin título', '4 de enero de 2024 — Cuatro',
        '5 de enero de 2024 — Cinco', 'y 2 más']],
      [rows.slice(0, 2), ['2 de enero de 2024 — <b>Dos</b>', '5 de enero de 2024 — Cinco']],
    ];
    for (const [list, items] of cases) {
      await chooseFiles(driver, [{ name: 'noches.csv', text: csv(list) }]);
      assert.deepEqual(await preview(), { items, bold: 0 }, `${list.length} dreams`);
    }
    await chooseFiles(driver, [{ name: 'vacío.md', text: '' }]);
    assert.equal(await preview(), null, 'a list with nothing to add');
    await run(driver, 'cancelImport();');
  });

  it('gives axe-core nothing to find in the card, its preview open, in both themes', async () => {
    await driver.executeScript(readFileSync(join(ROOT, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8'));
    await run(driver, "go('ajustes');");
    await chooseFiles(driver, [{ name: 'a.md', text: '---\ntitle: Uno\ndate: 2024-01-01\n---\nx' }, { name: 'vacío.md', text: '' },
      { name: 'viejo.txt', bytes: WINDOWS_1252 }]);
    for (const theme of ['dark', 'light']) {
      const found = await run(driver, `setAppTheme(args[0], false);
        // The colours change over a short transition, and the screen fades in.
        const card = document.getElementById('card-carry');
        await Promise.all([card, card.closest('.screen'), document.documentElement, document.body].flatMap((el) => el.getAnimations({ subtree: el === card }))
          .map((a) => a.finished.catch(() => {})));
        document.getElementById('carry-stat').textContent = 'Exportados 3 sueños a Documentos › Velune › markdown › default.';
        const r = await axe.run(document.getElementById('card-carry'), { resultTypes: ['violations'] });
        return r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));`, theme);
      assert.deepEqual(found, [], theme);
    }
    await run(driver, "setAppTheme('dark', false); cancelImport(); document.getElementById('carry-stat').textContent = '';");
  });

  it('stores in one go on "Añadir", says how many, and never adds the same dream twice', async () => {
    await run(driver, "go('ajustes');");
    const files = [{ name: 'a.md', text: '---\ntitle: Uno\ndate: 2024-01-01\n---\nprimero' },
      { name: 'b.md', text: '---\ntitle: Dos\ndate: 2024-01-02\n---\nsegundo' },
      { name: 'b-copia.md', text: '---\ntitle: Dos\ndate: 2024-01-02\n---\n\nsegundo\n' }];
    let r = await chooseFiles(driver, files);
    assert.equal(r.summary, 'Se añadirán 2 sueños.');
    assert.deepEqual(r.left, ['«b-copia.md»: repetido en esta importación.']);
    const button = await driver.findElement({ css: '#carry-import [data-action="confirmImport"]' });
    assert.equal(await button.getText(), 'Añadir 2 sueños');
    // The choice is where the keyboard is, and the summary describes it.
    assert.deepEqual(await driver.executeScript(`const el = document.activeElement;
      return [el.dataset.action, document.getElementById(el.getAttribute('aria-describedby')).textContent];`), ['confirmImport', 'Se añadirán 2 sueños.']);
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', button);
    await button.click();
    await driver.wait(async () => (await status(driver, 'carry-import-stat')) === 'Se han añadido 2 sueños a tu diario.', UI_WAIT);
    assert.equal(await driver.executeScript('return document.activeElement.dataset.action'), 'chooseImportFiles');
    const db = await readDatabase(driver);
    assert.deepEqual(JSON.parse(db.dj_default_dreams).map((d) => [d.date, d.title, d.body]),
      [['2024-01-01', 'Uno', '<p>primero</p>'], ['2024-01-02', 'Dos', '<p>segundo</p>']]);
    assert.equal(await driver.executeScript("return document.getElementById('carry-import').hidden"), true);
    // The same files again, and the same dream written as lines instead of a paragraph.
    r = await chooseFiles(driver, [...files, { name: 'c.md', text: '---\ntitle: Tres\ndate: 2024-01-03\n---\nuna\notra' }]);
    await run(driver, "dreams.push({ id: 'lineas', date: '2024-01-03', title: 'Tres', body: 'una<div>otra</div>' }); await saveDreams();");
    r = await chooseFiles(driver, [...files, { name: 'c.md', text: '---\ntitle: Tres\ndate: 2024-01-03\n---\nuna\notra' }]);
    assert.equal(r.summary, 'No hay sueños nuevos que añadir.');
    assert.deepEqual(r.left, ['«a.md»: ya está en tu diario.', '«b.md»: ya está en tu diario.', '«b-copia.md»: ya está en tu diario.', '«c.md»: ya está en tu diario.']);
    assert.equal(await driver.findElements({ css: '#carry-import [data-action="confirmImport"]' }).then((l) => l.length), 0);
    await run(driver, 'cancelImport();');
  });

  it('shows hostile names and texts as text, and stores the body cleaned', async () => {
    const alerts = app.alerts().length;
    const r = await chooseFiles(driver, [{ name: `${HOSTILE}.md`, text: `---\ntitle: '${HOSTILE}'\ndate: 2024-08-08\ntags: ["${HOSTILE.replace(/"/g, '\\"')}"]\n---\n<img src=x onerror=alert(2)><script>alert(3)</script>texto <a href="javascript:alert(4)">enlace</a>` },
      { name: `${HOSTILE}.txt`, text: '' }]);
    assert.equal(r.images, 0);
    assert.ok(r.shown.includes(`«${HOSTILE}.txt» está vacío.`), r.shown);
    assert.deepEqual(r.add.map((a) => [a.title, a.syms, a.body]), [[HOSTILE, [HOSTILE], '<p>alert(3)texto enlace</p>']]);
    await run(driver, 'await confirmImport();');
    await run(driver, "go('diario');");
    await settled(driver);
    assert.equal(await driver.executeScript("return document.querySelectorAll('img[src=\"x\"]').length"), 0);
    assert.equal(app.alerts().length, alerts);
  });

  it('says the dreams were not stored when the database refuses them, and the diary stays as it was', async () => {
    const before = await driver.executeScript('return dreams.map((d) => d.id)');
    await chooseFiles(driver, [{ name: 'nuevo.md', text: '---\ntitle: No llegará\ndate: 2024-09-09\n---\ntexto' }]);
    await breakDatabase(driver);
    const stored = await run(driver, 'return await confirmImport();');
    assert.equal(stored, 0);
    assert.equal(await status(driver, 'carry-import-stat'),
      'No se han podido guardar los sueños en este dispositivo, así que no se ha añadido ninguno. Tu diario sigue como estaba: inténtalo de nuevo.');
    assert.deepEqual(await driver.executeScript('return dreams.map((d) => d.id)'), before);
  });
});

// A diary with every mark the Markdown keeps, and names that YAML and file
// names find hard.
const ROUND_TRIP = [
  dream({ id: 'r1', date: '2024-05-01', title: 'La casa del agua', created: Date.UTC(2024, 4, 1, 6, 30),
    body: '<h1>Primero</h1><p>Soñé con <b>agua</b> y <i>luz</i>, <b>muy <i>clara</i></b>.</p><ul><li>una</li><li>dos<ul><li>dentro</li></ul></li></ul>' +
      '<h2>Después</h2><blockquote><p>«no la pierdas»</p></blockquote><ol><li>a</li><li>b</li></ol><p>fin <strike>tachado</strike></p>',
    syms: ['agua', 'casa'], personajes: ['madre'], claridad: 3, impacto: 2, tipo5: 'paz', tipo5mix: ['paz'], polo: 'bloqueo', karmico: true, sueno: true }),
  // As the editor writes it: lines in divs, a blank one between.
  dream({ id: 'r2', date: '2024-05-01', title: 'La casa del agua', body: 'primera línea<div>segunda <b>fuerte</b></div><div><br></div><div>otra</div>',
    syms: ['a: b', '- c', '#3', 'línea\nnueva', '"comillas"'], personajes: ["'simple'"], astral: true, vision: true, mensaje: true }),
  dream({ id: 'r3', date: '2024-05-02', title: 'Sueño: "raro" # 1 — - guion', body: '<p>*no* es _cursiva_ ni # título ni 1. lista ni [enlace](x) ni \\ ni &lt;b&gt;</p>',
    tipo5: 'poder', tipo5mix: ['poder', 'ira', 'luzclara'], recurrente: true, pesadilla: true }),
  dream({ id: 'r4', date: '2024-06-10', title: '', body: '<p>Solo texto, sin título.</p>', lucidez: 2, created: 1 }),
  dream({ id: 'r5', date: '2024-06-11', title: 'Solo título', body: '' }),
  dream({ id: 'r6', date: '2024-06-12', title: '夢の中で 🌙 Ñandú', body: '<p>Я шла по коридору — 夢 — ballena.</p>', experiencia: true, vidapasada: true, luminoso: true }),
  // An older record: an element without its mix.
  { id: 'r7', created: 7, date: '2024-06-13', title: 'Antiguo', body: '<p>de antes</p>', tipo5: 'expansion', polo: 'pura' },
  dream({ id: 'r8', date: '2024-06-14', title: HOSTILE, body: `<p>${HOSTILE.replace(/</g, '&lt;').replace(/>/g, '&gt;')}</p>`, syms: [HOSTILE] }),
];

describe('the round trip', () => {
  it('gives the same dreams back when the Markdown export is imported into an empty profile', async () => {
    const app = await launch();
    const { driver } = app;
    try {
      await started(driver);
      await run(driver, "await createProfile('Ana'); dreams = args[0]; if (!(await saveDreams())) throw new Error('not stored');", ROUND_TRIP);
      assert.equal(await run(driver, 'return await exportMarkdown();'), ROUND_TRIP.length);
      const folder = markdownFolder(app, 'Ana');
      const files = readdirSync(folder).map((name) => ({ name, text: readFileSync(join(folder, name), 'utf8') }));
      await run(driver, "await createProfile('Vacío');");
      const r = await chooseFiles(driver, files);
      assert.equal(r.summary, `Se añadirán ${ROUND_TRIP.length} sueños.`);
      assert.equal(await run(driver, 'return await confirmImport();'), ROUND_TRIP.length);
      const compared = await run(driver, `
        const MARK = { B: 'b', STRONG: 'b', I: 'i', EM: 'i', STRIKE: 's', S: 's', DEL: 's', H1: 'h1', H2: 'h2', LI: 'li', BLOCKQUOTE: 'q', UL: 'ul', OL: 'ol', P: 'p' };
        const shape = (html, lines) => {
          const t = document.createElement('template');
          t.innerHTML = html || '';
          const marks = [...t.content.querySelectorAll('*')].filter((e) => MARK[e.tagName] && !(lines && e.tagName === 'P'))
            .map((e) => MARK[e.tagName] + ':' + e.textContent.replace(/\\s+/g, ' ').trim());
          t.content.querySelectorAll('br').forEach((e) => e.replaceWith(' '));
          t.content.querySelectorAll('p, div, li, h1, h2, blockquote').forEach((e) => { e.before(' '); e.after(' '); });
          return { marks, text: t.content.textContent.replace(/\\s+/g, ' ').trim() };
        };
        const keys = ['date', 'title', 'syms', 'personajes', 'claridad', 'impacto', 'tipo5', 'tipo5mix', 'polo', 'created', 'lucidez',
          ...NATURALEZAS.map((n) => n.key), ...TIPOS_ONIRICOS.map((o) => o.key)];
        const stored = JSON.parse((await storage.loadDreams('Vacío')).texts ? '[' + (await storage.loadDreams('Vacío')).texts.join(',') + ']' : '[]');
        return args[0].map((o) => {
          const d = stored.find((x) => x.id === o.id);
          if (!d) return { id: o.id, missing: true };
          const want = { ...o, syms: o.syms || [], personajes: o.personajes || [], claridad: o.claridad || 0, impacto: o.impacto || 0,
            tipo5mix: o.tipo5mix || (o.tipo5 ? [o.tipo5] : []) };
          for (const k of [...NATURALEZAS.map((n) => n.key), ...TIPOS_ONIRICOS.map((t) => t.key)]) want[k] = !!o[k];
          const diff = keys.filter((k) => JSON.stringify(want[k]) !== JSON.stringify(d[k])).map((k) => k + ': ' + JSON.stringify(want[k]) + ' ≠ ' + JSON.stringify(d[k]));
          const lines = !/<p[\\s>]/.test(o.body);
          return { id: o.id, diff, want: shape(o.body, lines), got: shape(d.body, lines) };
        });`, ROUND_TRIP);
      for (const c of compared) {
        assert.ok(!c.missing, `${c.id} was not imported`);
        assert.deepEqual(c.diff, [], c.id);
        assert.deepEqual(c.got, c.want, c.id);
      }
      // And once more into the same profile: nothing new.
      assert.equal((await chooseFiles(driver, files)).summary, 'No hay sueños nuevos que añadir.');
    } finally {
      await app.quit();
      removeHome(app.dirs);
    }
  });
});

// A period of three months with a dream far longer than a page: forty
// paragraphs, a long list, and one paragraph of three thousand words.
function bookFixture() {
  const sentence = (n) => `Noche ${n}: el agua subía despacio por la escalera, sin ruido, como si respirara; abajo, un lobo blanco esperaba.`;
  const list = [];
  for (let m = 1; m <= 3; m++) {
    for (let d = 1; d <= 7; d++) {
      const n = m * 100 + d;
      list.push(dream({ id: `b${n}`, date: `2024-0${m}-${String(d * 3).padStart(2, '0')}`, title: d === 4 ? '' : `Sueño ${n}`, created: n,
        body: `<p>${sentence(n)} ${sentence(n + 1)}</p><p>Segunda parte de <b>${n}</b> con <i>cursiva</i>.</p>`,
        syms: ['agua', 'lobo'], personajes: ['madre'], astral: d % 2 === 0, tipo5: 'paz', tipo5mix: ['paz'], polo: 'pura', claridad: 2 }));
    }
  }
  const long = [];
  for (let p = 0; p < 40; p++) long.push(`<p>Párrafo ${p}. ${sentence(p).repeat(5)}</p>`);
  list.push(dream({ id: 'largo', date: '2024-02-10', title: 'Un sueño muy largo', created: 999,
    body: `${long.join('')}<ol>${Array.from({ length: 80 }, (_, i) => `<li>elemento ${i}</li>`).join('')}</ol>` +
      `<p>${Array.from({ length: 3000 }, (_, i) => `palabra${i}`).join(' ')} FIN-DEL-SUEÑO</p>` }));
  list.push(dream({ id: 'lineas', date: '2024-02-11', title: 'Líneas', body: 'primera<div>segunda</div><div><br></div><div>tercera</div>' }));
  list.push(dream({ id: 'fuera', date: '2024-04-01', title: 'Fuera del periodo', body: '<p>no entra</p>' }));
  return list;
}

const BOOK_HEIGHT = 961;

describe('the book', () => {
  let app;
  let driver;
  let pdfPath;
  before(async () => {
    const dirs = makeHome();
    pdfPath = join(dirs.home, 'libro.pdf');
    app = new App(dirs, { env: { VELUNE_AUTOMATION_SAVE_DIALOG: pdfPath } });
    await app.start();
    driver = app.driver;
    await started(driver);
    await run(driver, "dreams = args[0]; if (!(await saveDreams())) throw new Error('not stored');", bookFixture());
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('lays the period out in numbered pages that hold all of their text, the contents pointing at each month', async () => {
    const r = await run(driver, `
      const words = (node) => {
        const c = node.cloneNode(true);
        c.querySelectorAll('br').forEach((e) => e.replaceWith(' '));
        c.querySelectorAll('p, div, li, h1, h2, blockquote, ul, ol').forEach((e) => { e.before(' '); e.after(' '); });
        return c.textContent;
      };
      const list = carryByNight(dreams.filter((d) => d.date >= '2024-01-01' && d.date <= '2024-03-31'));
      const book = await layoutBook(list, { profileLabel: 'Principal', from: '2024-01-01', to: '2024-03-31' });
      // Only printing shows the book: laid out on screen here to be looked at.
      book.root.style.display = 'block';
      const pages = [...document.querySelectorAll('#book-print .bk-page')].map((p) => {
        const content = p.querySelector('.bk-content').getBoundingClientRect();
        const last = p.querySelector('.bk-content > .bk-blk:last-child');
        return { number: p.dataset.page, foot: p.querySelector('.bk-foot')?.textContent ?? null, height: p.getBoundingClientRect().height,
          over: last ? last.getBoundingClientRect().bottom - (content.top + BOOK_CONTENT) : 0,
          month: p.querySelector('.bk-month-title')?.textContent ?? null, running: p.querySelector('.bk-run')?.textContent ?? null,
          titles: [...p.querySelectorAll('.bk-title')].map((t) => t.textContent), text: p.textContent };
      });
      const want = list.map((d) => { const t = document.createElement('template'); t.innerHTML = sanitizeBody(d.body); return words(t.content); });
      const got = [...document.querySelectorAll('#book-print .bk-body')].map(words);
      const norm = (parts) => parts.join(' ').replace(/\\s+/g, ' ').trim();
      const toc = [...document.querySelectorAll('#book-print .bk-toc-row')].map((row) =>
        [row.querySelector('.bk-toc-label').textContent, Number(row.querySelector('.bk-toc-page').textContent)]);
      const cover = document.querySelector('#book-print .bk-cover').textContent;
      return { book: { pages: book.pages, months: book.months }, pages, toc, cover, titles: list.map((d) => d.title || 'Sin título'),
        same: norm(want) === norm(got), wantLength: norm(want).length, gotLength: norm(got).length };`);
    const { pages } = r;
    assert.equal(r.book.pages, pages.length);
    assert.ok(pages.length > 20 && pages.length < 60, `${pages.length} pages`);
    pages.forEach((p, k) => {
      assert.equal(p.number, String(k + 1));
      assert.equal(p.foot, k === 0 ? null : String(k + 1));
      assert.equal(Math.round(p.height), BOOK_HEIGHT);
      assert.ok(p.over <= 0.5, `page ${k + 1} runs ${p.over} px over`);
    });
    assert.equal(r.cover, '☾Libro de sueñosPrincipaldel 1 de enero al 31 de marzo de 202423 sueños');
    assert.deepEqual(r.toc.map(([label]) => label), ['Enero de 2024', 'Febrero de 2024', 'Marzo de 2024']);
    for (const [label, page] of r.toc) assert.equal(pages[page - 1].month, label, label);
    assert.deepEqual(r.book.months.map((m) => [m.label, m.count]), [['Enero de 2024', 7], ['Febrero de 2024', 9], ['Marzo de 2024', 7]]);
    // Every title of the period, in order, and not one outside it.
    assert.deepEqual(pages.flatMap((p) => p.titles), r.titles);
    assert.ok(!pages.some((p) => p.text.includes('Fuera del periodo')));
    // Not a word lost or repeated where a body was split.
    assert.ok(r.same, `book text ${r.gotLength} characters, bodies ${r.wantLength}`);
    const first = pages.findIndex((p) => p.titles.includes('Un sueño muy largo'));
    const end = pages.findIndex((p) => p.text.includes('FIN-DEL-SUEÑO'));
    assert.ok(end - first >= 5, `the long dream spans pages ${first + 1} to ${end + 1}`);
    // A page that goes on with a month names it at its head.
    for (const p of pages.slice(first + 1, end + 1)) assert.equal(p.running, 'Febrero de 2024');
    await run(driver, 'removeBook();');
    assert.equal(await driver.executeScript("return document.getElementById('book-print')"), null);
  });

  it('is paper white with dark ink in both themes', async () => {
    for (const theme of ['dark', 'light']) {
      const look = await run(driver, `setAppTheme(args[0]);
        await layoutBook([dreams[0]], { profileLabel: 'Principal', from: '2024-01-01', to: '2024-01-31' });
        const page = document.querySelector('#book-print .bk-page');
        const body = document.querySelector('#book-print .bk-body');
        const r = [getComputedStyle(page).backgroundColor, getComputedStyle(body).color];
        removeBook();
        return r;`, theme);
      assert.deepEqual(look, ['rgb(255, 255, 255)', 'rgb(39, 36, 61)'], theme);
    }
    await run(driver, "setAppTheme('dark');");
  });

  it('asks for two dates in order, and says when the period has no dream', async () => {
    const cases = [
      [['2024-05-01', '2024-04-01'], 'La fecha «Desde» es posterior a «Hasta».'],
      [['2024-02-30', '2024-03-01'], 'Elige las dos fechas del libro.'],
      [['', '2024-03-01'], 'Elige las dos fechas del libro.'],
      [['2020-01-01', '2020-01-31'], 'No hay sueños del 1 de enero al 31 de enero de 2020.'],
      [['2019-12-01', '2020-01-31'], 'No hay sueños del 1 de diciembre de 2019 al 31 de enero de 2020.'],
    ];
    const events = app.events().length;
    for (const [[from, to], message] of cases) {
      assert.equal(await run(driver, 'return await exportBook(args[0], args[1]);', from, to), 0);
      assert.equal(await status(driver), message);
    }
    // No dialog was opened for any of them.
    assert.equal(app.events().length, events);
  });

  it('writes the PDF where the dialog says: every title of the period in order, a page for each box', async (t) => {
    if (!(await run(driver, "const p = window.__VELUNE__.print; return !!p && typeof p.toPdf === 'function';"))) {
      t.skip('the bridge cannot print to PDF yet');
      return;
    }
    const mark = app.events().length;
    const pages = await run(driver, "return await exportBook('2024-01-01', '2024-03-31');");
    assert.ok(pages > 20);
    assert.deepEqual(app.events().slice(mark), [
      'save-dialog Libro de sueños umbral 2024-01-01 a 2024-03-31.pdf [{"name":"PDF","extensions":["pdf"]}]', `printed ${pdfPath}`]);
    assert.equal(await driver.executeScript("return document.getElementById('book-print')"), null);
    const info = execFileSync('pdfinfo', [pdfPath], { encoding: 'utf8' });
    assert.equal(Number(/^Pages:\s+(\d+)/m.exec(info)[1]), pages);
    const text = execFileSync('pdftotext', ['-layout', pdfPath, '-'], { encoding: 'utf8' });
    const titles = bookFixture().filter((d) => d.date <= '2024-03-31').sort((a, b) => a.date.localeCompare(b.date) || a.created - b.created)
      .map((d) => d.title || 'Sin título');
    let at = 0;
    for (const title of titles) {
      const found = text.indexOf(title, at);
      assert.ok(found >= 0, `"${title}" missing or out of order`);
      at = found + title.length;
    }
    assert.ok(!text.includes('Fuera del periodo'));
    assert.ok(text.includes('FIN-DEL-SUEÑO'), 'the end of the long dream is missing');
    // Page n of the PDF shows the number n at its foot.
    const perPage = text.split('\f');
    for (const n of [2, 10, pages]) assert.match(perPage[n - 1], new RegExp(`\\b${n}\\s*$`), `page ${n}`);
    assert.match(await status(driver), new RegExp(`^Libro guardado: ${pages} páginas, 23 sueños\\.$`));
  });

  it('gives every word back from the PDF\'s text, the words its faces would join into ligatures among them', async (t) => {
    if (!(await run(driver, "const p = window.__VELUNE__.print; return !!p && typeof p.toPdf === 'function';"))) {
      t.skip('the bridge cannot print to PDF yet');
      return;
    }
    // fi, fl, ff, ffi, ffl, ft, fj, st, ct and Th, in titles (display face) and bodies (text face, bold, italic).
    const WORDS = ['find', 'after', 'office', 'flow', 'affluent', 'shift', 'fjord', 'Thus', 'The', 'offline', 'waffle',
      'fifty', 'soft', 'first', 'fact', 'Theodora', 'efficient', 'flujo', 'afinar', 'filo', 'fiesta', 'oficio'];
    const titles = ['The first office flow', 'Thus fifty shifts', 'Theodora finds a fjord'];
    await run(driver, `for (const [i, title] of args[0].entries())
        dreams.push({ id: 'lig' + i, date: '2024-05-0' + (i + 1), created: 5000 + i, title, tipo5: 'paz', tipo5mix: ['paz'],
          body: '<p>' + args[1].join(' ') + '</p><p><b>' + args[1].join(' ') + '</b></p><p><i>' + args[1].join(' ') + '</i></p>' });
      if (!(await saveDreams())) throw new Error('not stored');`, titles, WORDS);
    try {
      assert.ok(await run(driver, "return await exportBook('2024-05-01', '2024-05-31');") > 0);
      const text = execFileSync('pdftotext', [pdfPath, '-'], { encoding: 'utf8' });
      const found = new Set(text.split(/[^\p{L}\p{N}-]+/u));
      const lost = [...new Set([...WORDS, ...titles.flatMap((x) => x.split(' '))])].filter((w) => !found.has(w));
      assert.deepEqual(lost, [], 'words the PDF\'s text lost');
    } finally {
      await run(driver, "dreams = dreams.filter((d) => !String(d.id).startsWith('lig')); await saveDreams();");
    }
  });
});

// ---- A profile under a password, carried out ---------------------------------------

const PASS = 'noche de búhos 🌙';
const sealed = (path) => { try { return JSON.parse(readFileSync(path, 'utf8')).format === 'velune-encrypted-backup'; } catch { return false; } };

describe('a profile under a password', () => {
  let app;
  let driver;
  let chosen;
  let exported;
  const events = (prefix) => app.events().filter((e) => e.startsWith(prefix));
  before(async () => {
    const dirs = makeHome();
    chosen = join(dirs.home, 'Memoria');
    mkdirSync(chosen);
    app = new App(dirs, { env: { VELUNE_AUTOMATION_FOLDER_DIALOG: chosen } });
    await app.start();
    driver = app.driver;
    await started(driver);
    await run(driver, 'dreams = args[0]; if (!(await saveDreams())) throw new Error("not stored");', [
      dream({ id: 'p1', date: '2024-05-01', title: 'El río', body: '<p>Soñé con el <b>río</b>.</p>' }),
      dream({ id: 'p2', date: '2024-05-02', title: 'La casa', body: '<p>Una casa de agua.</p>' }),
      dream({ id: 'p3', date: '2024-05-03', title: 'El tren', body: '<p>Nadie bajaba.</p>' })]);
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('offers to delete the plain backups and the Markdown export made before it, lists exactly those, and deletes only them', async () => {
    const velune = join(app.dirs.documents, 'Velune');
    const folder = markdownFolder(app);
    assert.equal(await run(driver, 'return await exportMarkdown();'), 3);
    exported = readdirSync(folder).sort();
    await driver.wait(() => existsSync(join(velune, 'default.json')) && readdirSync(velune).some((n) => /^default-\d{4}-\d\d-\d\d\.json$/.test(n)),
      UI_WAIT, 'no plain backups');
    // Beside the export's files: a note of the person's, a folder and a link
    // named like them, and another profile's export.
    writeFileSync(join(folder, 'mis notas.md'), 'mías');
    mkdirSync(join(folder, '2024-01-01-carpeta.md'));
    writeFileSync(join(app.dirs.home, 'fuera.md'), 'fuera');
    symlinkSync(join(app.dirs.home, 'fuera.md'), join(folder, '2024-01-02-enlace.md'));
    mkdirSync(markdownFolder(app, 'Otro'));
    writeFileSync(join(markdownFolder(app, 'Otro'), '2024-05-01-el-rio.md'), 'de otro perfil');

    assert.equal(await run(driver, 'const ok = await setProfilePassphrase(null, args[0]); closeRecoveryKey(); return ok;', PASS), true);
    await driver.wait(() => sealed(join(velune, 'default.json')), UI_WAIT, 'no encrypted backup');
    // The copies still readable on disk, whatever the program thinks of them.
    const plainJson = readdirSync(velune).filter((n) => /^default(-.*)?\.json$/.test(n) && !sealed(join(velune, n))).sort();
    const expected = [...plainJson, ...exported.map((n) => 'markdown/default/' + n)];
    const copies = [plainJson.length === 1 ? '1 copia de este perfil sin cifrar' : `${plainJson.length} copias de este perfil sin cifrar`]
      .filter(() => plainJson.length);
    const words = [...copies, '3 sueños exportados como Markdown'].join(' y ');

    // The offer in the card counts both.
    await run(driver, "_plainCopies.delete(activeProfile); go('ajustes'); renderLockCard();");
    await driver.wait(async () => (await driver.executeScript("const el = document.getElementById('lock-plain'); return el && el.textContent")), UI_WAIT);
    assert.equal(await driver.executeScript("return document.querySelector('#lock-plain p').textContent"),
      `En Documentos/Velune quedan ${words}, de antes de la contraseña: cualquiera que abra esa carpeta puede leerlos.`);
    assert.equal(await driver.executeScript("return document.querySelector('#lock-plain button').textContent"), `Borrar los ${expected.length} archivos sin cifrar…`);

    await startFlow(driver, 'window.__deleted = await deletePlainBackups()');
    const question = await answer(driver);
    assert.equal(await flowEnd(driver), 'done');
    const [head, list, tail] = question.split('\n\n');
    assert.equal(head, `¿Borrar los ${expected.length} archivos sin cifrar (${words.replace(' de este perfil', '')}) de «Principal» de Documentos/Velune?`);
    assert.deepEqual(list.split('\n').sort(), expected.sort());
    assert.match(tail, /en la carpeta de Markdown no se borra ningún otro archivo/);
    assert.equal(await driver.executeScript('return window.__deleted'), expected.length);

    assert.deepEqual(readdirSync(folder).sort(), ['2024-01-01-carpeta.md', '2024-01-02-enlace.md', 'mis notas.md']);
    assert.ok(lstatSync(join(folder, '2024-01-02-enlace.md')).isSymbolicLink());
    assert.equal(readFileSync(join(app.dirs.home, 'fuera.md'), 'utf8'), 'fuera');
    assert.equal(readFileSync(join(markdownFolder(app, 'Otro'), '2024-05-01-el-rio.md'), 'utf8'), 'de otro perfil');
    for (const name of plainJson) assert.ok(!existsSync(join(velune, name)), name);
    assert.ok(sealed(join(velune, 'default.json')), 'the encrypted copy stays');
    assert.equal(await driver.executeScript("return document.getElementById('lock-note').textContent"), `Se han borrado los ${expected.length} archivos sin cifrar.`);
  });

  it('asks before writing readable files, and writes nothing when the person says no', async () => {
    const folder = markdownFolder(app);
    const before = readdirSync(folder).sort();
    await startFlow(driver, 'window.__written = await exportMarkdown()');
    const question = await answer(driver, { accept: false });
    assert.equal(await flowEnd(driver), 'done');
    assert.match(question, /^«Principal» está cifrado, pero Markdown es texto sin cifrar: tus 3 sueños se escribirán en archivos legibles, uno por sueño, y cualquiera que abra la carpeta donde los guardes podrá leerlos\.\n\n/);
    assert.match(question, /Dentro se creará la carpeta «Velune-default»\.\n\n¿Exportar de todos modos\?$/);
    assert.equal(await driver.executeScript('return window.__written'), 0);
    assert.equal(await status(driver), 'No se ha exportado nada.');
    assert.deepEqual(events('folder-dialog'), [], 'no folder was asked for');
    assert.deepEqual(readdirSync(chosen), []);
    assert.deepEqual(readdirSync(folder).sort(), before);
  });

  it('writes into a folder of its own inside the one chosen, and nowhere else', async () => {
    const own = join(chosen, 'Velune-default');
    writeFileSync(join(chosen, 'notas.txt'), 'mías');
    writeFileSync(join(chosen, '2024-05-01-ajeno.md'), 'mío');
    const documentsBefore = readdirSync(markdownFolder(app)).sort();
    await startFlow(driver, 'window.__written = await exportMarkdown()');
    await answer(driver);
    assert.equal(await flowEnd(driver), 'done');
    assert.equal(await driver.executeScript('return window.__written'), 3);
    assert.deepEqual(events('folder-dialog'), ['folder-dialog Dónde guardar los sueños de «Principal» sin cifrar']);
    assert.deepEqual(readdirSync(own).sort(), exported);
    assert.match(readFileSync(join(own, exported[0]), 'utf8'), /^---\ntitle: "El río"\n[\s\S]*\nSoñé con el \*\*río\*\*\.\n$/);
    assert.equal(await status(driver), `Exportados 3 sueños a ${own}.`);
    assert.deepEqual(readdirSync(markdownFolder(app)).sort(), documentsBefore, 'nothing new in Documents');

    // A later export takes away the file of a deleted dream, in its own folder only.
    await run(driver, "dreams.splice(dreams.findIndex((d) => d.id === 'p2'), 1); if (!(await saveDreams())) throw new Error('not stored');");
    await startFlow(driver, 'window.__written = await exportMarkdown()');
    await answer(driver);
    assert.equal(await flowEnd(driver), 'done');
    assert.equal(await driver.executeScript('return window.__written'), 2);
    assert.deepEqual(readdirSync(own).sort(), exported.filter((n) => !n.includes('la-casa')));
    assert.deepEqual(readdirSync(chosen).sort(), ['2024-05-01-ajeno.md', 'Velune-default', 'notas.txt']);
    assert.equal(readFileSync(join(chosen, '2024-05-01-ajeno.md'), 'utf8'), 'mío');

    // What the page may do there: Markdown files, one folder down at most.
    const reach = await run(driver, `
      const fs = window.__VELUNE__.fs;
      const tries = [
        ['write a text file', () => fs.writeTextFile(args[0] + '/notas.txt', 'x')],
        ['write two folders down', () => fs.writeTextFile(args[0] + '/Velune-default/sub/a.md', 'x')],
        ['write beside the chosen folder', () => fs.writeTextFile(args[0] + '/../fuera.md', 'x')],
        ['remove a text file', () => fs.remove(args[0] + '/notas.txt')],
        ['read an exported file', () => fs.readTextFile(args[0] + '/Velune-default/' + args[1])],
        ['make a hidden folder', () => fs.mkdir(args[0] + '/.oculta')],
      ];
      const out = {};
      for (const [what, call] of tries) out[what] = await call().then(() => 'done', () => 'refused');
      return out;`, chosen, exported[0]);
    for (const [what, result] of Object.entries(reach)) assert.equal(result, 'refused', what);
    assert.equal(readFileSync(join(chosen, 'notas.txt'), 'utf8'), 'mías');
    assert.equal(readFileSync(join(app.dirs.home, 'fuera.md'), 'utf8'), 'fuera');
  });

  it('keeps the export folder that is itself the one chosen', async () => {
    for (const [picked, folder] of [[chosen, `${chosen}/Velune-default`], [`${chosen}/Velune-default/`, `${chosen}/Velune-default`],
      [`${chosen}/Velune-defaultx`, `${chosen}/Velune-defaultx/Velune-default`]]) {
      await startFlow(driver, `window.__place = await _carryExportPlace({ fs: window.__VELUNE__.fs,
        dialog: { pickFolder: async () => ${JSON.stringify(picked)} } }, 'default', 2)`);
      await answer(driver);
      assert.equal(await flowEnd(driver), 'done');
      assert.equal(await driver.executeScript('return window.__place.folder'), folder, picked);
    }
  });
});

describe('where the native dialogs open', () => {
  let app;
  let driver;
  const event = (prefix) => driver.wait(async () => app.events().filter((e) => e.startsWith(prefix)).pop(), UI_WAIT, `no "${prefix}" event`);
  before(async () => {
    app = await launch({ env: { VELUNE_AUTOMATION_SAVE_DIALOG: 'inspect', VELUNE_AUTOMATION_FOLDER_DIALOG: 'inspect' } });
    driver = app.driver;
    await started(driver);
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('saves the recovery key from the home folder, not from Documents beside the backups', async () => {
    // Where the save dialog opens for any other file: Documents.
    await run(driver, "return await window.__VELUNE__.dialog.save({ defaultPath: 'umbral.json' });");
    assert.equal(await event('save-dialog-folder '), `save-dialog-folder ${app.dirs.documents}`);
    await run(driver, "showRecoveryKey('default', 'ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789-ABCD');");
    assert.equal(await run(driver, 'return await saveRecoveryKeyFile();'), false, 'cancelled');
    assert.equal(await event('save-dialog velune-clave'),
      'save-dialog velune-clave-de-recuperacion-principal.txt [{"name":"Texto","extensions":["txt"]}] folder=home');
    assert.equal(await event('save-dialog-folder '), `save-dialog-folder ${app.dirs.home}`);
    await run(driver, 'closeRecoveryKey();');
  });

  it('opens the folder dialog in the home folder, in Spanish, and writes nothing when it is cancelled', async () => {
    await run(driver, "dreams = [args[0]]; await saveDreams(); const ok = await setProfilePassphrase(null, args[1]); closeRecoveryKey(); return ok;",
      dream({ id: 'c1', date: '2024-05-01', title: 'El río', body: '<p>agua</p>' }), PASS);
    await startFlow(driver, 'window.__written = await exportMarkdown()');
    assert.match(await answer(driver), /^«Principal» está cifrado, pero Markdown es texto sin cifrar: tu sueño se escribirá en un archivo legible, y cualquiera que abra la carpeta donde lo guardes podrá leerlo\./);
    assert.equal(await flowEnd(driver), 'done');
    assert.equal(await driver.executeScript('return window.__written'), 0);
    assert.equal(await event('folder-dialog-folder '), `folder-dialog-folder ${app.dirs.home}`);
    const texts = JSON.parse((await event('folder-dialog-texts ')).slice('folder-dialog-texts '.length));
    assert.equal(texts[0], 'Dónde guardar los sueños de «Principal» sin cifrar');
    for (const word of ['Elegir', 'Cancelar']) assert.ok(texts.includes(word), `"${word}" missing: ${texts}`);
    for (const word of ['Select', 'Cancel', 'Open']) assert.ok(!texts.includes(word), `"${word}" shown`);
    assert.equal(await status(driver), 'No has elegido ninguna carpeta: no se ha exportado nada.');
    assert.ok(!existsSync(join(app.dirs.home, 'Velune-default')));
    assert.ok(!existsSync(join(app.dirs.documents, 'Velune', 'markdown')));
  });
});

// ---- Imports within bounds ---------------------------------------------------------

// Makes files in the page from page code (|make|: an expression giving the
// text), hands them to the import field as the file chooser would, and
// waits for the preview; meanwhile a ticker in the page measures the
// longest gap between its turns, and the texts of the preview line are kept.
function planIn(driver, files) {
  return run(driver, `
    const makers = [${files.map((f) => `() => (${f.make})`).join(', ')}];
    const input = document.getElementById('carry-import-file');
    const data = new DataTransfer();
    args[0].forEach((f, k) => data.items.add(new File([makers[k]()], f.name)));
    input.files = data.files;
    const stat = document.getElementById('carry-import-stat');
    const said = [];
    const seen = new MutationObserver(() => said.push(stat.textContent));
    seen.observe(stat, { childList: true, characterData: true, subtree: true });
    ${TICKER_IN_PAGE}
    const ticker = startTicker();
    const plan = await importFiles({ target: input });
    const longest = await ticker.stop();
    seen.disconnect();
    const depth = (html) => {
      const t = document.createElement('template');
      t.innerHTML = html;
      let max = 0;
      const walk = (el, d) => { max = Math.max(max, d); for (const c of el.children) walk(c, d + 1); };
      walk(t.content, 0);
      return max;
    };
    const box = document.getElementById('carry-import');
    return { summary: plan && importSummary(plan), left: plan ? [...plan.skipped, ...plan.excluded] : [], adds: plan ? plan.add.length : 0,
      add: plan ? plan.add.slice(0, 3).map((c) => ({ title: c.title, text: bodyText(c.body), depth: depth(c.body) })) : [],
      longest, said, items: [...box.querySelectorAll('.carry-list:not(.carry-adds):not(.carry-reading) li')].map((li) => li.textContent),
      button: (box.querySelector('[data-action="confirmImport"]') || {}).textContent || null };`, files.map((f) => ({ name: f.name })));
}

const MiB = 1024 * 1024;
// A generous bound on the page's longest pause while it plans: a busy
// machine without a GPU stalls now and then; seconds never.
const PAUSE_BOUND = 1000;

describe('imports within bounds', () => {
  let app;
  let driver;
  before(async () => {
    app = await launch();
    driver = app.driver;
    await started(driver);
    await driver.manage().setTimeouts({ script: 180000 });
  });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('leaves out a dream too large for a record, with its reason, and stores the rest', async () => {
    const r = await planIn(driver, [
      { name: '2024-01-01 grande.md', make: `'a'.repeat(${17 * MiB})` },
      { name: '2024-01-02 casi.md', make: `'c'.repeat(${15 * MiB})` },
      { name: 'grande.csv', make: `'fecha,título,texto\\n2024-01-03,Normal,corto\\n2024-01-04,Enorme,' + 'b'.repeat(${17 * MiB}) + '\\n'` },
    ]);
    assert.deepEqual(r.left, ['«2024-01-01 grande.md» ocupa más de 16 MB, más de lo que un sueño puede guardar.',
      'Fila 3 de «grande.csv» ocupa más de 16 MB, más de lo que un sueño puede guardar.']);
    assert.equal(r.summary, 'Se añadirán 2 sueños.');
    assert.deepEqual(r.add.map((a) => a.title), ['casi', 'Normal']);
    assert.equal(await run(driver, 'return await confirmImport();'), 2);
    const db = await readDatabase(driver);
    assert.deepEqual(JSON.parse(db.dj_default_dreams).map((d) => [d.title, d.body.length]).sort(),
      [['Normal', '<p>corto</p>'.length], ['casi', 15 * MiB + '<p></p>'.length]]);
  });

  it('reads files nested twenty thousand levels deep without holding the page, and keeps their text', async () => {
    const cases = [
      { name: 'negrita.md', make: `'**a '.repeat(20000) + 'fondo' + ' a**'.repeat(20000)`, flat: true },
      { name: 'cursiva.md', make: `'*a '.repeat(20000) + 'fondo' + ' a*'.repeat(20000)`, flat: true },
      { name: 'tachado.md', make: `'~~a '.repeat(20000) + 'fondo' + ' a~~'.repeat(20000)`, flat: true },
      { name: 'citas.md', make: `'>'.repeat(20000) + ' fondo'`, flat: true },
      { name: 'listas.md', make: `'- '.repeat(20000) + 'fondo'`, flat: true },
      { name: 'enlaces.md', make: `'['.repeat(20000) + 'fondo' + '](x)'.repeat(20000)`, flat: true },
      { name: 'etiquetas.md', make: `'<b>'.repeat(20000) + 'fondo' + '</b>'.repeat(20000)` },
      { name: 'capas.md', make: `'<div>'.repeat(20000) + 'fondo' + '</div>'.repeat(20000)` },
      { name: 'frente.md', make: `'---\\ntags: ' + '['.repeat(20000) + ']'.repeat(20000) + '\\n---\\nfondo'`, flat: true },
      { name: 'celda.csv', make: `'texto\\n"' + '**a '.repeat(20000) + 'fondo' + ' a**'.repeat(20000) + '"\\n'`, flat: true },
    ];
    for (const c of cases) {
      const r = await planIn(driver, [c]);
      assert.equal(r.adds, 1, c.name);
      assert.ok(r.add[0].text.includes('fondo'), `${c.name}: ${r.add[0].text.slice(-80)}`);
      assert.ok(r.longest < PAUSE_BOUND, `${c.name}: the page stopped for ${Math.round(r.longest)} ms`);
      // Written in Markdown, nesting beyond a dozen levels reads as text.
      if (c.flat) assert.ok(r.add[0].depth <= 40, `${c.name}: ${r.add[0].depth} levels`);
    }
    await run(driver, 'cancelImport();');
  });

  it('plans a CSV of a million rows in slices, saying how far it has read, and refuses more dreams than one import takes', async () => {
    const rows = (n, row) => `Array.from({ length: ${n} }, (_, i) => ${row}).join('\\n')`;
    const cases = [
      { what: 'a spreadsheet of a million rows, nearly all empty',
        files: [{ name: 'hoja.csv', make: `'fecha,título,texto\\n' + ${rows(1e6, "i % 200000 ? ',,' : '2024-02-0' + (1 + i / 200000) + ',Fila ' + i + ',texto'")}` }],
        summary: 'Se añadirán 5 sueños.', left: [] },
      { what: 'a million dreams',
        files: [{ name: 'millon.csv', make: `'título,texto\\n' + ${rows(1e6, "'T' + i + ',x'")}` }],
        summary: 'No hay sueños nuevos que añadir.',
        left: ['«millon.csv» tiene más de 50.000 sueños, más de los que Velune importa de una vez: divídelo en archivos más pequeños.'] },
      { what: 'as many dreams as one import takes',
        files: [{ name: 'limite.csv', make: `'fecha,título,texto\\n' + ${rows(50000, "'2024-01-01,T' + i + ',x'")}` }],
        summary: 'Se añadirán 50.000 sueños.', left: [], button: 'Añadir 50.000 sueños' },
      { what: 'two files that together pass it',
        files: [{ name: 'a.csv', make: `'fecha,título,texto\\n' + ${rows(30000, "'2024-01-01,A' + i + ',x'")}` },
          { name: 'b.csv', make: `'fecha,título,texto\\n' + ${rows(20001, "'2024-01-01,B' + i + ',x'")}` }],
        summary: 'Se añadirán 30.000 sueños.',
        left: ['«b.csv»: con este archivo se pasaría de 50.000 sueños en una sola importación; impórtalo en otra tanda.'] },
    ];
    for (const c of cases) {
      const r = await planIn(driver, c.files);
      assert.equal(r.summary, c.summary, c.what);
      assert.deepEqual(r.left, c.left, c.what);
      if (c.button) assert.equal(r.button, c.button, c.what);
      assert.ok(r.longest < PAUSE_BOUND, `${c.what}: the page stopped for ${Math.round(r.longest)} ms`);
      // The preview line says how far it has read, never backwards.
      const shares = r.said.map((t) => /^Leyendo \d+ archivos?… (\d+) %$/.exec(t)).filter(Boolean).map((m) => Number(m[1]));
      assert.ok(new Set(shares).size >= 2, `${c.what}: ${r.said.slice(0, 10)}`);
      assert.deepEqual(shares, [...shares].sort((a, b) => a - b), c.what);
    }
    await run(driver, 'cancelImport();');
  });

  it('shows what forty thousand rows would leave out in a few lines', async () => {
    const r = await planIn(driver, [{ name: 'repetido.csv', make: `'fecha,título,texto\\n' + Array(40000).fill('2024-01-01,Igual,x').join('\\n')` }]);
    assert.equal(r.summary, 'Se añadirá 1 sueño.');
    assert.equal(r.items.length, 31);
    assert.equal(r.items[0], 'Fila 3 de «repetido.csv»: repetido en esta importación.');
    assert.equal(r.items[30], '… y 39.969 más.');
    await run(driver, 'cancelImport();');
  });

  it('gives up an unfinished plan once other files are chosen', async () => {
    const r = await run(driver, `
      const choose = (name, text) => {
        const input = document.getElementById('carry-import-file');
        const data = new DataTransfer();
        data.items.add(new File([text], name));
        input.files = data.files;
        return importFiles({ target: input });
      };
      const big = choose('millon.csv', 'fecha,título,texto\\n' + Array.from({ length: 1e6 }, (_, i) => '2024-01-01,T' + i + ',x').join('\\n'));
      // The first has begun: it reports how far it has read.
      await new Promise((ok) => {
        const stat = document.getElementById('carry-import-stat');
        const seen = new MutationObserver(() => { if (/ \\d+ %$/.test(stat.textContent)) { seen.disconnect(); ok(); } });
        seen.observe(stat, { childList: true, characterData: true, subtree: true });
      });
      const small = await choose('b.md', '---\\ntitle: Otro\\ndate: 2024-03-03\\n---\\ntexto');
      const first = await big;
      return { first, second: small && importSummary(small), shown: document.getElementById('carry-import-summary').textContent,
        plan: importSummary(_carryImportPlan) };`);
    assert.deepEqual(r, { first: null, second: 'Se añadirá 1 sueño.', shown: 'Se añadirá 1 sueño.', plan: 'Se añadirá 1 sueño.' });
    await run(driver, 'cancelImport();');
  });
});
