/*
 * Answers a request path with an embedded, Brotli-compressed asset. The path is decoded once,
 * matched against the asset keys with the index page as the last resort, and the body is unpacked.
 * The content type is then chosen from the body and the requested path, and the headers are built
 * from the finished response.
 */
#include "core/page_service.h"

#include <array>
#include <utility>

#include "core/brotli_codec.h"

namespace velune {
namespace {

constexpr std::string_view kIndexKey = "/index.html";
// No embedded key is anywhere near this long; longer paths go straight to
// the index instead of building ever longer candidates.
constexpr std::size_t kMaxKeyLength = 1024;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The folder part is cut off first, so a dot in it does not count: "/v1.2/readme" has no
// extension.
std::string_view extensionOf(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// Only |a| is folded to lower case, so |b| must already be in lower case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// One trailing slash is dropped before decoding, so "/" becomes empty while an encoded slash at
// the end stays. Escapes are decoded once ("%2541" gives "%41"), and a broken or cut-off one, as
// in "/a%2", is kept as it is.
std::string decodeRequestPath(std::string_view rawPath) {
    if (!rawPath.empty() && rawPath.back() == '/') rawPath.remove_suffix(1);
    std::string out;
    out.reserve(rawPath.size());
    for (std::size_t i = 0; i < rawPath.size(); ++i) {
        if (rawPath[i] == '%' && i + 2 < rawPath.size()) {
            int hi = hexValue(rawPath[i + 1]), lo = hexValue(rawPath[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(rawPath[i]);
    }
    return out;
}

// For "/help" the keys tried are "/help", "/help.html", "/help/index.html" and "/index.html", so
// the result is null only if the index itself is not found.
const Asset* resolveAsset(std::string_view decodedPath, AssetLookup lookup) {
    if (decodedPath.empty() || decodedPath == "/" || decodedPath.size() > kMaxKeyLength)
        return lookup(kIndexKey);
    std::string key;
    if (decodedPath.front() != '/') key.push_back('/');
    key.append(decodedPath);
    if (const Asset* a = lookup(key)) return a;
    const auto base = key.size();
    key.append(".html");
    if (const Asset* a = lookup(key)) return a;
    // Takes ".html" off again, or the next key would be "/help.html/index.html".
    key.resize(base);
    key.append("/index.html");
    if (const Asset* a = lookup(key)) return a;
    return lookup(kIndexKey);
}

std::string_view contentTypeFor(std::string_view requestPath, std::string_view body) {
    static constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
    if (body.substr(0, kPngSignature.size()) == kPngSignature) return "image/png";

    // PNG is told by its signature alone: a missing image path answers the
    // index page, which must then be typed as HTML.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kByExtension{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"css", "text/css"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
    }};
    const auto ext = extensionOf(requestPath);
    for (const auto& [name, type] : kByExtension)
        if (equalsIgnoringCase(ext, name)) return type;
    // Paths without an extension, such as "/help" answered by "/help.html", end here.
    return "text/html";
}

PageResponse servePage(std::string_view rawPath) {
    const std::string path = decodeRequestPath(rawPath);
    PageResponse response;
    if (const Asset* asset = resolveAsset(path)) {
        if (auto body = brotliDecompress(asset->data, asset->size, asset->rawSize))
            response.body = std::move(*body);
    }
    // Must follow the unpacking, since the PNG check reads the body. If no asset was found or
    // unpacking failed, the body is empty and the type comes from the path alone.
    response.contentType = contentTypeFor(path, response.body);
    return response;
}

std::vector<PageHeader> pageHeaders(const PageResponse& response, std::string_view policy) {
    return {
        {"Content-Type", std::string(response.contentType)},
        {"Content-Security-Policy", std::string(policy)},
        {"X-Content-Type-Options", "nosniff"},
    };
}

}  // namespace velune
