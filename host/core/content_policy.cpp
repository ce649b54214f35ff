/*
 * Turns the build's audio folder and the allowed addresses into one policy string: the media
 * sources are gathered first, then set among otherwise fixed directives.
 */
#include "core/content_policy.h"

#include <algorithm>

#include "services/media_sources.h"

namespace velune {

std::string contentSecurityPolicy(std::string_view audioBase, const std::vector<std::string>& allowed) {
    std::vector<std::string> media;
    auto add = [&media](std::string_view url) {
        std::string error;
        const auto source = mediaSourceFor(url, error);
        // Compared after conversion, so two addresses that yield the same source are listed once.
        if (source && std::find(media.begin(), media.end(), *source) == media.end()) media.push_back(*source);
    };
    if (!audioBase.empty()) add(audioBase);
    for (const auto& url : allowed) add(url);
    std::string mediaSources;
    for (const auto& s : media) mediaSources += " " + s;
    // Each source brings its own leading space, as the directive name ends without one: "media-src
    // a b", or "media-src 'none'".
    if (mediaSources.empty()) mediaSources = " 'none'";
    return "default-src 'self'; script-src " + std::string(kPageScriptSources) +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self'; connect-src 'self'; "
           "media-src" + mediaSources +
           "; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; base-uri 'none'; "
           "form-action 'none'";
}

}  // namespace velune
