#pragma once
// A real xterm on the test display whose program shows one line and then writes
// every byte it reads from the terminal to a file: what a paste into the terminal
// delivered, exactly as a shell in it would have read it. Or, after that line, a
// real shell that runs what it gets.

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace velno::testing {

class XTermWindow {
public:
    enum class Program {
        Recorder,  // keeps every byte it reads (received())
        Shell,     // an interactive dash, which runs every line it gets (no bracketed paste)
    };
    // Starts xterm showing `shown_line` on its first row; check `ready()`.
    XTermWindow(const std::filesystem::path& folder, const std::string& shown_line,
                Program program = Program::Recorder);
    ~XTermWindow();

    // True once the program in the terminal reads its input.
    bool ready() const;
    // Gives the terminal the keyboard focus as a click on it would.
    bool focus();
    // Highlights the first row with a triple click, as a user selects a line; xterm
    // then owns the PRIMARY selection (the line and its line break). False when
    // PRIMARY did not get the line.
    bool select_first_row();
    // Every byte the Recorder program in the terminal has read so far.
    std::string received() const;
    const std::string& title() const { return title_; }

private:
    std::string title_;
    std::string shown_line_;
    std::filesystem::path received_file_;
    std::unique_ptr<ChildProcess> child_;
};

// The PRIMARY selection's text ("" with no owner), through xsel.
std::string primary_text();

// Puts `text` on the PRIMARY selection as another application would.
void set_primary_text(const std::string& text);

// True when the xterm program is installed.
bool xterm_installed();

}  // namespace velno::testing
