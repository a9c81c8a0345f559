#pragma once
// Reading and replacing the selected text of whichever application has the keyboard
// focus, through the system clipboard and synthetic keystrokes (copy, paste,
// Shift+Left). No application-specific interface is used.
//
// Every operation blocks for up to about a second: call them from worker threads,
// never from the UI thread or the keyboard-hook thread. They use the process's
// desktop services (platform/services.h) and follow current_os().

#include <cstdint>
#include <functional>
#include <string>

#include "desktop/target_window.h"
#include "desktop/terminal_windows.h"

namespace velno {

// The selected text exactly as the application copied it, or "" when nothing (or
// only white space) is selected. The user's clipboard text is put back. Never fails.
std::string get_selected_text();
// The same in a window of `kind`: a terminal copies with Ctrl+Shift+C, and in xterm
// and its kin the highlighted text is read from the PRIMARY selection (no key), when
// that window owns it. A terminal's text loses its final line breaks (a triple click
// takes the line's own).
std::string get_selected_text(WindowKind kind);

// What the focused application copies of its selection now ("" when it copies
// nothing), for a caller that holds the clipboard sequence (hold_clipboard_sequence)
// and puts the user's clipboard back itself: the copy stays on the clipboard.
std::string copy_selection();

// Pastes `new_text` over the selection, or at the caret. True when the paste
// keystroke was sent as far as the system can tell; it returns once the application
// has read the text, or a few seconds passed. The text stays on the clipboard; the
// caller puts the user's text back (ClipboardManager, after RESTORE_DELAY).
bool replace_text(const std::string& new_text);
// The same in a window of `kind`: a terminal pastes with Ctrl+Shift+V; xterm and its
// kin get the text on the PRIMARY selection and Shift+Insert, and the user's PRIMARY
// text is put back after RESTORE_DELAY. Final line breaks are not pasted into a
// terminal: the shell would run the line before the user has seen it.
bool replace_text(const std::string& new_text, WindowKind kind);

// What became of a paste.
enum class PasteOutcome {
    Taken,     // the application read the text (and a terminal asks the user nothing more
               // about it), or the system cannot tell and the keys were sent
    NotTaken,  // it did not read the text in time, or a terminal's own question about it stayed open
    Failed,    // the clipboard or the keys failed
};

// Pastes `new_text` into the window `target` as replace_text does for its kind, then
// waits until the application there has read it: a program that reads the clipboard
// late (a busy one, or Qt's fields under load) would otherwise get whatever the
// clipboard holds by then, and Qt's own fields can crash when the clipboard changes
// while they read it. So the caller changes the clipboard only after this returns.
// An ordinary window has a few seconds to read it. A terminal too, and when a window
// of its own took the focus to ask the user about the paste (xfce4-terminal, for text
// with a line break), the user has a few seconds more to answer: such a terminal
// reads the text before it asks and pastes nothing when the clipboard changed
// meanwhile.
// `wanted`, when given, is asked once more right before the paste keys go: a caller
// that gave the paste up meanwhile (it hung on the clipboard, say) sends no key.
using StillWanted = std::function<bool()>;
PasteOutcome paste_into(const std::string& new_text, const TargetWindow& target, const StillWanted& wanted = {});

// Extends the selection backwards from the caret by `chars` characters (Shift+Left).
// True when the keys were sent; a count of zero or less sends nothing and is true.
bool select_backward(int chars);

// The frontmost application's name on macOS, the foreground window's title on
// Windows, and "" elsewhere or on failure.
std::string get_active_app_name();

// How many key-downs the copy, paste and select keystrokes have sent since the
// program started: a caller can tell whether an operation injected any key.
std::uint64_t injected_key_presses();

bool is_macos();
bool is_windows();

// Waits (Windows only) until the user has let go of Alt, Shift and the Windows keys,
// at most `timeout` seconds.
void wait_for_modifiers_released(double timeout = 0.3);

// Injects a key-up for every Alt, AltGr, Shift and Windows/Command key, held or not,
// so that a modifier the user still holds cannot join an injected keystroke.
void release_modifier_keys();

}  // namespace velno
