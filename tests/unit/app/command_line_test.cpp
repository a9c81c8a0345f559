/*
 * Checks how argument lists become a requested action, a minimized flag and an error text, and
 * that the help text and the parser agree. Each row of the first table goes through
 * parse_command_line and all three fields are compared, so a row also fixes what stays at its
 * default. The second test feeds the documented option names back into the parser one at a time.
 * Both work on plain values, with no process or environment to set up.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace velno {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineParsing, EachLineAsksForWhatItSays) {
    struct Case {
        std::vector<std::string> args;
        // The action does not simply follow the first option: --version and then --help gives
        // Help, and an unknown option after --help still gives Invalid.
        Action action;
        // Independent of the action: "--minimized" followed by "--" is Invalid and still reports
        // true.
        bool minimized;
        // Compared as a whole, so the wording and the quotes around the argument are fixed; empty
        // unless the action is Invalid.
        std::string error;
    } const cases[] = {
        {{}, Action::RunApp, false, ""},
        {{"--minimized"}, Action::RunApp, true, ""},
        {{"--help"}, Action::Help, false, ""},
        {{"-h"}, Action::Help, false, ""},
        {{"--version"}, Action::Version, false, ""},
        {{"--version", "--help"}, Action::Help, false, ""},
        {{"--minimized", "--version"}, Action::Version, true, ""},
        {{"--setup-provider", "local_lite"}, Action::Setup, false, ""},
        {{"--minimized", "--setup-provider", "claude", "--api-key", "sk-1"}, Action::Setup, true, ""},
        // A value is taken as it stands, even one that looks like an option.
        {{"--setup-provider", "claude", "--api-key", "--version"}, Action::Setup, false, ""},
        {{"--setup-provider", "--help"}, Action::Setup, false, ""},
        // A setup flag with nothing after it (the setup command then uses its defaults).
        {{"--setup-provider"}, Action::Setup, false, ""},
        // Without --setup-provider the other setup flags do not make a setup.
        {{"--setup-languages", "fr"}, Action::RunApp, false, ""},
        {{"--frobnicate"}, Action::Invalid, false, "velno: unknown option '--frobnicate'"},
        {{"-minimized"}, Action::Invalid, false, "velno: unknown option '-minimized'"},
        {{"--help", "--bogus"}, Action::Invalid, false, "velno: unknown option '--bogus'"},
        {{"notes.txt"}, Action::Invalid, false, "velno: unexpected argument 'notes.txt'"},
        {{"--minimized", "--"}, Action::Invalid, true, "velno: unknown option '--'"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const CommandLine line = parse_command_line(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.start_minimized, c.minimized);
        EXPECT_EQ(line.error, c.error);
    }
}

TEST(CommandLineParsing, TheHelpNamesEveryOptionTheParserKnows) {
    const std::string usage = usage_text();
    for (const char* option : {"--minimized", "--setup-provider", "--api-key", "--setup-languages", "--version",
                               "--help", "-h"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
        // Each option is parsed alone, so --api-key with neither a value nor a provider must not
        // count as Invalid either.
        EXPECT_NE(parse_command_line({option}).action, Action::Invalid) << option << " is not understood";
    }
    EXPECT_NE(usage.find("local_lite"), std::string::npos) << "the provider choices";
    EXPECT_EQ(version_text(), "Velno 1.0.0\n");
}

}  // namespace
}  // namespace velno
