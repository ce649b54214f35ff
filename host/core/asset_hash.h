#pragma once
// The hash behind the embedded-file table. Shared by the build tool that
// searches for a collision-free seed and by the lookup in the program, so
// both must stay byte-for-byte the same function.

#include <cstdint>
#include <string_view>

namespace velune {

/// 64-bit FNV-1a over |key|, started from a seed-dependent basis and
/// finished with a mixing step so that the low bits depend on every byte.
constexpr std::uint64_t assetHash(std::uint64_t seed, std::string_view key) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

}  // namespace velune
