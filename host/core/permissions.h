#pragma once
// Which bridge operations the page may call, and on which addresses. Plain
// data and pure functions: decided before anything touches the system.

#include <string>
#include <string_view>
#include <vector>

namespace velune {

struct PermissionSet {
    std::string windowLabel;            ///< the one window the grant is for
    std::string origin;                 ///< documents that may call, e.g. "velune://localhost/"
    std::vector<std::string> commands;  ///< granted operations, "namespace.operation"

    /// The grant of the window "main": the operations core/bridge.cpp
    /// lists as granted to it.
    static PermissionSet forMainWindow();

    bool allowsCommand(std::string_view command) const;

    /// True when |documentUri| is a document of the granted origin.
    bool allowsDocument(std::string_view documentUri) const;
};

/// The address scope of the opener: http, https, mailto and tel, nothing
/// else, and no control characters anywhere in the address.
bool isOpenableAddress(std::string_view address);

}  // namespace velune
