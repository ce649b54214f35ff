#pragma once
// Clearing memory that held a secret, in a way the compiler cannot drop.

#include <cstddef>
#include <string>

namespace velune {

inline void wipe(void* data, std::size_t size) noexcept {
    auto* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

/// Zeroes the characters of |s| and empties it.
inline void wipe(std::string& s) noexcept {
    wipe(s.data(), s.size());
    s.clear();
}

}  // namespace velune
