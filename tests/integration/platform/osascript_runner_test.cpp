// The osascript runner with a stand-in osascript (a shell script): what it is given,
// what it answers on its two outputs, and how a slow or missing one is reported.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/posix/osascript_runner.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;
using testing::write_file;

class OsascriptRunnerTest : public ::testing::Test {
protected:
    // A stand-in osascript whose body is `script`; "$2" is the AppleScript text.
    std::string stand_in(const std::string& script) {
        const auto path = home_.path() / "osascript";
        write_file(path, "#!/bin/sh\n" + script + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    TempHome home_;
};

TEST_F(OsascriptRunnerTest, PassesTheScriptAfterDashEAndKeepsTheOutputsApart) {
    OsascriptRunner runner(stand_in(R"(printf '%s|' "$#" "$1" "$2"; echo 'complaint' >&2; exit 3)"));
    const std::string script = "tell application \"System Events\"\n    repeat 2 times\nend tell";
    const ScriptResult r = runner.run(script, 5s);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.output, "2|-e|" + script + "|");
    EXPECT_EQ(r.error_output, "complaint\n");
}

TEST_F(OsascriptRunnerTest, ASlowRunIsStoppedAtItsLimit) {
    OsascriptRunner runner(stand_in("sleep 30"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(runner.run("x", 300ms), ScriptError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(OsascriptRunnerTest, AMissingCommandIsAScriptError) {
    OsascriptRunner runner((home_.path() / "no-such-osascript").string());
    EXPECT_THROW(runner.run("x", 1s), ScriptError);
}

}  // namespace
}  // namespace velno
