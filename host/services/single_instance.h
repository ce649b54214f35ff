#pragma once
// One running copy per data folder: the first process holds a lock in the
// folder and listens on a local socket named after it, in a folder only its
// user may enter; a second one asks the first to show its window and steps
// aside. Each side checks that the other runs as the same user. Needs a GLib
// main loop in the first process; no GTK. The first process never waits on
// a caller: each request is read without blocking, and one that does not
// arrive in time is dropped.

#include <functional>
#include <memory>
#include <string>

namespace velune {

class SingleInstance {
public:
    enum class Role { Primary, Secondary };

    struct Options {
        /// How long a second copy keeps asking a first that is still starting.
        int waitMs = 3000;
        /// How long the first copy waits for a caller's request.
        int handshakeMs = 2000;
        /// Takes the lock on the open file |fd| without waiting: 0, or -1
        /// with errno set (flock by default; tests stand in for it).
        std::function<int(int fd)> lock;
    };

    /// Claims |dataDir| for this process. As the primary, |onRaise| runs on
    /// the thread-default main context each time a later launch asks for the
    /// window. As the secondary, the primary has been asked to raise its
    /// window (or could not be reached within Options::waitMs; a listener
    /// of another user is never asked, and counts as not reached). Throws
    /// std::runtime_error, with the system's reason, when the folder cannot
    /// be used or the lock fails for any reason but another copy holding it.
    static std::unique_ptr<SingleInstance> claim(const std::string& dataDir, std::function<void()> onRaise,
                                                 Options options);
    static std::unique_ptr<SingleInstance> claim(const std::string& dataDir, std::function<void()> onRaise) {
        return claim(dataDir, std::move(onRaise), Options{});
    }

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    /// For a secondary: whether the primary answered the request.
    bool primaryReached() const { return reached_; }

    /// Where the socket for |dataDir| lives: in $XDG_RUNTIME_DIR when that
    /// is an absolute path to a folder of this user that nobody else may
    /// enter; else in "com.morvanemagazine.velune-<uid>" in $TMPDIR (or
    /// /tmp), made 0700 and checked to be a folder (not a link) of this
    /// user that nobody else may enter. Empty when neither will do: the
    /// lock still keeps a second copy out, but it cannot ask for the window.
    static std::string socketPath(const std::string& dataDir);

    struct Listener;

private:
    SingleInstance() = default;
    Role role_ = Role::Primary;
    bool reached_ = false;
    int lockFd_ = -1;
    std::string socketPath_;  // the socket this primary made, removed when it ends
    std::unique_ptr<Listener> listener_;
};

}  // namespace velune
