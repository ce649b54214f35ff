// The CommonMark examples (npm's commonmark-spec) read by Velune's Markdown
// import in the page, and measured three ways: whether every word a reader
// of CommonMark's HTML sees is still there; whether the markup equals
// CommonMark's once both are brought to what the editor holds (the
// differences by design are in tests/app/commonmark-deviations.mjs); and
// whether it equals CommonMark's HTML exactly.

import { createRequire } from 'node:module';
import { run } from './page.mjs';
import { EDITOR_FORM_IN_PAGE } from '../app/commonmark-deviations.mjs';

const require = createRequire(import.meta.url);

/** The examples: { number, section, markdown, html }, tabs as tabs. */
export function commonmarkExamples() {
  return require('commonmark-spec').tests.map((t) => ({
    number: t.number, section: t.section, markdown: t.markdown.replace(/→/g, '\t'), html: t.html.replace(/→/g, '\t'),
  }));
}

// Tag names the Markdown itself writes as raw HTML: in CommonMark's output
// such elements are what the file held, not formatting.
function rawTags(markdown) {
  return [...new Set([...markdown.matchAll(/<\/?([A-Za-z][A-Za-z0-9-]*)(?=[\s/>])/g)].map((m) => m[1].toLowerCase()))];
}

/** Runs every example through markdownToMarkup in the page; for each, its
 *  number, Velune's markup and the three verdicts. */
export async function measureCommonmark(driver, examples = commonmarkExamples()) {
  const cases = examples.map((e) => [e.number, e.markdown, e.html, rawTags(e.markdown)]);
  const results = await run(driver, `
    ${EDITOR_FORM_IN_PAGE}
    return args[0].map(([number, md, html, raw]) => {
      const got = markdownToMarkup(md);
      return {
        number, got,
        kept: textKept(visibleText(html), visibleText(got)),
        formatted: editorForm(html, new Set(raw)) === editorForm(got),
        strict: strictForm(html) === strictForm(got),
      };
    });`, cases);
  const pick = (key) => results.filter((r) => !r[key]).map((r) => r.number);
  return {
    total: results.length,
    results,
    kept: results.length - pick('kept').length, lost: pick('kept'),
    formatted: results.length - pick('formatted').length, unformatted: pick('formatted'),
    strict: results.length - pick('strict').length,
  };
}

/** The editor forms of one example, to see where it differs. */
export function editorForms(driver, example) {
  return run(driver, `${EDITOR_FORM_IN_PAGE}
    const got = markdownToMarkup(args[0]);
    return { got, want: editorForm(args[1], new Set(args[2])), have: editorForm(got), text: visibleText(args[1]), gotText: visibleText(got) };`,
  example.markdown, example.html, rawTags(example.markdown));
}
