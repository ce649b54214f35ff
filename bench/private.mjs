// A diary under a passphrase against the same diary without one, 10,000
// dreams by default: opening it (unlock → Today drawn, beside the key
// derivation alone and the same load without a passphrase), one saved edit
// (save → stored), and the encrypted backup (start → file on disk, longest
// pause of the main thread), in WebKitGTK.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/private.mjs [dreams] [runs]

import { launch, removeHome } from '../tests/support/app.mjs';
import { run, started } from '../tests/support/page.mjs';
import { TICKER_IN_PAGE } from '../tests/support/ticker.mjs';
import { FIXTURES_IN_PAGE } from '../tests/support/fixtures.mjs';

const n = Number(process.argv[2] || 10000);
const runs = Number(process.argv[3] || 7);
const PASS = 'una frase de prueba para medir';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;

const app = await launch();
const { driver } = app;
// Today drawn: the frame after the load has rendered it.
const FRAME = 'await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));';
try {
  await started(driver);
  await driver.manage().setTimeouts({ script: 900000 });
  await run(driver, `${FIXTURES_IN_PAGE}; await fillDiary(args[0]);`, n);

  // The same load and draw as an unlock does, without a passphrase.
  const plainLoad = () => run(driver, `
    const t0 = performance.now();
    const gen = beginLoading();
    await loadProfile(activeProfile, gen, 'switch');
    endLoading(gen);
    renderHoy(); renderSidebar(); go('hoy');
    ${FRAME}
    const t = performance.now() - t0;
    await whenWhole();
    return t;`);
  // Each save after a quiet moment, as a person's saves come.
  const saveOnce = (i) => run(driver, `
    await new Promise((r) => setTimeout(r, 250));
    const d = dreams[args[0]];
    d.title = 'Editado ' + args[0] + ' ' + Date.now();
    const t0 = performance.now();
    if (!(await saveDreams([d]))) throw new Error('not saved');
    return performance.now() - t0;`, (i * 37) % n);
  const backupOnce = () => run(driver, `
    pageClock.clearTimeout(backupTimer);
    _pretty = new WeakMap();
    ${TICKER_IN_PAGE}
    const ticker = startTicker();
    const t0 = performance.now();
    await _runBackup();
    const total = performance.now() - t0;
    const longest = await ticker.stop();
    if (backupStatus().kind !== 'ok') throw new Error('backup failed: ' + backupStatus().kind);
    return { total, longest };`);

  const plain = { load: [], save: [], backup: [] };
  await plainLoad();
  for (let i = 0; i < runs; i++) plain.load.push(await plainLoad());
  for (let i = 0; i < runs * 2; i++) plain.save.push(await saveOnce(i));
  for (let i = 0; i < Math.min(runs, 3); i++) plain.backup.push(await backupOnce());

  const t0 = Date.now();
  if (!(await run(driver, 'return setProfilePassphrase(null, args[0]);', PASS))) throw new Error('passphrase not set');
  await run(driver, 'closeRecoveryKey();');
  const protectMs = Date.now() - t0;

  const sealed = { derive: [], unlock: [], save: [], backup: [] };
  for (let i = 0; i < runs; i++) {
    sealed.derive.push(await run(driver, `const t0 = performance.now(); const k = await diaryCrypto.unlock(lockRecords.get(activeProfile), args[0]);
      if (!k) throw new Error('no key'); return performance.now() - t0;`, PASS));
    if (!(await run(driver, 'return lockProfile();'))) throw new Error('not locked');
    sealed.unlock.push(await run(driver, `const t0 = performance.now();
      if (!(await unlockProfile(args[0]))) throw new Error('not opened');
      ${FRAME}
      const t = performance.now() - t0;
      if (dreams.length === 0 || !document.querySelector('#hoy')) throw new Error('nothing drawn');
      await whenWhole();
      if (dreams.length !== args[1]) throw new Error('read ' + dreams.length);
      return t;`, PASS, n));
  }
  for (let i = 0; i < runs * 2; i++) sealed.save.push(await saveOnce(i));
  for (let i = 0; i < Math.min(runs, 3); i++) sealed.backup.push(await backupOnce());

  console.log(`dreams: ${n}; runs: ${runs}`);
  console.log(`turning the passphrase on (derivation, sealing, new database): ${protectMs} ms`);
  console.log(`key derivation alone: ${fmt(sealed.derive)}`);
  console.log(`load → Today drawn without a passphrase: ${fmt(plain.load)}`);
  console.log(`unlock → Today drawn (derivation included): ${fmt(sealed.unlock)}`);
  const budget = (median(sealed.derive) + median(plain.load)) * 1.15;
  console.log(`  goal (derivation + plain load) × 1.15 = ${budget.toFixed(0)} ms: ${median(sealed.unlock) <= budget ? 'met' : 'NOT met'}`);
  console.log(`save → stored, one edited dream, without a passphrase: ${fmt(plain.save)}`);
  console.log(`save → stored, one edited dream, sealed: ${fmt(sealed.save)}`);
  console.log(`backup, start → file on disk, plain: ${fmt(plain.backup.map((r) => r.total))}; longest pause ${fmt(plain.backup.map((r) => r.longest))}`);
  console.log(`backup, start → file on disk, encrypted: ${fmt(sealed.backup.map((r) => r.total))}; longest pause ${fmt(sealed.backup.map((r) => r.longest))}`);
} finally {
  await app.quit();
  removeHome(app.dirs);
}
