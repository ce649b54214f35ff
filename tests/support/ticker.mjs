// The main-thread ticker: page code that measures the longest pause of the
// page's main thread while something runs, by passing a message to itself
// turn after turn.

/** Defines startTicker() in the page; it returns { stop }, and stop()
 *  resolves with the longest pause in ms once the next turn has run, so the
 *  pause the measured work ended in is counted too. */
export const TICKER_IN_PAGE = `
  const startTicker = () => {
    let longest = 0, last = performance.now(), stopped = null;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (stopped) { channel.port1.close(); stopped(longest); return; }
      setTimeout(() => channel.port2.postMessage(0), 0);
    };
    channel.port2.postMessage(0);
    return { stop: () => new Promise((r) => { stopped = r; }) };
  };`;
