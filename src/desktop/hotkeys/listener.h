#pragma once
// One global hotkey: a combination such as Ctrl+Alt+P, or one physical modifier key
// named with its side such as "Right Alt". Construction parses the string and never
// fails (an unusable string falls back to Ctrl+Alt+Shift+P); `start` registers the
// listener with the process's one keyboard hook. Callbacks run on the hook's thread
// and must return at once.
//
// A combination is the program's alone, as desktop shortcuts are: the focused
// application never receives it (otherwise an editor that binds Ctrl+Alt+P itself
// would act on it too, and move the focus away from the text being replaced). A lone
// sided modifier is never kept back, since it is part of typing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/hotkeys/entries.h"
#include "desktop/hotkeys/grammar.h"
#include "desktop/hotkeys/matcher.h"
#include "desktop/hotkeys/shared_listener.h"

namespace velno {

// Whether the focused application receives a combination too.
enum class HotkeyUse {
    Exclusive,  // kept from the application (a combination with one non-modifier key)
    Shared,     // observed only: the Escape that cancels dictation must still reach the application
};

class HotkeyListener {
public:
    using Callback = std::function<void()>;

    explicit HotkeyListener(std::string hotkey_string = std::string(DEFAULT_HOTKEY), Callback on_press = {},
                            Callback on_release = {}, HotkeyUse use = HotkeyUse::Exclusive);
    // Stops the listener, so no entry outlives it.
    ~HotkeyListener();
    HotkeyListener(const HotkeyListener&) = delete;
    HotkeyListener& operator=(const HotkeyListener&) = delete;

    // Registers a fresh entry with the shared hook; does not block on key events.
    void start();
    // Unregisters the entry if registered.
    void stop();
    bool is_running() const { return registered_.load(); }

    const std::string& hotkey_string() const { return actions_->hotkey_string; }
    // The combination's keys (empty for a sided hotkey).
    const KeySet& key_set() const { return key_set_; }
    // For a sided hotkey: its name ("alt_r") and the raw code of that key.
    const std::optional<std::string>& sided_key_name() const { return sided_key_name_; }
    std::optional<std::uint32_t> raw_target_vk() const { return raw_target_vk_; }
    bool alt_menu_fix() const { return actions_->alt_menu_fix; }
    // True when the application under the hotkey does not receive it.
    bool exclusive() const { return exclusive_key_.has_value(); }

private:
    void use_combination(const std::vector<HotkeyKey>& keys);

    std::shared_ptr<HotkeyActions> actions_;
    SharedListener::Token token_;
    std::atomic<bool> registered_{false};
    std::optional<std::uint32_t> raw_target_vk_;
    std::optional<std::string> sided_key_name_;
    KeySet key_set_;
    std::shared_ptr<HotkeyMatcher> matcher_;  // absent for a sided hotkey
    HotkeyUse use_;
    std::optional<KeyIdentity> exclusive_key_;  // the key the application never sees
};

// Tears the global hook down and creates a new one serving every started listener;
// on macOS the way to make hotkeys work once Input Monitoring has been granted.
void restart_shared_listener();

}  // namespace velno
