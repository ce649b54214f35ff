#pragma once
// The answer to one bridge call: a JSON result or a short error text.

#include <functional>
#include <string>

namespace velune {

struct BridgeReply {
    bool ok = false;
    std::string json = "null";  ///< the result, as JSON text, when ok
    std::string error;          ///< a short error text otherwise
};

using BridgeReplyFn = std::function<void(BridgeReply)>;

inline BridgeReply resolved(std::string json) { return BridgeReply{true, std::move(json), {}}; }
inline BridgeReply refused(std::string error) { return BridgeReply{false, "null", std::move(error)}; }

}  // namespace velune
