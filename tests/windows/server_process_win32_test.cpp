// ServerProcess on Windows with a real server: velno_child_helper.exe listening on a
// loopback port stands in for llama-server.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/loopback_socket.h"
#include "support/server_process.h"
#include "support/temp_home.h"
#include "support/unicode_text.h"
#include "support/wait_until.h"
#include "windows/programs_beside.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempHome;
using testing::wait_until;

constexpr auto HANG = 30s;
constexpr int TERMINATED = 128 + 15;

fs::path helper_path() { return testing::program_beside("velno_child_helper.exe"); }

void pause_for(std::chrono::milliseconds time) { std::this_thread::sleep_for(std::min(time, 200ms)); }

class ServerProcessWindows : public ::testing::Test {
protected:
    ServerLaunch launch(const std::vector<std::string>& args) const {
        ServerLaunch l;
        l.executable = helper_path();
        l.args = args;
        l.working_dir = home_.path();
        l.port = port_;
        l.pid_file = home_.path() / "server.pid";
        return l;
    }
    std::vector<std::string> listening() const { return {"listen=" + std::to_string(port_)}; }

    TempHome home_;
    int port_ = testing::free_port();
};

TEST_F(ServerProcessWindows, AnswersOnItsPortIsNotedWhileItRunsAndStopLeavesThePortFree) {
    auto server = ServerProcess::start(launch(listening()));
    EXPECT_EQ(server->wait_until_ready([] { return true; }, HANG, {}, pause_for), ServerProcess::Readiness::Ready);
    EXPECT_TRUE(port_accepts(port_, 5s));
    EXPECT_EQ(read_file(home_.path() / "server.pid"),
              std::to_string(server->pid()) + " " + std::to_string(this_process_id()) + "\n");
    EXPECT_EQ(server->exit_status(), std::nullopt);

    server->stop(5s);
    EXPECT_EQ(server->exit_status(), TERMINATED);
    EXPECT_TRUE(process_gone(server->pid()));
    EXPECT_FALSE(port_accepts(port_, 1s));
    EXPECT_FALSE(fs::exists(home_.path() / "server.pid")) << "the note goes with the server";
}

TEST_F(ServerProcessWindows, AServerThatEndsOnItsOwnIsReportedAsExitedWithItsStatus) {
    auto server = ServerProcess::start(launch({"exit=3"}));
    EXPECT_EQ(server->wait_until_ready([] { return true; }, HANG, {}, pause_for), ServerProcess::Readiness::Exited);
    EXPECT_EQ(server->exit_status(), 3);
}

TEST_F(ServerProcessWindows, AProgramThatCannotStartIsAnInstallErrorNamingIt) {
    auto missing = launch(listening());
    missing.executable = home_.path() / "llama-server.exe";
    try {
        ServerProcess::start(missing);
        ADD_FAILURE() << "started";
    } catch (const InstallError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not start llama-server.exe: cannot start ", 0), 0u) << e.what();
    }
}

TEST_F(ServerProcessWindows, AnotherProgramOnThePortIsAClearErrorAndNothingIsEnded) {
    auto other = ChildProcess::start(utf8_path(helper_path()), listening());
    ASSERT_TRUE(wait_until([&] { return port_accepts(port_, 1s); }, HANG));
    try {
        ServerProcess::start(launch(listening()));
        ADD_FAILURE() << "started";
    } catch (const InstallError& e) {
        EXPECT_EQ(std::string(e.what()), "Port " + std::to_string(port_) + " is in use by another program");
    }
    EXPECT_TRUE(other->running());
}

TEST_F(ServerProcessWindows, AServerAnEndedRunLeftBehindIsStoppedAndReplaced) {
    // The run that started it has ended: its id names no process any more.
    auto ended_owner = ChildProcess::start(utf8_path(helper_path()), {"exit=0"});
    ASSERT_EQ(ended_owner->wait_for(HANG), 0);
    auto left_behind = ChildProcess::start(utf8_path(helper_path()), listening());
    ASSERT_TRUE(wait_until([&] { return port_accepts(port_, 1s); }, HANG));
    testing::write_file(home_.path() / "server.pid",
                        std::to_string(left_behind->pid()) + " " + std::to_string(ended_owner->pid()) + "\n");

    auto server = ServerProcess::start(launch(listening()));
    EXPECT_FALSE(left_behind->running());
    EXPECT_EQ(server->wait_until_ready([] { return true; }, HANG, {}, pause_for), ServerProcess::Readiness::Ready);
    EXPECT_NE(server->pid(), left_behind->pid());
    server->stop(5s);
}

}  // namespace
}  // namespace velno
