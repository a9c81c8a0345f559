// Relaunching through the simulated launcher on each system, the arguments read from
// /proc, and the single-instance lock of a relaunched copy.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/services.h"
#include "desktop/relaunch.h"
#include "desktop/single_instance.h"
#include "platform/linux/process_launcher_linux.h"
#include "platform/simulated/simulated_process_launcher.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Start = SimulatedProcessLauncher::Start;
using testing::LogCapture;
using testing::TempHome;

class Relaunch : public ::testing::Test {
protected:
    void TearDown() override { set_os_override(std::nullopt); }
    TempHome home_;
    std::shared_ptr<SimulatedProcessLauncher> launcher_ = std::make_shared<SimulatedProcessLauncher>();
    PlatformOverride services_{{.launcher = launcher_}};
};

TEST_F(Relaunch, LinuxAndWindowsStartTheOwnExecutableWithThisProcesssArguments) {
    const struct {
        Os os;
        const char* executable;
        std::vector<std::string> arguments;
    } cases[] = {
        {Os::Linux, "/opt/velno/bin/velno", {"--minimized"}},
        {Os::Linux, "/home/u/My Apps/velno", {}},
        {Os::Windows, "C:\\Program Files\\Velno\\Velno.exe", {"--minimized", "--lang=fr", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        set_os_override(c.os);
        launcher_->starts.clear();
        launcher_->executable = c.executable;
        launcher_->own_arguments = c.arguments;
        ASSERT_TRUE(relaunch_app());
        EXPECT_EQ(launcher_->starts, (std::vector<Start>{{c.executable, c.arguments}}));
        EXPECT_TRUE(fs::exists(relaunch_marker_file())) << "the new copy is told it was relaunched";
        fs::remove(relaunch_marker_file());
    }
}

TEST_F(Relaunch, TheNewCopyGetsBackTheApiKeysOurEnvironmentGaveUs) {
    // No other program gets them (support/child_environment.h); the copy is this one.
    testing::ScopedEnv claude("CLAUDE_API", "sk-ant-relaunch"), openai("OPENAI_API_KEY", std::nullopt),
        gemini("GEMINI_API_KEY", std::nullopt), grok("XAI_API_KEY", "xai-relaunch");
    set_os_override(Os::Linux);
    launcher_->executable = "/opt/velno/bin/velno";
    ASSERT_TRUE(relaunch_app());
    ASSERT_EQ(launcher_->starts.size(), 1u);
    const std::map<std::string, std::string> keys{{"CLAUDE_API", "sk-ant-relaunch"}, {"XAI_API_KEY", "xai-relaunch"}};
    EXPECT_EQ(launcher_->starts[0].env, keys);
}

TEST_F(Relaunch, AProgramThatCannotBeStartedGivesFalseAndLeavesNoMarker) {
    for (Os os : {Os::Linux, Os::Windows, Os::MacOS}) {
        set_os_override(os);
        launcher_->executable = "/Applications/Velno.app/Contents/MacOS/Velno";
        launcher_->start_failure = "exec failed";
        LogCapture log;
        EXPECT_FALSE(relaunch_app());
        EXPECT_EQ(launcher_->starts.size(), 1u);
        launcher_->starts.clear();
        EXPECT_FALSE(fs::exists(relaunch_marker_file()));
        EXPECT_EQ(log.count("[ERROR] velno.platform: Failed to relaunch the application"), 1);
    }
    set_os_override(Os::Linux);
    launcher_->start_failure.reset();
    launcher_->executable_failure = "no /proc";
    EXPECT_FALSE(relaunch_app());
    EXPECT_TRUE(launcher_->starts.empty());
}

TEST_F(Relaunch, MacOSOpensTheBundleThreeLevelsUpOnlyWhenItIsAnApp) {
    set_os_override(Os::MacOS);
    const struct {
        const char* executable;
        const char* bundle;  // null: not a bundle, nothing is started
    } cases[] = {
        {"/Applications/Velno.app/Contents/MacOS/Velno", "/Applications/Velno.app"},
        {"/Users/me/Apps/Velno Beta.app/Contents/MacOS/velno", "/Users/me/Apps/Velno Beta.app"},
        {"/usr/local/bin/velno", nullptr},
        {"/Applications/Velno.app/Contents/velno", nullptr},
        {"/Applications/Velno.application/Contents/MacOS/Velno", nullptr},
        {"/velno", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        launcher_->starts.clear();
        launcher_->executable = c.executable;
        EXPECT_EQ(relaunch(), c.bundle != nullptr);
        EXPECT_EQ(relaunch_app(), c.bundle != nullptr) << "relaunch_app on macOS is relaunch";
        if (c.bundle) {
            const Start open{"open", {"-n", c.bundle}};
            EXPECT_EQ(launcher_->starts, (std::vector<Start>{open, open}));
            EXPECT_TRUE(fs::remove(relaunch_marker_file()));
        } else {
            EXPECT_TRUE(launcher_->starts.empty());
            EXPECT_FALSE(fs::exists(relaunch_marker_file()));
        }
    }
}

TEST(ProcCmdline, ArgumentsAreTheNulSeparatedFieldsAfterTheProgramName) {
    using namespace std::string_literals;
    const struct {
        std::string cmdline;
        std::vector<std::string> arguments;
    } cases[] = {
        {"/usr/bin/velno\0"s, {}},
        {"velno\0--minimized\0"s, {"--minimized"}},
        {"velno\0--a\0\0b c\0"s, {"--a", "", "b c"}},
        {"velno\0--no-final-nul"s, {"--no-final-nul"}},
        {""s, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(arguments_from_cmdline(c.cmdline), c.arguments);

    LinuxProcessLauncher real;
    EXPECT_EQ(real.executable_path(), fs::read_symlink("/proc/self/exe"));
    EXPECT_TRUE(real.executable_path().is_absolute());
}

void leave_marker(std::chrono::seconds age = 0s) {
    testing::write_file(relaunch_marker_file(), "relaunch\n");
    fs::last_write_time(relaunch_marker_file(), fs::file_time_type::clock::now() - age);
}

TEST_F(Relaunch, ARelaunchedCopyWaitsForTheQuittingInstanceToReleaseTheLock) {
    SingleInstanceGuard quitting;
    ASSERT_TRUE(quitting.try_acquire([] {}));
    leave_marker();

    std::thread quit_later([&] {
        std::this_thread::sleep_for(700ms);
        quitting.release();
    });
    SingleInstanceGuard copy;
    const bool acquired = acquire_single_instance(copy, [] {});
    quit_later.join();
    EXPECT_TRUE(acquired);
    EXPECT_FALSE(fs::exists(relaunch_marker_file())) << "the marker serves one start";
    copy.release();
}

TEST_F(Relaunch, AnOrdinaryOrStaleLaunchTakesAHeldLockForARunningInstanceAtOnce) {
    SingleInstanceGuard running;
    ASSERT_TRUE(running.try_acquire([] {}));

    for (const bool stale_marker : {false, true}) {
        SCOPED_TRACE(stale_marker ? "stale marker" : "no marker");
        if (stale_marker) leave_marker(RELAUNCH_MARKER_MAX_AGE + 60s);
        SingleInstanceGuard second;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(acquire_single_instance(second, [] {}));
        EXPECT_LT(std::chrono::steady_clock::now() - started, RELAUNCH_LOCK_WAIT / 2) << "no waiting";
        EXPECT_FALSE(fs::exists(relaunch_marker_file()));
    }

    // Nothing holds the lock: an ordinary launch simply takes it.
    running.release();
    SingleInstanceGuard first;
    EXPECT_TRUE(acquire_single_instance(first, [] {}));
    first.release();
}

TEST_F(Relaunch, ARelaunchedCopyGivesUpWhenTheLockIsNeverReleased) {
    SingleInstanceGuard running;
    ASSERT_TRUE(running.try_acquire([] {}));
    leave_marker();
    SingleInstanceGuard copy;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(acquire_single_instance(copy, [] {}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, RELAUNCH_LOCK_WAIT / 2) << "it did retry";
    running.release();
}

}  // namespace
}  // namespace velno
