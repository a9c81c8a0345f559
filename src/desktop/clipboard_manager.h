#pragma once
// Saves the user's clipboard before the program pastes its own texts, and hands it
// back afterwards: either only its text (save_previous / restore_previous), or every
// format it offers (save_snapshot / put_back_snapshot), which is put back only when
// nobody copied anything in the meantime. `get` and `set` go straight to the
// clipboard; the mutex guards only what is saved.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace velno {

class Clock;

// The longest text, in characters, that `set` writes.
inline constexpr std::size_t MAX_CLIPBOARD_SIZE = 500000;
// Default limit of `wait_for_paste`, in seconds.
inline constexpr double DEFAULT_CLIPBOARD_TIMEOUT = 10.0;
// Seconds between the final paste and putting the user's clipboard back, so that the
// target application has read the pasted text first.
inline constexpr double RESTORE_DELAY = 0.3;

// One save -> paste -> restore of the clipboard at a time in the whole process: a
// selection capture, a text action's placeholder and its answer, and a dictation's
// paste each hold this from the moment they note the user's clipboard until they
// have put it back, so that none of them takes another's text for the user's or
// puts it back after the user's.
[[nodiscard]] std::unique_lock<std::mutex> hold_clipboard_sequence();

class ClipboardManager {
public:
    // Works on the process's clipboard (platform_services()).
    ClipboardManager();
    ClipboardManager(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<Clock> clock);

    // The clipboard's text when it holds anything but white space, else "" (also
    // when it cannot be read).
    std::string get();
    // Writes `text` unless it is blank or longer than MAX_CLIPBOARD_SIZE characters;
    // true when written.
    bool set(const std::string& text);
    // Keeps `text` for restore_previous, replacing (and dropping) any kept earlier.
    void save_previous(std::string text);
    // The kept text, which is no longer kept; absent when none. The clipboard is not
    // touched: the caller writes the text back with `set`.
    std::optional<std::string> restore_previous();
    // Takes the kept text back and writes it to the clipboard with `set`; nothing
    // when none was kept.
    void put_back_previous();
    // True as soon as the clipboard's text changes to a non-blank text, checked
    // every 0.1 s; false after `timeout` seconds.
    bool wait_for_paste(double timeout = DEFAULT_CLIPBOARD_TIMEOUT);
    // Keeps the current text (save_previous of get) and writes `text`; false for a
    // blank text or when it was not written.
    bool copy_to_clipboard(const std::string& text);

    // Keeps every format the clipboard offers now (an image, rich text, files as well
    // as text), replacing any snapshot kept earlier; keeps nothing when it cannot be
    // read.
    void save_snapshot();
    // Takes the kept snapshot back and offers it again, but only while the clipboard
    // still holds what this program last wrote: a copy the user (or another program)
    // made meanwhile is left alone. Like the text path, a snapshot that was empty or
    // only blank or over-long text is not put back, so the last pasted text stays.
    // True when it was put back.
    bool put_back_snapshot();

private:
    std::shared_ptr<Clipboard> clipboard() const;
    std::shared_ptr<Clock> clock() const;

    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    std::optional<std::string> saved_;
    std::optional<ClipboardSnapshot> saved_snapshot_;
};

}  // namespace velno
