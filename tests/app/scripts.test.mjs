// The page's scripts share one global scope: a name declared at the top of
// two of them stops the later one from loading at all, silently, and with it
// every function it defines. Read the scripts the page lists and look for
// such a name before a person meets a dead button.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from '../support/app.mjs';

const UI = join(ROOT, 'ui');

// The page's own scripts, in the order the page lists them.
function pageScripts() {
  const html = readFileSync(join(UI, 'index.html'), 'utf8');
  return [...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]).filter((src) => !src.startsWith('vendor/'));
}

// Names declared at the top level of |source|: our scripts keep those at the
// start of a line, and nothing else there.
export function topLevelNames(source) {
  const names = [];
  const decl = /^(?:async\s+)?function\*?\s*([A-Za-z_$][\w$]*)|^(?:const|let|var|class)\s+([A-Za-z_$][\w$]*)|^(?:const|let|var)\s+\{([^}]*)\}/gm;
  for (const m of source.matchAll(decl)) {
    if (m[3] !== undefined) {
      for (const part of m[3].split(',')) {
        const name = part.split(':').pop().split('=')[0].trim();
        if (name) names.push(name);
      }
    } else names.push(m[1] || m[2]);
  }
  return names;
}

describe('the page\'s scripts', () => {
  it('finds the names a script declares at its top, and only those', () => {
    const src = 'function a() {\n  const inner = 1;\n}\nasync function b() {}\nconst c = 1, d = 2;\nlet e;\nclass F {}\nconst { g, h: i } = x;\n';
    assert.deepEqual(topLevelNames(src), ['a', 'b', 'c', 'e', 'F', 'g', 'i']);
  });

  it('declare each top-level name once across the page', () => {
    const scripts = pageScripts();
    assert.ok(scripts.length > 10, 'the page lists its scripts');
    const seen = new Map();
    const twice = [];
    for (const src of scripts) {
      for (const name of topLevelNames(readFileSync(join(UI, src), 'utf8'))) {
        if (seen.has(name) && seen.get(name) !== src) twice.push(`${name}: ${seen.get(name)} and ${src}`);
        else seen.set(name, src);
      }
    }
    assert.deepEqual(twice, []);
  });
});
