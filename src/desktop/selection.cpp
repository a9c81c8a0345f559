#include "desktop/selection.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <initializer_list>
#include <random>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "desktop/clipboard_manager.h"
#include "desktop/injected_keys.h"
#include "platform/services.h"
#include "platform/platform_error.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

using namespace std::chrono_literals;

const Logger logger("velno.platform");

constexpr Seconds COPY_TIMEOUT{0.5};
constexpr Seconds POLL_INTERVAL{0.03};
constexpr Seconds KEY_EVENT_DELAY{0.05};
constexpr Seconds SETTLE_DELAY{0.05};
constexpr Seconds SELECT_KEY_PAUSE{0.01};
constexpr Seconds MODIFIER_WAIT{0.3};
constexpr Seconds MODIFIER_POLL_INTERVAL{0.02};
// Where the keyboard state can be read: how long a modifier the user still holds past
// MODIFIER_WAIT (one that an injected key-up cannot let go of) is waited for before
// the keystroke is given up, and how often the state is read meanwhile.
constexpr Seconds MODIFIER_HOLD_LIMIT{3.0};
constexpr Seconds HELD_POLL_INTERVAL{0.01};
// How long an application (a terminal too) may take to read a paste, and the user to
// answer a question a terminal asks about it.
constexpr Seconds PASTE_TAKE_LIMIT{3.0};
constexpr Seconds TERMINAL_QUESTION_LIMIT{10.0};
constexpr Seconds FOCUS_POLL_INTERVAL{0.05};

// Windows virtual-key codes of the hotkey modifiers a user may still be holding.
constexpr int VK_ALT = 18;
constexpr int VK_SHIFT = 16;
constexpr int VK_LWIN = 91;
constexpr int VK_RWIN = 92;
constexpr std::array HELD_MODIFIER_VKS{VK_ALT, VK_SHIFT, VK_LWIN, VK_RWIN};
constexpr unsigned short KEY_DOWN_BIT = 0x8000;

// Ctrl is not among them: the injected keystrokes press it themselves.
constexpr std::array MODIFIER_KEYS{Key::Alt,   Key::AltLeft,   Key::AltRight,   Key::AltGr, Key::Shift,
                                   Key::ShiftLeft, Key::ShiftRight, Key::Cmd, Key::CmdLeft, Key::CmdRight};

constexpr std::string_view COPY_SCRIPT =
    R"(tell application "System Events" to keystroke "c" using command down)";
constexpr std::string_view PASTE_SCRIPT =
    R"(tell application "System Events" to keystroke "v" using command down)";
// Key code 123 is the Left Arrow key.
constexpr std::string_view SELECT_BACKWARD_SCRIPT =
    "tell application \"System Events\"\n"
    "    repeat {n} times\n"
    "        key code 123 using shift down\n"
    "    end repeat\n"
    "end tell";
constexpr std::string_view FRONTMOST_DIAG_SCRIPT =
    R"(tell application "System Events" to name of first application process whose frontmost is true)";
constexpr std::string_view FRONTMOST_SCRIPT =
    R"(tell application "System Events" to get name of first application process whose frontmost is true)";

constexpr auto DIAG_SCRIPT_LIMIT = 3000ms;
constexpr auto COPY_SCRIPT_LIMIT = 3000ms;
constexpr auto PASTE_SCRIPT_LIMIT = 5000ms;
constexpr auto SELECT_SCRIPT_LIMIT = 5000ms;
constexpr auto FRONTMOST_SCRIPT_LIMIT = 2000ms;

const char* const PASTE_FAILED_MESSAGE =
    "osascript paste failed (exit {}): {} -- likely missing Accessibility permission for this build (see Settings "
    "> Permissions, or System Settings > Privacy & Security > Accessibility)";

// What the clipboard holds while we wait for the application's copy, so that a copy
// that never happened is told apart from the user's old clipboard text. It must be
// printable: a NUL is cut off by xsel and by GTK applications, and the cut text
// would then look like a real copy. The random part makes it a text no application
// ever copies.
std::string make_sentinel() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    return fmt::format("[velno-copy-pending-{:016x}]", random());
}


