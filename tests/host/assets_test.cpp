/*
 * Checks the embedded asset table from two sides: against the manifest the build wrote, and
 * against fixed keys that must or must not be found. Contents are compared by decompressing each
 * entry with its recorded size and reading the source file the manifest names, so those sources
 * must still be on disk when the tests run. The last test hands the decompressor wrong sizes, a
 * cut stream and junk.
 */
#include "core/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/brotli_codec.h"

namespace velune {
namespace {

// The build's own list of what it embedded: "<key>\t<source file>".
std::vector<std::pair<std::string, std::string>> manifest() {
    // A manifest that cannot be opened gives an empty list; the caller asserts that it is not
    // empty, or its loop would pass without checking anything.
    std::ifstream in(VELUNE_UI_MANIFEST);
    std::vector<std::pair<std::string, std::string>> entries;
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        if (tab != std::string::npos) entries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return entries;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool holdsMarkers(const std::string& text) {
    return text.find("// automation-only {") != std::string::npos ||
           text.find("// release-only: ") != std::string::npos;
}

// A build without automation serves the scripts that carry test hooks with
// their marked lines applied (ui.release_page_has_no_test_hooks reads what
// they became); every other file, and in an automation build every file,
// comes byte for byte.
TEST(AssetTable, HoldsEveryManifestFileByteForByte) {
    const auto entries = manifest();
    ASSERT_FALSE(entries.empty());
    // With equal counts and a hit for each manifest key, the table cannot hold an extra entry,
    // provided no key is repeated in the manifest.
    EXPECT_EQ(allAssets().size(), entries.size());
    for (const auto& [key, file] : entries) {
        const Asset* a = findAsset(key);
        ASSERT_NE(a, nullptr) << key;
        EXPECT_EQ(a->key, key);
        const auto raw = brotliDecompress(a->data, a->size, a->rawSize);
        ASSERT_TRUE(raw.has_value()) << key;
        const std::string source = readFile(file);
        if (!VELUNE_AUTOMATION_TABLE && holdsMarkers(source)) {
            EXPECT_FALSE(holdsMarkers(*raw)) << key << " is served with its markers";
            EXPECT_TRUE(*raw != source) << key << " is served as its source, hooks and all";
        } else {
            EXPECT_TRUE(*raw == source) << key << " differs from " << file;
        }
    }
}

TEST(AssetTable, CarriesThePageAndWhatItNeedsOffline) {
    for (const char* key : {"/index.html", "/condiciones.html", "/content/diccionario.json",
                            "/icon-512.png", "/vendor/purify.min.js",
                            "/fonts/inter-latin-400-normal.woff2",
                            "/fonts/spectral-latin-400-italic.woff2",
                            "/fonts/cormorant-garamond-latin-600-normal.woff2",
                            "/fonts/LICENSE-inter.txt", "/vendor/LICENSE-dompurify.txt"})
        EXPECT_NE(findAsset(key), nullptr) << key;
}

TEST(AssetTable, AnswersNothingForKeysItDoesNotHold) {
    for (std::string_view key : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/",
                                 "/index.html ", "/missing.png", "/fonts/"})
        EXPECT_EQ(findAsset(key), nullptr) << key;
    // Length 12 takes in the NUL after the 11 characters of "/index.html", so a lookup that
    // stopped at NUL like a C string would find the page and fail here.
    EXPECT_EQ(findAsset(std::string_view("/index.html\0", 12)), nullptr);
}

TEST(AssetTable, ListsKeysOnceInOrderFromTheRoot) {
    std::set<std::string_view> seen;
    std::string_view previous;
    for (const Asset* a : allAssets()) {
        EXPECT_EQ(a->key.front(), '/');
        EXPECT_TRUE(seen.insert(a->key).second) << a->key;
        // The empty starting value sorts below any real key, so the first comparison holds. Strict
        // less-than also rules out equal neighbours.
        EXPECT_LT(previous, a->key);
        previous = a->key;
    }
}

TEST(BrotliCodec, RefusesCorruptOrMislabelledStreams) {
    const Asset* index = findAsset("/index.html");
    ASSERT_NE(index, nullptr);
    // The stream is intact here; only the stated size is off by one, in either direction, and that
    // alone must be refused.
    EXPECT_FALSE(brotliDecompress(index->data, index->size, index->rawSize - 1).has_value());
    EXPECT_FALSE(brotliDecompress(index->data, index->size, index->rawSize + 1).has_value());
    EXPECT_FALSE(brotliDecompress(index->data, index->size / 2, index->rawSize).has_value());
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotliDecompress(junk, sizeof junk, 10).has_value());
}

}  // namespace
}  // namespace velune
