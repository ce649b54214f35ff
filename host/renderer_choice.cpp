/*
 * Sets kDmabufSwitch to "1" when the directory lists no renderD entry, unless the variable already
 * exists, even with an empty value.
 */
#include "renderer_choice.h"

#include <cstdlib>
#include <system_error>

namespace velune {

bool hasRenderNode(const std::filesystem::path& driDir) {
    std::error_code ec;
    // A missing or unreadable directory sets ec, which ends the loop and counts as no render node.
    for (std::filesystem::directory_iterator it(driDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

void chooseRenderer(const std::filesystem::path& driDir) {
    if (std::getenv(kDmabufSwitch) != nullptr) return;
    if (!hasRenderNode(driDir)) setenv(kDmabufSwitch, "1", 0);
}

}  // namespace velune