// What the diagnostic log says of a captured text: how long it is, never what it
// says. The log is kept in a file, and the user's text goes into no file but the
// history.
std::string for_log(const std::string& text) {
    if (text.empty()) return "nothing";
    return fmt::format("{} characters", code_point_count(text));
}

void pause(const PlatformServices& p, Seconds duration) { p.clock->sleep(duration); }

// Keys pressed through it are let go when it goes out of scope, so that a refused
// event in the middle of a keystroke never leaves Ctrl or Shift held down. Each key
// is noted before it goes down (injected_keys.h), for a process that dies meanwhile.
std::atomic<std::uint64_t> g_key_presses{0};

class HeldKeys {
public:
    explicit HeldKeys(KeyInjector& keys) : keys_(keys) {}
    ~HeldKeys() {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
            try {
                keys_.release(*it);
            } catch (...) {
            }
        }
    }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    void press(Key key) {
        noted_.note(key);
        keys_.press(key);
        held_.push_back(key);
        g_key_presses.fetch_add(1, std::memory_order_relaxed);
    }
    void release(Key key) {
        keys_.release(key);
        std::erase(held_, key);
    }
    // Lets go of every key still held, the last pressed first.
    void release_all() {
        while (!held_.empty()) release(held_.back());
    }

private:
    KeyInjector& keys_;
    // Forgotten once the destructor has let go of every key.
    KeystrokeKeys noted_;
    std::vector<Key> held_;
};

bool any_modifier_held(const PlatformServices& p) {
    try {
        for (int vk : HELD_MODIFIER_VKS)
            if (static_cast<unsigned short>(p.key_state->async_key_state(vk)) & KEY_DOWN_BIT) return true;
    } catch (...) {
        // A test that fails counts as nothing held.
    }
    return false;
}

void wait_for_modifiers(const PlatformServices& p, Seconds timeout) {
    // Only Windows can tell physically held keys apart; elsewhere none is found.
    if (current_os() != Os::Windows) return;
    const Seconds deadline = p.clock->now() + timeout;
    while (any_modifier_held(p)) {
        if (p.clock->now() >= deadline) return;
        pause(p, MODIFIER_POLL_INTERVAL);
    }
}

void release_modifiers(const PlatformServices& p) {
    for (Key key : MODIFIER_KEYS) {
        try {
            p.keys->release(key);
        } catch (...) {
            // A key the layout lacks, or a refused event: the others still go.
        }
    }
}

using Modifiers = std::initializer_list<Key>;

// The side-less modifier (Ctrl, Shift, Alt, AltGr, Cmd) a sided key belongs to.
Key role_of(Key sided) {
    switch (sided) {
    case Key::CtrlLeft:
    case Key::CtrlRight: return Key::Ctrl;
    case Key::ShiftLeft:
    case Key::ShiftRight: return Key::Shift;
    case Key::AltLeft:
    case Key::AltRight: return Key::Alt;
    case Key::CmdLeft:
    case Key::CmdRight: return Key::Cmd;
    default: return sided;
    }
}

// The two keys of a modifier a keystroke presses itself, left first.
std::vector<Key> sides_of(Key role) {
    switch (role) {
    case Key::Ctrl: return {Key::CtrlLeft, Key::CtrlRight};
    case Key::Shift: return {Key::ShiftLeft, Key::ShiftRight};
    default: return {role};
    }
}

