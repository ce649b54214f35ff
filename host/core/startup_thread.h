#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velune {

inline constexpr std::size_t kStartupStackBytes = 8u * 1024u * 1024u;

/// Run |work| on a new thread with a stack of |stackBytes| and wait for it
/// to finish. False, with |error| set, when the thread cannot be created or
/// |work| throws; the exception never leaves that thread.
bool runOnStartupThread(const std::function<void()>& work, std::size_t stackBytes,
                        std::string& error);

}  // namespace velune
