#pragma once
// A GTK text field on the test display: zenity's editable text window (a GtkTextView),
// for tests that must see what a GTK application makes of injected keys. GTK puts
// whatever is selected in it on the PRIMARY selection, which is how a test reads the
// selection without sending keys of its own.

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace velno::testing {

class GtkTextField {
public:
    // Opens the window with `text` (kept in a file in `folder`). Throws when zenity
    // is missing or its window does not appear.
    GtkTextField(const std::filesystem::path& folder, const std::string& text);
    ~GtkTextField();

    // Gives the window the keyboard focus and waits until it is the active window.
    bool focus();
    // Puts the caret at the end of the text, with nothing selected.
    bool caret_to_end();
    // Selects the last line, from its end to its start.
    bool select_last_line();
    // Selects line `index` (from 0) without its line break, from its start to its end.
    bool select_line(int index);
    // The whole text, read by selecting all of it (so the selection is lost).
    std::string text();
    // The text selected now, read from the PRIMARY selection, which GTK sets as the
    // selection changes (it keeps the last selection when nothing is selected).
    std::string selected() const;

private:
    std::string title_;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace velno::testing
