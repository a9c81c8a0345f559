#pragma once
// Terminal emulators, told apart by their window class: they do not copy with Ctrl+C
// (that interrupts the program in them) or paste with Ctrl+V, so the selection
// operations need to know which keys a window takes.

#include <string>
#include <vector>

#include "store/settings_defaults.h"

namespace velno {

// How a window copies and pastes.
enum class WindowKind {
    Ordinary,        // Ctrl+C and Ctrl+V on the clipboard
    Terminal,        // Ctrl+Shift+C and Ctrl+Shift+V on the clipboard
    PrimaryTerminal  // xterm and its kin: the highlighted text is the PRIMARY
                     // selection, and Shift+Insert pastes PRIMARY
};

bool is_terminal(WindowKind kind);

// The kind of a window whose class names (WM_CLASS instance and class) are `names`:
// the built-in table (default_terminal_windows) with `user_table` laid over it. The
// user's entries add names or, with "none", take one out; entries that are not a
// name with "ctrl_shift", "shift_insert" or "none" are passed over, and so is a
// `user_table` that is not an object. Names are compared without regard to case.
WindowKind window_kind(const std::vector<std::string>& names, const json& user_table);

// A line highlighted in a terminal (a triple click) comes with its line break, and a
// paste that ends in one would run the shell's command line before the user has seen
// it: neither a text captured in a terminal nor one pasted there keeps its final
// line breaks.
std::string without_final_line_breaks(std::string text);

// Whether `text` may be typed into a terminal in place of `original` (for a
// dictation, ""). A terminal runs a command line the moment it receives a line
// break, and acts on control characters (Ctrl+C, ESC sequences): `text` may hold no
// more line breaks than `original` had (CR LF, LF and CR count as one each) and no
// control character but tab and those line breaks (C0, DEL, C1). Final line breaks
// do not count: they are never pasted into a terminal.
bool safe_for_terminal(const std::string& text, const std::string& original);

}  // namespace velno
