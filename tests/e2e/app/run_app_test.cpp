// The built velno program in the test's X session: start-up, second launch, close.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <chrono>
#include <vector>

#include "platform/posix/unix_instance_channel.h"
#include "store/settings_defaults.h"
#include "support/loopback_socket.h"
#include "support/temp_home.h"
#include "support/velno_process.h"
#include "support/x11_windows.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;
using testing::VelnoProcess;
using testing::X11Display;
using testing::wait_until;

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
        x_ = std::make_unique<X11Display>();
    }
    // Waits for this velno's main window to be on screen.
    Window wait_for_main_window(VelnoProcess& velno) {
        Window found = 0;
        const bool shown = wait_until(
            [&] {
                for (Window w : x_->windows_titled("Velno"))
                    if (x_->is_viewable(w) && x_->window_pid(w) == velno.process().pid()) found = w;
                return found != 0 || !velno.process().running();
            },
            30s);
        EXPECT_TRUE(shown && found) << velno.output();
        return found;
    }
    void close_and_expect_exit_zero(VelnoProcess& velno, Window window) {
        x_->request_close(window);
        const auto status = velno.process().wait_for(20s);
        ASSERT_TRUE(status.has_value()) << "closing the window without a tray ends the program";
        EXPECT_EQ(*status, 0) << velno.output();
    }

    TempHome home_;
    std::unique_ptr<X11Display> x_;
};

TEST_F(Startup, TheMainWindowMapsDarkAndClosingItQuitsWithStatusZero) {
    testing::write_config_past_first_run(home_.path());
    const std::string config = testing::read_file(home_.config_dir() / "config.json");
    VelnoProcess velno(home_.path());
    const Window window = wait_for_main_window(velno);
    ASSERT_NE(window, 0u);
    XWindowAttributes attrs;
    XGetWindowAttributes(x_->get(), window, &attrs);
    // An empty area near the bottom-right corner shows the window background.
    EXPECT_TRUE(wait_until([&] { return x_->pixel(window, attrs.width - 10, attrs.height - 10) == 0x121212; }, 5s))
        << std::hex << x_->pixel(window, attrs.width - 10, attrs.height - 10);
    // Start-up writes nothing but its log: the settings file unchanged beside the logs.
    EXPECT_EQ(testing::read_file(home_.config_dir() / "config.json"), config);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(home_.config_dir()))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"config.json", "logs"}));
    close_and_expect_exit_zero(velno, window);
}

TEST_F(Startup, MinimizedWithoutATrayHostStillShowsTheWindowSinceNothingCouldBringItBack) {
    testing::write_config_past_first_run(home_.path());
    VelnoProcess velno(home_.path(), {"--minimized"});
    const Window window = wait_for_main_window(velno);
    ASSERT_NE(window, 0u);
    EXPECT_NE(velno.output().find("[ERROR] velno.tray: Failed to create system tray"), std::string::npos)
        << velno.output();
    // minimize_to_tray is on by default, but without a tray closing quits.
    close_and_expect_exit_zero(velno, window);
}

TEST_F(Startup, ASecondLaunchShowsTheFirstWindowAndEndsWithoutOne) {
    testing::write_config_past_first_run(home_.path());
    VelnoProcess first(home_.path());
    const Window window = wait_for_main_window(first);
    ASSERT_NE(window, 0u);
    x_->iconify(window);
    ASSERT_TRUE(wait_until([&] { return !x_->is_viewable(window); }, 10s));

    VelnoProcess second(home_.path());
    const auto status = second.process().wait_for(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(second.output().find("[INFO] velno.main: Another instance is already running -- focusing it and exiting."),
              std::string::npos)
        << second.output();
    EXPECT_TRUE(wait_until([&] { return x_->is_viewable(window); }, 10s)) << "the first window is shown again";
    EXPECT_TRUE(wait_until([&] { return x_->active_window() == window; }, 10s)) << "and has the focus";
    EXPECT_EQ(x_->windows_titled("Velno").size(), 1u) << "the second launch made no window";
    close_and_expect_exit_zero(first, window);
}

// The lock is the user's own: neither a program on the loopback port an earlier
// lock used nor another user's velno (a home and runtime folder of its own) keeps
// velno from starting.
TEST_F(Startup, AProgramOnTheOldLockPortOrAnotherUsersVelnoDoesNotStopAStart) {
    // Ours, unless another program of this machine holds the port already: taken either way.
    const LoopbackSocket squatter = LoopbackSocket::listen(8095, 5);
    TempHome other_user;
    testing::write_config_past_first_run(other_user.path());
    VelnoProcess theirs(other_user.path());
    const Window their_window = wait_for_main_window(theirs);
    ASSERT_NE(their_window, 0u);

    testing::write_config_past_first_run(home_.path());
    VelnoProcess ours(home_.path());
    const Window window = wait_for_main_window(ours);
    ASSERT_NE(window, 0u) << ours.output();
    EXPECT_EQ(ours.output().find("Another instance is already running"), std::string::npos) << ours.output();
    close_and_expect_exit_zero(ours, window);
    close_and_expect_exit_zero(theirs, their_window);
}

TEST_F(Startup, AVelnoKilledWhileItRanDoesNotStopTheNextStart) {
    testing::write_config_past_first_run(home_.path());
    {
        VelnoProcess killed(home_.path());
        ASSERT_NE(wait_for_main_window(killed), 0u);
        killed.process().kill();
        ASSERT_TRUE(killed.process().wait_for(20s).has_value());
    }
    ASSERT_TRUE(std::filesystem::is_socket(home_.runtime_dir() / UnixInstanceChannel::SOCKET_NAME))
        << "the killed copy left its socket behind";

    VelnoProcess next(home_.path());
    const Window window = wait_for_main_window(next);
    ASSERT_NE(window, 0u);
    EXPECT_NE(next.output().find("Removed the single-instance socket a previous run left behind"), std::string::npos)
        << next.output();
    VelnoProcess second(home_.path());
    const auto status = second.process().wait_for(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(second.output().find("Another instance is already running"), std::string::npos) << second.output();
    close_and_expect_exit_zero(next, window);
}

TEST_F(Startup, TheLegacyFolderIsRenamedBeforeTheSettingsLoad) {
    testing::write_file(home_.path() / ".stavrel" / "config.json",
                        testing::past_first_run({{"log_level", "debug"}}).dump());
    VelnoProcess velno(home_.path());
    const Window window = wait_for_main_window(velno);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(std::filesystem::exists(home_.config_dir() / "config.json"));
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".stavrel"));
    EXPECT_NE(velno.output().find("Migrated config directory"), std::string::npos) << velno.output();
    close_and_expect_exit_zero(velno, window);
}

