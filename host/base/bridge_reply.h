#pragma once
// The answer to one bridge call: a JSON result, or a short error text with
// a stable code the page can act on.

#include <functional>
#include <string>
#include <string_view>

namespace velune {

/// Why a call was refused, for the page to tell the person in its own
/// words; the error text stays for the log. For a failure of the system
/// the code is its errno name (errnoCode); these are our own.
namespace reason {
/// The path is not one the call may reach, or really leads outside it.
inline constexpr std::string_view kOutsideScope = "OUTSIDE_SCOPE";
/// Over a limit: a file, a text, a message, a folder's entries.
inline constexpr std::string_view kTooLarge = "TOO_LARGE";
/// A file that should hold text is not UTF-8.
inline constexpr std::string_view kNotUtf8 = "NOT_UTF8";
/// Not a regular file (a link, a pipe, a device) where one must be.
inline constexpr std::string_view kNotRegular = "NOT_REGULAR";
/// A read or write in pieces that is not (or no longer) open.
inline constexpr std::string_view kNotOpen = "NOT_OPEN";
/// A message or arguments of the wrong shape, or an unknown call.
inline constexpr std::string_view kBadRequest = "BAD_REQUEST";
/// A call not granted to the page, or from a document of another origin.
inline constexpr std::string_view kNotGranted = "NOT_GRANTED";
/// A failure of the system whose errno has no name in our list.
inline constexpr std::string_view kSystem = "SYSTEM";
/// Anything else; the text says what.
inline constexpr std::string_view kFailed = "FAILED";
}  // namespace reason

struct BridgeReply {
    bool ok = false;
    std::string json = "null";  ///< the result, as JSON text, when ok
    std::string error;          ///< a short error text otherwise
    /// When ok and set: the result is this UTF-8 text as a string, handed
    /// over as it is instead of through JSON (a piece of a long file).
    bool isText = false;
    std::string text;
    /// The result holds a secret (a key): zeroed once handed over.
    bool secret = false;
    /// When refused: one of the names in |reason| or an errno name.
    std::string code;
};

using BridgeReplyFn = std::function<void(BridgeReply)>;

inline BridgeReply resolved(std::string json) { return BridgeReply{true, std::move(json), {}, false, {}, false, {}}; }
inline BridgeReply refused(std::string error, std::string_view code = reason::kFailed) {
    return BridgeReply{false, "null", std::move(error), false, {}, false, std::string(code)};
}
/// |text| must be valid UTF-8.
inline BridgeReply resolvedText(std::string text) {
    return BridgeReply{true, "null", {}, true, std::move(text), false, {}};
}

/// The errno name of |err| ("ENOSPC", "EROFS", ...) when it is one of the
/// failures a file call can meet, else reason::kSystem.
std::string_view errnoCode(int err);

/// |error| refused with the code of |err|.
inline BridgeReply systemRefusal(std::string error, int err) { return refused(std::move(error), errnoCode(err)); }

/// The text a refusal crosses to the page as: "<code>\x1f<error>". The page
/// side turns it back into an Error with the text as its message and the
/// code as its |code|.
std::string rejectionText(const BridgeReply& reply);

}  // namespace velune
