#pragma once
// The velno_text_target program on the test display: a Qt text field with a text and
// a selection, which reports what a user would see in it. Plus the test's own view
// of the X clipboard, through xsel (not the tool the program uses).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace velno::testing {

class TextTarget {
public:
    struct State {
        std::string text;
        std::string selected;
        int cursor = -1;  // UTF-16 code units, as Qt counts them
        bool focused = false;
        std::vector<std::string> keys;  // key presses received, "Ctrl+C"
        // When each of `keys` reached the field, and when the text last changed (the
        // clock's zero: not since the start), on std::chrono::steady_clock.
        std::vector<std::chrono::steady_clock::time_point> key_times;
        std::chrono::steady_clock::time_point text_changed;
        int shortcut_fired = 0;  // how often the window's own shortcut ran
    };

    // Starts the field with `text`; `selection` is a start and a length in UTF-16
    // code units (absent: the caret at the end). Reports go to a file in `folder`.
    // With `own_shortcut` ("Ctrl+Alt+P") the window binds those keys to an action of
    // its own that moves the keyboard focus into a side panel, as editors do.
    // `copying` says how the field copies and pastes.
    enum class Copying {
        Plain,
        // Ctrl+C with nothing selected copies the caret's whole line and its line
        // break, as Kate, VS Code and JetBrains' editors do.
        LineWhenNothingSelected,
        // Ctrl+Shift+C copies, as in a terminal, and Ctrl+Shift+V is ignored: the
        // field never reads a paste.
        LikeATerminal,
        // Ctrl+V reads the clipboard only after the field was busy for 0.8 s, as an
        // application under load (or one that is slow to paste) does; keys that come
        // meanwhile wait their turn.
        SlowToPaste,
    };
    // With `signal` the field sends a signal to a process the moment a key press arrives.
    struct SignalOnKeys {
        std::string keys;  // as the report names them: "Shift+Left"
        long pid = 0;
        int signal = 0;
    };
    TextTarget(const std::filesystem::path& folder, const std::string& text,
               std::optional<std::pair<int, int>> selection = std::nullopt,
               std::optional<std::string> own_shortcut = std::nullopt, Copying copying = Copying::Plain,
               std::optional<SignalOnKeys> signal = std::nullopt);
    ~TextTarget();

    // Gives the window the keyboard focus (as a click on it would) and waits until
    // the field has it; false when it did not get it.
    bool focus();
    // The latest report.
    State state() const;
    // Waits until `done` holds for the report, at most `limit`; returns the last report.
    State wait_for(const std::function<bool(const State&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    const std::string& title() const { return title_; }
    // Whether the field's program still runs (a report it can no longer write is stale).
    bool running() { return child_->running(); }

private:
    std::string title_;
    std::filesystem::path report_;
    std::unique_ptr<ChildProcess> child_;
};

// The CLIPBOARD selection's text as another application would paste it ("" with no owner).
std::string clipboard_text();
// Puts `text` on the CLIPBOARD selection as another application would.
void set_clipboard_text(const std::string& text);
// Leaves the CLIPBOARD selection without an owner.
void clear_clipboard();

// Runs xdotool with `args`; true when it succeeded.
bool xdotool(const std::vector<std::string>& args);

}  // namespace velno::testing
