// The Windows program as far as it goes today: the embedded page, the page
// service, the bridge and the permissions are the same code as on Linux;
// what is missing is the WebView2 shell that would show the page and carry
// the bridge's messages. createWebView below is where that shell attaches.

#include <windows.h>

#include <cstdio>
#include <string>

#include "core/assets.h"
#include "core/page_service.h"

namespace {

// As on Linux: start-up that cannot show the window ends with 101.
constexpr int kStartupFailure = 101;

int fatal(const std::string& message) {
    std::fprintf(stderr, "velune: fatal: %s\n", message.c_str());
    return kStartupFailure;
}

// Would create the WebView2 environment and a controller in a top-level
// window, serve velune://localhost/ through the page service and hand the
// page's messages to handleBridgeMessage. This build has no web view.
bool createWebView(std::string& error) {
    error = "the WebView2 runtime is not available";
    return false;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The same check the Linux start-up makes: without its index page the
    // program has nothing to show. Decompressing it proves the table.
    if (velune::findAsset("/index.html") == nullptr || velune::servePage("/index.html").body.empty())
        return fatal("the embedded interface has no index page");
    std::string error;
    if (!createWebView(error)) return fatal(error);
    return 0;
}
