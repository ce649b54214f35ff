#include "core/brotli_codec.h"

#include <brotli/decode.h>

namespace velune {

std::optional<std::string> brotliDecompress(const unsigned char* data, std::size_t size,
                                            std::size_t rawSize) {
    std::string out(rawSize, '\0');
    std::size_t decoded = rawSize;
    // A stream longer than promised fails for want of room.
    auto result = BrotliDecoderDecompress(size, data, &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != rawSize) return std::nullopt;
    return out;
}

}  // namespace velune
