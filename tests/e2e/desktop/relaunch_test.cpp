// Relaunching for real on Linux: detached starts through fork and exec, and a program
// that relaunches itself while it is still quitting, whose new copy must not take the
// quitting one for a running instance.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/linux/process_launcher_linux.h"
#include "support/atomic_file.h"
#include "support/temp_home.h"
#include "support/velno_process.h"
#include "support/x11_windows.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;
using testing::wait_until;

std::vector<std::string> lines_of(const fs::path& file) { return testing::lines_of(read_whole_file(file).value_or("")); }

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
    long ppid = 0, session = 0;
};
ProcStat parse_stat(const std::string& stat) {
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long pgrp = 0;
    ProcStat s;
    in >> state >> s.ppid >> pgrp >> s.session;
    return s;
}

TEST(DetachedStart, TheProgramRunsOnItsOwnWithoutOurOpenFiles) {
    TempHome home;
    // A file opened without close-on-exec, as a careless library might leave one.
    const fs::path leaked = home.path() / "held-open";
    testing::write_file(leaked, "x");
    const int fd = ::open(leaked.c_str(), O_RDONLY);
    ASSERT_GE(fd, 3);

    const fs::path out = home.path() / "out";
    const std::string script = "cat /proc/$$/stat > '" + out.string() + ".stat'; " + "if test -e /proc/$$/fd/" +
                               std::to_string(fd) + "; then echo leaked; else echo clean; fi > '" + out.string() + "'";
    LinuxProcessLauncher launcher;
    launcher.start_detached("sh", {"-c", script});
    ASSERT_TRUE(wait_until([&] { return !lines_of(out).empty(); }, 20s));
    ::close(fd);

    EXPECT_EQ(lines_of(out), std::vector<std::string>{"clean"});
    const ProcStat stat = parse_stat(read_whole_file(out.string() + ".stat").value_or(""));
    EXPECT_NE(stat.ppid, ::getpid()) << "not our child: nobody waits for it";
    EXPECT_NE(stat.session, ::getsid(0)) << "a session of its own";
}

TEST(DetachedStart, TheProgramGetsNoApiKeyOfOursButWhatTheCallerHandsOver) {
    TempHome home;
    testing::ScopedEnv claude("CLAUDE_API", "sk-ant-detached"), openai("OPENAI_API_KEY", "sk-detached"),
        gemini("GEMINI_API_KEY", "gm-detached"), grok("XAI_API_KEY", "xai-detached");
    const fs::path out = home.path() / "env";
    LinuxProcessLauncher launcher;
    launcher.start_detached("sh", {"-c", "env > '" + out.string() + ".part' && mv '" + out.string() + ".part' '" +
                                             out.string() + "'"},
                            {{"XAI_API_KEY", "xai-handed-over"}});
    ASSERT_TRUE(wait_until([&] { return fs::exists(out); }, 20s));
    const auto env = lines_of(out);
    for (const char* gone : {"CLAUDE_API=", "OPENAI_API_KEY=", "GEMINI_API_KEY="})
        EXPECT_TRUE(std::none_of(env.begin(), env.end(), [&](const auto& l) { return l.starts_with(gone); })) << gone;
    EXPECT_EQ(std::count(env.begin(), env.end(), "XAI_API_KEY=xai-handed-over"), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "HOME=" + std::string(std::getenv("HOME"))), 1);
}

TEST(DetachedStart, AProgramThatCannotRunIsReportedWithTheReason) {
    TempHome home;
    const fs::path not_executable = home.path() / "plain-file";
    testing::write_file(not_executable, "#!/bin/sh\n");
    LinuxProcessLauncher launcher;
    const struct {
        std::string program;
        std::string reason;
    } cases[] = {
        {"velno-no-such-program", "not found in PATH"},
        {not_executable.string(), "Permission denied"},
        {(home.path() / "missing").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        try {
            launcher.start_detached(c.program, {});
            ADD_FAILURE() << c.program << " started";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(RelaunchForReal, TheNewCopyGetsOurArgumentsAndTheLockOnceWeHaveQuit) {
    TempHome home;
    const fs::path log = home.path() / "probe.log";
    ChildProcessOptions options;
    options.env = {{"HOME", home.path().string()},
                   {"PROBE_LOG", log.string()},
                   {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                   {"PROBE_QUIT_MS", "1500"}};
    options.output = ChildProcessOptions::Output::Capture;
    auto first = ChildProcess::start((testing::built_programs_dir() / "relaunch_probe").string(),
                                     {"--minimized", "two words", ""}, options);
    const auto status = first->wait_for(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << first->output();

    ASSERT_TRUE(wait_until([&] { return lines_of(log).size() >= 2; }, 30s)) << first->output();
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 2u);
    const std::string args = " [--minimized] [two words] []";
    const std::string first_pid = std::to_string(first->pid());
    EXPECT_EQ(lines[0], first_pid + " acquired" + args);
    EXPECT_NE(lines[1].find(" acquired" + args), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].substr(0, lines[1].find(' ')), first_pid) << "a new process";
    EXPECT_NE(first->output().find("Relaunching: "), std::string::npos) << first->output();
}

}  // namespace
}  // namespace velno
