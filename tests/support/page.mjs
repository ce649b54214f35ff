// Helpers to run page code and to answer the page's questions.

import { until } from 'selenium-webdriver';
import { waitFor } from './wait.mjs';

/** How long a test waits for the page to show a change. Generous: without a
 *  GPU, WebKit's frames can stall for seconds on a busy machine, and a screen
 *  mid-fade is not yet visible to WebDriver. */
export const UI_WAIT = 10000;

/** Runs |body| as an async function in the page and returns its result. */
export async function run(driver, body, ...args) {
  const r = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.from(arguments).slice(0, -1);
    (async (...args) => { ${body} })(...args).then(
      (value) => done({ value: value === undefined ? null : value }),
      (e) => done({ error: String(e) + ((e && e.stack) ? '\\n' + e.stack : '') }));`, ...args);
  if (r && 'error' in r) throw new Error(r.error);
  return r.value;
}

/** The page once its start-up task has finished. */
export function started(driver) {
  return run(driver, 'await startup;');
}

/** Starts page code that will ask questions; answer them with answer(). */
export async function startFlow(driver, code) {
  await driver.executeScript(`
    window.__flow = 'running';
    setTimeout(async () => {
      try { await (${code}); window.__flow = 'done'; }
      catch (e) { window.__flow = 'error: ' + e; }
    }, 0);`);
}

/** The page's question while it is on screen: its own modal dialog. */
export const QUESTION = 'dialog.ask[open]';

/** Waits for the page's next question and answers it as a person would:
 *  types |text| into its field (when given), then clicks its accept button,
 *  Cancelar (accept false) or the button labelled |button|. Returns the
 *  question's text. */
export async function answer(driver, { accept = true, text, button } = {}) {
  const dialog = await driver.wait(until.elementLocated({ css: QUESTION }), 5000, 'no question was asked');
  await driver.wait(until.elementIsVisible(dialog), UI_WAIT, 'the question is not shown');
  const message = await driver.executeScript('return arguments[0].querySelector(".ask-text").textContent', dialog);
  if (text !== undefined) {
    const field = await dialog.findElement({ css: 'input' });
    await field.clear();
    if (text !== '') await field.sendKeys(text);
  }
  const press = button !== undefined
    ? await dialog.findElement({ xpath: `.//div[@class="ask-btns"]/button[normalize-space(.)=${JSON.stringify(button)}]` })
    : await dialog.findElement({ css: `.ask-btns button[data-answer="${accept ? 'accept' : 'cancel'}"]` });
  if (!(await press.isEnabled())) throw new Error(`"${await press.getText()}" cannot be pressed with this answer: ${message}`);
  await press.click();
  // Its buttons go with the answer; a next question comes with its own.
  await driver.wait(until.stalenessOf(press), UI_WAIT, 'the question stayed after its answer');
  return message;
}

/** The buttons of the question on screen, in their order: [label, kind,
 *  focused] (kind: accept, cancel or other). */
export function questionButtons(driver) {
  return driver.executeScript(`return [...document.querySelectorAll('dialog.ask[open] .ask-btns button')]
    .map((b) => [b.textContent, b.dataset.answer, document.activeElement === b])`);
}

/** Waits for the flow started with startFlow to end; 'done' or the error. */
export async function flowEnd(driver) {
  await driver.wait(async () => (await driver.executeScript('return window.__flow')) !== 'running', 10000,
    'the page did not finish');
  return driver.executeScript('return window.__flow');
}

/** Every key and value in the page's database (by the name it has now), read from disk, not the
 *  mirror: the key-value texts as they are, and each profile's dream records
 *  joined, in their stored order, into the list they make under
 *  "dj_<profile>_dreams". */
export async function readDatabase(driver) {
  const { kv, dreams } = await readStores(driver);
  const out = { ...kv };
  for (const [profile, texts] of Object.entries(dreams)) out[`dj_${profile}_dreams`] = `[${texts.join(',')}]`;
  return out;
}

/** The page's database store by store: kv as key → text, and each profile's
 *  dream records as their texts in stored order. */
export function readStores(driver) {
  return run(driver, `
    const db = await new Promise((ok, fail) => {
      const r = indexedDB.open(storage.databaseName);
      r.onsuccess = () => ok(r.result);
      r.onerror = () => fail(r.error);
    });
    try {
      const req = (q) => new Promise((ok, fail) => { q.onsuccess = () => ok(q.result); q.onerror = () => fail(q.error); });
      const names = [...db.objectStoreNames];
      const tx = db.transaction(names);
      const kvStore = tx.objectStore('kv');
      const [keys, values] = await Promise.all([req(kvStore.getAllKeys()), req(kvStore.getAll())]);
      const dreams = {};
      if (names.includes('dreams')) {
        const store = tx.objectStore('dreams');
        const [dk, dv] = await Promise.all([req(store.getAllKeys()), req(store.getAll())]);
        dk.forEach(([profile], i) => { (dreams[profile] ??= []).push(dv[i]); });
      }
      return { version: db.version, kv: Object.fromEntries(keys.map((k, i) => [k, values[i]])), dreams };
    } finally { db.close(); }`);
}

