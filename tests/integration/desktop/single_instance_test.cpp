#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop/single_instance.h"
#include "support/free_port.h"
#include "support/wait_until.h"
#include "support/log_capture.h"
#include "support/loopback_socket.h"

namespace velno {
namespace {

using namespace std::chrono_literals;

using testing::free_port;

// Sends raw bytes to the port the way another program might.
void send_raw(int port, const std::string& bytes) {
    LoopbackSocket connection = LoopbackSocket::connect(port, 5s);
    if (!bytes.empty()) connection.send(bytes);
}

using testing::wait_until;

TEST(SingleInstance, TheGuardListensOnTheFixedLoopbackPort) {
    EXPECT_STREQ(SingleInstanceGuard::LOCK_HOST, "127.0.0.1");
    EXPECT_EQ(SingleInstanceGuard::LOCK_PORT, 8095);
    EXPECT_STREQ(SingleInstanceGuard::SHOW_COMMAND, "SHOW\n");
}

TEST(SingleInstance, ASecondGuardIsRefusedAndItsNotificationReachesTheFirst) {
    const int port = free_port();
    std::atomic<int> shows{0};
    SingleInstanceGuard first(port);
    ASSERT_TRUE(first.try_acquire([&] { ++shows; }));

    SingleInstanceGuard second(port);
    EXPECT_FALSE(second.try_acquire([] { FAIL() << "the second guard must not listen"; }));
    EXPECT_TRUE(second.notify_existing_instance());
    EXPECT_TRUE(wait_until([&] { return shows == 1; }));

    first.release();
    SingleInstanceGuard third(port);
    EXPECT_TRUE(third.try_acquire([] {})) << "the port is free again after release";
}

TEST(SingleInstance, OnlyTheShowWordWithSurroundingWhiteSpaceCounts) {
    const int port = free_port();
    std::atomic<int> shows{0};
    SingleInstanceGuard guard(port);
    ASSERT_TRUE(guard.try_acquire([&] { ++shows; }));
    const std::vector<std::pair<std::string, bool>> cases{
        {"SHOW\n", true}, {"SHOW", true},  {"SHOW\r\n", true}, {"  SHOW \t", true}, {"show\n", false},
        {"SHOWME", false}, {"", false},    {"HIDE\n", false},  {"SHOW SHOW", false},
    };
    int expected = 0;
    for (const auto& [bytes, counts] : cases) {
        send_raw(port, bytes);
        if (counts) ++expected;
        // A later accepted request proves the previous connection was handled.
        send_raw(port, "SHOW\n");
        ++expected;
        EXPECT_TRUE(wait_until([&] { return shows == expected; })) << "'" << bytes << "' gave " << shows;
    }
}

TEST(SingleInstance, NotifyingWithNobodyListeningFailsAndIsLogged) {
    const int port = free_port();
    testing::LogCapture log;
    SingleInstanceGuard guard(port);
    EXPECT_FALSE(guard.notify_existing_instance());
    EXPECT_EQ(log.count("[ERROR] velno.single_instance: Failed to notify the already-running instance"), 1);
}

TEST(SingleInstance, ReleaseEndsTheListenerEvenWhenTheGuardGoesAway) {
    const int port = free_port();
    {
        SingleInstanceGuard guard(port);
        ASSERT_TRUE(guard.try_acquire([] {}));
    }
    SingleInstanceGuard again(port);
    EXPECT_TRUE(again.try_acquire([] {}));
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

TEST(SingleInstance, ThePortIsFreeRightAfterReleaseEvenAfterServedRequests) {
    const int port = free_port();
    std::atomic<int> shows{0};
    {
        SingleInstanceGuard first(port);
        ASSERT_TRUE(first.try_acquire([&] { ++shows; }));
        for (int i = 0; i < 5; ++i) send_raw(port, "SHOW\n");
        ASSERT_TRUE(wait_until([&] { return shows == 5; }));
        first.release();
    }
    // Served connections linger in TIME_WAIT; a new launch must still get the lock.
    SingleInstanceGuard next(port);
    EXPECT_TRUE(next.try_acquire([] {}));
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// Any local program may connect; one that then says nothing must not hold up the
// show requests of later launches.
TEST(SingleInstance, AClientThatConnectsAndSaysNothingDoesNotHoldUpLaterRequests) {
    const int port = free_port();
    std::atomic<int> shows{0};
    SingleInstanceGuard guard(port);
    ASSERT_TRUE(guard.try_acquire([&] { ++shows; }));

    const LoopbackSocket silent = LoopbackSocket::connect(port, 5s);

    SingleInstanceGuard second(port);
    EXPECT_TRUE(second.notify_existing_instance());
    EXPECT_TRUE(wait_until([&] { return shows == 1; }, 10s)) << "the silent connection still holds the listener";
}

}  // namespace
}  // namespace velno
