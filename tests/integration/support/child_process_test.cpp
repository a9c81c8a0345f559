// ChildProcess and the process helpers beside it, with real programs (sh, cat, sleep)
// and, for a child tied to its parent, a copy of this test program as the parent.

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"
#include "support/wait_until.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Output = ChildProcessOptions::Output;
using testing::ScopedEnv;
using testing::TempHome;
using testing::wait_until;

// How long a child that should end soon may take before the test calls it a hang.
constexpr auto HANG = 30s;

// Sets how this process handles a signal for the lifetime of the object.
class ScopedSignal {
public:
    ScopedSignal(int sig, sighandler_t handler) : sig_(sig), old_(std::signal(sig, handler)) {}
    ~ScopedSignal() { std::signal(sig_, old_); }
    ScopedSignal(const ScopedSignal&) = delete;
    ScopedSignal& operator=(const ScopedSignal&) = delete;

private:
    int sig_;
    sighandler_t old_;
};

// Starts `script` under sh with its output captured and waits until it has written
// `ready`, so what it set up before (a trap) is in place.
std::unique_ptr<ChildProcess> start_ready(const std::string& script, ChildProcessOptions options = {}) {
    options.output = Output::Capture;
    auto child = ChildProcess::start("sh", {"-c", script}, options);
    EXPECT_TRUE(wait_until([&] { return child->output().find("ready") != std::string::npos; }, HANG))
        << child->output();
    return child;
}

void make_executable(const fs::path& path, const std::string& content) {
    testing::write_file(path, content);
    fs::permissions(path, fs::perms::owner_all);
}

// A child started plainly and one tied to us (end_with_parent) take different ways
// into the world; everything a caller sees must be the same on both.
class ChildProcessTest : public ::testing::TestWithParam<bool> {
protected:
    ChildProcessOptions options(Output output = Output::Capture) const {
        ChildProcessOptions o;
        o.output = output;
        o.end_with_parent = GetParam();
        return o;
    }
    TempHome dir_;
};

