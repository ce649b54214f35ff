#include "services/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "test_support.h"

namespace velune {
namespace {

const std::string& dataDir() {
    static const std::string dir = test::home() + "/data/com.morvanemagazine.velune";
    return dir;
}

// A caller of our own, connected to the first copy's socket, that sends
// what it is told and then nothing more.
class RawCaller {
public:
    explicit RawCaller(const std::string& path) {
        socket_ = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
        GSocketAddress* address = g_unix_socket_address_new(path.c_str());
        connected_ = g_socket_connect(socket_, address, nullptr, nullptr);
        g_object_unref(address);
        g_socket_set_blocking(socket_, FALSE);
    }
    ~RawCaller() { g_object_unref(socket_); }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) { g_socket_send(socket_, bytes.data(), bytes.size(), nullptr, nullptr); }
    // True once the other side has closed the connection.
    bool dropped() {
        char buffer[8];
        GError* error = nullptr;
        const gssize n = g_socket_receive(socket_, buffer, sizeof buffer, nullptr, &error);
        const bool wouldBlock = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        g_clear_error(&error);
        return n == 0 || (n < 0 && !wouldBlock);
    }

private:
    GSocket* socket_ = nullptr;
    bool connected_ = false;
};

// Callers that connect and then stall, or send something else, never hold
// the first copy's main loop, are dropped in time, and a true request still
// gets through meanwhile.
TEST(SingleInstance, ACallerThatStallsNeverHoldsTheWindowAndIsDroppedInTime) {
    int raised = 0;
    SingleInstance::Options options;
    options.handshakeMs = 400;
    auto primary = SingleInstance::claim(dataDir(), [&] { ++raised; }, options);
    ASSERT_EQ(primary->role(), SingleInstance::Role::Primary);
    const auto path = SingleInstance::socketPath(dataDir());

    RawCaller silent(path), halfway(path), stranger(path);
    ASSERT_TRUE(silent.connected() && halfway.connected() && stranger.connected());
    halfway.send("rai");
    stranger.send("hello\n");

    // The loop keeps turning while they hang on.
    int ticks = 0;
    const guint ticker = g_timeout_add(10, [](gpointer p) -> gboolean { ++*static_cast<int*>(p); return G_SOURCE_CONTINUE; },
                                       &ticks);
    test::runLoopFor(200);
    EXPECT_GE(ticks, 8) << "the main loop stood still";

    // A second launch meanwhile is answered at once.
    std::atomic<bool> reached{false}, secondary{false};
    std::thread second([&] {
        SingleInstance::Options quick;
        quick.waitMs = 2000;
        auto other = SingleInstance::claim(dataDir(), [] {}, quick);
        secondary = other->role() == SingleInstance::Role::Secondary;
        reached = other->primaryReached();
    });
    EXPECT_TRUE(test::runLoopUntil([&] { return reached.load(); }, 3000));
    second.join();
    EXPECT_TRUE(secondary);
    EXPECT_EQ(raised, 1);

    const auto t0 = g_get_monotonic_time();
    EXPECT_TRUE(test::runLoopUntil([&] { return silent.dropped() && halfway.dropped() && stranger.dropped(); }, 3000));
    const auto waitedMs = (g_get_monotonic_time() - t0) / 1000;
    EXPECT_LT(waitedMs, 1500) << "dropped only after " << waitedMs << " ms";
    g_source_remove(ticker);
    EXPECT_EQ(raised, 1) << "neither a half request nor a stranger's raises the window";
}

// Only a lock that another copy holds makes this one the second; any other
// failure of the lock is reported with the system's reason.
TEST(SingleInstance, ALockErrorIsReportedNotTakenForASecondCopy) {
    const struct {
        int err;
        bool secondCopy;
    } cases[] = {
        {EWOULDBLOCK, true}, {EAGAIN, true}, {ENOLCK, false}, {EBADF, false}, {EIO, false}, {EINVAL, false},
    };
    for (const auto& c : cases) {
        SingleInstance::Options options;
        options.waitMs = 50;
        options.lock = [err = c.err](int) {
            errno = err;
            return -1;
        };
        if (c.secondCopy) {
            auto instance = SingleInstance::claim(dataDir(), [] {}, options);
            EXPECT_EQ(instance->role(), SingleInstance::Role::Secondary) << std::strerror(c.err);
            EXPECT_FALSE(instance->primaryReached());
        } else {
            try {
                SingleInstance::claim(dataDir(), [] {}, options);
                ADD_FAILURE() << std::strerror(c.err) << " was taken for a second copy";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "cannot lock " + dataDir() + "/instance.lock: " + std::strerror(c.err));
            }
        }
    }
    // The real lock, free again, makes a first copy.
    EXPECT_EQ(SingleInstance::claim(dataDir(), [] {})->role(), SingleInstance::Role::Primary);
}