/** Makes the page's database refuse every later write: another connection
 *  upgrades it, so the page's connection closes and opening it again at the
 *  page's version fails. */
export function breakDatabase(driver) {
  return run(driver, `
    await new Promise((ok, fail) => {
      const r = indexedDB.open(storage.databaseName, 999);
      r.onsuccess = () => { r.result.close(); ok(); };
      r.onerror = () => fail(r.error);
    });`);
}

/** Counts the calls of the named page functions still running, so a test can
 *  wait for flows it started with a click. Handlers call them by name, so
 *  replacing the global is enough. */
export function trackFlows(driver, ...names) {
  return driver.executeScript(`
    window.__inflight ??= 0;
    for (const name of arguments[0]) {
      const fn = window[name];
      if (fn.__tracked) continue;
      const tracked = async function (...args) {
        window.__inflight++;
        try { return await fn.apply(this, args); } finally { window.__inflight--; }
      };
      tracked.__tracked = true;
      window[name] = tracked;
    }`, names);
}

/** Waits until every tracked flow has ended. */
export function flowsIdle(driver, ms = 10000) {
  return driver.wait(async () => (await driver.executeScript('return window.__inflight')) === 0, ms,
    'a profile flow did not finish');
}

/** Clicks an element once it has stopped moving: opening a dream scrolls
 *  Today smoothly, and a click aimed mid-scroll lands somewhere else. The
 *  element is first brought to the middle of its scroller: WebDriver scrolls
 *  only to the nearest edge, where the editor's bar would take the click. */
export async function clickSteady(driver, target) {
  const el = typeof target.getId === 'function' ? target : await driver.findElement(target);
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' })", el);
  await driver.wait(async () => driver.executeAsyncScript(`
    const [el, done] = arguments;
    const a = el.getBoundingClientRect();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const b = el.getBoundingClientRect();
      done(a.top === b.top && a.left === b.left);
    }));`, el), UI_WAIT, 'the element kept moving');
  await el.click();
}

/** Moves the page clock on by |ms|: every page timer due meanwhile has been
 *  called, in order, when this resolves (what they start may still be
 *  running). A clock the test holds stays held. */
export function advance(driver, ms) {
  return run(driver, 'await pageClock.advance(args[0]);', ms);
}

/** Stops the page clock: its timers fire only by advance() from now on. */
export function holdClock(driver) {
  return driver.executeScript('pageClock.hold();');
}

/** The page clock's timers: [{ name, in }], soonest first. */
export function pendingTimers(driver) {
  return driver.executeScript('return pageClock.pending();');
}

/** Waits until no animation that ends (the endless ones aside) is running.
 *  WebKit may leave a transition of an element it does not draw running for
 *  good: past |ms| it is not waited for. */
export function animationsOver(driver, ms = 2000) {
  return waitFor(() => driver.executeScript(`return !document.getAnimations().some((a) =>
    a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity)`), ms).catch(() => {});
}

/** Resolves once the page's idle work and its animations are over, and a
 *  frame has been drawn after them. */
export async function settled(driver) {
  await animationsOver(driver);
  await run(driver, `await pageClock.whenIdle();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));`);
}

/** Waits until the element with |id| has stopped scrolling: its scrollTop
 *  the same over two frames (a smooth scroll moves it every frame). */
export function scrollStill(driver, id) {
  return driver.wait(async () => driver.executeAsyncScript(`
    const [id, done] = arguments;
    const el = document.getElementById(id);
    const a = el.scrollTop;
    requestAnimationFrame(() => requestAnimationFrame(() => done(a === el.scrollTop)));`, id), UI_WAIT, `#${id} kept scrolling`);
}

let marks = 0;
/** What the host handed to the system (the opener's log) since entry
 *  |before|, once it has dealt with everything the page sent it so far: the
 *  page's messages and navigations reach the host in order, so an address of
 *  the test's own, handed over a turn later, is logged after them. */
export async function openedSince(app, before) {
  const mark = `https://example.org/velune-mark-${++marks}`;
  await run(app.driver, 'await new Promise((r) => setTimeout(r, 0)); await window.__VELUNE__.opener.openUrl(args[0]);', mark);
  return app.opened().slice(before).filter((u) => !/\/velune-mark-\d+$/.test(u));
}
