#pragma once
// The host side of the page's bridge object: one JSON message per call,
// checked against the permission set, answered exactly once.

#include <functional>
#include <string>
#include <string_view>

#include "bridge_reply.h"
#include "permissions.h"

namespace velune {

/// The native operations the bridge can reach. The window supplies the real
/// ones; tests supply their own.
struct NativeServices {
    /// Hand an address to the system's default handler; does not wait.
    std::function<void(const std::string& address)> openUrl;
};

/// Handle one message of the form {"op": "namespace.operation", "args": [...]}
/// sent by the document at |documentUri|. |reply| is called exactly once,
/// possibly later, never with an exception in flight.
void handleBridgeMessage(std::string_view message, std::string_view documentUri,
                         const PermissionSet& permissions, NativeServices& services,
                         const BridgeReplyFn& reply);

}  // namespace velune
