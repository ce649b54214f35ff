/*
 * Supplies the script that gives the page its link to the host. It installs nothing unless the
 * page's protocol is velune: and the message handler exists, so the handler name written in it
 * must equal kBridgeChannel. Calls travel as JSON with an op and args, and the frozen opener
 * object is the one thing exposed on window. A plain left click on an external link is taken over
 * only when the link targets _blank or Ctrl or Shift is held; a click the page has already
 * cancelled is left alone.
 */
#include "page_scripts.h"

namespace velune {

std::string_view pageStartScript() {
    // Kept free of page globals: it runs before the page defines anything.
    static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (location.protocol !== 'velune:') return;
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.velune;
  if (!channel) return;

  // Every call is one JSON message; the host answers with the result or
  // rejects with a short error text.
  const call = (op, args) => channel.postMessage(JSON.stringify({ op, args }));

  const opener = Object.freeze({
    openUrl: (url) => call('opener.openUrl', [String(url)]),
  });
  Object.defineProperty(window, '__VELUNE__', {
    value: Object.freeze({ opener }),
    enumerable: false, configurable: false, writable: false,
  });

  // External links. The listener must act after the page's own click
  // handlers, so each click re-adds it as the last bubbling listener of the
  // window while the event is still being captured.
  const EXTERNAL = /^(https?|mailto|tel):/i;
  const opensNewWindow = (a) => {
    const target = a.getAttribute('target') ??
        (document.querySelector('base[target]')?.getAttribute('target') ?? '');
    return target.toLowerCase() === '_blank';
  };
  const afterPage = (ev) => {
    if (ev.defaultPrevented || ev.button !== 0 || ev.metaKey || ev.altKey) return;
    const start = ev.target instanceof Element ? ev.target : ev.target?.parentElement;
    const a = start?.closest('a[href]');
    if (!a) return;
    if (!(opensNewWindow(a) || ev.ctrlKey || ev.shiftKey)) return;
    if (!EXTERNAL.test(a.href)) return;
    ev.preventDefault();
    opener.openUrl(a.href).catch(() => {});
  };
  window.addEventListener('click', () => {
    window.removeEventListener('click', afterPage);
    window.addEventListener('click', afterPage);
  }, true);
})();
)JS";
    // The view refers to static storage, so it stays valid after the return.
    return kScript;
}

}  // namespace velune