INSTANTIATE_TEST_SUITE_P(Spawn, ChildProcessTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TiedToUs" : "Plain"; });

TEST_P(ChildProcessTest, RunsAProgramWithWhatItWasGivenAndCollectsWhatItSays) {
    const std::string big_input(1 << 20, 'x');  // far more than a pipe holds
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
        {"arguments reach it one by one, untouched by any shell",
         "printf",
         {"[%s]", "two words", "'quoted'", "", "$HOME"},
         {},
         0,
         "[two words]['quoted'][][$HOME]",
         ""},
        {"it runs in the folder it is given",
         "sh",
         {"-c", "pwd"},
         [&](auto& o) { o.working_dir = dir_.path(); },
         0,
         fs::canonical(dir_.path()).string() + "\n",
         ""},
        {"its exit status comes back", "sh", {"-c", "echo partial; exit 3"}, {}, 3, "partial\n", ""},
        {"standard error joins standard output by default",
         "sh",
         {"-c", "echo out; echo err >&2; echo more"},
         {},
         0,
         "out\nerr\nmore\n",
         ""},
        {"standard error kept apart",
         "sh",
         {"-c", "echo out; echo err >&2; echo more"},
         [](auto& o) { o.separate_error = true; },
         0,
         "out\nmore\n",
         "err\n"},
        {"its input is written to it and then closed",
         "cat",
         {},
         [](auto& o) { o.input = "line one\nline two"; },
         0,
         "line one\nline two",
         ""},
        {"an input larger than a pipe while it answers as it reads",
         "cat",
         {},
         [&](auto& o) { o.input = big_input; },
         0,
         big_input,
         ""},
        {"an input it never reads does not hold it", "true", {}, [&](auto& o) { o.input = big_input; }, 0, "", ""},
        {"variables are added to its environment",
         "sh",
         {"-c", "printf '%s/%s' \"$VELNO_CHILD_ADDED\" \"$HOME\""},
         [](auto& o) { o.env["VELNO_CHILD_ADDED"] = "added"; },
         0,
         "added/" + std::string(std::getenv("HOME")),
         ""},
        {"a variable of ours is replaced, not doubled",
         "sh",
         {"-c", "env | grep -c '^HOME='; printf %s \"$HOME\""},
         [](auto& o) { o.env["HOME"] = "/elsewhere"; },
         0,
         "1\n/elsewhere",
         ""},
        {"discarded output is not collected", "sh", {"-c", "echo lost; echo lost >&2"},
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

// The environment as the running child has it (/proc/<pid>/environ), name to value.
std::map<std::string, std::string> environment_of(int pid) {
    std::map<std::string, std::string> env;
    const std::string all = testing::read_file("/proc/" + std::to_string(pid) + "/environ");
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        const std::string entry = all.substr(start, end - start);
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        start = end + 1;
    }
    return env;
}

TEST_P(ChildProcessTest, TheApiKeyVariablesOfOursNeverReachAChild) {
    ScopedEnv claude("CLAUDE_API", "sk-ant-child-1"), openai("OPENAI_API_KEY", "sk-child-2"),
        gemini("GEMINI_API_KEY", "gm-child-3"), grok("XAI_API_KEY", "xai-child-4"),
        // A name that differs only in case is another variable here.
        lower("openai_api_key", "not-a-key-here"), other("VELNO_CHILD_KEPT", "kept");
    auto o = options(Output::Discard);
    o.env["VELNO_CHILD_ADDED"] = "added";
    auto child = ChildProcess::start("sleep", {"30"}, o);
    std::map<std::string, std::string> env;
    ASSERT_TRUE(wait_until(
        [&] {
            env = environment_of(child->pid());
            return env.count("VELNO_CHILD_ADDED") > 0;  // the program has been executed
        },
        HANG));
    for (const char* name : {"CLAUDE_API", "OPENAI_API_KEY", "GEMINI_API_KEY", "XAI_API_KEY"})
        EXPECT_EQ(env.count(name), 0u) << name;
    EXPECT_EQ(env["openai_api_key"], "not-a-key-here");
    EXPECT_EQ(env["VELNO_CHILD_KEPT"], "kept") << "the rest of our environment is passed on";
    EXPECT_EQ(env["VELNO_CHILD_ADDED"], "added");
    EXPECT_EQ(env["HOME"], std::getenv("HOME"));
    child->kill();
    child->wait();
}

// Output to a file: both streams in the order written, what the file held before
// gone, nothing collected; a file that cannot be written stops the start.
TEST_P(ChildProcessTest, OutputToAFileReplacesItsContent) {
    const auto log = dir_.path() / "child.log";
    testing::write_file(log, "an earlier run's much longer output\n");
    auto o = options(Output::File);
    o.output_file = log;
    const auto r = run_child("sh", {"-c", "echo out; echo err >&2; echo more"}, HANG, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(testing::read_file(log), "out\nerr\nmore\n");

    o.output_file = dir_.path() / "missing folder" / "child.log";
    EXPECT_THROW(ChildProcess::start("true", {}, o), ChildProcessError);
}

TEST_P(ChildProcessTest, AProgramThatCannotStartThrows) {
    make_executable(dir_.path() / "not-a-program", "");
    fs::permissions(dir_.path() / "not-a-program", fs::perms::owner_read | fs::perms::owner_write);
    struct Row {
        const char* what;
        std::string program;
        fs::path working_dir;
    };
    const std::vector<Row> rows = {
        {"a name found nowhere in PATH", "velno-no-such-program", {}},
        {"a path to nothing", (dir_.path() / "missing").string(), {}},
        {"a file that may not be run", (dir_.path() / "not-a-program").string(), {}},
        {"a working folder that does not exist", "true", dir_.path() / "no-such-folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto o = options();
        o.working_dir = row.working_dir;
        try {
            ChildProcess::start(row.program, {}, o);
            ADD_FAILURE() << "started";
        } catch (const ChildProcessError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("cannot start " + row.program + ": ", 0), 0u) << e.what();
        }
    }
}

TEST_P(ChildProcessTest, RunChildKillsAChildThatOutlivesItsLimitAndKeepsWhatItSaid) {
    const auto before = std::chrono::steady_clock::now();
    const auto r = run_child("sh", {"-c", "echo started; exec sleep 300"}, 300ms, options());
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.output, "started\n");
    EXPECT_LT(std::chrono::steady_clock::now() - before, HANG) << "it waited for the child, not its limit";
}

TEST_P(ChildProcessTest, TerminateAndKillEndItWithTheirSignal) {
    struct Row {
        const char* what;
        void (ChildProcess::*stop)();
        bool we_ignore_terms;
        int status;
    };
    const std::vector<Row> rows = {
        {"terminate", &ChildProcess::terminate, false, 128 + SIGTERM},
        // What we ignore must not be ignored by the programs we start.
        {"terminate while we ignore SIGTERM", &ChildProcess::terminate, true, 128 + SIGTERM},
        {"kill", &ChildProcess::kill, false, 128 + SIGKILL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<ScopedSignal> ignoring;
        if (row.we_ignore_terms) ignoring.emplace(SIGTERM, SIG_IGN);
        auto child = ChildProcess::start("sleep", {"300"}, options(Output::Discard));
        EXPECT_TRUE(child->running());
        (child.get()->*row.stop)();
        EXPECT_EQ(child->wait_for(HANG), row.status);
        EXPECT_FALSE(child->running());
        EXPECT_EQ(child->wait(), row.status) << "the status stays once it is known";
    }
}

TEST_P(ChildProcessTest, OneThreadWaitsWhileAnotherStopsIt) {
    auto child = ChildProcess::start("sleep", {"300"}, options(Output::Discard));
    int seen = -1;
    std::thread waiter([&] { seen = child->wait(); });
    std::thread([&] { child->kill(); }).join();
    waiter.join();
    EXPECT_EQ(seen, 128 + SIGKILL);
}

TEST_P(ChildProcessTest, WaitForReturnsWhenTheChildEndsNotWhenTheLimitDoes) {
    auto running = ChildProcess::start("sleep", {"300"}, options(Output::Discard));
    EXPECT_EQ(running->wait_for(0ms), std::nullopt);
    EXPECT_TRUE(running->running());

    auto child = ChildProcess::start("sh", {"-c", "sleep 0.2; exit 7"}, options(Output::Discard));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(child->wait_for(HANG), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - before, HANG / 2);
    EXPECT_EQ(child->wait_for(0ms), 7) << "an ended child answers at once";
}

TEST_P(ChildProcessTest, StoppingAChildThatHasEndedLeavesItsStatusAlone) {
    auto child = ChildProcess::start("true", {}, options(Output::Discard));
    ASSERT_EQ(child->wait_for(HANG), 0);
    child->terminate();
    child->kill();
    EXPECT_EQ(child->wait(), 0);
}

TEST_P(ChildProcessTest, DroppingARunningChildKillsAndReapsIt) {
    auto child = ChildProcess::start("sh", {"-c", "echo ready; exec sleep 300"}, options());
    ASSERT_TRUE(wait_until([&] { return child->output() == "ready\n"; }, HANG));
    const int pid = child->pid();
    child.reset();
    // Reaped, not a zombie: the id no longer names any process.
    EXPECT_NE(::kill(pid, 0), 0);
}

// Runs in a process of its own, which the test below kills: starts `sleep 300` from a
// thread that ends before we are killed.
TEST(ChildProcessHelper, DISABLED_StartsASleeperFromAThreadThatEnds) {
    ChildProcessOptions options;
    options.end_with_parent = std::getenv("VELNO_TEST_TIED") == std::string("1");
    std::unique_ptr<ChildProcess> sleeper;
    std::thread([&] { sleeper = ChildProcess::start("sleep", {"300"}, options); }).join();
    std::printf("sleeper pid: %d\n", sleeper->pid());
    std::fflush(stdout);
    std::this_thread::sleep_for(120s);
}

TEST(ChildProcessParent, ATiedChildOutlivesTheThreadThatStartedItButNotTheProgram) {
    struct Row {
        bool tied;
        bool outlives_the_program;
    };
    for (const auto& row : {Row{true, false}, Row{false, true}}) {
        SCOPED_TRACE(row.tied ? "tied to us" : "started plainly");
        auto options = ChildProcessOptions::capturing();
        options.env["VELNO_TEST_TIED"] = row.tied ? "1" : "0";
        auto helper = ChildProcess::start(
            "/proc/self/exe",
            {"--gtest_also_run_disabled_tests", "--gtest_filter=ChildProcessHelper.DISABLED_StartsASleeperFromAThreadThatEnds"},
            options);
        const std::string note = "sleeper pid: ";
        ASSERT_TRUE(wait_until([&] { return helper->output().find(note) != std::string::npos; }, HANG))
            << helper->output();
        const std::string said = helper->output();
        const int sleeper = std::atoi(said.c_str() + said.find(note) + note.size());
        ASSERT_GT(sleeper, 0) << said;
        EXPECT_EQ(process_executable(sleeper), fs::canonical(find_program("sleep")));

        // The thread that started it has ended; a death signal tied to that thread
        // would arrive by now.
        EXPECT_FALSE(wait_until([&] { return process_gone(sleeper); }, 1s)) << "it ended with the thread";

        helper->kill();  // kill -9: the helper has no chance to stop anything itself
        EXPECT_EQ(helper->wait(), 128 + SIGKILL);
        if (row.outlives_the_program)
            EXPECT_FALSE(wait_until([&] { return process_gone(sleeper); }, 1s));
        else
            EXPECT_TRUE(wait_until([&] { return process_gone(sleeper); }, HANG)) << "it outlived the program";
        end_process(sleeper, 1s);
    }
}

TEST(ProcessExecutable, NamesTheFileAProcessRuns) {
    EXPECT_EQ(process_executable(this_process_id()), fs::read_symlink("/proc/self/exe"));

    // A program deleted on disk since it started (an update) still names its file.
    TempHome dir;
    const fs::path copy = dir.path() / "velno-sleeper";
    fs::copy_file(fs::canonical(find_program("sleep")), copy);
    auto child = ChildProcess::start(copy.string(), {"300"});
    ASSERT_TRUE(wait_until([&] { return process_executable(child->pid()) == copy; }, HANG))
        << process_executable(child->pid()).value_or("(none)");
    fs::remove(copy);
    EXPECT_EQ(process_executable(child->pid()), copy);

    child->kill();
    child->wait();
    EXPECT_EQ(process_executable(child->pid()), std::nullopt) << "a process that is gone runs nothing";
    EXPECT_EQ(process_executable(-1), std::nullopt);
}

TEST(ProcessGone, AProcessIsGoneOnceItHasEndedEvenBeforeItsParentReapsIt) {
    EXPECT_FALSE(process_gone(this_process_id()));
    EXPECT_TRUE(process_gone(0));
    EXPECT_TRUE(process_gone(-1));

    auto running = ChildProcess::start("sleep", {"300"});
    EXPECT_FALSE(process_gone(running->pid()));

    auto ended = ChildProcess::start("true", {});
    // Waits for its end without reaping it, so it stays a zombie.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended->pid()), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(::kill(ended->pid(), 0), 0) << "the zombie still holds its id";
    EXPECT_TRUE(process_gone(ended->pid()));

    const int reaped = ended->pid();
    ended->wait();
    EXPECT_TRUE(process_gone(reaped));
}

TEST(EndProcess, AsksFirstAndKillsWhenAskingIsNotEnough) {
    struct Row {
        const char* what;
        const char* script;
        std::chrono::milliseconds grace;
        int status;
    };
    const std::vector<Row> rows = {
        // Ends as soon as it is gone, long before its grace.
        {"a program that ends when asked", "echo ready; exec sleep 300", HANG, 128 + SIGTERM},
        // An ignored signal stays ignored across exec.
        {"a program that ignores being asked", "trap '' TERM; echo ready; exec sleep 300", 300ms, 128 + SIGKILL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto child = start_ready(row.script);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(end_process(child->pid(), row.grace));
        EXPECT_LT(std::chrono::steady_clock::now() - before, HANG / 2);
        EXPECT_EQ(child->wait_for(HANG), row.status);
    }
    EXPECT_TRUE(end_process(-1, 0ms)) << "nothing to end is ended";
}

TEST(FindProgram, LooksNamesUpInPathInOrderAndLeavesPathsAlone) {
    TempHome dir;
    const fs::path first = dir.path() / "first", second = dir.path() / "second";
    make_executable(first / "tool", "#!/bin/sh\n");
    make_executable(second / "tool", "#!/bin/sh\n");
    make_executable(second / "other", "#!/bin/sh\n");
    testing::write_file(first / "other", "not runnable\n");
    testing::write_file(first / "plain", "not runnable\n");
    const ScopedEnv path("PATH", first.string() + ":" + second.string());

    struct Row {
        std::string program;
        std::string found;
    };
    const std::vector<Row> rows = {
        {"tool", (first / "tool").string()},     // the first folder wins
        {"other", (second / "other").string()},  // a file that may not be run is passed over
        {"plain", ""},
        {"sh", ""},  // only PATH is searched
        {"", ""},
        {"/no/such/place/tool", "/no/such/place/tool"},  // a path is the caller's word
        {"./tool", "./tool"},
    };
    for (const auto& row : rows) EXPECT_EQ(find_program(row.program), row.found) << row.program;
}

TEST(FindProgram, WithoutPathLooksInTheUsualFolders) {
    const ScopedEnv path("PATH", std::nullopt);
    const std::string sh = find_program("sh");
    EXPECT_TRUE(sh == "/usr/local/bin/sh" || sh == "/usr/bin/sh" || sh == "/bin/sh") << sh;
}

}  // namespace
}  // namespace velno
