#pragma once
// One running copy per data folder: the first process holds a lock in the
// folder and listens on a local socket named after it; a second one asks the
// first to show its window and steps aside. Needs a GLib main loop in the
// first process; no GTK.

#include <functional>
#include <memory>
#include <string>

namespace velune {

class SingleInstance {
public:
    enum class Role { Primary, Secondary };

    /// Claims |dataDir| for this process. As the primary, |onRaise| runs on
    /// the thread-default main context each time a later launch asks for the
    /// window. As the secondary, the primary has been asked to raise its
    /// window (or could not be reached within |waitMs|). Throws
    /// std::runtime_error when the folder cannot be used at all.
    static std::unique_ptr<SingleInstance> claim(const std::string& dataDir, std::function<void()> onRaise,
                                                 int waitMs = 3000);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    /// For a secondary: whether the primary answered the request.
    bool primaryReached() const { return reached_; }

    /// The socket's abstract name for |dataDir| (exposed for tests).
    static std::string socketName(const std::string& dataDir);

    struct Listener;

private:
    SingleInstance() = default;
    Role role_ = Role::Primary;
    bool reached_ = false;
    int lockFd_ = -1;
    std::unique_ptr<Listener> listener_;
};

}  // namespace velune
