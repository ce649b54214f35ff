/*
 * Runs work through runOnStartupThread and checks its outcomes: work that finishes on another
 * thread with at least the stack asked for, work that throws, and a thread that can't be created,
 * with both failures told by a false return and the error string.
 */
#include "core/startup_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace velune {
namespace {

TEST(StartupThread, RunsTheWorkOnItsOwnThreadWithTheRequestedStack) {
    std::thread::id worker;
    std::size_t stack = 0;
    std::string error;
    ASSERT_TRUE(runOnStartupThread(
        [&] {
            worker = std::this_thread::get_id();
            // Read from inside the work, because pthread_self() names the calling thread.
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        },
        kStartupStackBytes, error))
        << error;
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_GE(stack, kStartupStackBytes);
}

TEST(StartupThread, ReportsWorkThatThrows) {
    std::string error;
    EXPECT_FALSE(runOnStartupThread([] { throw std::runtime_error("sin índice"); },
                                    kStartupStackBytes, error));
    EXPECT_NE(error.find("sin índice"), std::string::npos) << error;
}

TEST(StartupThread, ReportsAThreadThatCannotBeCreated) {
    std::string error;
    bool ran = false;
    // 1 << 62 bytes is 4 EiB, more than can be mapped, so creation fails and ran stays false.
    EXPECT_FALSE(runOnStartupThread([&] { ran = true; }, static_cast<std::size_t>(1) << 62, error));
    EXPECT_FALSE(ran);
    EXPECT_NE(error.find("start-up thread"), std::string::npos) << error;
}

}  // namespace
}  // namespace velune
