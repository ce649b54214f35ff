// Waiting for a condition outside the page (a port, a process), with a
// deadline. In the page, tests wait with driver.wait or move the page clock.

/** Resolves once |predicate| (maybe async) is true; rejects with |what|
 *  after |timeout| ms. */
export async function waitFor(predicate, timeout, what = 'the condition was not met') {
  const until = Date.now() + timeout;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() >= until) throw new Error(what);
    await new Promise((r) => setTimeout(r, 25));
  }
}
