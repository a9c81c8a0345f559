#include "desktop/selection.h"

#include <array>
#include <chrono>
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

// The longest stretch of a captured text the diagnostic log shows.
constexpr size_t DIAG_TEXT_LIMIT = 200;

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


std::string for_log(const std::string& text) {
    if (text.size() <= DIAG_TEXT_LIMIT) return '"' + text + '"';
    size_t cut = DIAG_TEXT_LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    return fmt::format("\"{}...\" ({} bytes)", text.substr(0, cut), text.size());
}

void pause(const PlatformServices& p, Seconds duration) { p.clock->sleep(duration); }

// Keys pressed through it are let go when it goes out of scope, so that a refused
// event in the middle of a keystroke never leaves Ctrl or Shift held down. Each key
// is noted before it goes down (injected_keys.h), for a process that dies meanwhile.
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
    }
    void release(Key key) {
        keys_.release(key);
        std::erase(held_, key);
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

// Lets the user's own release of the hotkey's modifiers happen first, then lets go
// of any still held, so Alt of Ctrl+Alt+P cannot turn Ctrl+C into Ctrl+Alt+C.
void prepare_injection(const PlatformServices& p) {
    wait_for_modifiers(p, MODIFIER_WAIT);
    release_modifiers(p);
}

// Taps `key` with `modifiers` held (pressed in order, let go in reverse): Ctrl+C and
// Ctrl+V, the Ctrl+Shift+C / Ctrl+Shift+V of terminals, the Shift+Insert of xterm.
void chord(const PlatformServices& p, std::initializer_list<Key> modifiers, Key key) {
    HeldKeys held(*p.keys);
    pause(p, KEY_EVENT_DELAY);
    for (Key modifier : modifiers) held.press(modifier);
    pause(p, KEY_EVENT_DELAY);
    held.press(key);
    pause(p, KEY_EVENT_DELAY);
    held.release(key);
    pause(p, KEY_EVENT_DELAY);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) held.release(*it);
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
std::string capture_around(const PlatformServices& p, bool diagnose, const std::function<void()>& copy) {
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
    copy();
    // Without the marker on the clipboard only a change from the prior text shows a
    // copy; otherwise the user's old clipboard text would pass for the selection.
    const Poll poll = poll_for_copy(p, marked ? sentinel : prior, diagnose);
    if (diagnose) logger.info("[diag] Clipboard read {} times; captured {}", poll.reads, for_log(poll.text));
    attempt([&] { p.clipboard->restore(prior_content); }, "[diag] Failed to put the user's clipboard back");
    return is_blank(poll.text) ? "" : poll.text;
}

std::string capture_with_injected_keys(const PlatformServices& p) {
    return capture_around(p, false, [&] {
        try {
            prepare_injection(p);
            chord(p, {Key::Ctrl}, Key::C);
        } catch (...) {
            // The poll then finds nothing.
        }
    });
}

// A line highlighted in a terminal (a triple click) comes with its line break, and a
// paste that ends in one would run the shell's command line before the user has seen
// it: neither the captured text nor the pasted one keeps a final line break.
std::string without_final_line_breaks(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string capture_in_terminal(const PlatformServices& p) {
    return capture_around(p, false, [&] {
        try {
            prepare_injection(p);
            chord(p, {Key::Ctrl, Key::Shift}, Key::C);
        } catch (...) {
            // The poll then finds nothing.
        }
    });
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
    });
}

// Writes `text` to `selection` and sends `paste`: the paste of every window kind
// outside macOS. The hotkey's modifiers are let go first, so that the key events
// reach the window while the new clipboard settles. A clipboard or key failure
// returns false.
bool paste_through(const PlatformServices& p, Clipboard& selection, const std::string& text,
                   const std::function<void()>& paste) {
    try {
        prepare_injection(p);
        selection.set_text(text);
        pause(p, SETTLE_DELAY);
        paste();
        pause(p, SETTLE_DELAY);
        return true;
    } catch (const PlatformError& e) {
        logger.warning("Could not paste: {}", e.what());
        return false;
    }
}

bool replace_with_injected_keys(const PlatformServices& p, const std::string& new_text) {
    return paste_through(p, *p.clipboard, new_text, [&] { chord(p, {Key::Ctrl}, Key::V); });
}

bool replace_in_terminal(const PlatformServices& p, const std::string& new_text) {
    return paste_through(p, *p.clipboard, without_final_line_breaks(new_text),
                         [&] { chord(p, {Key::Ctrl, Key::Shift}, Key::V); });
}

// Pastes through PRIMARY with Shift+Insert, then gives the user's PRIMARY back once
// the terminal has had the time to ask for it, unless someone highlighted something
// new meanwhile (the callers' clipboard wrapper knows only the clipboard).
bool replace_through_primary(const PlatformServices& p, const std::string& new_text) {
    Clipboard& primary = *p.primary_selection;
    ClipboardSnapshot prior;
    try {
        prior = primary.snapshot();
    } catch (const PlatformError&) {
        // Nothing to give back.
    }
    const bool sent = paste_through(p, primary, without_final_line_breaks(new_text),
                                    [&] { chord(p, {Key::Shift}, Key::Insert); });
    if (!prior.empty()) {
        pause(p, Seconds(RESTORE_DELAY));
        try {
            if (primary.holds_last_written()) primary.restore(prior);
        } catch (const PlatformError& e) {
            logger.warning("Could not put the PRIMARY selection back: {}", e.what());
        }
    }
    return sent;
}

bool replace_on_macos(const PlatformServices& p, const std::string& new_text) {
    p.clipboard->set_text(new_text);  // a clipboard failure reaches the caller
    pause(p, SETTLE_DELAY);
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
        prepare_injection(p);
        pause(p, KEY_EVENT_DELAY);
        HeldKeys held(*p.keys);
        held.press(Key::Shift);
        pause(p, KEY_EVENT_DELAY);
        for (int i = 0; i < chars; ++i) {
            held.press(Key::Left);
            held.release(Key::Left);
            pause(p, SELECT_KEY_PAUSE);
        }
        pause(p, KEY_EVENT_DELAY);
        held.release(Key::Shift);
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

bool replace_text(const std::string& new_text, WindowKind kind) {
    if (kind == WindowKind::Ordinary || current_os() == Os::MacOS) return replace_text(new_text);
    const auto p = platform_services();
    return kind == WindowKind::PrimaryTerminal ? replace_through_primary(*p, new_text)
                                               : replace_in_terminal(*p, new_text);
}

bool replace_text(const std::string& new_text) {
    const auto p = platform_services();
    return current_os() == Os::MacOS ? replace_on_macos(*p, new_text) : replace_with_injected_keys(*p, new_text);
}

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

bool is_macos() { return current_os() == Os::MacOS; }
bool is_windows() { return current_os() == Os::Windows; }

void wait_for_modifiers_released(double timeout) { wait_for_modifiers(*platform_services(), Seconds(timeout)); }

void release_modifier_keys() { release_modifiers(*platform_services()); }

}  // namespace velno
