#pragma once
// Reading the JSON text of bridge messages and manifests: nesting is
// bounded before a parser that recurses sees it, and long string values
// (a whole diary) are decoded by a tight loop instead of the general
// parser, which takes about 23 ns a byte (3 s for a 130 MB backup).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velune {

/// True when no array or object in |text| lies more than |maxDepth| levels
/// deep. Brackets inside strings do not count. Linear; never recurses.
bool jsonNestingWithin(std::string_view text, std::size_t maxDepth);

/// Parses |text| exactly as nlohmann::json::parse does, but refuses nesting
/// deeper than |maxDepth| first, and decodes string values of |longString|
/// bytes or more itself. Sets |error| when the text is refused.
std::optional<nlohmann::json> parseJsonText(std::string_view text, std::size_t maxDepth, std::string& error,
                                            std::size_t longString = 64 * 1024);

}  // namespace velune