bool contains(const std::vector<Key>& keys, Key key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// The modifiers the keyboard state shows down; absent where it cannot be read (only
// Windows' own test, below, knows held keys there).
std::optional<std::vector<Key>> held_modifiers(const PlatformServices& p) {
    try {
        return p.keys->held_modifiers();
    } catch (...) {
        return std::nullopt;
    }
}

// The held keys that would change a keystroke whose own modifiers are `own`: every
// other modifier (Alt turns Ctrl+C into Ctrl+Alt+C, Ctrl turns Shift+Left into a
// word selection), and one of its own only when both its keys are held. The keystroke
// presses the free key of its own modifiers, so the user letting go of theirs cannot
// split it.
std::vector<Key> in_the_way(const std::vector<Key>& held, Modifiers own) {
    std::vector<Key> blocking;
    for (Key key : held) {
        const Key role = role_of(key);
        if (std::find(own.begin(), own.end(), role) == own.end()) {
            blocking.push_back(key);
            continue;
        }
        const std::vector<Key> sides = sides_of(role);
        if (std::all_of(sides.begin(), sides.end(), [&](Key side) { return contains(held, side); }))
            blocking.push_back(key);
    }
    return blocking;
}

// Where the keyboard state can be read: waits for the user to let go of the hotkey's
// modifiers, however late and in whatever order. People release Ctrl and Alt at any
// moment after the hotkey; a key let go while a keystroke is under way would turn
// its Ctrl+C into a plain "c" or its select-back into a word selection. Whatever is
// still held after MODIFIER_WAIT and in the way is let go of (an injector can release
// what was injected; a key the user physically holds stays down on most X servers)
// and waited for up to MODIFIER_HOLD_LIMIT; then the keystroke is given up with a
// PlatformError rather than sent into held keys. `first_wait` is how long every held
// modifier is waited for before that (0: only the ones in the way). Returns the
// modifiers still held then (none in the way); absent where the state cannot be read.
std::optional<std::vector<Key>> make_way(const PlatformServices& p, Modifiers own,
                                         Seconds first_wait = MODIFIER_WAIT) {
    std::optional<std::vector<Key>> held = held_modifiers(p);
    if (!held) return std::nullopt;
    const Seconds start = p.clock->now();
    while (!held->empty() && p.clock->now() - start < first_wait) {
        pause(p, HELD_POLL_INTERVAL);
        if (!(held = held_modifiers(p))) return std::nullopt;
    }
    bool released = false;
    for (;;) {
        const std::vector<Key> blocking = in_the_way(*held, own);
        if (blocking.empty()) return held;
        if (!released) {
            released = true;
            for (Key key : blocking) {
                try {
                    p.keys->release(key);
                } catch (...) {
                    // Waited for below like a key that cannot be let go of.
                }
            }
        } else if (p.clock->now() - start >= MODIFIER_HOLD_LIMIT) {
            throw PlatformError(fmt::format("the {} key is held down", key_name(blocking.front())));
        } else {
            pause(p, MODIFIER_POLL_INTERVAL);
        }
        if (!(held = held_modifiers(p))) return std::nullopt;
    }
}

// Lets the user's own release of the hotkey's modifiers happen first, then lets go
// of any still held, so Alt of Ctrl+Alt+P cannot turn Ctrl+C into Ctrl+Alt+C. `own`
// are the modifiers of the keystroke that follows.
void prepare_injection(const PlatformServices& p, Modifiers own) {
    if (current_os() == Os::Linux && make_way(p, own)) return;
    wait_for_modifiers(p, MODIFIER_WAIT);
    release_modifiers(p);
}

// Presses each of `modifiers` on a key of its that the keyboard state shows up (the
// right Ctrl while the user still holds the left one), or as the generic key where
// the state cannot be read.
void press_modifiers(HeldKeys& held, const std::optional<std::vector<Key>>& down, Modifiers modifiers) {
    for (Key modifier : modifiers) {
        Key key = modifier;
        if (down) {
            const std::vector<Key> sides = sides_of(modifier);
            const auto free = std::find_if(sides.begin(), sides.end(), [&](Key side) { return !contains(*down, side); });
            key = free != sides.end() ? *free : sides.front();
        }
        held.press(key);
    }
}

// Checks once more, right before a keystroke's first key, that no held modifier is in
// its way (the state may have changed since prepare_injection), and presses its own.
void press_modifiers_when_free(const PlatformServices& p, HeldKeys& held, Modifiers modifiers) {
    std::optional<std::vector<Key>> down;
    if (current_os() == Os::Linux) down = make_way(p, modifiers, Seconds(0));
    press_modifiers(held, down, modifiers);
}

// Taps `key` with `modifiers` held (pressed in order, let go in reverse): Ctrl+C and
// Ctrl+V, the Ctrl+Shift+C / Ctrl+Shift+V of terminals, the Shift+Insert of xterm.
void chord(const PlatformServices& p, Modifiers modifiers, Key key) {
    HeldKeys held(*p.keys);
    pause(p, KEY_EVENT_DELAY);
    press_modifiers_when_free(p, held, modifiers);
    pause(p, KEY_EVENT_DELAY);
    held.press(key);
    pause(p, KEY_EVENT_DELAY);
    held.release(key);
    pause(p, KEY_EVENT_DELAY);
    held.release_all();
}

struct Poll {
    std::string text;
    int reads = 0;
};

// Reads the clipboard until it holds something other than `unchanged` or the copy
// time-out has passed. A read that fails counts as `unchanged`, and so does an empty
// one: no application copies an empty selection, but a clipboard caught between
// owners (or xsel, when the owner did not answer) reads as empty.
Poll poll_for_copy(const PlatformServices& p, const std::string& unchanged, bool log_failures) {
    Poll poll;
    const Seconds deadline = p.clock->now() + COPY_TIMEOUT;
    while (p.clock->now() < deadline) {
        std::string current = unchanged;
        try {
            current = p.clipboard->text();
        } catch (...) {
            if (log_failures) logger.exception("[diag] Failed to read the clipboard while waiting for the copy");
        }
        ++poll.reads;
        if (!current.empty() && current != unchanged) {
            poll.text = std::move(current);
            break;
        }
        pause(p, POLL_INTERVAL);
    }
    return poll;
}

// The steps every capture shares: note the user's clipboard (every format it
// offers), put the copy marker on the clipboard, let `copy` make the application
// copy, poll for the copy, offer the user's clipboard again. The application's copy
// has replaced the marker by then, so this put-back does not ask whether the
// clipboard still holds what we wrote. A step that fails is passed over; with
// `diagnose` it is logged under "[diag]" as well.
std::string capture_around(const PlatformServices& p, bool diagnose, const std::function<bool()>& copy) {
    const auto attempt = [diagnose](const auto& step, const char* diag_message) {
        try {
            step();
        } catch (...) {
            if (diagnose) logger.exception(diag_message);
        }
    };
    const auto sequence = hold_clipboard_sequence();
    ClipboardSnapshot prior_content;
    attempt([&] { prior_content = p.clipboard->snapshot(); }, "[diag] Failed to read the clipboard before copying");
    const std::string prior = prior_content.text().value_or("");
    const std::string sentinel = make_sentinel();
    bool marked = false;
    attempt(
        [&] {
            p.clipboard->set_text(sentinel);
            marked = true;
        },
        "[diag] Failed to put the copy marker on the clipboard");
    // Without the marker on the clipboard only a change from the prior text shows a
    // copy; otherwise the user's old clipboard text would pass for the selection.
    Poll poll;
    if (copy()) poll = poll_for_copy(p, marked ? sentinel : prior, diagnose);
    if (diagnose) logger.info("[diag] Clipboard read {} times; captured {}", poll.reads, for_log(poll.text));
    attempt([&] { p.clipboard->restore(prior_content); }, "[diag] Failed to put the user's clipboard back");
    return is_blank(poll.text) ? "" : poll.text;
}

// Sends the copy keystroke of a window kind; false when it could not be sent (there
// is then no copy to wait for).
bool send_copy(const PlatformServices& p, Modifiers modifiers) {
    try {
        prepare_injection(p, modifiers);
        chord(p, modifiers, Key::C);
        return true;
    } catch (const PlatformError& e) {
        logger.warning("Could not send the copy keystroke: {}", e.what());
    } catch (...) {
    }
    return false;
}

// One line and its line break, and nothing else: what Kate, VS Code and JetBrains'
// editors copy on Ctrl+C when nothing is selected (the caret's whole line).
bool is_one_whole_line(const std::string& text) {
    const size_t first_break = text.find_first_of("\r\n");
    return first_break != std::string::npos && first_break > 0 &&
           text.find_first_not_of("\r\n", first_break) == std::string::npos &&
           (text.size() - first_break == 1 || text.compare(first_break, std::string::npos, "\r\n") == 0);
}

std::string with_unix_line_breaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// Whether what the application copied is what it has selected. An editor that copies
// the caret's line when nothing is selected would have it rewritten into a second
// copy of the line. Where the system has a PRIMARY selection, a program puts what the
// user selects there as it is selected (Kate, Qt and GTK fields, Chromium, xterm), and
// keeps the last selection there after it is gone (Kate, Chromium): the copy is the
// selection when the focused program owns PRIMARY with the same text. Some programs
// never set PRIMARY (and a selection made by the program itself, such as a search
// hit, sets none): when the focused program does not own it, the copy is taken
// unless it is one whole line with its line break, the copy of an editor with
// nothing selected. Other systems have no PRIMARY, and every copy is taken.
bool copy_is_the_selection(const PlatformServices& p, const std::string& copied) {
    try {
        ForegroundWindow& windows = *p.foreground_window;
        if (!windows.knows_primary_selection_owner()) return true;
        const ForegroundWindow::Handle focused = windows.current();
        if (!focused) return true;
        if (windows.primary_selection_owner() == focused)
            return with_unix_line_breaks(p.primary_selection->text()) == with_unix_line_breaks(copied);
        return !is_one_whole_line(copied);
    } catch (const std::exception& e) {
        logger.debug("Could not compare the copy with the PRIMARY selection: {}", e.what());
        return true;
    }
}

std::string capture_with_injected_keys(const PlatformServices& p) {
    std::string copied = capture_around(p, false, [&] { return send_copy(p, {Key::Ctrl}); });
    if (copied.empty() || copy_is_the_selection(p, copied)) return copied;
    logger.info("The application copied text it has not selected (the caret's line); nothing is selected");
    return "";
}

// The marker, the copy and the poll, without noting or putting back the user's
// clipboard: for a caller inside a clipboard sequence of its own.
std::string copy_in_sequence(const PlatformServices& p, const std::function<bool()>& copy) {
    const std::string sentinel = make_sentinel();
    try {
        p.clipboard->set_text(sentinel);
    } catch (const PlatformError& e) {
        logger.warning("Could not put the copy marker on the clipboard: {}", e.what());
        return "";
    }
    if (!copy()) return "";
    std::string copied = poll_for_copy(p, sentinel, false).text;
    // Written again as the program's own, so the sequence's put-back knows that
    // nobody else has copied anything since it began.
    try {
        if (!copied.empty()) p.clipboard->set_text(copied);
    } catch (const PlatformError&) {
        // The put-back then leaves the copy on the clipboard.
    }
    return copied;
}

std::string capture_in_terminal(const PlatformServices& p) {
    return capture_around(p, false, [&] { return send_copy(p, {Key::Ctrl, Key::Shift}); });
}

// In xterm and its kin, highlighting text is copying it: it is the PRIMARY selection.
// No key is sent (Ctrl+C would interrupt the program in the terminal).
std::string capture_primary(const PlatformServices& p) {
    try {
        // What another program highlighted earlier is not the terminal's selection.
        ForegroundWindow& windows = *p.foreground_window;
        const ForegroundWindow::Handle focused = windows.current();
        if (focused && windows.primary_selection_owner() != focused) {
            logger.info("The highlighted text belongs to another window, not to the terminal");
            return "";
        }
        const std::string text = without_final_line_breaks(p.primary_selection->text());
        return is_blank(text) ? "" : text;
    } catch (const std::exception& e) {
        logger.warning("Could not read the PRIMARY selection: {}", e.what());
        return "";
    }
}

ScriptResult run_script(const PlatformServices& p, std::string_view script, std::chrono::milliseconds limit) {
    return p.osascript->run(std::string(script), limit);
}

std::string capture_on_macos(const PlatformServices& p) {
    return capture_around(p, true, [&] {
        try {
            const ScriptResult r = run_script(p, FRONTMOST_DIAG_SCRIPT, DIAG_SCRIPT_LIMIT);
            logger.info("[diag] Frontmost application: '{}' (error output: '{}')", trim_white_space(r.output),
                        trim_white_space(r.error_output));
        } catch (const std::exception& e) {
            logger.info("[diag] Could not ask for the frontmost application: {}", e.what());
        }
        try {
            const ScriptResult r = run_script(p, COPY_SCRIPT, COPY_SCRIPT_LIMIT);
            logger.info("[diag] osascript copy exited {} (output: '{}', error output: '{}')", r.exit_status,
                        trim_white_space(r.output), trim_white_space(r.error_output));
        } catch (const std::exception& e) {
            logger.info("[diag] osascript copy could not run: {}", e.what());
        }
        return true;  // the script may have copied all the same: the poll tells
    });
}

// Writes `text` to `selection` and sends the paste keystroke (`modifiers` and `key`):
// the paste of every window kind outside macOS. The hotkey's modifiers are let go
// first, so that the key events reach the window while the new clipboard settles.
// Returns the selection's taken mark from just before the paste key, absent when the
// clipboard or a key failed, or when the caller no longer `wanted` the paste by then.
std::optional<std::uint64_t> paste_through(const PlatformServices& p, Clipboard& selection, const std::string& text,
                                           Modifiers modifiers, Key key, const StillWanted& wanted = {}) {
    try {
        prepare_injection(p, modifiers);
        selection.set_text(text);
        pause(p, SETTLE_DELAY);
        if (wanted && !wanted()) {
            logger.info("The paste is no longer wanted; its keys are not sent");
            return std::nullopt;
        }
        // Marked after the settle: a clipboard manager reads every new content at once,
        // and its read is not the paste.
        const std::uint64_t mark = selection.taken_mark();
        chord(p, modifiers, key);
        pause(p, SETTLE_DELAY);
        return mark;
    } catch (const PlatformError& e) {
        logger.warning("Could not paste: {}", e.what());
        return std::nullopt;
    }
}

// Whether the application (`who`, for the log) read the paste marked `mark` on
// `selection` within PASTE_TAKE_LIMIT.
bool read_in_time(Clipboard& selection, std::uint64_t mark, const char* who) {
    if (selection.wait_until_taken(mark, std::chrono::duration_cast<std::chrono::milliseconds>(PASTE_TAKE_LIMIT)))
        return true;
    logger.warning("The {} did not read the pasted text within {:.0f} s", who, PASTE_TAKE_LIMIT.count());
    return false;
}

PasteOutcome paste_with_injected_keys(const PlatformServices& p, const std::string& new_text,
                                      const StillWanted& wanted = {}) {
    const auto mark = paste_through(p, *p.clipboard, new_text, {Key::Ctrl}, Key::V, wanted);
    if (!mark) return PasteOutcome::Failed;
    return read_in_time(*p.clipboard, *mark, "application") ? PasteOutcome::Taken : PasteOutcome::NotTaken;
}

// Until `target` has the focus again; false when `limit` passed first.
bool focus_comes_back(const PlatformServices& p, const TargetWindow& target, Seconds limit) {
    const Seconds deadline = p.clock->now() + limit;
    while (!still_focused(target)) {
        if (p.clock->now() >= deadline) return false;
        pause(p, FOCUS_POLL_INTERVAL);
    }
    return true;
}

// Whether the terminal took the paste marked `mark` on `selection`.
PasteOutcome wait_until_terminal_took(const PlatformServices& p, Clipboard& selection, std::uint64_t mark,
                                       const TargetWindow& target) {
    if (!read_in_time(selection, mark, "terminal")) return PasteOutcome::NotTaken;
    // A terminal that asks before it pastes reads the text first, to show it in its
    // question, and asks in a window of its own, which takes the focus: the paste is
    // in only once the user has answered and the focus is back. A window of another
    // program is the user moving on.
    ForegroundWindow& windows = *p.foreground_window;
    const Seconds watch_until = p.clock->now() + Seconds(RESTORE_DELAY);
    do {
        if (!still_focused(target)) {
            ForegroundWindow::Handle now = 0;
            try {
                now = windows.current();
            } catch (const std::exception&) {
            }
            if (!now || !windows.same_program(now, target.handle)) return PasteOutcome::Taken;
            logger.info("The terminal asks about the paste; waiting for the answer");
            if (focus_comes_back(p, target, TERMINAL_QUESTION_LIMIT)) return PasteOutcome::Taken;
            logger.warning("The terminal's question about the paste was not answered within {:.0f} s",
                           TERMINAL_QUESTION_LIMIT.count());
            return PasteOutcome::NotTaken;
        }
        pause(p, FOCUS_POLL_INTERVAL);
    } while (p.clock->now() < watch_until);
    return PasteOutcome::Taken;
}

// Ctrl+Shift+V on the clipboard, or for xterm and its kin Shift+Insert on PRIMARY,
// whose user text is given back afterwards unless someone highlighted something new
// meanwhile (the callers' clipboard wrapper knows only the clipboard). With a
// `target`, waits until the terminal took the paste; without one, it counts as
// taken once the terminal had the time to ask for it.
PasteOutcome paste_in_terminal(const PlatformServices& p, const std::string& new_text, WindowKind kind,
                                const TargetWindow* target, const StillWanted& wanted = {}) {
    const bool through_primary = kind == WindowKind::PrimaryTerminal;
    Clipboard& selection = through_primary ? *p.primary_selection : *p.clipboard;
    ClipboardSnapshot prior;
    if (through_primary) {
        try {
            prior = selection.snapshot();
        } catch (const PlatformError&) {
            // Nothing to give back.
        }
    }
    const auto mark =
        through_primary
            ? paste_through(p, selection, without_final_line_breaks(new_text), {Key::Shift}, Key::Insert, wanted)
            : paste_through(p, selection, without_final_line_breaks(new_text), {Key::Ctrl, Key::Shift}, Key::V,
                            wanted);
    PasteOutcome outcome = PasteOutcome::Failed;
    if (mark) outcome = target ? wait_until_terminal_took(p, selection, *mark, *target) : PasteOutcome::Taken;
    if (!prior.empty()) {
        if (!target) pause(p, Seconds(RESTORE_DELAY));
        try {
            if (selection.holds_last_written()) selection.restore(prior);
        } catch (const PlatformError& e) {
            logger.warning("Could not put the PRIMARY selection back: {}", e.what());
        }
    }
    return outcome;
}

bool replace_on_macos(const PlatformServices& p, const std::string& new_text, const StillWanted& wanted = {}) {
    p.clipboard->set_text(new_text);  // a clipboard failure reaches the caller
    pause(p, SETTLE_DELAY);
    if (wanted && !wanted()) {
        logger.info("The paste is no longer wanted; its keys are not sent");
        return false;
    }
    ScriptResult r;
    try {
        r = run_script(p, PASTE_SCRIPT, PASTE_SCRIPT_LIMIT);
    } catch (const ScriptError&) {
        logger.exception("Failed to run osascript for paste");
        return false;
    }
    pause(p, SETTLE_DELAY);
    if (r.exit_status != 0)
        logger.error(fmt::runtime(PASTE_FAILED_MESSAGE), r.exit_status, trim_white_space(r.error_output));
    return r.exit_status == 0;
}

bool select_with_injected_keys(const PlatformServices& p, int chars) {
    try {
        prepare_injection(p, {Key::Shift});
        pause(p, KEY_EVENT_DELAY);
        HeldKeys held(*p.keys);
        press_modifiers_when_free(p, held, {Key::Shift});
        pause(p, KEY_EVENT_DELAY);
        for (int i = 0; i < chars; ++i) {
            held.press(Key::Left);
            held.release(Key::Left);
            pause(p, SELECT_KEY_PAUSE);
        }
        pause(p, KEY_EVENT_DELAY);
        held.release_all();
        pause(p, SETTLE_DELAY);
        return true;
    } catch (const PlatformError& e) {
        logger.warning("Could not select backwards: {}", e.what());
        return false;
    }
}

bool select_on_macos(const PlatformServices& p, int chars) {
    std::string script(SELECT_BACKWARD_SCRIPT);
    script.replace(script.find("{n}"), 3, std::to_string(chars));
    ScriptResult r;
    try {
        r = run_script(p, script, SELECT_SCRIPT_LIMIT);
    } catch (const ScriptError& e) {
        logger.warning("osascript select backward could not run: {}", e.what());
        return false;
    }
    pause(p, SETTLE_DELAY);
    return r.exit_status == 0;
}

}  // namespace

