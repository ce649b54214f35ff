#pragma once
// Holds what is written by hand about the bridge to the one list of its
// operations (core/bridge_operations.h): the page's client, docs/bridge.md
// and a grant. Each function answers one line per disagreement, none when
// they agree.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge_operations.h"

namespace velune::test {

/// The client script: it calls every operation of |table| and no other,
/// written out as call('name', [args]) with a third argument exactly where
/// the text comes beside the message; window.__VELUNE__ is a frozen object
/// of the table's namespaces, each a frozen object of its methods.
std::vector<std::string> clientDisagreements(std::span<const BridgeOperation> table, std::string_view script);

/// The document: a section "## `namespace`" for each namespace, in which
/// each method has a heading "### `method(" or a row "| `method(", and each
/// step of a method in pieces is named "`namespace.method.step(". Nothing is
/// documented that the table does not hold.
std::vector<std::string> docsDisagreements(std::span<const BridgeOperation> table, std::string_view markdown);

/// |granted| holds exactly the operations the table grants the main window.
std::vector<std::string> grantDisagreements(std::span<const BridgeOperation> table,
                                            const std::vector<std::string>& granted);

}  // namespace velune::test
