// The single-instance lock over the real channel of this system: a Unix socket in the
// user's runtime folder, each test with a runtime folder of its own (TempHome), or on
// Windows the user's named pipe.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/single_instance.h"
#include "platform/services.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#ifndef _WIN32
#include "platform/posix/unix_instance_channel.h"
#include "support/child_process.h"
#include "support/velno_process.h"
#endif

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TempHome;
using testing::wait_until;

// A connection to the running instance that sends `bytes` the way another program
// of this user might, and is kept open as long as the caller keeps it.
std::unique_ptr<InstanceConnection> send_raw(const std::string& bytes) {
    auto connection = platform_services()->instance_channel->connect(5s);
    if (!bytes.empty()) connection->send(bytes);
    return connection;
}

class SingleInstance : public ::testing::Test {
protected:
#ifndef _WIN32
    fs::path socket_path() const { return home_.runtime_dir() / UnixInstanceChannel::SOCKET_NAME; }
#endif
    TempHome home_;
};

TEST_F(SingleInstance, ASecondGuardIsRefusedAndItsNotificationReachesTheFirst) {
    std::atomic<int> shows{0};
    SingleInstanceGuard first;
    ASSERT_TRUE(first.try_acquire([&] { ++shows; }));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_socket(socket_path()));
    EXPECT_EQ(testing::mode_text(socket_path()), "0600") << "only its user may connect";
#endif

    SingleInstanceGuard second;
    EXPECT_FALSE(second.try_acquire([] { ADD_FAILURE() << "the second guard must not listen"; }));
    EXPECT_TRUE(second.notify_existing_instance());
    EXPECT_TRUE(wait_until([&] { return shows == 1; }));

    first.release();
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(socket_path())) << "the socket goes with the lock";
#endif
    SingleInstanceGuard third;
    EXPECT_TRUE(third.try_acquire([] {})) << "the lock is free again after release";
}

TEST_F(SingleInstance, OnlyTheShowWordWithSurroundingWhiteSpaceCounts) {
    std::atomic<int> shows{0};
    SingleInstanceGuard guard;
    ASSERT_TRUE(guard.try_acquire([&] { ++shows; }));
    const std::vector<std::pair<std::string, bool>> cases{
        {"SHOW\n", true}, {"SHOW", true},  {"SHOW\r\n", true}, {"  SHOW \t", true}, {"show\n", false},
        {"SHOWME", false}, {"", false},    {"HIDE\n", false},  {"SHOW SHOW", false},
    };
    int expected = 0;
    for (const auto& [bytes, counts] : cases) {
        send_raw(bytes);
        if (counts) ++expected;
        // Connections are served side by side: wait for this one before the next.
        EXPECT_TRUE(wait_until([&] { return shows == expected; })) << "'" << bytes << "' gave " << shows;
        if (!counts) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(shows, expected) << "'" << bytes << "'";
    }
}

TEST_F(SingleInstance, NotifyingWithNobodyListeningFailsAndIsLogged) {
    LogCapture log;
    SingleInstanceGuard guard;
    EXPECT_FALSE(guard.notify_existing_instance());
    EXPECT_EQ(log.count("[ERROR] velno.single_instance: Failed to notify the already-running instance"), 1);
}

TEST_F(SingleInstance, TheLockIsFreeRightAfterReleaseEvenWhenTheGuardGoesFirst) {
    std::atomic<int> shows{0};
    {
        SingleInstanceGuard first;
        ASSERT_TRUE(first.try_acquire([&] { ++shows; }));
        for (int i = 0; i < 5; ++i) send_raw("SHOW\n");
        ASSERT_TRUE(wait_until([&] { return shows == 5; }));
    }
    SingleInstanceGuard next;
    EXPECT_TRUE(next.try_acquire([] {}));
}

// Twelve programs that connect and say nothing, held open, do not hold up a launch's
// show request. Their time to say something is long here, so a listener that served
// them one after another would not get to the request within the test's wait.
TEST_F(SingleInstance, IdleConnectionsDoNotHoldUpAShowRequest) {
    std::atomic<int> shows{0};
    SingleInstanceGuard guard(120s);
    ASSERT_TRUE(guard.try_acquire([&] { ++shows; }));
    std::vector<std::unique_ptr<InstanceConnection>> idle;
    for (int i = 0; i < 12; ++i) idle.push_back(send_raw(""));

    SingleInstanceGuard second;
    EXPECT_TRUE(second.notify_existing_instance());
    EXPECT_TRUE(wait_until([&] { return shows == 1; }, 30s)) << "the idle connections held up the request";
}

TEST_F(SingleInstance, AConnectionThatSaysNothingIsClosedAfterItsTime) {
    LogCapture log;
    SingleInstanceGuard guard(200ms);
    ASSERT_TRUE(guard.try_acquire([] {}));
    const auto idle = send_raw("");
    std::string got = "unread";
    EXPECT_NO_THROW(got = idle->receive(16, 20s)) << "the instance never closed it";
    EXPECT_EQ(got, "") << "closed without an answer";
    EXPECT_TRUE(wait_until([&] { return log.contains("Error handling single-instance connection"); }));
}

