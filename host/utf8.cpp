#include "utf8.h"

namespace velune {

bool isValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (p < end) {
        const unsigned char c = *p;
        // Plain ASCII, the bulk of a diary, takes this branch only.
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!continuation(p[k])) return false;
        p += length;
    }
    return true;
}

std::size_t wholeCharactersPrefix(std::string_view s) {
    const std::size_t n = s.size();
    // Walk back over at most three continuation bytes to the lead byte.
    std::size_t back = 0;
    while (back < 3 && back < n && (static_cast<unsigned char>(s[n - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back == n) return n;
    const auto lead = static_cast<unsigned char>(s[n - 1 - back]);
    std::size_t need = 1;
    if (lead >= 0xC0 && lead < 0xE0) need = 2;
    else if (lead >= 0xE0 && lead < 0xF0) need = 3;
    else if (lead >= 0xF0) need = 4;
    // A lead byte whose character is not yet complete is left for later.
    return back + 1 < need ? n - 1 - back : n;
}

}  // namespace velune