// Sets an environment variable for one test and puts it back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = g_getenv(name)) old_ = old, had_ = true;
        if (value) g_setenv(name, value, TRUE);
        else g_unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) g_setenv(name_, old_.c_str(), TRUE);
        else g_unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// A fresh folder in /tmp, 0700, removed at the end.
struct TempFolder {
    std::string path;
    TempFolder() {
        char* dir = g_dir_make_tmp("velune-instance-XXXXXX", nullptr);
        path = dir ? dir : "";
        g_free(dir);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

constexpr uid_t kNobody = 65534;

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The socket goes where only this user may enter: the session's runtime
// folder when it is one, else a folder of our own that nobody else made.
TEST(SingleInstance, TheSocketLivesInAFolderOnlyThisUserMayEnter) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    const ScopedEnv tmpdir("TMPDIR", tmp.path.c_str());
    const std::string own = tmp.path + "/com.morvanemagazine.velune-" + std::to_string(getuid());
    const bool root = getuid() == 0;
    enum Where { Runtime, Own, Nowhere };
    const struct {
        const char* name;
        std::function<void(const std::string& runtime)> arrange;  // the runtime folder, made 0700
        const char* runtime;  // XDG_RUNTIME_DIR: "@" the folder, nullptr unset, else as it is
        Where where;
        bool needsRoot;
    } cases[] = {
        {"a private runtime folder", [](const std::string&) {}, "@", Runtime, false},
        {"a runtime folder others may read", [](const std::string& r) { chmod(r.c_str(), 0755); }, "@", Own, false},
        {"a runtime folder its group may write", [](const std::string& r) { chmod(r.c_str(), 0770); }, "@", Own, false},
        {"a runtime folder of another user",
         [](const std::string& r) { ASSERT_EQ(chown(r.c_str(), kNobody, kNobody), 0); }, "@", Own, true},
        {"a runtime folder that is a file",
         [](const std::string& r) { rmdir(r.c_str()); test::writeFile(r, "x"); chmod(r.c_str(), 0600); }, "@", Own, false},
        {"no runtime folder", [](const std::string&) {}, nullptr, Own, false},
        {"a relative runtime folder", [](const std::string&) {}, "run", Own, false},
        {"our folder made private before",
         [&](const std::string&) { ASSERT_EQ(mkdir(own.c_str(), 0700), 0); }, nullptr, Own, false},
        {"our folder open to others",
         [&](const std::string&) { ASSERT_EQ(mkdir(own.c_str(), 0700), 0); chmod(own.c_str(), 0755); }, nullptr, Nowhere,
         false},
        {"our folder's name taken by another user",
         [&](const std::string&) {
             ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
             ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
         },
         nullptr, Nowhere, true},
        {"our folder's name a link to a private folder",
         [&](const std::string& r) { ASSERT_EQ(symlink(r.c_str(), own.c_str()), 0); }, nullptr, Nowhere, false},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root) {
            std::printf("skipped \"%s\": changing a folder's owner needs root\n", c.name);
            continue;
        }
        const std::string runtime = tmp.path + "/run";
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0) << c.name;
        c.arrange(runtime);
        const std::string value = c.runtime && std::string(c.runtime) == "@" ? runtime : c.runtime ? c.runtime : "";
        const ScopedEnv env("XDG_RUNTIME_DIR", c.runtime ? value.c_str() : nullptr);
        const std::string path = SingleInstance::socketPath(dataDir());
        switch (c.where) {
            case Runtime: EXPECT_EQ(parentOf(path), runtime) << c.name; break;
            case Own: {
                EXPECT_EQ(parentOf(path), own) << c.name;
                struct stat st {};
                ASSERT_EQ(lstat(own.c_str(), &st), 0) << c.name;
                EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
                EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
                break;
            }
            case Nowhere: EXPECT_EQ(path, "") << c.name; break;
        }
        std::error_code ec;
        std::filesystem::remove_all(runtime, ec);
        std::filesystem::remove_all(own, ec);
    }
}