#ifndef _WIN32
using testing::ScopedEnv;

// The user the tests that run as root hand a child process to.
constexpr uid_t OTHER_USER = 65534;

// Each user's runtime folder holds a lock of its own: a second user's copy runs, and
// a launch of each user reaches its own copy only.
TEST_F(SingleInstance, TwoUsersEachRunAnInstanceAndReachOnlyTheirOwn) {
    TempHome other_home;  // now the runtime folder in use
    std::atomic<int> ours{0}, theirs{0};
    SingleInstanceGuard other_user;
    ASSERT_TRUE(other_user.try_acquire([&] { ++theirs; }));
    {
        const ScopedEnv back_home("XDG_RUNTIME_DIR", home_.runtime_dir().string());
        SingleInstanceGuard user;
        EXPECT_TRUE(user.try_acquire([&] { ++ours; })) << "another user's instance does not hold our lock";
        SingleInstanceGuard second_launch;
        EXPECT_TRUE(second_launch.notify_existing_instance());
        EXPECT_TRUE(wait_until([&] { return ours == 1; }));
    }
    SingleInstanceGuard their_second_launch;
    EXPECT_TRUE(their_second_launch.notify_existing_instance());
    EXPECT_TRUE(wait_until([&] { return theirs == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ours, 1);
    EXPECT_EQ(theirs, 1);
}

// A copy killed while it ran leaves its socket file and an unlocked lock file behind;
// no program listens there any more.
TEST_F(SingleInstance, ASocketFileAKilledCopyLeftDoesNotStopTheNextStart) {
    {
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path().c_str());
        ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(left, 1), 0);
        ::close(left);
        testing::write_file(home_.runtime_dir() / UnixInstanceChannel::LOCK_NAME, "");
    }
    ASSERT_TRUE(fs::is_socket(socket_path()));
    LogCapture log;
    std::atomic<int> shows{0};
    SingleInstanceGuard next;
    ASSERT_TRUE(next.try_acquire([&] { ++shows; }));
    EXPECT_EQ(log.count("[INFO] velno.single_instance: Removed the single-instance socket a previous run left behind"),
              1);
    SingleInstanceGuard second;
    EXPECT_FALSE(second.try_acquire([] {}));
    EXPECT_TRUE(second.notify_existing_instance());
    EXPECT_TRUE(wait_until([&] { return shows == 1; }));
}

