// ChildProcess on Windows, with real processes: velno_child_helper.exe (built beside
// this program) stands in for sh, cat and sleep, and for a child tied to its parent a
// copy of this test program is the parent that gets killed.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/unicode_text.h"
#include "support/wait_until.h"
#include "windows/programs_beside.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Output = ChildProcessOptions::Output;
using testing::TempHome;
using testing::wait_until;

// How long a child that should end soon may take before the test calls it a hang.
constexpr auto HANG = 30s;
// The statuses terminate() and kill() give, as SIGTERM and SIGKILL do on POSIX.
constexpr int TERMINATED = 128 + 15;
constexpr int KILLED = 128 + 9;

fs::path helper_path() { return testing::program_beside("velno_child_helper.exe"); }
std::string helper() { return utf8_path(helper_path()); }

// Sets (or with nullopt, removes) a variable of the system's environment, which the C
// library's copy cannot hold outside the code page, for the lifetime of the object.
class ScopedSystemEnv {
public:
    ScopedSystemEnv(std::wstring name, const std::optional<std::wstring>& value) : name_(std::move(name)) {
        std::wstring old(32767, L'\0');
        SetLastError(0);
        const DWORD n = GetEnvironmentVariableW(name_.c_str(), old.data(), static_cast<DWORD>(old.size()));
        if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = old.substr(0, n);
        SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
    }
    ~ScopedSystemEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedSystemEnv(const ScopedSystemEnv&) = delete;
    ScopedSystemEnv& operator=(const ScopedSystemEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// A child started plainly and one tied to us (end_with_parent) take different ways
// into the world; everything a caller sees must be the same on both.
class ChildProcessWindows : public ::testing::TestWithParam<bool> {
protected:
    ChildProcessOptions options(Output output = Output::Capture) const {
        ChildProcessOptions o;
        o.output = output;
        o.end_with_parent = GetParam();
        return o;
    }
    TempHome dir_;
};

INSTANTIATE_TEST_SUITE_P(Spawn, ChildProcessWindows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TiedToUs" : "Plain"; });

TEST_P(ChildProcessWindows, RunsAProgramWithWhatItWasGivenAndCollectsWhatItSays) {
    const std::string big_input(1 << 20, 'x');  // far more than a pipe holds
    // Neither name fits a Western code page: the program and its folder must go as
    // wide names.
    const fs::path wide_folder = dir_.path() / L"Caf\u00e9 \u4e2d\u6587";
    fs::create_directories(wide_folder);
    const fs::path wide_copy = wide_folder / L"helper \u00e9\u4e2d.exe";
    fs::copy_file(helper_path(), wide_copy);
    const std::string home = std::getenv("HOME");
    struct Row {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::function<void(ChildProcessOptions&)> adjust;
        int status;
        std::string output;
        std::string error_output;
    };
    const std::vector<Row> rows = {
        {"arguments reach it one by one, quoted for the child's parser and in UTF-8",
         helper(),
         {"print-args", "two words", "'quoted'", "", "$HOME", "%PATH%", "say \"hi\"", "trailing\\", "two\\\\\"quotes",
          "back\\slash", "tab\there", "Caf\u00e9 \u4e2d\u6587 \U0001F600"},
         {},
         0,
         "[two words]['quoted'][][$HOME][%PATH%][say \"hi\"][trailing\\][two\\\\\"quotes][back\\slash][tab\there]"
         "[Caf\u00e9 \u4e2d\u6587 \U0001F600]",
         ""},
        {"a program under a name outside the code page", utf8_path(wide_copy), {"print-args", "ok"}, {}, 0, "[ok]", ""},
        {"it runs in the folder it is given",
         helper(),
         {"cwd"},
         [&](auto& o) { o.working_dir = wide_folder; },
         0,
         utf8_path(wide_folder) + "\n",
         ""},
        {"its exit status comes back", helper(), {"out=partial", "exit=3"}, {}, 3, "partial\n", ""},
        {"a status beyond a byte comes back whole", helper(), {"exit=1000"}, {}, 1000, "", ""},
        {"standard error joins standard output by default",
         helper(),
         {"out=out", "err=err", "out=more"},
         {},
         0,
         "out\nerr\nmore\n",
         ""},
        {"standard error kept apart",
         helper(),
         {"out=out", "err=err", "out=more"},
         [](auto& o) { o.separate_error = true; },
         0,
         "out\nmore\n",
         "err\n"},
        {"its input is written to it and then closed",
         helper(),
         {"echo"},
         [](auto& o) { o.input = "line one\nline two"; },
         0,
         "line one\nline two",
         ""},
        {"an input larger than a pipe while it answers as it reads",
         helper(),
         {"echo"},
         [&](auto& o) { o.input = big_input; },
         0,
         big_input,
         ""},
        {"an input it never reads does not hold it", helper(), {"exit=0"}, [&](auto& o) { o.input = big_input; }, 0,
         "", ""},
        {"without input it reads an empty one", helper(), {"echo", "out=end"}, {}, 0, "end\n", ""},
        {"variables are added to its environment, in UTF-8",
         helper(),
         {"env=VELNO_CHILD_ADDED", "env=HOME"},
         [](auto& o) { o.env["VELNO_CHILD_ADDED"] = "added \u00e9\u4e2d"; },
         0,
         "added \u00e9\u4e2d\n" + home + "\n",
         ""},
        {"a variable of ours is replaced, not doubled, whatever the case of its name",
         helper(),
         {"env-count=HOME", "env=HOME"},
         [](auto& o) { o.env["home"] = "elsewhere"; },
         0,
         "1\nelsewhere\n",
         ""},
        {"discarded output is not collected", helper(), {"out=lost", "err=lost"},
         [](auto& o) { o.output = Output::Discard; }, 0, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto o = options();
        if (row.adjust) row.adjust(o);
        const auto r = run_child(row.program, row.args, HANG, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.output.size(), row.output.size());
        EXPECT_TRUE(r.output == row.output) << r.output.substr(0, 200);
        EXPECT_EQ(r.error_output, row.error_output);
    }
}

// Output to a file under a wide name: both streams in the order written, what the
// file held before gone, nothing collected; a file that cannot be made stops the start.
TEST_P(ChildProcessWindows, TheApiKeyVariablesOfOursNeverReachAChildWhateverTheCaseOfTheirNames) {
    ScopedSystemEnv claude(L"CLAUDE_API", L"sk-ant-w1"), openai(L"openai_api_key", L"sk-w2"),
        gemini(L"Gemini_Api_Key", L"gm-w3"), grok(L"XAI_API_KEY", L"xai-w4"), kept(L"VELNO_CHILD_KEPT", L"kept");
    const auto r = run_child(helper(),
                             {"env-count=CLAUDE_API", "env-count=OPENAI_API_KEY", "env-count=GEMINI_API_KEY",
                              "env-count=XAI_API_KEY", "env=VELNO_CHILD_KEPT"},
                             HANG, options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "0\n0\n0\n0\nkept\n");
}

TEST_P(ChildProcessWindows, OutputToAFileReplacesItsContent) {
    const fs::path log = dir_.path() / L"server \u4e2d.log";
    testing::write_file(log, "an earlier run's much longer output\n");
    auto o = options(Output::File);
    o.output_file = log;
    const auto r = run_child(helper(), {"out=out", "err=err", "out=more"}, HANG, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(testing::read_file(log), "out\nerr\nmore\n");

    o.output_file = dir_.path() / "missing folder" / "child.log";
    EXPECT_THROW(ChildProcess::start(helper(), {}, o), ChildProcessError);
}

TEST_P(ChildProcessWindows, AProgramThatCannotStartThrows) {
    testing::write_file(dir_.path() / "not-a-program.exe", "plain text\n");
    struct Row {
        const char* what;
        std::string program;
        fs::path working_dir;
    };
    const std::vector<Row> rows = {
        {"a name found nowhere in PATH", "velno-no-such-program", {}},
        {"a path to nothing", utf8_path(dir_.path() / "missing.exe"), {}},
        {"a file that is no program", utf8_path(dir_.path() / "not-a-program.exe"), {}},
        {"a working folder that does not exist", helper(), dir_.path() / "no-such-folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto o = options();
        o.working_dir = row.working_dir;
        try {
            ChildProcess::start(row.program, {}, o);
            ADD_FAILURE() << "started";
        } catch (const ChildProcessError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("cannot start " + row.program + ": ", 0), 0u) << message;
            EXPECT_NE(message.find("(error "), std::string::npos) << "the system's reason is given: " << message;
        }
    }
}

TEST_P(ChildProcessWindows, RunChildKillsAChildThatOutlivesItsLimitAndKeepsWhatItSaid) {
    const auto before = std::chrono::steady_clock::now();
    // A new process may take half a second to start on a busy machine: the limit
    // leaves it time to say its word first.
    const auto r = run_child(helper(), {"out=started", "sleep=300000"}, 3s, options());
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, KILLED);
    EXPECT_EQ(r.output, "started\n");
    EXPECT_LT(std::chrono::steady_clock::now() - before, HANG) << "it waited for the child, not its limit";
}

TEST_P(ChildProcessWindows, TerminateAndKillEndItWithTheStatusOfTheirSignal) {
    struct Row {
        const char* what;
        void (ChildProcess::*stop)();
        int status;
    };
    const std::vector<Row> rows = {
        {"terminate", &ChildProcess::terminate, TERMINATED},
        {"kill", &ChildProcess::kill, KILLED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto child = ChildProcess::start(helper(), {"sleep=300000"}, options(Output::Discard));
        EXPECT_TRUE(child->running());
        EXPECT_FALSE(process_gone(child->pid()));
        (child.get()->*row.stop)();
        EXPECT_EQ(child->wait_for(HANG), row.status);
        EXPECT_FALSE(child->running());
        EXPECT_TRUE(process_gone(child->pid()));
        EXPECT_EQ(child->wait(), row.status) << "the status stays once it is known";
    }
}

TEST_P(ChildProcessWindows, OneThreadWaitsWhileAnotherStopsIt) {
    auto child = ChildProcess::start(helper(), {"sleep=300000"}, options(Output::Discard));
    int seen = -1;
    std::thread waiter([&] { seen = child->wait(); });
    std::thread([&] { child->kill(); }).join();
    waiter.join();
    EXPECT_EQ(seen, KILLED);
}

TEST_P(ChildProcessWindows, WaitForReturnsWhenTheChildEndsNotWhenTheLimitDoes) {
    auto running = ChildProcess::start(helper(), {"sleep=300000"}, options(Output::Discard));
    EXPECT_EQ(running->wait_for(0ms), std::nullopt);
    EXPECT_TRUE(running->running());

    auto child = ChildProcess::start(helper(), {"sleep=200", "exit=7"}, options(Output::Discard));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(child->wait_for(HANG), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - before, HANG / 2);
    EXPECT_EQ(child->wait_for(0ms), 7) << "an ended child answers at once";
}

TEST_P(ChildProcessWindows, StoppingAChildThatHasEndedLeavesItsStatusAlone) {
    auto child = ChildProcess::start(helper(), {"exit=0"}, options(Output::Discard));
    ASSERT_EQ(child->wait_for(HANG), 0);
    child->terminate();
    child->kill();
    EXPECT_EQ(child->wait(), 0);
}

TEST_P(ChildProcessWindows, DroppingARunningChildKillsIt) {
    auto child = ChildProcess::start(helper(), {"out=ready", "sleep=300000"}, options());
    ASSERT_TRUE(wait_until([&] { return child->output() == "ready\n"; }, HANG));
    const int pid = child->pid();
    child.reset();
    EXPECT_TRUE(process_gone(pid));
}

TEST_P(ChildProcessWindows, AChildInheritsItsStandardStreamsAndNothingElseOfOurs) {
    // An inheritable pipe of ours, as another part of the program might hold while a
    // child starts: a child that inherited its writing end would keep it open.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
    auto child = ChildProcess::start(helper(), {"out=ready", "sleep=300000"}, options());
    ASSERT_TRUE(wait_until([&] { return child->output() == "ready\n"; }, HANG));
    CloseHandle(write);
    DWORD available = 0;
    EXPECT_FALSE(PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr)) << "the child holds our pipe";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(read);
}

// Runs in a process of its own, which the test below kills: starts a sleeper from a
// thread that ends before we are killed.
TEST(ChildProcessWindowsHelper, DISABLED_StartsASleeperFromAThreadThatEnds) {
    ChildProcessOptions options;
    options.end_with_parent = std::getenv("VELNO_TEST_TIED") == std::string("1");
    std::unique_ptr<ChildProcess> sleeper;
    std::thread([&] { sleeper = ChildProcess::start(helper(), {"sleep=300000"}, options); }).join();
    std::printf("sleeper pid: %d\n", sleeper->pid());
    std::fflush(stdout);
    std::this_thread::sleep_for(120s);
}

TEST(ChildProcessWindowsParent, ATiedChildOutlivesTheThreadThatStartedItButNotTheProgram) {
    struct Row {
        bool tied;
        bool outlives_the_program;
    };
    for (const auto& row : {Row{true, false}, Row{false, true}}) {
        SCOPED_TRACE(row.tied ? "tied to us" : "started plainly");
        auto options = ChildProcessOptions::capturing();
        options.env["VELNO_TEST_TIED"] = row.tied ? "1" : "0";
        auto parent = ChildProcess::start(
            utf8_path(testing::this_program()),
            {"--gtest_also_run_disabled_tests",
             "--gtest_filter=ChildProcessWindowsHelper.DISABLED_StartsASleeperFromAThreadThatEnds"},
            options);
        const std::string note = "sleeper pid: ";
        ASSERT_TRUE(wait_until([&] { return parent->output().find(note) != std::string::npos; }, HANG))
            << parent->output();
        const std::string said = parent->output();
        const int sleeper = std::atoi(said.c_str() + said.find(note) + note.size());
        ASSERT_GT(sleeper, 0) << said;
        const auto running = process_executable(sleeper);
        ASSERT_TRUE(running.has_value());
        EXPECT_TRUE(fs::equivalent(*running, helper_path())) << utf8_path(*running);

        EXPECT_FALSE(wait_until([&] { return process_gone(sleeper); }, 1s)) << "it ended with the thread";

        parent->kill();  // TerminateProcess: the parent has no chance to stop anything itself
        EXPECT_EQ(parent->wait(), KILLED);
        if (row.outlives_the_program)
            EXPECT_FALSE(wait_until([&] { return process_gone(sleeper); }, 1s));
        else
            EXPECT_TRUE(wait_until([&] { return process_gone(sleeper); }, HANG)) << "it outlived the program";
        end_process(sleeper, 1s);
    }
}

TEST(FindProgramWindows, LooksNamesUpInPathInOrderWithExeAndLeavesPathsAlone) {
    TempHome dir;
    const fs::path first = dir.path() / "first", second = dir.path() / L"second \u00e9\u4e2d";
    fs::create_directories(first);
    fs::create_directories(second);
    fs::copy_file(helper_path(), first / "tool.exe");
    fs::copy_file(helper_path(), second / "tool.exe");
    fs::copy_file(helper_path(), second / "other.exe");
    fs::copy_file(helper_path(), second / L"outil \u00e9.exe");
    testing::write_file(first / "other", "not a program\n");
    testing::write_file(first / "plain.txt", "not a program\n");
    const ScopedSystemEnv path(L"PATH", first.wstring() + L";" + second.wstring());

    struct Row {
        std::string program;
        fs::path found;
    };
    const std::vector<Row> rows = {
        {"tool", first / "tool.exe"},              // the first folder wins
        {"tool.exe", first / "tool.exe"},          // an extension of its own is kept
        {"other", second / "other.exe"},           // only a name with ".exe" is a program
        {"outil \u00e9", second / L"outil \u00e9.exe"},  // names and folders outside the code page
        {"plain", {}},
        {"cmd", {}},  // only PATH is searched
        {"", {}},
        {"C:\\no\\such\\place\\tool", "C:\\no\\such\\place\\tool"},  // a path is the caller's word
        {"./tool", "./tool"},
        {"sub\\tool", "sub\\tool"},
    };
    for (const auto& row : rows) EXPECT_EQ(path_from_utf8(find_program(row.program)), row.found) << row.program;

    // A name is started from where find_program finds it.
    const auto r = run_child("tool", {"print-args", "from PATH"}, HANG, ChildProcessOptions::capturing());
    EXPECT_EQ(r.output, "[from PATH]");
}

TEST(FindProgramWindows, WithoutPathLooksInTheSystemFolders) {
    const ScopedSystemEnv path(L"PATH", std::nullopt);
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::string cmd = find_program("cmd");
    ASSERT_FALSE(cmd.empty());
    EXPECT_TRUE(fs::equivalent(path_from_utf8(cmd), fs::path(system) / "cmd.exe")) << cmd;
}

}  // namespace
}  // namespace velno
