#pragma once
// The content-security policy of the private origin, built for each
// document from the build's settings and the audio addresses allowed since.

#include <string>
#include <string_view>
#include <vector>

namespace velune {

/// Where the page's scripts may come from: its own files only. The page
/// carries no inline script and no inline handler.
inline constexpr std::string_view kPageScriptSources = "'self'";

/// The policy: everything from the origin itself, images also from data:
/// and blob:, no frames, workers, plug-ins, forms or base changes, and
/// media only from |audioBase| (the build's folder of the audio tracks)
/// and the addresses in |allowed|. Each address passes mediaSourceFor
/// again here or is left out, so none can add a source or a directive;
/// without any, media-src is 'none'.
std::string contentSecurityPolicy(std::string_view audioBase, const std::vector<std::string>& allowed);

}  // namespace velune
