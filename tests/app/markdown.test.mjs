// Markdown never drops text: the 652 CommonMark examples read by the import
// in the real app, held to keeping every word and to CommonMark's
// formatting as far as the editor can hold it (the differences by design
// are in commonmark-deviations.mjs); the cases that used to lose text or
// formatting; and the editor's own formatting written out and read back.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, removeHome } from '../support/app.mjs';
import { run, started } from '../support/page.mjs';
import { commonmarkExamples, measureCommonmark } from '../support/commonmark.mjs';

// Examples whose markup matches CommonMark's in the editor's terms: the
// figure reached, which may rise and never fall.
const FORMATTED_AT_LEAST = 652;

// Texts a file could hold to make the page run or load something.
const HOSTILE = [
  '[x](javascript:alert(1)) ![y](javascript:alert(2)) <javascript:alert(3)>',
  '[ref]\n\n[ref]: javascript:alert(1) "t"',
  '<a href="javascript:alert(1)" onclick="alert(2)">x</a> <img src=x onerror=alert(3)>',
  '<script>alert(1)</script>\n\n<iframe src="https://example.org"></iframe>\n\n<svg onload=alert(1)>',
  '<div onclick="alert(1)" style="position:fixed">\n*caja*\n</div>',
  '<style>body { display: none }</style>\nhola',
  '- <button data-action="wipeAll">x</button>\n- <form action=x><input autofocus onfocus=alert(1)>',
  '> <details open ontoggle=alert(1)>\n> <summary>a</summary>\n> </details>',
  '<?php echo "<script>alert(1)</script>"; ?>\n\n<![CDATA[<img src=x onerror=alert(1)>]]>',
  '`<img src=x onerror=alert(1)>` y ``` <b>``` y &lt;script&gt;',
];