// Without a folder for the socket the lock still keeps a second copy out,
// and that copy does not wait for an answer that cannot come.
TEST(SingleInstance, WithoutAPlaceForTheSocketTheLockStillKeepsOneCopy) {
    TempFolder tmp;
    const ScopedEnv tmpdir("TMPDIR", tmp.path.c_str());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const std::string own = tmp.path + "/com.morvanemagazine.velune-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(SingleInstance::socketPath(dataDir()), "");

    auto primary = SingleInstance::claim(dataDir(), [] {});
    EXPECT_EQ(primary->role(), SingleInstance::Role::Primary);
    EXPECT_EQ(test::listDir(own), std::vector<std::string>{});
    SingleInstance::Options options;
    options.waitMs = 5000;
    const auto t0 = g_get_monotonic_time();
    auto second = SingleInstance::claim(dataDir(), [] {}, options);
    EXPECT_EQ(second->role(), SingleInstance::Role::Secondary);
    EXPECT_FALSE(second->primaryReached());
    EXPECT_LT(g_get_monotonic_time() - t0, 1000 * 1000) << "waited for a socket that cannot exist";
}

// Something else at the socket's name that cannot be replaced: the first
// copy says in the log that it cannot listen there, and the lock alone
// still keeps a second copy out.
TEST(SingleInstance, ANameThatCannotBeListenedOnIsLoggedAndTheLockStillKeepsOneCopy) {
    const std::string path = SingleInstance::socketPath(dataDir());
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    const test::CapturedWarnings warnings;
    auto primary = SingleInstance::claim(dataDir(), [] {});
    EXPECT_EQ(primary->role(), SingleInstance::Role::Primary);
    const auto texts = warnings.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("cannot listen on " + path), std::string::npos) << texts[0];
    SingleInstance::Options options;
    options.waitMs = 200;
    auto second = SingleInstance::claim(dataDir(), [] {}, options);
    EXPECT_EQ(second->role(), SingleInstance::Role::Secondary);
    EXPECT_FALSE(second->primaryReached());
    EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) << "what was there is left alone";
}

// A copy that died leaves its socket behind; the next first copy takes the
// name over, and removes it when it ends.
TEST(SingleInstance, ASocketLeftBehindIsReplacedAndTheFirstCopyRemovesItsOwn) {
    const std::string path = SingleInstance::socketPath(dataDir());
    ASSERT_EQ(parentOf(path), test::home() + "/run");
    {
        GSocket* stale = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
        GSocketAddress* address = g_unix_socket_address_new(path.c_str());
        ASSERT_TRUE(g_socket_bind(stale, address, FALSE, nullptr));
        g_object_unref(address);
        g_object_unref(stale);  // closed, never listened: only the name stays
    }
    ASSERT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
    int raised = 0;
    {
        auto primary = SingleInstance::claim(dataDir(), [&] { ++raised; });
        ASSERT_EQ(primary->role(), SingleInstance::Role::Primary);
        std::atomic<bool> reached{false};
        std::thread second([&] { reached = SingleInstance::claim(dataDir(), [] {})->primaryReached(); });
        EXPECT_TRUE(test::runLoopUntil([&] { return reached.load(); }, 5000));
        second.join();
        EXPECT_EQ(raised, 1);
    }
    EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << "the socket outlived its copy";
}

// Another user's process, forked from this one: only system calls after
// the fork, nothing of GLib's. As root the child can become anyone.
bool becomeUser(uid_t uid) {
    return syscall(SYS_setresgid, uid, uid, uid) == 0 && syscall(SYS_setresuid, uid, uid, uid) == 0;
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), std::min(path.size(), sizeof a.sun_path - 1));
    return a;
}

