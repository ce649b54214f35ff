/*
 * Decides by plain text comparison what the page may do: the grant is copied from the operation
 * table's flags, then commands are matched by whole name, documents by origin prefix and outside
 * addresses by scheme.
 */
#include "core/permissions.h"

#include <algorithm>

#include "core/bridge_operations.h"

namespace velune {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSchemeChar(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

PermissionSet PermissionSet::forMainWindow() {
    PermissionSet grant{"main", "velune://localhost/", {}};
    for (const auto& operation : bridgeOperations())
        if (operation.mainWindow) grant.commands.emplace_back(operation.name);
    return grant;
}

bool PermissionSet::allowsCommand(std::string_view command) const {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

bool PermissionSet::allowsDocument(std::string_view documentUri) const {
    // An empty origin would be a prefix of every address, so it matches none.
    return !origin.empty() && documentUri.substr(0, origin.size()) == origin;
}

bool isOpenableAddress(std::string_view address) {
    for (char ch : address) {
        // Where char is signed, UTF-8 bytes would be negative and refused as control characters
        // without the cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return false;
    }
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isSchemeChar(address[i], i == 0)) return false;
        scheme.push_back(lower(address[i]));
    }
    const auto rest = address.substr(colon + 1);
    if (scheme == "http" || scheme == "https") return rest.size() > 2 && rest.substr(0, 2) == "//";
    if (scheme == "mailto" || scheme == "tel") return !rest.empty();
    return false;
}

}  // namespace velune
