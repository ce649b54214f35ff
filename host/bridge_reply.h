#pragma once
// The answer to one bridge call: a JSON result or a short error text.

#include <functional>
#include <string>

namespace velune {

struct BridgeReply {
    bool ok = false;
    std::string json = "null";  ///< the result, as JSON text, when ok
    std::string error;          ///< a short error text otherwise
    /// When ok and set: the result is this UTF-8 text as a string, handed
    /// over as it is instead of through JSON (a piece of a long file).
    bool isText = false;
    std::string text;
};

using BridgeReplyFn = std::function<void(BridgeReply)>;

inline BridgeReply resolved(std::string json) { return BridgeReply{true, std::move(json), {}, false, {}}; }
inline BridgeReply refused(std::string error) { return BridgeReply{false, "null", std::move(error), false, {}}; }
/// |text| must be valid UTF-8.
inline BridgeReply resolvedText(std::string text) { return BridgeReply{true, "null", {}, true, std::move(text)}; }

}  // namespace velune
