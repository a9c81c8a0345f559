#pragma once
// The two kinds of entry a hotkey listener registers with the shared hook, and the
// activation routine both run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/hotkey_matcher.h"
#include "desktop/shared_listener.h"

namespace velno {

// Virtual-key code tapped to break Windows' Alt-menu tracking; no key is assigned to it.
inline constexpr std::uint32_t DUMMY_VK = 255;

// What a listener does when its hotkey fires or lets go; shared by the listener and
// its entries so that an event already being dispatched never outlives them.
struct HotKeyActions {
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

// `_HotKeyEntry`: a combination.
class HotKeyEntry final : public ListenerEntry {
public:
    HotKeyEntry(std::shared_ptr<HotKeyMatcher> matcher, std::shared_ptr<const HotKeyActions> actions)
        : matcher_(std::move(matcher)), actions_(std::move(actions)) {}

    void on_raw_press(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) override;
    // Calls the release callback on every key-up of a key of the set, whether or not
    // the combination had completed.
    void on_raw_release(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) override;

private:
    std::shared_ptr<HotKeyMatcher> matcher_;
    std::shared_ptr<const HotKeyActions> actions_;
};

// `_RawSidedEntry`: one physical modifier key, matched on its raw code. Each physical
// press gives one press and then one release callback, whatever else is held and
// however often the key repeats.
class RawSidedEntry final : public ListenerEntry {
public:
    RawSidedEntry(std::uint32_t target_vk, std::shared_ptr<const HotKeyActions> actions)
        : target_vk(target_vk), actions_(std::move(actions)) {}

    void on_raw_press(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) override;
    void on_raw_release(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) override;

    const std::uint32_t target_vk;
    // Touched only on the keyboard-hook thread.
    bool is_down = false;

private:
    std::shared_ptr<const HotKeyActions> actions_;
};

}  // namespace velno
