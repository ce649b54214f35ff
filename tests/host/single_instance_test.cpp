#include "services/single_instance.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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
    explicit RawCaller(const std::string& name) {
        socket_ = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
        GSocketAddress* address = g_unix_socket_address_new_with_type(name.c_str(), static_cast<gint>(name.size()),
                                                                       G_UNIX_SOCKET_ADDRESS_ABSTRACT);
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
    const auto name = SingleInstance::socketName(dataDir());

    RawCaller silent(name), halfway(name), stranger(name);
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

}  // namespace
}  // namespace velune
