#pragma once
// The focused text box of a simulated system: it receives the simulated platform's
// key events and AppleScript runs and reacts as a desktop text box does (copy, paste,
// Shift+Left), so the selection logic can be checked by what the user would see.
// The program's worker thread types into it while the test reads it, so its state
// sits behind one lock and leaves it only as copies.

#include <QString>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/simulated/simulated_platform.h"

namespace velno::testing {

// The AppleScript texts System Events understands in this simulation.
inline const std::string MAC_COPY_SCRIPT =
    R"(tell application "System Events" to keystroke "c" using command down)";
inline const std::string MAC_PASTE_SCRIPT =
    R"(tell application "System Events" to keystroke "v" using command down)";
inline const std::string MAC_FRONTMOST_DIAG_SCRIPT =
    R"(tell application "System Events" to name of first application process whose frontmost is true)";
inline const std::string MAC_FRONTMOST_SCRIPT =
    R"(tell application "System Events" to get name of first application process whose frontmost is true)";
inline std::string mac_select_backward_script(int n) {
    return "tell application \"System Events\"\n    repeat " + std::to_string(n) +
           " times\n        key code 123 using shift down\n    end repeat\nend tell";
}

class SimulatedTextField {
public:
    enum class Modifier { Ctrl, Shift, Alt, Cmd };

    // `selection_start` and `selection_length` count characters; the caret ends the selection.
    SimulatedTextField(SimulatedPlatform& platform, const std::string& text, int selection_start,
                       int selection_length)
        : platform_(platform), text_(QString::fromStdString(text).toStdU32String()) {
        anchor_ = selection_start;
        caret_ = selection_start + selection_length;
        platform_.on_key([this](Key key, bool down) { on_key(key, down); });
        platform_.on_script([this](const std::string& script) { return on_script(script); });
    }

    std::string text() const {
        std::lock_guard lock(mutex_);
        return utf8(text_);
    }
    std::string selected() const {
        std::lock_guard lock(mutex_);
        return selected_locked();
    }
    // Non-modifier key presses with the modifiers held at the time, as "ctrl+alt+c".
    std::vector<std::string> keystrokes() const {
        std::lock_guard lock(mutex_);
        return keystrokes_;
    }
    // The user holds a modifier down (its left key) until a key-up of it arrives.
    void hold(Modifier m) {
        std::lock_guard lock(mutex_);
        held_.insert(left_key(m));
        users_.insert(left_key(m));
    }
    bool holds(Modifier m) const {
        std::lock_guard lock(mutex_);
        return holds_locked(m);
    }
    // The user lets go of a modifier (the key-up of their own key).
    void let_go(Modifier m) {
        std::lock_guard lock(mutex_);
        held_.erase(left_key(m));
        users_.erase(left_key(m));
    }
    // The user clicks into the text: the caret moves there and nothing is selected.
    void place_caret(int position) {
        std::lock_guard lock(mutex_);
        anchor_ = caret_ = position;
    }
    // As on an X server with a physical keyboard: an injected key-up does not let go
    // of a key the user holds; only the user's own release does.
    void users_keys_stay_down() {
        std::lock_guard lock(mutex_);
        users_keys_stay_down_ = true;
    }
    // The modifier keys down now, each side on its own, as a keyboard state reports them.
    std::vector<Key> held_keys() const {
        std::lock_guard lock(mutex_);
        return {held_.begin(), held_.end()};
    }
    // Lets the platform's injector read held_keys(), as an X11 keyboard state is read.
    void report_held_keys() {
        platform_.on_held_modifiers([this]() -> std::optional<std::vector<Key>> { return held_keys(); });
    }
    // Called with each text pasted into the field, as it is pasted, under the field's
    // lock (it must not ask the field): a test looks at the world at that moment.
    std::function<void(const std::string& pasted)> on_paste;
    // Without the Accessibility permission System Events refuses keystrokes.
    bool accessibility = true;
    std::string frontmost_app = "TextEdit";

private:
    static std::string utf8(const std::u32string& s) { return QString::fromStdU32String(s).toStdString(); }

