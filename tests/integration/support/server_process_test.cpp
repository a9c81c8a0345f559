// ServerProcess with programs that never serve: one that cannot start and one that
// ends at once. (Serving ones are tested through the local model server.)

#include "support/server_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/free_port.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using namespace std::chrono_literals;

class ServerProcessLaunch : public ::testing::Test {
protected:
    ServerLaunch launch(std::filesystem::path executable, std::vector<std::string> args) const {
        ServerLaunch l;
        l.executable = std::move(executable);
        l.args = std::move(args);
        l.working_dir = home_.path();
        l.port = testing::free_port();
        l.pid_file = home_.path() / "server.pid";
        return l;
    }

    testing::TempHome home_;
};

TEST_F(ServerProcessLaunch, AProgramThatCannotStartIsAnInstallErrorNamingItAndLeavesNoNote) {
    try {
        ServerProcess::start(launch(home_.path() / "llama-server", {}));
        ADD_FAILURE() << "started";
    } catch (const InstallError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not start llama-server: cannot start ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "server.pid"));
}

TEST_F(ServerProcessLaunch, AServerThatEndsOnItsOwnIsReportedAsExitedWithItsStatus) {
    auto server = ServerProcess::start(launch("/bin/sh", {"-c", "exit 3"}));
    const auto pause = [](std::chrono::milliseconds) { std::this_thread::sleep_for(50ms); };
    EXPECT_EQ(server->wait_until_ready([] { return true; }, 30s, {}, pause), ServerProcess::Readiness::Exited);
    EXPECT_EQ(server->exit_status(), 3);
}

// What a server printed before it ended is what says why: its log keeps it, and the
// end of the log is read back without a line cut in half.
TEST_F(ServerProcessLaunch, WhatAServerPrintedBeforeItEndedIsReadFromItsLog) {
    auto l = launch("/bin/sh", {"-c", "i=0; while [ $i -lt 500 ]; do echo \"loading part $i\"; i=$((i+1)); done; "
                                      "echo 'error: failed to load model' >&2; exit 1"});
    l.log_file = home_.path() / "server.log";
    auto server = ServerProcess::start(l);
    const auto pause = [](std::chrono::milliseconds) { std::this_thread::sleep_for(50ms); };
    ASSERT_EQ(server->wait_until_ready([] { return false; }, 30s, {}, pause), ServerProcess::Readiness::Exited);
    EXPECT_EQ(server->last_words(3), "loading part 498\nloading part 499\nerror: failed to load model");
    EXPECT_EQ(server->exited_during_start(), "sh exited unexpectedly during startup (exit code 1)");

    // The next start begins a new log.
    l.args = {"-c", "echo second start; exit 2"};
    server = ServerProcess::start(l);
    ASSERT_EQ(server->wait_until_ready([] { return false; }, 30s, {}, pause), ServerProcess::Readiness::Exited);
    EXPECT_EQ(server->last_words(), "second start");
}

}  // namespace
}  // namespace velno
