// scripts/stage-times.sh, which the test command, the Windows run, the fuzz pass and
// CI share to print how long each stage took and the slowest tests: run by real bash
// scripts, with a JUnit file that the real CTest writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

const fs::path STAGE_TIMES = fs::path(VELNO_SOURCE_DIR) / "scripts" / "stage-times.sh";

struct ScriptRun {
    int status;
    std::string output;
};

// Runs a bash script that starts with the helper sourced, as the project's scripts do.
ScriptRun run_script(const fs::path& folder, const std::string& name, const std::string& body) {
    const fs::path script = folder / name;
    write_file(script, "set -euo pipefail\nsource '" + STAGE_TIMES.string() + "'\n" + body);
    auto options = ChildProcessOptions::capturing();
    options.working_dir = folder;
    // The caller's own run (a test command run by hand) must not collect these stages.
    options.env["VELNO_STAGE_TIMES"] = "";
    auto child = ChildProcess::start("bash", {script.string()}, options);
    const int status = child->wait();
    return {status, child->output()};
}

// The lines of `output` after the line `heading`, up to the next empty line.
std::vector<std::string> section(const std::string& output, const std::string& heading) {
    std::istringstream in(output);
    std::vector<std::string> lines;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (inside && line.empty()) break;
        if (inside) lines.push_back(line);
        if (line == heading) inside = true;
    }
    return lines;
}

bool matches(const std::string& line, const std::string& pattern) {
    return std::regex_match(line, std::regex(pattern));
}

// A stage that fails stops a script under set -e; the table still comes, names the
// failed stage and leaves out the stages that never began. A script started by the
// run adds its stages to the run's one table, and one of its stages that never ended
// (the script was killed) is shown as such.
TEST(StageTimes, TableShowsEveryStageAndNamesTheOnesThatFailed) {
    TempHome home;
    write_file(home.path() / "inner.sh",
               "set -euo pipefail\nsource '" + STAGE_TIMES.string() + "'\nstage_times_start\n"
               "stage 'inner: ok' true\n"
               "stage 'inner: killed' sh -c 'kill -9 $PPID'\n");
    const ScriptRun run = run_script(home.path(), "outer.sh",
                               "stage_times_start\n"
                               "stage install true\n"
                               "bash inner.sh || true\n"
                               "stage 'build all' sh -c 'sleep 1; exit 3'\n"
                               "stage 'never begun' true\n");

    EXPECT_EQ(run.status, 3) << run.output;
    const auto table = section(run.output, "Stage times");
    ASSERT_EQ(table.size(), 7u) << run.output;
    EXPECT_TRUE(matches(table[0], R"(\s+stage\s+seconds\s+result)")) << table[0];
    EXPECT_TRUE(matches(table[1], R"(\s+install\s+\d+\s+ok)")) << table[1];
    EXPECT_TRUE(matches(table[2], R"(\s+inner: ok\s+\d+\s+ok)")) << table[2];
    EXPECT_TRUE(matches(table[3], R"(\s+inner: killed\s+\?\s+DID NOT FINISH)")) << table[3];
    EXPECT_TRUE(matches(table[4], R"(\s+build all\s+[1-9]\d*\s+FAILED \(exit status 3\))")) << table[4];
    EXPECT_TRUE(matches(table[5], R"(\s+total\s+[1-9]\d*)")) << table[5];
    EXPECT_EQ(table[6], "  Failed: inner: killed, build all");
    EXPECT_EQ(run.output.find("Stage times"), run.output.rfind("Stage times")) << "one table, not one per script";
    EXPECT_EQ(run.output.find("never begun"), std::string::npos) << run.output;
}