TEST_F(Startup, AMissingCloudKeyIsReportedOnStandardOutputAndStartUpGoesOn) {
    struct Case {
        std::string config;
        std::map<std::string, std::string> env;
        bool warns;
    };
    const std::vector<Case> cases{
        {R"({"provider": "claude"})", {}, true},
        {R"({"provider": "gemini"})", {}, true},
        {R"({"provider": "openai"})", {{"OPENAI_API_KEY", "sk-from-env"}}, false},
        {R"({"provider": "ollama"})", {}, false},
        {R"({"provider": "local_ultralite"})", {}, false},
    };
    for (const auto& c : cases) {
        TempHome home;
        testing::write_config_past_first_run(home.path(), json::parse(c.config));
        auto env = c.env;
        for (const char* var : {"CLAUDE_API", "OPENAI_API_KEY", "GEMINI_API_KEY", "XAI_API_KEY"}) env.emplace(var, "");
        // Other tests of this session leave keys in its keyring; this one needs none.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/velno-no-bus";
        VelnoProcess velno(home.path(), {}, env);
        const Window window = wait_for_main_window(velno);
        ASSERT_NE(window, 0u) << c.config;
        const std::string provider = json::parse(c.config)["provider"];
        const std::string warning = "WARNING: No API key configured for " + provider + ".\nEnter one in Settings.\n";
        EXPECT_EQ(velno.output().find(warning) != std::string::npos, c.warns) << c.config << "\n" << velno.output();
        close_and_expect_exit_zero(velno, window);
    }
}

// The soft core size limit of a running process, as /proc/<pid>/limits shows it
// ("unlimited" or a number of bytes).
std::string core_limit_of(int pid) {
    std::istringstream limits(testing::read_file("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max core file size")) continue;
        std::istringstream fields(line.substr(std::string("Max core file size").size()));
        std::string soft;
        fields >> soft;
        return soft;
    }
    return "";
}

TEST_F(Startup, ACrashWritesNoCoreUnlessADeveloperAllowsIt) {
    // The limit velno starts with, as a shell that allows core files would give it.
    rlimit ours{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &ours), 0);
    if (ours.rlim_max == 0) GTEST_SKIP() << "this session allows no core files at all";
    const rlimit raised{ours.rlim_max, ours.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &raised), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_CORE, &limit); }
    } restore{ours};
    const std::string given = core_limit_of(::getpid());
    ASSERT_NE(given, "0");

    const struct {
        std::map<std::string, std::string> env;
        std::string limit;
    } cases[] = {{{}, "0"}, {{{"VELNO_ALLOW_CORE_DUMPS", "1"}}, given}};
    testing::write_config_past_first_run(home_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        VelnoProcess velno(home_.path(), {}, c.env);
        const Window window = wait_for_main_window(velno);
        ASSERT_NE(window, 0u);
        EXPECT_EQ(core_limit_of(velno.process().pid()), c.limit);
        close_and_expect_exit_zero(velno, window);
    }
}

TEST_F(Startup, WithoutADisplayItSaysSoOnOneLineAndFails) {
    VelnoProcess velno(home_.path(), {}, {{"DISPLAY", ""}});
    const auto status = velno.process().wait_for(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    const std::string out = velno.output();
    EXPECT_NE(out.find("Velno needs an X11 display"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
}  // namespace velno
