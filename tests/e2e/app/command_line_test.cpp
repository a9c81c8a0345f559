// The built velno, and the installed one when the package is installed
// (VELNO_INSTALLED_PROGRAM), asked for its help and version, and given a wrong option,
// as from a terminal without any display: each answers at once and ends with the usual
// status.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/velno_process.h"

namespace velno {
namespace {

using namespace std::chrono_literals;

TEST(CommandLineProgram, AnswersHelpVersionAndWrongOptionsWithoutADisplay) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output_starts;
        std::string error_output;
    } const cases[] = {
        {{"--version"}, 0, "Velno 1.0.0\n", ""},
        {{"--help"}, 0, "Usage: velno [--minimized]\n", ""},
        {{"--minimized", "--frobnicate"}, 2, "",
         "velno: unknown option '--frobnicate'\nTry 'velno --help' for the options.\n"},
    };
    std::vector<std::string> programs{(testing::built_programs_dir() / "velno").string()};
    if (const char* installed = std::getenv("VELNO_INSTALLED_PROGRAM"); installed && *installed)
        programs.emplace_back(installed);
    testing::TempHome home;
    testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    for (const auto& program : programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(program + " " + c.args.back());
            auto options = ChildProcessOptions::capturing();
            options.separate_error = true;
            options.env["HOME"] = home.path().string();
            const ChildResult r = run_child(program, c.args, 30s, options);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, c.status);
            EXPECT_TRUE(r.output.starts_with(c.output_starts)) << r.output;
            if (c.output_starts.empty()) {
                EXPECT_EQ(r.output, "");
            }
            EXPECT_EQ(r.error_output, c.error_output);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(home.config_dir() / "config.json")) << "nothing was set up or stored";
}

}  // namespace
}  // namespace velno