// The slowest tests come from the JUnit files of every test run of the table, named
// as the tests are (CTest escapes them in the file); tests that did not run are not
// among them, and the closing line adds up all runs.
TEST(StageTimes, SlowestTestsAreReadFromTheJUnitFilesCTestWrites) {
    TempHome home;
    std::string tests = "cmake_minimum_required(VERSION 3.20)\nproject(timed NONE)\nenable_testing()\n"
                        "add_test(NAME [[Slow/Case<int>.\"quoted\" & more]] COMMAND sleep 1.5)\n"
                        "add_test(NAME Fails COMMAND false)\n"
                        "add_test(NAME Skips COMMAND sh -c \"exit 4\")\n"
                        "set_tests_properties(Skips PROPERTIES SKIP_RETURN_CODE 4)\n";
    for (int i = 0; i < 11; ++i) tests += "add_test(NAME Fast." + std::to_string(i) + " COMMAND true)\n";
    write_file(home.path() / "project" / "CMakeLists.txt", tests);

    const ScriptRun run = run_script(home.path(), "run.sh",
                               "stage_times_start\n"
                               "cmake -S project -B build >/dev/null\n"
                               "stage_tests Linux \"$PWD/build/junit.xml\"\n"
                               "stage_tests 'address sanitizer' \"$PWD/build/junit.xml\"\n"
                               "stage 'Linux suite' ctest --test-dir build --output-junit \"$PWD/build/junit.xml\" "
                               ">/dev/null || true\n");

    ASSERT_EQ(run.status, 0) << run.output;
    const auto slowest = section(run.output, "Ten slowest tests");
    ASSERT_EQ(slowest.size(), 11u) << run.output;  // the heading and ten tests
    EXPECT_TRUE(matches(slowest[0], R"(\s+seconds\s+suite\s+test)")) << slowest[0];
    // The slow test of both runs comes first, whichever run it was.
    for (const auto& line : {slowest[1], slowest[2]}) {
        EXPECT_TRUE(matches(line, R"(\s+(1\.[5-9]|[2-9]\.\d|\d{2,}\.\d)\s+(Linux|address sanitizer)\s+)"
                                  R"(Slow/Case<int>\."quoted" & more)"))
            << line;
    }
    for (std::size_t i = 3; i < slowest.size(); ++i) {
        EXPECT_TRUE(matches(slowest[i], R"(\s+\d+\.\d\s+(Linux|address sanitizer)\s+(Fast\.\d+|Fails))"))
            << slowest[i];
    }
    EXPECT_EQ(run.output.find("Skips\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\nTests: 24 passed, 2 failed, 2 skipped\n"), std::string::npos) << run.output;
}

// The whole suite's JUnit file is far larger than a pipe holds: listing its slowest
// tests must not end the run with another status than its own.
TEST(StageTimes, ALargeJUnitFileLeavesTheStatusOfTheRunAlone) {
    TempHome home;
    std::string junit = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"Linux-c++\"\n\ttests=\"3000\"\n>\n";
    for (int i = 0; i < 3000; ++i) {
        junit += "\t<testcase name=\"Suite.ATestWithALongNameThatSaysWhatItChecks" + std::to_string(i) +
                 "\" classname=\"Suite.ATestWithALongNameThatSaysWhatItChecks" + std::to_string(i) + "\" time=\"" +
                 std::to_string(i % 97) + ".5\" status=\"run\">\n\t\t<system-out></system-out>\n\t</testcase>\n";
    }
    junit += "</testsuite>";
    write_file(home.path() / "junit.xml", junit);

    for (const int status : {0, 5}) {
        const ScriptRun run = run_script(home.path(), "run.sh",
                                         "stage_times_start\n"
                                         "stage_tests Linux \"$PWD/junit.xml\"\n"
                                         "stage 'Linux suite' sh -c 'exit " + std::to_string(status) + "' || exit\n");
        EXPECT_EQ(run.status, status) << run.output.substr(0, 2000);
        const auto slowest = section(run.output, "Ten slowest tests");
        ASSERT_EQ(slowest.size(), 11u) << run.output.substr(0, 2000);
        EXPECT_TRUE(matches(slowest[1], R"(\s+96\.5\s+Linux\s+Suite\.ATestWithALongNameThatSaysWhatItChecks\d+)"))
            << slowest[1];
        EXPECT_NE(run.output.find("Tests: 3000 passed, 0 failed, 0 skipped"), std::string::npos);
    }
}

}  // namespace
}  // namespace velno
