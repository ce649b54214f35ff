#pragma once
// The colour the window and the web view are filled with before the page
// paints: the theme's background, so the first frame is never white. The
// page names it whenever its theme is set; it is kept for the next start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velune {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

/// The dark theme's night, the page's own default.
inline constexpr Rgb kDefaultBackground{0x15, 0x13, 0x2b};

namespace detail {
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace detail

/// "#rrggbb" (either case) and nothing else. Inline: the bridge on every
/// platform reads it, the rest of this file is the Linux host's.
inline std::optional<Rgb> parseBackground(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint8_t parts[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = detail::hexDigit(text[1 + 2 * i]), lo = detail::hexDigit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{parts[0], parts[1], parts[2]};
}

/// "#rrggbb", lower case.
inline std::string formatBackground(Rgb colour) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "#";
    for (const std::uint8_t part : {colour.r, colour.g, colour.b}) {
        text += kDigits[part >> 4];
        text += kDigits[part & 15];
    }
    return text;
}

/// Where the colour is kept, under |configDir|.
std::string backgroundPath(const std::string& configDir);
/// The kept colour, or the default when there is none or it is not one.
Rgb readBackground(const std::string& configDir);
/// Keeps |colour| (the folder is made if needed). Returns 0 or an errno.
int writeBackground(const std::string& configDir, Rgb colour);

}  // namespace velune
