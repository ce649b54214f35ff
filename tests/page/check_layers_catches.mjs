// The page's layer check on a small page with one fault of each kind: it
// must name each of them, and nothing that breaks no rule.
//   node check_layers_catches.mjs FIXTURE_DIR

import assert from 'node:assert/strict';
import { checkPage, scriptsOf } from './check_layers.mjs';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
assert.deepEqual(scriptsOf(readFileSync(join(dir, 'index.html'), 'utf8')), [
  'scripts/lib/first.js', 'scripts/lib/text.js', 'scripts/views/list.js', 'scripts/model/late.js',
  'scripts/stray.js', 'scripts/features/share.js', 'scripts/app.js',
], 'the order the scripts run in: those without defer first, nothing commented out');

const { faults } = checkPage(dir);
const expected = [
  'scripts/lib/text.js:6: renderList is used as the scripts load, but scripts/views/list.js (layer views) defines it later',
  'scripts/lib/text.js:7: renderList is used as the scripts load, but scripts/views/list.js (layer views) defines it later',
  'scripts/lib/text.js:8: listenTo is used as the scripts load, but scripts/views/list.js (layer views) defines it later',
  'scripts/model/late.js:1: layer model runs after layer views: move its script tag up',
  'scripts/stray.js:1: not in a layer: a script lives in ui/scripts/lib/, model/, storage/, views/, features/ or is scripts/app.js',
  'scripts/features/share.js:3: _own belongs to scripts/views/list.js: give it a public name or keep it there',
  'scripts/features/share.js:4: typeof renderList: scripts/views/list.js always defines it; call it',
  'scripts/features/share.js:5: _call: call the function by its name',
  'scripts/features/share.js:5: _call belongs to scripts/app.js: give it a public name or keep it there',
  "scripts/features/share.js:12: confirm: the web view's own dialog; ask with askQuestion",
  "scripts/features/share.js:12: prompt: the web view's own dialog; ask with askText",
  "scripts/features/share.js:12: confirm: the web view's own dialog; ask with askQuestion",
];
assert.deepEqual([...faults].sort(), [...expected].sort());
console.log(`the check names each of the ${expected.length} faults of the fixture, and nothing else`);
