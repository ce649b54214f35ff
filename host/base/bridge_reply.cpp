/*
 * Turns an errno value into its stable name, and joins a refusal's code and error text into the
 * one string that crosses to the page.
 */
#include "base/bridge_reply.h"

#include <cerrno>

namespace velune {

std::string_view errnoCode(int err) {
    switch (err) {
// The # operator takes the argument unexpanded, so ENOSPC yields "ENOSPC" and not its number, and
// label and text cannot differ.
#define VELUNE_ERRNO(name) \
    case name: return #name;
        VELUNE_ERRNO(EACCES)
        VELUNE_ERRNO(EPERM)
        VELUNE_ERRNO(EROFS)
        VELUNE_ERRNO(ENOSPC)
        VELUNE_ERRNO(EDQUOT)
        VELUNE_ERRNO(EFBIG)
        VELUNE_ERRNO(EIO)
        VELUNE_ERRNO(ENOENT)
        VELUNE_ERRNO(ENOTDIR)
        VELUNE_ERRNO(EISDIR)
        VELUNE_ERRNO(EEXIST)
        VELUNE_ERRNO(ELOOP)
        VELUNE_ERRNO(ENAMETOOLONG)
        VELUNE_ERRNO(EBUSY)
        VELUNE_ERRNO(ETXTBSY)
        VELUNE_ERRNO(EMFILE)
        VELUNE_ERRNO(ENFILE)
        VELUNE_ERRNO(ENOMEM)
        VELUNE_ERRNO(EINVAL)
        VELUNE_ERRNO(EXDEV)
        VELUNE_ERRNO(ESTALE)
        VELUNE_ERRNO(ENODEV)
        VELUNE_ERRNO(ENXIO)
        VELUNE_ERRNO(EOPNOTSUPP)
#undef VELUNE_ERRNO
        default: return reason::kSystem;
    }
}

std::string rejectionText(const BridgeReply& reply) {
    const std::string_view code = reply.code.empty() ? reason::kFailed : std::string_view(reply.code);
    std::string out;
    out.reserve(code.size() + 1 + reply.error.size());
    // The code goes first, so the first \x1f ends it even when the error text holds another.
    out.append(code).push_back('\x1f');
    out += reply.error;
    return out;
}

}  // namespace velune
