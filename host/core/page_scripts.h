#pragma once

#include <string>
#include <string_view>

namespace velune {

/// Where the embedded table keeps the page's bridge object (ui/bridge/client.js).
inline constexpr std::string_view kPageStartScriptKey = "/bridge/client.js";

/// Installed in the page's own world at document start, before any page
/// script: the bridge object `window.__VELUNE__`. It cannot reach the host
/// by itself; it hands each call to the bridge world below. Empty only when
/// the build embedded no such script.
std::string pageStartScript();

/// Installed in the bridge's own script world, in the top document only:
/// the one place that can post to the host, and the window-wide listener
/// for external links. A frame inside the page has no such world, so it
/// cannot speak to the host at all.
std::string_view bridgeWorldScript();

/// Name of the script world that holds the bridge.
inline constexpr const char* kBridgeWorld = "velune-bridge";

/// Name of the script message channel the bridge posts to.
inline constexpr const char* kBridgeChannel = "velune";

}  // namespace velune