// Where XDG_RUNTIME_DIR is missing or not the user's alone, the channel lives in a
// folder of the user's own in the temporary folder; where that one is not safe
// either, the program runs without the lock rather than not at all.
TEST_F(SingleInstance, TheChannelFolderFallsBackToAPrivateFolderOfTheUsersOwn) {
    const uid_t me = ::geteuid();
    const fs::path loose = home_.path() / "loose", foreign = home_.path() / "foreign", file = home_.path() / "file";
    fs::create_directory(loose);
    fs::permissions(loose, fs::perms(0755));
    fs::create_directory(foreign);
    fs::permissions(foreign, fs::perms(0700));
    const bool root = me == 0;
    if (root) {
        EXPECT_EQ(::chown(foreign.c_str(), OTHER_USER, OTHER_USER), 0);
    }
    testing::write_file(file, "");

    struct Case {
        std::string name;
        std::optional<std::string> runtime;
        bool runtime_used;
    };
    std::vector<Case> cases{
        {"the runtime folder", home_.runtime_dir().string(), true},
        {"unset", std::nullopt, false},
        {"empty", "", false},
        {"relative", "run", false},
        {"open to others", loose.string(), false},
        {"a file", file.string(), false},
    };
    if (root) cases.push_back({"another user's", foreign.string(), false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path temporary = home_.path() / ("tmp-" + std::to_string(&c - cases.data()));
        fs::create_directory(temporary);
        const ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        const ScopedEnv tmpdir("TMPDIR", temporary.string());
        const fs::path folder = c.runtime_used ? fs::path(*c.runtime) : temporary / ("velno-" + std::to_string(me));

        SingleInstanceGuard guard;
        ASSERT_TRUE(guard.try_acquire([] {}));
        EXPECT_TRUE(fs::is_socket(folder / UnixInstanceChannel::SOCKET_NAME));
        EXPECT_EQ(testing::mode_text(folder), "0700");
        EXPECT_EQ(testing::mode_text(folder / UnixInstanceChannel::SOCKET_NAME), "0600");
        SingleInstanceGuard second;
        EXPECT_FALSE(second.try_acquire([] {}));
        EXPECT_TRUE(second.notify_existing_instance());
    }

    // The fallback folder itself taken by someone else, or left open: no safe place.
    struct Unsafe {
        std::string name;
        mode_t mode;
        bool foreign_owner;
    };
    std::vector<Unsafe> unsafe{{"open to others", 0777, false}};
    if (root) unsafe.push_back({"another user's", 0700, true});
    for (const auto& u : unsafe) {
        SCOPED_TRACE(u.name);
        const fs::path temporary = home_.path() / ("unsafe-" + std::to_string(&u - unsafe.data()));
        const fs::path planted = temporary / ("velno-" + std::to_string(me));
        fs::create_directories(planted);
        ::chmod(planted.c_str(), u.mode);
        if (u.foreign_owner) {
            EXPECT_EQ(::chown(planted.c_str(), OTHER_USER, OTHER_USER), 0);
        }
        const ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        const ScopedEnv tmpdir("TMPDIR", temporary.string());
        LogCapture log;
        SingleInstanceGuard guard;
        EXPECT_TRUE(guard.try_acquire([] {})) << "the program still runs";
        EXPECT_EQ(log.count("[ERROR] velno.single_instance: The single-instance lock cannot be taken ("), 1);
        EXPECT_TRUE(fs::is_empty(planted)) << "nothing was put into a folder that is not safe";
    }
}

// Forks a child that becomes `user` and sends "SHOW" to the socket at `path`; its
// exit status says how far it got: 0 connected, 1 could not connect, 2 could not
// become that user.
int show_as(uid_t user, const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls a forked child of a threaded program may make.
        if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(1);
        // The instance may have closed it already.
        ::send(fd, "SHOW\n", 5, MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SingleInstance, AnotherUsersProgramCannotMakeOurInstanceShowItsWindow) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    LogCapture log;
    std::atomic<int> shows{0};
    SingleInstanceGuard guard;
    ASSERT_TRUE(guard.try_acquire([&] { ++shows; }));

    EXPECT_EQ(show_as(OTHER_USER, socket_path()), 1) << "the private folder keeps the other user out";

    // Even where the folder and the socket were opened to everyone, the instance
    // refuses a request of another user.
    fs::permissions(home_.path(), fs::perms(0755));
    fs::permissions(home_.runtime_dir(), fs::perms(0755));
    fs::permissions(socket_path(), fs::perms(0777));
    EXPECT_EQ(show_as(OTHER_USER, socket_path()), 0) << "the other user reached the socket";
    // Ours, past the open folder (a launch of ours would now look elsewhere).
    EXPECT_EQ(show_as(::geteuid(), socket_path()), 0);
    EXPECT_TRUE(wait_until([&] { return shows >= 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(shows, 1) << "only our own request counted";
    EXPECT_EQ(log.count("[WARNING] velno.single_instance: Refused a single-instance connection from user 65534"), 1);
}

// A copy that another user starts, here the relaunch stand-in, takes its own lock
// while ours is held, even when it was given our runtime folder (as `su` keeps it).
TEST_F(SingleInstance, AnotherUsersCopyTakesALockOfItsOwnWhileOursIsHeld) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    SingleInstanceGuard ours;
    ASSERT_TRUE(ours.try_acquire([] {}));

    // A home and temporary folder that user may write, outside our own home.
    const fs::path theirs = fs::path(::testing::TempDir()) / ("velno-other-user-" + std::to_string(::getpid()));
    fs::remove_all(theirs);
    fs::create_directories(theirs / "tmp");
    const fs::path log = theirs / "probe.log";
    // Not the probe's first copy: it takes the lock and ends, without relaunching.
    testing::write_file(log, "earlier copy\n");
    for (const fs::path& p : {theirs, theirs / "tmp", log}) ASSERT_EQ(::chown(p.c_str(), OTHER_USER, OTHER_USER), 0);

    for (const bool given_our_runtime_folder : {false, true}) {
        SCOPED_TRACE(given_our_runtime_folder ? "given our runtime folder" : "no runtime folder");
        auto options = ChildProcessOptions::capturing();
        options.env = {{"HOME", theirs.string()},
                       {"TMPDIR", (theirs / "tmp").string()},
                       {"PROBE_LOG", log.string()},
                       {"XDG_RUNTIME_DIR", given_our_runtime_folder ? home_.runtime_dir().string() : ""}};
        auto probe = ChildProcess::start(
            "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                        (testing::built_programs_dir() / "relaunch_probe").string()},
            options);
        const auto status = probe->wait_for(30s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << probe->output();
        const auto lines = testing::lines_of(testing::read_file(log));
        ASSERT_EQ(lines.size(), given_our_runtime_folder ? 3u : 2u) << testing::read_file(log);
        EXPECT_NE(lines.back().find(" acquired"), std::string::npos) << lines.back();
    }
    EXPECT_TRUE(fs::is_socket(socket_path())) << "ours is untouched";
    SingleInstanceGuard second;
    EXPECT_FALSE(second.try_acquire([] {}));
    fs::remove_all(theirs);
}

#endif  // !_WIN32

}  // namespace
}  // namespace velno