std::string get_selected_text() {
    try {
        const auto p = platform_services();
        return current_os() == Os::MacOS ? capture_on_macos(*p) : capture_with_injected_keys(*p);
    } catch (...) {
        logger.exception("Failed to read the selected text");
        return "";
    }
}

std::string get_selected_text(WindowKind kind) {
    if (kind == WindowKind::Ordinary || current_os() == Os::MacOS) return get_selected_text();
    try {
        const auto p = platform_services();
        return kind == WindowKind::PrimaryTerminal ? capture_primary(*p)
                                                   : without_final_line_breaks(capture_in_terminal(*p));
    } catch (...) {
        logger.exception("Failed to read the selected text");
        return "";
    }
}

std::string copy_selection() {
    try {
        const auto p = platform_services();
        if (current_os() != Os::MacOS) return copy_in_sequence(*p, [&] { return send_copy(*p, {Key::Ctrl}); });
        return copy_in_sequence(*p, [&] {
            try {
                return run_script(*p, COPY_SCRIPT, COPY_SCRIPT_LIMIT).exit_status == 0;
            } catch (const ScriptError& e) {
                logger.warning("osascript copy could not run: {}", e.what());
                return false;
            }
        });
    } catch (...) {
        logger.exception("Failed to copy the selected text");
        return "";
    }
}

