#pragma once
// The bridge's operations, listed once (kOperations in core/bridge.cpp).
// The dispatcher and the main window's grant are made from that list; the
// page's client (ui/bridge/client.js) and docs/bridge.md are written by
// hand and checked against it by tests/host/bridge_table_test.cpp.

#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velune {

struct NativeServices;
class BridgeResponder;

/// Answers one call whose arguments have passed the grant and the message's
/// shape: now, or later through the responder.
using BridgeHandler = void (*)(std::string_view op, nlohmann::json& args, NativeServices& services,
                               BridgeResponder& out);

struct BridgeOperation {
    /// On the wire: "namespace.operation", or "namespace.method.step" for
    /// one step of a method that works in pieces.
    std::string_view name;
    /// The page's method that makes the call, "namespace.method": the same
    /// as |name| unless the call is one step of it ("fs.readTextFile" reads
    /// through "fs.readTextFile.begin", ".next" and ".abort").
    std::string_view method;
    /// The call's last argument comes beside its JSON message, as it is (a
    /// piece of a long text), instead of inside it.
    bool textBeside;
    /// Granted to the main window.
    bool mainWindow;
    BridgeHandler handle;
};

/// Every operation the host answers, in a fixed order.
std::span<const BridgeOperation> bridgeOperations();

/// The operation called |name|, or nullptr.
const BridgeOperation* findBridgeOperation(std::string_view name);

}  // namespace velune
