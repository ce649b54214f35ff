#pragma once
// Answers the web view's requests on the private origin from the embedded
// table. Pure: no GTK, no I/O, so every rule is tested directly.

#include <string>
#include <string_view>

#include "assets.h"

namespace velune {

struct PageResponse {
    int status = 200;
    std::string_view contentType;
    std::string body;
};

/// The request path with one trailing "/" dropped and percent-escapes
/// decoded. An escape that is not "%" followed by two hex digits stays as
/// written.
std::string decodeRequestPath(std::string_view rawPath);

using AssetLookup = const Asset* (*)(std::string_view) noexcept;

/// The embedded file that answers |decodedPath|: the path itself, then with
/// ".html", then with "/index.html", then the index page. Never null while
/// the table holds "/index.html".
const Asset* resolveAsset(std::string_view decodedPath, AssetLookup lookup = findAsset);

/// "image/png" for content with the PNG signature; otherwise the type of the
/// extension of |requestPath|, "text/html" when it is not one we know.
std::string_view contentTypeFor(std::string_view requestPath, std::string_view body);

/// The whole service: decode, resolve, decompress, type. Always status 200.
PageResponse servePage(std::string_view rawPath);

/// The policy every document of the origin is served with: the page loads
/// only from its own origin, images also from data: and blob:, and media
/// (the audio tracks) from https addresses; no frames, no plug-ins.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self'; connect-src 'self'; media-src 'self' blob: https:; "
    "object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
    "base-uri 'none'; form-action 'none'";

}  // namespace velune
