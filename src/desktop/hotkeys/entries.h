#pragma once
// The two kinds of entry a hotkey listener registers with the shared hook, and the
// activation routine both run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/hotkeys/matcher.h"
#include "desktop/hotkeys/shared_listener.h"

namespace velno {

// Virtual-key code tapped to break Windows' Alt-menu tracking; no key is assigned to it.
inline constexpr std::uint32_t DUMMY_VK = 255;

// What a listener does when its hotkey fires or lets go; shared by the listener and
// its entries so that an event already being dispatched never outlives them.
struct HotkeyActions {
    std::string hotkey_string;  // exactly as passed in, for the log
    std::function<void()> on_press;
    std::function<void()> on_release;
    bool alt_menu_fix = false;  // a sided Alt hotkey

    // `_on_activate`: logs, breaks Windows' Alt-menu tracking for a sided Alt key,
    // then calls `on_press`.
    void _on_activate() const;
};

// `_interrupt_alt_menu_tracking`: on Windows, a tap of DUMMY_VK while Alt is held, so
// letting go of Alt is no longer a bare Alt tap that opens the focused window's menu.
void _interrupt_alt_menu_tracking();

// `_HotkeyEntry`: a combination. An exclusive one keeps the key that completes it
// from the focused application: its press, its auto-repeat and its release, while the
// modifiers still reach the application (they are part of typing).
class HotkeyEntry final : public ListenerEntry {
public:
    // `exclusive_key`: the combination's one key that is not a modifier, when the
    // application must not receive it; `grab`: its reservation on systems that need one.
    HotkeyEntry(std::shared_ptr<HotkeyMatcher> matcher, std::shared_ptr<const HotkeyActions> actions,
                std::optional<KeyIdentity> exclusive_key = std::nullopt, std::optional<KeyGrab> grab = std::nullopt)
        : matcher_(std::move(matcher)),
          actions_(std::move(actions)),
          exclusive_key_(exclusive_key),
          grab_(grab) {}

    bool on_raw_press(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) override;
    // Calls the release callback on every key-up of a key of the set, whether or not
    // the combination had completed.
    bool on_raw_release(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) override;
    std::optional<KeyGrab> grab() const override { return grab_; }
    std::string hotkey_string() const override { return actions_->hotkey_string; }

private:
    std::shared_ptr<HotkeyMatcher> matcher_;
    std::shared_ptr<const HotkeyActions> actions_;
    const std::optional<KeyIdentity> exclusive_key_;
    const std::optional<KeyGrab> grab_;
    // Set from the activation until that key goes up; touched only on the hook's thread.
    bool swallowing_ = false;
};

// `_RawSidedEntry`: one physical modifier key, matched on its raw code. Each physical
// press gives one press and then one release callback, whatever else is held and
// however often the key repeats.
class RawSidedEntry final : public ListenerEntry {
public:
    RawSidedEntry(std::uint32_t target_vk, std::shared_ptr<const HotkeyActions> actions)
        : target_vk(target_vk), actions_(std::move(actions)) {}

    // Never claims an event: a lone modifier is part of typing.
    bool on_raw_press(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) override;
    bool on_raw_release(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) override;
    std::string hotkey_string() const override { return actions_->hotkey_string; }

    const std::uint32_t target_vk;
    // Touched only on the keyboard-hook thread.
    bool is_down = false;

private:
    std::shared_ptr<const HotkeyActions> actions_;
};

}  // namespace velno
