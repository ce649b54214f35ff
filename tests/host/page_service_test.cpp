/*
 * Checks how a raw request path becomes a page: it is decoded, looked up with fallbacks, and given
 * a content type. The first tests pass decodeRequestPath's result to resolveAsset with a small
 * table of their own, so the rules are tested without depending on the real files. Decoding and
 * content typing are then checked separately, and the last test runs servePage over the real
 * assets. An unknown path is not an error here: it gets the index page with status 200.
 */
#include "core/page_service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velune {
namespace {

// A small stand-in table: the rules of the service, apart from the real files.
const Asset* fakeLookup(std::string_view key) noexcept {
    // The table is built once and never changed, so the returned Asset pointers stay valid for the
    // whole run. The transparent std::less<> lets find take the string_view without building a
    // string.
    static const std::map<std::string, Asset, std::less<>> table = [] {
        std::map<std::string, Asset, std::less<>> t;
        for (const char* k : {"/index.html", "/condiciones.html", "/scripts/data.js",
                              "/content/diccionario.json", "/guia/index.html", "/a b.html",
                              "/icon-512.png"})
            t.emplace(k, Asset{k, nullptr, 0, 0});
        // Only the keys are filled in; the tests that use this table look at which entry was
        // chosen, not at its contents.
        return t;
    }();
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

std::string resolved(std::string_view raw) {
    const Asset* a = resolveAsset(decodeRequestPath(raw), fakeLookup);
    return a ? std::string(a->key) : std::string("<none>");
}

TEST(PageService, ResolvesEachPathByTheFallbackRules) {
    // "/condiciones/" shows two rules in a row: the slash is dropped, "/condiciones" is not a key,
    // and adding ".html" finds the page. "/%63ondiciones" reaches the same page because %63
    // decodes to "c".
    const struct {
        const char* request;
        const char* served;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/scripts/data.js", "/scripts/data.js"},
        {"/scripts/data.js/", "/scripts/data.js"},        // one trailing slash dropped
        {"/condiciones", "/condiciones.html"},            // ".html" fallback
        {"/condiciones/", "/condiciones.html"},
        {"/guia", "/guia/index.html"},                    // folder index fallback
        {"/a%20b", "/a b.html"},                          // decoded before lookup
        {"/scripts%2Fdata.js", "/scripts/data.js"},
        {"/%63ondiciones", "/condiciones.html"},
        {"/missing.png", "/index.html"},                  // everything else: the index
        {"/scripts/missing.js", "/index.html"},
        {"//", "/index.html"},                            // two slashes: only one dropped
        {"/condiciones//", "/index.html"},
        {"/CONDICIONES", "/index.html"},                  // keys are case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(resolved(c.request), c.served) << "request " << c.request;
}

TEST(PageService, StrangePathsNeverLeaveTheTable) {
    // The explicit length 16 keeps the zero byte and the ".png" after it, which a plain C string
    // would lose. Parent folders, zero bytes, broken escapes, invalid UTF-8 and very long paths
    // must all end at the index, never at a null asset.
    const std::string hostile[] = {
        "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/scripts/../index.html",
        std::string("/index.html\0.png", 16), "/index.html%00", "/%", "/%4", "/%zz", "/%%%",
        "/" + std::string(100000, 'a'), std::string(5000, '/'), "/\xff\xfe", "/%ff%fe",
    };
    for (const auto& path : hostile) {
        const Asset* a = resolveAsset(decodeRequestPath(path), fakeLookup);
        ASSERT_NE(a, nullptr);
        // The size is printed instead of the path, which may be 100000 bytes long or unprintable.
        EXPECT_EQ(a->key, "/index.html") << "request of " << path.size() << " bytes";
    }
}

TEST(PageService, DecodesPercentEscapesAndKeepsBrokenOnes) {
    // "/x%2F" keeps its final slash while "/dir/" loses it, so the trailing slash is dropped
    // before the escapes are decoded. A "+" stays a plus, and an incomplete or non-hex escape
    // stays as written. The expected values are std::string so that the zero byte from %00 is
    // compared too.
    const struct {
        const char* raw;
        std::string decoded;
    } cases[] = {
        {"/a%20b", "/a b"},   {"/%C3%B1", "/\xc3\xb1"}, {"/%", "/%"},        {"/%4", "/%4"},
        {"/%4g", "/%4g"},     {"/100%", "/100%"},        {"/x%2F", "/x/"},    {"/a+b", "/a+b"},
        {"/%00", std::string("/\0", 2)},                {"/dir/", "/dir"},   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeRequestPath(c.raw), c.decoded) << c.raw;
}

TEST(PageService, TypesContentBySignatureThenByRequestedExtension) {
    // Eight signature bytes and "rest" make 12.
    const std::string png("\x89PNG\r\n\x1a\nrest", 12);
    // "/missing.png" with an HTML body must be text/html, since a missing image is answered with
    // the index page. The extension is matched in any case, unlike the table's keys.
    const struct {
        const char* path;
        std::string body;
        const char* type;
    } cases[] = {
        {"/index.html", "<!DOCTYPE html>", "text/html"},
        {"/condiciones", "<h2>", "text/html"},             // no extension
        {"/scripts/data.js", "const x = 1;", "text/javascript"},
        {"/content/diccionario.json", "[]", "application/json"},
        {"/fonts/inter.woff2", "wOF2", "font/woff2"},
        {"/icon-512.png", png, "image/png"},
        {"/missing.png", "<!DOCTYPE html>", "text/html"},  // the index page, not an image
        {"/anything", png, "image/png"},                   // the signature wins
        {"/file.unknown", "x", "text/html"},
        {"/FILE.JSON", "[]", "application/json"},
        {"/dir.js/name", "x", "text/html"},                // a dot in a folder is no extension
    };
    for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.path, c.body), c.type) << c.path;
}

TEST(PageService, ServesTheRealIndexWithStatus200) {
    // "/nada" and "/missing.png" have no asset and "/%zz" is a broken escape, yet each gets the
    // index as HTML.
    for (const char* path : {"/", "", "/index.html", "/nada", "/missing.png", "/%zz"}) {
        const auto r = servePage(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.contentType, "text/html") << path;
        EXPECT_NE(r.body.find("<html"), std::string::npos) << path;
    }
    const auto json = servePage("/content/diccionario.json");
    EXPECT_EQ(json.contentType, "application/json");
    EXPECT_EQ(json.body.front(), '[');
    const auto legal = servePage("/condiciones");
    EXPECT_EQ(legal.contentType, "text/html");
    EXPECT_NE(legal.body.find("Condiciones"), std::string::npos);
    EXPECT_EQ(servePage("/icon-512.png").contentType, "image/png");
}

}  // namespace
}  // namespace velune
