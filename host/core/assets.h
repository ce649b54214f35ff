#pragma once
// The interface files compiled into the program: a read-only perfect-hash
// table generated at build time (see tools/embed_assets.cpp).

#include <cstddef>
#include <span>
#include <string_view>

namespace velune {

struct Asset {
    std::string_view key;          ///< path from the origin root, e.g. "/index.html"
    const unsigned char* data;     ///< Brotli-compressed bytes
    std::size_t size;              ///< compressed length
    std::size_t rawSize;           ///< length once decompressed
};

/// The entry stored under |key|, or nullptr. One hash and one comparison.
const Asset* findAsset(std::string_view key) noexcept;

/// Every entry, in key order; for tests and diagnostics.
std::span<const Asset* const> allAssets() noexcept;

}  // namespace velune