// Runs the main loop until |pid| ends; its exit status, or -1.
int waitForChild(pid_t pid, int timeoutMs = 10000) {
    int status = -1;
    bool ended = false;
    test::runLoopUntil([&] { return ended = ended || waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first copy answers a caller of its own user and drops one of any
// other, even when the folder lets that one reach the socket.
TEST(SingleInstance, TheFirstCopyIgnoresACallerOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "a caller of another user needs root to be made";
    TempFolder runtime;
    const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path.c_str());
    const struct {
        const char* name;
        bool otherUser;
        int exit;  // 0: dropped without an answer, 1: answered
        int raised;
    } cases[] = {
        {"another user", true, 0, 0},
        {"the same user", false, 1, 1},
    };
    for (const auto& c : cases) {
        int raised = 0;
        auto primary = SingleInstance::claim(dataDir(), [&] { ++raised; });
        ASSERT_EQ(primary->role(), SingleInstance::Role::Primary);
        const std::string path = SingleInstance::socketPath(dataDir());
        ASSERT_EQ(parentOf(path), runtime.path);
        // As if the folder let others in.
        ASSERT_EQ(chmod(runtime.path.c_str(), 0711), 0);
        ASSERT_EQ(chmod(path.c_str(), 0777), 0);
        const sockaddr_un address = addressOf(path);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.otherUser && !becomeUser(kNobody)) _exit(10);
            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(11);
            if (write(s, "raise\n", 6) != 6) _exit(12);
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) _exit(13);
            char answer[8];
            _exit(read(s, answer, sizeof answer) > 0 ? 1 : 0);
        }
        EXPECT_EQ(waitForChild(pid), c.exit) << c.name;
        test::runLoopFor(50);
        EXPECT_EQ(raised, c.raised) << c.name;
        ASSERT_EQ(chmod(runtime.path.c_str(), 0700), 0);
    }
}

// A second copy never hands its request to a listener run by another user
// (a socket someone else put there); to its own first copy, it does.
TEST(SingleInstance, ASecondCopyNeverAsksAListenerOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "a listener of another user needs root to be made";
    TempFolder runtime;
    const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path.c_str());
    const struct {
        const char* name;
        bool otherUser;
        bool reached;
    } cases[] = {
        {"another user", true, false},
        {"the same user", false, true},
    };
    for (const auto& c : cases) {
        const std::string path = SingleInstance::socketPath(dataDir());
        ASSERT_EQ(parentOf(path), runtime.path);
        unlink(path.c_str());
        const sockaddr_un address = addressOf(path);
        int ready[2], heard[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(heard, O_CLOEXEC | O_NONBLOCK), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Bound while still root, in the runtime folder; listening as the other user.
            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(11);
            if (c.otherUser && !becomeUser(kNobody)) _exit(10);
            if (listen(s, 8) != 0) _exit(12);
            if (write(ready[1], "r", 1) != 1) _exit(13);
            for (;;) {
                const int conn = accept(s, nullptr, nullptr);
                if (conn < 0) _exit(14);
                char request[16];
                std::size_t got = 0;
                pollfd p{conn, POLLIN, 0};
                while (got < 6 && poll(&p, 1, 2000) > 0) {
                    const ssize_t n = read(conn, request + got, sizeof request - got);
                    if (n <= 0) break;
                    got += static_cast<std::size_t>(n);
                }
                if (got > 0 && write(heard[1], request, got) < 0) _exit(15);
                if (write(heard[1], "|", 1) != 1) _exit(15);
                if (got == 6 && std::memcmp(request, "raise\n", 6) == 0 && write(conn, "ok\n", 3) != 3) _exit(16);
                close(conn);
            }
        }
        close(ready[1]);
        close(heard[1]);
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        ASSERT_TRUE(poll(&p, 1, 5000) == 1 && read(ready[0], &byte, 1) == 1) << c.name << ": the listener never started";

        SingleInstance::Options options;
        options.waitMs = 400;
        options.lock = [](int) {
            errno = EWOULDBLOCK;
            return -1;
        };
        auto second = SingleInstance::claim(dataDir(), [] {}, options);
        EXPECT_EQ(second->role(), SingleInstance::Role::Secondary) << c.name;
        EXPECT_EQ(second->primaryReached(), c.reached) << c.name;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::string heardText;
        char buffer[256];
        for (ssize_t n; (n = read(heard[0], buffer, sizeof buffer)) > 0;) heardText.append(buffer, static_cast<std::size_t>(n));
        close(ready[0]);
        close(heard[0]);
        EXPECT_NE(heardText.find('|'), std::string::npos) << c.name << ": the second copy never connected";
        if (c.otherUser) EXPECT_EQ(heardText.find_first_not_of('|'), std::string::npos) << c.name << " heard " << heardText;
        else EXPECT_EQ(heardText.rfind("raise\n|", 0), 0u) << c.name << " heard " << heardText;
        unlink(path.c_str());
    }
}

}  // namespace
}  // namespace velune
