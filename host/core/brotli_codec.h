#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velune {

/// Decompress |size| bytes of a Brotli stream whose decoded length is known
/// to be |rawSize|. Empty on a corrupt stream or a length mismatch.
std::optional<std::string> brotliDecompress(const unsigned char* data, std::size_t size,
                                            std::size_t rawSize);

}  // namespace velune
