#pragma once
// A stand-in for the operating system's keyboard, written from what the hotkeys
// expect of each system. Hooks made from it receive the keys a test presses, reported
// the way the system `current_os()` names would report them: X keycodes with the
// keysyms of a US keymap on Linux, virtual-key codes with the unshifted character on
// Windows, key codes with the character typed under the held modifiers on macOS. Keys
// injected through it are recorded and, as on a real system, reach the hooks too.
// Behind the hooks sits the focused application: it receives every key but the ones a
// hotkey keeps back, as each system does it (X11 by a grab made ahead, Windows and
// macOS by the hook swallowing the event).

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace velno {

class SimulatedKeyboard final : public KeyboardPlatform {
public:
    // With `install`, it is the keyboard of platform_services() for as long as it exists.
    explicit SimulatedKeyboard(bool install = true);
    ~SimulatedKeyboard() override;
    SimulatedKeyboard(const SimulatedKeyboard&) = delete;
    SimulatedKeyboard& operator=(const SimulatedKeyboard&) = delete;

    std::unique_ptr<KeyboardHook> make_hook() override;
    std::optional<std::uint32_t> modifier_key_code(ModifierKey key) override;
    std::optional<std::uint32_t> key_symbol(std::string_view name) override;
    bool inject_key(std::uint32_t code, KeyDirection direction) override;

    // The user presses or lets go of the physical key with this raw code. A second
    // press without a release is an auto-repeat. Returns once every hook has handled
    // the event (at once when called on a hook's own thread).
    void press(std::uint32_t code);
    void release(std::uint32_t code);
    void tap(std::uint32_t code) {
        press(code);
        release(code);
    }
    // Delivers one event exactly as given, with the same waiting as `press`.
    void send(const KeyEvent& event);

    // The keycode of the simulated Linux keyboard whose unshifted symbol is `keysym`,
    // 0 when it has none.
    static std::uint32_t linux_keycode(std::uint32_t keysym);

    // A keyboard without that physical key.
    void remove_modifier_key(ModifierKey key);
    // macOS Input Monitoring: a hook started while it is not granted receives nothing,
    // ever, as on macOS; granting it later does not help that hook.
    void set_input_monitoring(bool granted);
    bool input_monitoring() const;
    // Makes every later injection fail.
    void set_injection_fails(bool fails);
    // Hooks report how many events they delivered (key_events_seen), as an X11 hook
    // that also hears the program's own injected keys does; by default they do not.
    void count_delivered_events();
    // The running hooks hear nothing from now on, as a key recording that stopped
    // while its thread lives on; hooks started later hear again.
    void make_running_hooks_deaf();
    // Makes every later hook start fail, as when the system refuses a hook.
    void set_hook_start_fails(bool fails);
    // Another program holds this combination: a grab of it is refused.
    void hold_elsewhere(const KeyGrab& grab);

    struct InjectedKey {
        std::uint32_t code;
        KeyDirection direction;
        bool operator==(const InjectedKey&) const = default;
    };
    std::vector<InjectedKey> injected() const;
    // The key events the focused application received, pressed or injected, in order.
    std::vector<InjectedKey> application_keys() const;
    // The combinations reserved by running hooks now, one entry per grab.
    std::vector<KeyGrab> grabs() const;
    // Hooks started so far, and those running now.
    int hooks_started() const;
    int hooks_running() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<PlatformOverride> installed_;
};

}  // namespace velno