    std::string selected_locked() const {
        const auto [from, to] = std::minmax(anchor_, caret_);
        return utf8(text_.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
    }

    // The key a generic modifier is pressed on (the left one), and the sided key itself.
    static Key sided(Key key) {
        switch (key) {
        case Key::Ctrl: return Key::CtrlLeft;
        case Key::Shift: return Key::ShiftLeft;
        case Key::Alt: return Key::AltLeft;
        case Key::Cmd: return Key::CmdLeft;
        default: return key;
        }
    }
    static Key left_key(Modifier m) {
        switch (m) {
        case Modifier::Ctrl: return Key::CtrlLeft;
        case Modifier::Shift: return Key::ShiftLeft;
        case Modifier::Alt: return Key::AltLeft;
        case Modifier::Cmd: return Key::CmdLeft;
        }
        return Key::CtrlLeft;
    }
    bool holds_locked(Modifier m) const {
        return std::any_of(held_.begin(), held_.end(), [&](Key k) { return modifier_of(k) == m; });
    }

    static std::optional<Modifier> modifier_of(Key key) {
        switch (key) {
        case Key::Ctrl:
        case Key::CtrlLeft:
        case Key::CtrlRight: return Modifier::Ctrl;
        case Key::Shift:
        case Key::ShiftLeft:
        case Key::ShiftRight: return Modifier::Shift;
        case Key::Alt:
        case Key::AltLeft:
        case Key::AltRight:
        case Key::AltGr: return Modifier::Alt;
        case Key::Cmd:
        case Key::CmdLeft:
        case Key::CmdRight: return Modifier::Cmd;
        default: return std::nullopt;
        }
    }

    void on_key(Key key, bool down) {
        std::lock_guard lock(mutex_);
        if (modifier_of(key)) {
            const Key k = sided(key);
            if (down)
                held_.insert(k);
            else if (!(users_keys_stay_down_ && users_.count(k)))
                held_.erase(k);
            return;
        }
        if (!down) return;
        std::string combo;
        for (auto [m, name] : {std::pair{Modifier::Ctrl, "ctrl+"}, std::pair{Modifier::Alt, "alt+"},
                               std::pair{Modifier::Shift, "shift+"}, std::pair{Modifier::Cmd, "cmd+"}})
            if (holds_locked(m)) combo += name;
        combo += key_name(key);
        keystrokes_.push_back(combo);
        if (combo == "ctrl+c") copy();
        if (combo == "ctrl+v") paste();
        if (combo == "shift+left") extend_left(1);
        if (combo == "left") anchor_ = caret_ = std::max(0, std::min(anchor_, caret_) - (anchor_ == caret_ ? 1 : 0));
    }

    ScriptResult on_script(const std::string& script) {
        std::lock_guard lock(mutex_);
        if (script == MAC_FRONTMOST_DIAG_SCRIPT || script == MAC_FRONTMOST_SCRIPT) return {0, frontmost_app + "\n", ""};
        const bool keystroke = script == MAC_COPY_SCRIPT || script == MAC_PASTE_SCRIPT ||
                               script.rfind("tell application \"System Events\"\n    repeat ", 0) == 0;
        if (keystroke && !accessibility)
            return {1, "", "execution error: System Events got an error: osascript is not allowed to send keystrokes. (1002)\n"};
        if (script == MAC_COPY_SCRIPT) {
            copy();
            return {};
        }
        if (script == MAC_PASTE_SCRIPT) {
            paste();
            return {};
        }
        for (int n = 1; n <= 1000; ++n)
            if (script == mac_select_backward_script(n)) {
                extend_left(n);
                return {};
            }
        return {1, "", "syntax error: unknown script"};
    }

    void copy() {
        // A text box copies nothing when nothing is selected.
        if (anchor_ != caret_) platform_.set_clipboard(selected_locked());
    }
    void paste() {
        const auto [from, to] = std::minmax(anchor_, caret_);
        const std::u32string pasted = QString::fromStdString(platform_.clipboard()).toStdU32String();
        text_.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), pasted);
        anchor_ = caret_ = from + static_cast<int>(pasted.size());
        if (on_paste) on_paste(utf8(pasted));
    }
    void extend_left(int n) { caret_ = std::max(0, caret_ - n); }

    SimulatedPlatform& platform_;
    mutable std::mutex mutex_;
    std::u32string text_;
    int anchor_ = 0;
    int caret_ = 0;
    std::set<Key> held_;   // modifier keys down, whoever pressed them
    std::set<Key> users_;  // of those, the ones the user holds
    bool users_keys_stay_down_ = false;
    std::vector<std::string> keystrokes_;
};

}  // namespace velno::testing
