#include "core/page_scripts.h"

#include "core/assets.h"
#include "core/brotli_codec.h"

namespace velune {

std::string pageStartScript() {
    // Read from the embedded table, not compiled in as a second string: the
    // table already holds every file under ui/, as the build serves it (a
    // release build without the test hooks), and this costs one lookup and
    // the Brotli decoding of a few kilobytes, once, at start (the whole index
    // page, 174 KB, decodes in about 0.3 ms).
    const Asset* asset = findAsset(kPageStartScriptKey);
    if (!asset) return {};
    return brotliDecompress(asset->data, asset->size, asset->rawSize).value_or(std::string());
}

std::string_view bridgeWorldScript() {
    static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (location.origin !== 'velune://localhost') return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velune;
  if (!channel) return;

  const reply = (id, ok, value) => {
    let detail;
    if (!ok) detail = id + ':e:' + value;
    else if (typeof value === 'string') detail = id + ':s:' + value;
    else if (Array.isArray(value) && value.length === 1 && typeof value[0] === 'string') detail = id + ':j:' + value[0];
    else detail = id + ':j:' + JSON.stringify(value);
    document.dispatchEvent(new CustomEvent('velune:reply', { detail }));
  };
  const post = (message) => channel.postMessage(message);

  document.addEventListener('velune:call', (ev) => {
    const detail = ev.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    const id = Number(detail.slice(0, colon));
    if (colon < 1 || !Number.isSafeInteger(id)) return;
    // The JSON message holds no NUL of its own: a first one starts a text beside it.
    const nul = detail.indexOf('\u0000', colon);
    post(nul < 0 ? detail.slice(colon + 1) : [detail.slice(colon + 1, nul), detail.slice(nul + 1)]).then(
      (value) => reply(id, true, value === undefined ? null : value),
      (e) => reply(id, false, String((e && e.message) || e)));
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
    post(JSON.stringify({ op: 'opener.openUrl', args: [a.href] })).catch(() => {});
  };
  window.addEventListener('click', () => {
    window.removeEventListener('click', afterPage);
    window.addEventListener('click', afterPage);
  }, true);
})();
)JS";
    return kScript;
}

}  // namespace velune
