// Checks the page's layers. The page is a set of classic scripts sharing
// one global scope, so their only contract is the order index.html runs them
// in; this makes that order a structure one can see and trust:
//   lib  <-  model  <-  storage  <-  views  <-  features  <-  app.js
// (folders of ui/scripts/; app.js, the start, alone at the top). It reports:
//   - a script out of its layer's order in index.html, or not in a layer;
//   - a name used while the scripts load (not inside a function that runs
//     later) that a later script defines: it would not exist yet;
//   - an _name (a script's own) used in another script;
//   - a typeof guard on a name the page defines, and _call: both hide a
//     misspelt name instead of failing;
//   - the web view's own blocking dialogs, confirm and prompt (by name or
//     as window.confirm…): the page asks with its own, askQuestion and
//     askText.
// Prints one line per fault ("file:line: ..."), fails when there is one.
//   node check_layers.mjs UI_DIR

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parse } from 'acorn';

export const LAYERS = ['lib', 'model', 'storage', 'views', 'features', 'app'];

const layerOf = (src) => {
  const m = /^scripts\/(?:([^/]+)\/)?[^/]+\.js$/.exec(src);
  if (!m) return null;
  if (!m[1]) return src === 'scripts/app.js' ? 'app' : null;
  return LAYERS.includes(m[1]) && m[1] !== 'app' ? m[1] : null;
};

