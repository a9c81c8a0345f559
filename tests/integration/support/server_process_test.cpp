// ServerProcess with programs that never serve (one that cannot start, one that ends
// at once), and with the whisper-server stand-in, which binds its port with the
// SO_REUSEPORT that lets another program listen beside it: whether what answers on
// the port is still the server. (Serving is tested further through the local model
// server and the speech server.)

#include "support/server_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <csignal>

#include "support/fake_speech_hosts.h"
#include "support/free_port.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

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

// A request is worth sending only while the server itself is what answers on its
// port: not once it has ended, not to a program that took the port afterwards, and
// not while another program listens beside it and may be handed the connection.
TEST_F(ServerProcessLaunch, ItHoldsItsPortOnlyWhileItAloneListensThere) {
    enum class Other { None, TookThePort, Beside, OnAnotherAddress };
    const struct {
        const char* what;
        bool killed;
        Other other;
        bool holds;
        ServerProcess::Readiness readiness;
    } cases[] = {
        {"it serves alone", false, Other::None, true, ServerProcess::Readiness::Ready},
        {"it was killed", true, Other::None, false, ServerProcess::Readiness::Exited},
        {"it was killed and another program took its port", true, Other::TookThePort, false,
         ServerProcess::Readiness::Exited},
        {"another program listens beside it", false, Other::Beside, false, ServerProcess::Readiness::PortTaken},
        {"another program has the port on 127.0.0.2 only", false, Other::OnAnotherAddress, true,
         ServerProcess::Readiness::Ready},
    };
    testing::write_file(home_.path() / "model.bin", "model");
    const auto pause = [](std::chrono::milliseconds) { std::this_thread::sleep_for(50ms); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto l = launch(testing::fake_whisper_server_program(), {"-m", (home_.path() / "model.bin").string()});
        l.args.insert(l.args.end(), {"--host", "127.0.0.1", "--port", std::to_string(l.port)});
        auto server = ServerProcess::start(l);
        ASSERT_TRUE(testing::wait_until([&] { return testing::port_listening(l.port); }, 20s));
        ASSERT_TRUE(server->holds_its_port()) << "once it listens";

        if (c.killed) {
            ::kill(server->pid(), SIGKILL);
            ASSERT_TRUE(testing::wait_until([&] { return server->exit_status().has_value(); }, 10s));
        }
        testing::LoopbackServer other;
        other.get("/.*", [](const httplib::Request&, httplib::Response& res) { res.set_content("not ours", "text/plain"); });
        if (c.other == Other::TookThePort || c.other == Other::Beside) other.start_on("127.0.0.1", l.port);
        if (c.other == Other::OnAnotherAddress) other.start_on("127.0.0.2", l.port);

        EXPECT_EQ(server->holds_its_port(), c.holds);
        EXPECT_EQ(server->wait_until_ready([] { return true; }, 30s, {}, pause), c.readiness);
        server->stop(5s);
        EXPECT_FALSE(server->holds_its_port()) << "once stopped";
    }
}

}  // namespace
}  // namespace velno