bool replace_text(const std::string& new_text, WindowKind kind) {
    if (kind == WindowKind::Ordinary || current_os() == Os::MacOS) return replace_text(new_text);
    return paste_in_terminal(*platform_services(), new_text, kind, nullptr) != PasteOutcome::Failed;
}

PasteOutcome paste_into(const std::string& new_text, const TargetWindow& target, const StillWanted& wanted) {
    const auto p = platform_services();
    // macOS tells nobody who reads its pasteboard: the keys going out is all we know.
    if (current_os() == Os::MacOS)
        return replace_on_macos(*p, new_text, wanted) ? PasteOutcome::Taken : PasteOutcome::Failed;
    if (target.kind == WindowKind::Ordinary) return paste_with_injected_keys(*p, new_text, wanted);
    return paste_in_terminal(*p, new_text, target.kind, &target, wanted);
}

bool replace_text(const std::string& new_text) { return paste_into(new_text, TargetWindow{}) != PasteOutcome::Failed; }

bool select_backward(int chars) {
    if (chars <= 0) return true;
    const auto p = platform_services();
    return current_os() == Os::MacOS ? select_on_macos(*p, chars) : select_with_injected_keys(*p, chars);
}

std::string get_active_app_name() {
    try {
        const auto p = platform_services();
        switch (current_os()) {
        case Os::MacOS: {
            const ScriptResult r = run_script(*p, FRONTMOST_SCRIPT, FRONTMOST_SCRIPT_LIMIT);
            if (r.exit_status == 0) return std::string(trim_white_space(r.output));
            return "";
        }
        case Os::Windows: {
            ForegroundWindow& windows = *p->foreground_window;
            const ForegroundWindow::Handle window = windows.current();
            if (!window) return "";
            const int length = windows.title_length(window);
            if (length > 0) return windows.title(window, length + 1);
            return "";
        }
        case Os::Linux:
            return "";
        }
    } catch (...) {
    }
    return "";
}

std::uint64_t injected_key_presses() { return g_key_presses.load(); }

bool is_macos() { return current_os() == Os::MacOS; }
bool is_windows() { return current_os() == Os::Windows; }

void wait_for_modifiers_released(double timeout) { wait_for_modifiers(*platform_services(), Seconds(timeout)); }

void release_modifier_keys() { release_modifiers(*platform_services()); }

}  // namespace velno
