#include "bridge.h"

#include <nlohmann/json.hpp>

namespace velune {
namespace {

using nlohmann::json;

BridgeReply openUrl(const json& args, NativeServices& services) {
    if (args.size() != 1 || !args[0].is_string()) return refused("openUrl: expected one address");
    const auto address = args[0].get<std::string>();
    if (!isOpenableAddress(address)) return refused("openUrl: address not allowed: " + address);
    if (!services.openUrl) return refused("openUrl: no opener");
    services.openUrl(address);
    return BridgeReply{true, "null", {}};
}

}  // namespace

void handleBridgeMessage(std::string_view message, std::string_view documentUri,
                         const PermissionSet& permissions, NativeServices& services,
                         const BridgeReplyFn& reply) {
    BridgeReply result;
    try {
        const json msg = json::parse(message);
        const bool wellFormed = msg.is_object() && msg.contains("op") && msg["op"].is_string();
        const auto op = wellFormed ? msg["op"].get<std::string>() : std::string();
        const json args = wellFormed && msg.contains("args") ? msg["args"] : json::array();
        if (!wellFormed)
            result = refused("malformed bridge message");
        else if (!permissions.allowsDocument(documentUri))
            result = refused(op + ": not allowed from " + std::string(documentUri));
        else if (!permissions.allowsCommand(op))
            result = refused(op + ": not allowed");
        else if (!args.is_array())
            result = refused(op + ": arguments must be a list");
        else if (op == "opener.openUrl")
            result = openUrl(args, services);
        else
            result = refused(op + ": unknown operation");
    } catch (const std::exception& e) {
        result = refused(std::string("bridge error: ") + e.what());
    }
    reply(std::move(result));
}

}  // namespace velune
