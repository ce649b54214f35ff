#pragma once
// UTF-8 as RFC 3629 has it, checked without GLib (whose checker refuses NUL).

#include <cstddef>
#include <string_view>

namespace velune {

/// True when |text| is well-formed UTF-8: no overlong forms, no surrogates,
/// nothing past U+10FFFF. NUL is a character like any other.
bool isValidUtf8(std::string_view text);

/// The length of the longest prefix of |text| that does not end inside a
/// character: at most three trailing bytes of a character begun but not
/// finished are left out. Says nothing about the validity of the rest.
std::size_t wholeCharactersPrefix(std::string_view text);

}  // namespace velune