// The page's scripts in the order they run: those without defer as the
// parser meets them, then the deferred ones in document order.
export function scriptsOf(html) {
  const tags = [...html.replace(/<!--[\s\S]*?-->/g, '').matchAll(/<script\b([^>]*)>/g)].map((m) => m[1]);
  const list = tags.map((attrs) => ({ src: (/\bsrc="([^"]+)"/.exec(attrs) || [])[1], defer: /\bdefer\b/.test(attrs) }))
    .filter((s) => s.src && s.src.startsWith('scripts/'));
  return [...list.filter((s) => !s.defer), ...list.filter((s) => s.defer)].map((s) => s.src);
}

// Every node below |node|, with its parent; |enter| may return false to
// skip what is below a node.
function walk(node, enter, parent = null) {
  if (!node || typeof node.type !== 'string') return;
  if (enter(node, parent) === false) return;
  for (const key of Object.keys(node)) {
    if (key === 'loc' || key === 'start' || key === 'end') continue;
    const v = node[key];
    if (Array.isArray(v)) for (const c of v) walk(c, enter, node);
    else if (v && typeof v.type === 'string') walk(v, enter, node);
  }
}

const isFunction = (n) => n.type === 'FunctionDeclaration' || n.type === 'FunctionExpression' || n.type === 'ArrowFunctionExpression';

// An identifier that names a variable here (not a property, a key or a label).
function isReference(node, parent) {
  if (node.type !== 'Identifier' || !parent) return false;
  switch (parent.type) {
    case 'MemberExpression': return parent.object === node || parent.computed;
    case 'Property': return parent.value === node || (parent.computed && parent.key === node);
    case 'PropertyDefinition':
    case 'MethodDefinition': return parent.computed && parent.key === node;
    case 'LabeledStatement':
    case 'BreakStatement':
    case 'ContinueStatement': return false;
    default: return true;
  }
}

// The names a pattern declares.
function patternNames(p, out = []) {
  if (!p) return out;
  if (p.type === 'Identifier') out.push(p);
  else if (p.type === 'ObjectPattern') p.properties.forEach((q) => patternNames(q.type === 'RestElement' ? q.argument : q.value, out));
  else if (p.type === 'ArrayPattern') p.elements.forEach((q) => patternNames(q, out));
  else if (p.type === 'AssignmentPattern') patternNames(p.left, out);
  else if (p.type === 'RestElement') patternNames(p.argument, out);
  return out;
}

function topLevelNames(program) {
  const names = new Map();
  for (const s of program.body) {
    if ((s.type === 'FunctionDeclaration' || s.type === 'ClassDeclaration') && s.id) names.set(s.id.name, s.id.loc.start.line);
    if (s.type === 'VariableDeclaration') for (const d of s.declarations) for (const id of patternNames(d.id)) names.set(id.name, id.loc.start.line);
  }
  return names;
}

// Names declared anywhere inside |fn| (parameters and locals), which shadow
// the page's globals of the same name.
function localNames(fn) {
  const names = new Set();
  for (const p of fn.params) for (const id of patternNames(p)) names.add(id.name);
  if (fn.id && fn.type === 'FunctionExpression') names.add(fn.id.name);
  walk(fn.body, (n) => {
    if (n !== fn.body && isFunction(n)) {
      if (n.type === 'FunctionDeclaration' && n.id) names.add(n.id.name);
      return false;
    }
    if (n.type === 'VariableDeclaration') for (const d of n.declarations) for (const id of patternNames(d.id)) names.add(id.name);
    if (n.type === 'ClassDeclaration' && n.id) names.add(n.id.name);
    if (n.type === 'CatchClause' && n.param) for (const id of patternNames(n.param)) names.add(id.name);
    return true;
  });
  return names;
}

// Each reference to a name in |program|: { name, line, loadTime, typeofGuard }.
// Load time is what runs as the script runs: its top level and the bodies
// of functions called there at once; not a function kept for later.
function referencesOf(program) {
  const refs = [];
  const visit = (node, scopes, loadTime) => {
    walk(node, (n, parent) => {
      if (n !== node && isFunction(n)) {
        const runsNow = parent && (parent.type === 'CallExpression' || parent.type === 'NewExpression') && parent.callee === n;
        visit(n.body, [...scopes, localNames(n)], loadTime && runsNow);
        for (const p of n.params) visit(p, [...scopes, localNames(n)], loadTime && runsNow);
        return false;
      }
      if (n.type === 'ClassDeclaration' || n.type === 'ClassExpression') {
        if (n.superClass) visit(n.superClass, scopes, loadTime);
        for (const m of n.body.body) {
          if (m.computed) visit(m.key, scopes, loadTime);
          if (m.value && !isFunction(m.value)) visit(m.value, scopes, false);
          else if (m.value) visit(m.value.body, [...scopes, localNames(m.value)], false);
        }
        return false;
      }
      if (isReference(n, parent) && !scopes.some((s) => s.has(n.name))) {
        const typeofGuard = parent.type === 'UnaryExpression' && parent.operator === 'typeof';
        refs.push({ name: n.name, line: n.loc.start.line, loadTime, typeofGuard });
      }
      return true;
    });
  };
  // Block-level declarations at the top are globals of this script too.
  visit(program, [], true);
  return refs;
}

// The web view's dialogs and the page's own in their place.
const BLOCKING_DIALOGS = { confirm: 'askQuestion', prompt: 'askText' };
const GLOBAL_OBJECTS = new Set(['window', 'globalThis', 'self']);

// window.confirm, globalThis['prompt']…: { name, line } of each.
function dialogMembersOf(program) {
  const found = [];
  walk(program, (n) => {
    if (n.type !== 'MemberExpression' || n.object.type !== 'Identifier' || !GLOBAL_OBJECTS.has(n.object.name)) return true;
    const name = n.computed ? (n.property.type === 'Literal' ? n.property.value : null) : n.property.name;
    if (Object.hasOwn(BLOCKING_DIALOGS, name)) found.push({ name, line: n.loc.start.line });
    return true;
  });
  return found;
}

// The faults of the page at |uiDir|, as lines "file:line: what".
export function checkPage(uiDir) {
  const html = readFileSync(join(uiDir, 'index.html'), 'utf8');
  const scripts = scriptsOf(html);
  const faults = [];
  const files = scripts.map((src, index) => {
    const layer = layerOf(src);
    const text = readFileSync(join(uiDir, src), 'utf8');
    const program = parse(text, { ecmaVersion: 'latest', sourceType: 'script', locations: true, allowHashBang: false });
    return { src, index, layer, program, names: topLevelNames(program) };
  });
  let highest = -1;
  for (const f of files) {
    const rank = LAYERS.indexOf(f.layer);
    if (rank < 0) faults.push(`${f.src}:1: not in a layer: a script lives in ui/scripts/${LAYERS.slice(0, -1).join('/, ')}/ or is scripts/app.js`);
    else if (rank < highest) faults.push(`${f.src}:1: layer ${f.layer} runs after layer ${LAYERS[highest]}: move its script tag up`);
    highest = Math.max(highest, rank);
  }
  const owner = new Map();
  for (const f of files) for (const [name, line] of f.names) if (!owner.has(name)) owner.set(name, { file: f, line });
  const dialogFault = (f, { name, line }) => `${f.src}:${line}: ${name}: the web view's own dialog; ask with ${BLOCKING_DIALOGS[name]}`;
  for (const f of files) {
    for (const d of dialogMembersOf(f.program)) faults.push(dialogFault(f, d));
    for (const r of referencesOf(f.program)) {
      const o = owner.get(r.name);
      if (r.name === '_call') faults.push(`${f.src}:${r.line}: _call: call the function by its name`);
      if (!o && Object.hasOwn(BLOCKING_DIALOGS, r.name)) faults.push(dialogFault(f, r));
      if (!o || o.file === f) continue;
      if (r.loadTime && o.file.index > f.index) {
        faults.push(`${f.src}:${r.line}: ${r.name} is used as the scripts load, but ${o.file.src} (layer ${o.file.layer}) defines it later`);
      }
      if (r.name.startsWith('_')) faults.push(`${f.src}:${r.line}: ${r.name} belongs to ${o.file.src}: give it a public name or keep it there`);
      if (r.typeofGuard) faults.push(`${f.src}:${r.line}: typeof ${r.name}: ${o.file.src} always defines it; call it`);
    }
  }
  return { faults, files: files.map((f) => ({ src: f.src, layer: f.layer, names: f.names.size })) };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const ui = process.argv[2];
  if (!ui) {
    console.error('usage: check_layers.mjs UI_DIR');
    process.exit(2);
  }
  const { faults, files } = checkPage(ui);
  for (const line of faults) console.log(line);
  if (faults.length) process.exit(1);
  const by = LAYERS.map((l) => `${l} ${files.filter((f) => f.layer === l).length}`).join(', ');
  console.log(`${files.length} scripts in their layers (${by}); no load-time use of a later script, no _name outside its script, no typeof guard or _call, no confirm or prompt`);
}
