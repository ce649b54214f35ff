#pragma once

#include <string_view>

namespace velune {

/// Installed at document start, before any page script: the bridge object
/// `window.__VELUNE__` and the window-wide external-link listener.
std::string_view pageStartScript();

/// Name of the script message channel the bridge posts to.
inline constexpr const char* kBridgeChannel = "velune";

}  // namespace velune
