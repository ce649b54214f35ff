#pragma once

#include <array>

namespace velune {

inline constexpr int kWindowIconSize = 32;

/// The window and taskbar icon: 32 x 32 straight RGBA, row by row.
extern const std::array<unsigned char, kWindowIconSize * kWindowIconSize * 4> kWindowIconRgba;

}  // namespace velune