describe('Markdown read as CommonMark reads it', () => {
  let app;
  before(async () => { app = await launch(); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  it('keeps every word of the 652 examples and their formatting as far as the editor holds it, and writes nothing else', async (t) => {
    const m = await measureCommonmark(app.driver);
    t.diagnostic(`text kept ${m.kept}/${m.total}, editor formatting ${m.formatted}/${m.total}, strict ${m.strict}/${m.total}`);
    assert.equal(m.total, 652);
    assert.deepEqual(m.lost, [], `text lost in examples ${m.lost.join(' ')}`);
    assert.ok(m.formatted >= FORMATTED_AT_LEAST,
      `${m.formatted} examples keep their formatting, fewer than ${FORMATTED_AT_LEAST}; it differs in ${m.unformatted.join(' ')}`);
    // Whatever a file holds, only the formatting the editor makes comes
    // out; and the same without the sanitizer, which the import spares
    // plain bodies.
    const texts = [...commonmarkExamples().map((e) => e.markdown), ...HOSTILE];
    const found = await run(app.driver, `
      const EDITOR_TAGS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'BLOCKQUOTE', 'B', 'I', 'STRIKE', 'BR']);
      const faults = [];
      args[0].forEach((md, k) => {
        const html = markdownToMarkup(md);
        const t = document.createElement('template');
        t.innerHTML = html;
        for (const e of t.content.querySelectorAll('*')) {
          const attrs = [...e.attributes].filter((a) => !(e.tagName === 'OL' && a.name === 'start' && /^\\d+$/.test(a.value)));
          if (!EDITOR_TAGS.has(e.tagName) || attrs.length) faults.push(k + ': <' + e.tagName.toLowerCase() + ' ' + attrs.map((a) => a.name).join(' ') + '>');
        }
        const raw = mdParseBlocks(md.replace(/\\r\\n?/g, '\\n').replace(/\\t/g, '    ').split('\\n')).join('')
          .replace(/&quot;/g, '"').replace(/\\u00a0/g, '&nbsp;');
        if (raw !== html) faults.push(k + ': unsanitized ' + raw + ' ≠ ' + html);
      });
      return faults;`, texts);
    assert.deepEqual(found, []);
  });

  it('keeps the text and formatting of what it used to drop or merge', async () => {
    const cases = [
      // Backticks with no closing run of their length are text.
      ['```foo``', '<p>```foo``</p>'],
      ['`a ``b`` c` y ``` sin cierre', '<p>a ``b`` c y ``` sin cierre</p>'],
      // A fence of backticks cannot have one in its info string.
      ['``` aa ```\nfoo', '<p>aa<br>foo</p>'],
      ['```\n*x* <b>\n```', '<p>*x* &lt;b&gt;</p>'],
      // Tags whose attributes are not HTML are text.
      ['<a h*#ref="hi">', '<p>&lt;a h*#ref="hi"&gt;</p>'],
      ['*<img src="foo" title="*"/>', '<p>*</p>'],
      // A code span, an autolink or a tag is taken before a link.
      ['[foo <bar attr="](baz)">', '<p>[foo </p>'],
      ['[foo`](/uri)`', '<p>[foo](/uri)</p>'],
      ['[foo<https://example.com/?search=](uri)>', '<p>[foohttps://example.com/?search=](uri)</p>'],
      ['*[foo*](/uri)', '<p>*foo*</p>'],
      // A paragraph in a quote goes on in lines without ">".
      ['> un sueño\nque sigue\n> y sigue', '<blockquote><p>un sueño<br>que sigue<br>y sigue</p></blockquote>'],
      ['> - a\nb', '<blockquote><ul><li>a<br>b</li></ul></blockquote>'],
      // A rule inside a list is not an item.
      ['- uno\n* * *\n- dos', '<ul><li>uno</li></ul><ul><li>dos</li></ul>'],
      ['- uno\n\n  ***\n- dos', '<ul><li><p>uno</p></li><li><p>dos</p></li></ul>'],
      // Loose lists keep their paragraphs, tight ones do not.
      ['- uno\n\n- dos\n- tres', '<ul><li><p>uno</p></li><li><p>dos</p></li><li><p>tres</p></li></ul>'],
      ['- uno\n  - dos\n\n    tres\n- cuatro', '<ul><li>uno<ul><li><p>dos</p><p>tres</p></li></ul></li><li>cuatro</li></ul>'],
      // Links by reference read as the links they stand for; definitions are not text.
      ['[el río][1] y [el mar] y [Lago][]\n\n[1]: https://example.org/rio\n[el mar]: <https://example.org/mar> "Mar"\n[lago]: /lago',
        '<p>el río (https://example.org/rio) y el mar (https://example.org/mar) y Lago</p>'],
      ['[no definido][x] y [tampoco]', '<p>[no definido][x] y [tampoco]</p>'],
      // Addresses in angle brackets are their text.
      ['<ana@example.org> y <https://example.org/a?b=c> y <irc://x.y>', '<p>ana@example.org y https://example.org/a?b=c y irc://x.y</p>'],
      // Raw HTML shows what a browser would show of it.
      ['<div>\n*hola*\n</div>\n\nfin', '<p>*hola*</p><p>fin</p>'],
      ['a <!-- nota --> b <?php echo "x" ?> c', '<p>a  b  c</p>'],
      ['antes\n<span>\ndespués', '<p>antes<br>después</p>'],
      // Indented text is literal.
      ['    *no* &amp; \\x\n\n- uno', '<p>*no* &amp;amp; \\x</p><ul><li>uno</li></ul>'],
      ['encima\n===\ndebajo', '<h1>encima</h1><p>debajo</p>'],
    ];
    const got = await run(app.driver, 'return args[0].map(([md]) => markdownToMarkup(md));', cases);
    cases.forEach(([md, html], k) => assert.equal(got[k], html, md));
  });
});

describe('Markdown written and read back', () => {
  let app;
  before(async () => { app = await launch(); await started(app.driver); });
  after(async () => { await app.quit(); removeHome(app.dirs); });

  const backAgain = (cases) => run(app.driver, `return args[0].map((html) => {
    const md = markupToMarkdown(html);
    return { want: sanitizeBody(html), md, got: markdownToMarkup(md) };
  });`, cases);

  it('gives the editor\'s own formatting back exactly', async () => {
    const cases = [
      '<ul><li>uno</li><li>dos</li></ul><ul><li>tres</li></ul>',
      '<ol><li>uno</li></ol><ol><li>dos</li></ol><ol><li>tres</li></ol>',
      '<ol start="3"><li>tres</li></ol><ol><li>uno</li></ol>',
      '<ul><li>a</li></ul><ol><li>b</li></ol><ul><li>c</li></ul><ul><li>d</li></ul>',
      '<ul><li>a<ul><li>b</li></ul><ul><li>c</li></ul></li></ul>',
      '<ul><li><p>uno</p></li><li><p>dos</p></li></ul>',
      '<ol><li><p>uno</p><p>sigue</p></li><li><p>dos</p><ul><li>dentro</li></ul></li></ol>',
      '<ul><li>uno<ul><li>dentro</li></ul></li><li>dos</li></ul>',
      '<blockquote><p>uno</p><p>dos</p><p>tres</p></blockquote>',
      '<blockquote><p>cita</p><ul><li>a</li></ul></blockquote><blockquote><p>otra</p></blockquote>',
      '<p><b>muy <i>clara</i></b> y <i>luz <b>fuerte</b></i></p>',
      '<p><b><i>ambos</i></b> y <i><b>otra</b></i>, <strike><i>tachada</i></strike></p>',
      '<p><b>negrita <strike>tachada</strike></b> <i>a</i><b>b</b> a<i>b</i>c</p>',
      '<p>* _ ` # &gt; - + 1. [x](y) ~~ &lt;b&gt; &amp;copy; \\ ! &amp; |</p>',
      '<p># no es título</p><p>- no es lista</p><p>+ tampoco</p><p>&gt; no es cita</p><p>1. no es lista</p><p>2) ni esta</p>',
      '<p>---</p><p>***</p><p>___</p><p>* * *</p><p>===</p><p>```</p><p>~~~</p>',
      '<p>uno<br>- dos<br># tres<br>&gt; cuatro<br>===<br>---<br>1) cinco</p>',
      '<p>a*b*c y a_b_c y 2*3*4 y snake_case</p>',
      '<p>&lt;div&gt;no es HTML&lt;/div&gt; &lt;!-- tampoco --&gt; &lt;https://example.org&gt; &lt;ana@example.org&gt;</p>',
      '<p>[ref]: /url</p><p>[ref]</p><p>![foto](x.png)</p>',
      '<h1>Título</h1><h2>Sub</h2><p>texto</p><ul><li>lista</li></ul>',
    ];
    const got = await backAgain(cases);
    for (const r of got) assert.equal(r.got, r.want, JSON.stringify(r.md));
  });

  it('keeps the text whole where Markdown cannot hold a mark exactly', async () => {
    // A mark that ends in punctuation against a letter cannot be written:
    // the punctuation is left out of it, and no asterisk turns up.
    const cases = [
      ['<p><b>"comillas"</b>y <i>(paréntesis)</i>x</p>', '<p><b>"comillas</b>"y <i>(paréntesis</i>)x</p>'],
      ['<p>a<b>¡hola!</b>b</p>', '<p>a¡<b>hola</b>!b</p>'],
      ['<p>x<i>🌙</i>y</p>', '<p>x🌙y</p>'],
    ];
    const got = await backAgain(cases.map(([html]) => html));
    got.forEach((r, k) => assert.equal(r.got, cases[k][1], JSON.stringify(r.md)));
  });
});
