#pragma once
// What velno's command line asks for: the desktop program, the installer's setup
// command, the help or the version. Read before anything needs a display, so every
// answer here works without one.

#include <optional>
#include <string>
#include <vector>

namespace velno {

struct CommandLine {
    enum class Action { RunApp, Setup, Help, Version, Invalid };
    Action action = Action::RunApp;
    bool start_minimized = false;
    // For Invalid: the one line that says what was wrong.
    std::string error;
};

// Reads the arguments after the program name. The setup flags take the argument
// after them as their value, whatever it looks like; anything else that is not a
// known option makes the line invalid.
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string usage_text();
std::string version_text();

// Answers --help, --version and a wrong line on the standard streams and returns
// the exit status; nothing for a line that runs the program or the setup command.
std::optional<int> answer_without_running(const CommandLine& line);

}  // namespace velno
