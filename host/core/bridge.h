#pragma once
// The host side of the page's bridge object: one JSON message per call,
// checked against the permission set, answered exactly once.

#include <cstddef>
#include <string_view>

#include "base/bridge_reply.h"
#include "core/native_services.h"
#include "core/permissions.h"

namespace velune {

/// Backups of very large diaries are about 130 MB of text; nothing the page
/// sends is larger than this.
inline constexpr std::size_t kMaxBridgeMessageBytes = 256u << 20;
/// The deepest message the page builds is six levels (dialog.save's
/// filters); a parser that recurses must never see thousands.
inline constexpr std::size_t kMaxBridgeNesting = 32;

/// Handle one message of the form {"op": "namespace.operation", "args": [...]}
/// sent by the document at |documentUri|. |reply| is called exactly once,
/// possibly later on the caller's main context, never with an exception in
/// flight.
void handleBridgeMessage(std::string_view message, std::string_view documentUri,
                         const PermissionSet& permissions, NativeServices& services,
                         const BridgeReplyFn& reply);

/// The same for a message that carries a long text beside it, taken as its
/// last argument without being escaped or parsed: only a piece of a file
/// being written ("fs.writeTextFile.append" with the write's number) comes so.
void handleBridgeMessageWithText(std::string_view message, std::string_view text, std::string_view documentUri,
                                 const PermissionSet& permissions, NativeServices& services,
                                 const BridgeReplyFn& reply);

}  // namespace velune
